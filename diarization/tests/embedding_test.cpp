#include "ardvex/diarization/embedding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ardvex/diarization/activity.hpp"
#include "model_dir.hpp"

namespace ardvex::diarization {
namespace {

using testing::DiarizationModelDir;

EmbeddingModel load(const DiarizationModelDir& dir) {
  auto model = load_embedding_model(dir.path() / kEmbeddingModelFile, DiarizationExecutionMode::Cpu);
  if (!model) throw std::runtime_error(model.error().context);
  return std::move(*model);
}

std::vector<std::string> with_required(std::vector<std::string> files) {
  for (const auto& f : testing::required_diarization_models()) files.push_back(f);
  return files;
}

TEST(DiarizationEmbedding, MaskChoice) {
  const std::vector<float> mask(589, 1.0f);
  const auto clean_with = [](std::size_t ones) {
    std::vector<float> v(589, 0.0f);
    std::fill_n(v.begin(), ones, 1.0f);
    return v;
  };
  const auto two = clean_with(2);
  const auto three = clean_with(3);
  const std::vector<float> short_clean(100, 1.0f);
  struct Case {
    const char* name;
    std::optional<std::span<const float>> clean;
    std::uint64_t samples;
    bool uses_clean;
  };
  // ceil(589 x 400 / 160000) = 2 frames; ceil(589 x 400 / 40000) = 6.
  const Case cases[] = {
      {"no clean mask", std::nullopt, 160000, false},
      {"sum equal to the minimum", std::span<const float>(two), 160000, false},
      {"sum above the minimum", std::span<const float>(three), 160000, true},
      {"short chunk raises the minimum", std::span<const float>(three), 40000, false},
      {"no samples", std::span<const float>(three), 0, false},
      {"lengths differ", std::span<const float>(short_clean), 160000, false},
  };
  for (const auto& c : cases) {
    const auto chosen = choose_embedding_mask(mask, c.clean, c.samples, 400);
    EXPECT_EQ(chosen.data() != mask.data(), c.uses_clean) << c.name;
  }
}

// A tone whose level jumps every second, around the models' loud/quiet
// boundary, so embeddings of different chunks and speakers differ and a row
// written to the wrong place shows.
std::vector<float> stepped_audio(std::size_t seconds) {
  std::vector<double> levels(seconds);
  std::uint32_t state = 12345;
  for (auto& level : levels) {
    state = state * 1664525u + 1013904223u;  // fixed sequence, no library randomness
    level = -11.0 + 4.0 * static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
  }
  std::vector<float> audio(seconds * 16000);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double amplitude = std::exp(levels[i / 16000] / 2.0) * std::sqrt(2.0);
    audio[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * 180.0 * t));
  }
  return audio;
}

// Speaker 0 alone in a stretch that grows with the chunk, speakers 0 and 1
// together in frames 300-349, speaker 1 alone after them, and speaker 2 in
// only 9 frames. The first chunk has speaker 0 alone, so the 64th embedded
// item is a chunk's first speaker and the next batch still needs that
// chunk's features.
FloatArray3 scripted_segmentations(std::size_t chunks) {
  FloatArray3 seg(chunks, kFramesPerWindow, 3);
  for (std::size_t f = 0; f < 300; ++f) seg.at(0, f, 0) = 1;
  for (std::size_t c = 1; c < chunks; ++c) {
    for (std::size_t f = 0; f < 150 + 4 * c && f < 300; ++f) seg.at(c, f, 0) = 1;
    for (std::size_t f = 200; f < 209; ++f) seg.at(c, f, 2) = 1;
    for (std::size_t f = 300; f < 350; ++f) seg.at(c, f, 0) = seg.at(c, f, 1) = 1;
    for (std::size_t f = 350; f < kFramesPerWindow; ++f) seg.at(c, f, 1) = 1;
  }
  return seg;
}

struct Scenario {
  std::vector<float> audio;
  ChunkLayout layout;
  FloatArray3 segmentations;
  FloatArray3 reference;       // primary model, one item per run
  FloatArray3 tail_reference;  // features, then the single tail, one item per run
};

// 36 chunks: more than one batch of 64 items and of 32 chunks.
const Scenario& scenario() {
  static const Scenario made = [] {
    Scenario s;
    s.audio = stepped_audio(45);
    const std::size_t chunks = (s.audio.size() - kWindowSamples) / kStepSamples + 2;
    s.layout = build_chunk_layout(1.0, kStepSamples, kWindowSamples, chunks);
    s.segmentations = scripted_segmentations(chunks);
    DiarizationModelDir dir(testing::required_diarization_models());
    auto model = load(dir);
    s.reference = FloatArray3(chunks, 3, kEmbeddingDim, std::numeric_limits<float>::quiet_NaN());
    for (std::size_t c = 0; c < chunks; ++c) {
      const auto samples = chunk_audio(s.layout, s.audio, c);
      for (std::size_t sp = 0; sp < 3; ++sp) {
        std::vector<float> raw(kFramesPerWindow), clean(kFramesPerWindow);
        for (std::size_t f = 0; f < kFramesPerWindow; ++f) {
          raw[f] = s.segmentations.at(c, f, sp);
          const float sum =
              s.segmentations.at(c, f, 0) + s.segmentations.at(c, f, 1) + s.segmentations.at(c, f, 2);
          clean[f] = sum >= 2 ? 0.0f : raw[f];
        }
        auto e = embed_window_masked(model, samples, raw, std::span<const float>(clean));
        if (!e) throw std::runtime_error(e.error().context);
        std::copy(e->begin(), e->end(), s.reference.row(c, sp).begin());
      }
    }
    DiarizationModelDir tail_dir(
        with_required({"wespeaker-fbank.onnx", "wespeaker-voxceleb-resnet34-tail.onnx"}));
    auto tail_model = load(tail_dir);
    s.tail_reference = FloatArray3(chunks, 3, kEmbeddingDim);
    for (std::size_t c = 0; c < chunks; ++c) {
      FloatMatrix raw(3, kFramesPerWindow), clean(3, kFramesPerWindow);
      for (std::size_t f = 0; f < kFramesPerWindow; ++f) {
        const float sum =
            s.segmentations.at(c, f, 0) + s.segmentations.at(c, f, 1) + s.segmentations.at(c, f, 2);
        for (std::size_t sp = 0; sp < 3; ++sp) {
          raw.at(sp, f) = s.segmentations.at(c, f, sp);
          clean.at(sp, f) = sum >= 2 ? 0.0f : raw.at(sp, f);
        }
      }
      auto rows = embed_chunk_speakers(tail_model, chunk_audio(s.layout, s.audio, c), raw, clean);
      if (!rows) throw std::runtime_error(rows.error().context);
      for (std::size_t sp = 0; sp < 3; ++sp) {
        std::copy(rows->row(sp).begin(), rows->row(sp).end(), s.tail_reference.row(c, sp).begin());
      }
    }
    return s;
  }();
  return made;
}

double max_abs_diff(std::span<const float> a, std::span<const float> b) {
  double d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(double(a[i]) - double(b[i])));
  return d;
}

// The distance from `row` to the closest reference row of any other chunk
// or speaker that differs from its own.
double nearest_other(const FloatArray3& reference, std::span<const float> row, std::size_t chunk,
                     std::size_t speaker) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t c = 0; c < reference.dim0; ++c) {
    for (std::size_t s = 0; s < reference.dim1; ++s) {
      if (c == chunk && s == speaker) continue;
      // Speakers with the same (say, empty) mask share a row; that is no misplacement.
      if (max_abs_diff(reference.row(c, s), reference.row(chunk, speaker)) < 1e-6) continue;
      best = std::min(best, max_abs_diff(row, reference.row(c, s)));
    }
  }
  return best;
}

TEST(DiarizationEmbedding, EveryArrangementEmbedsTheSameSpeakers) {
  const Scenario& s = scenario();
  // The reference rows really differ, so a misplaced row cannot pass.
  double spread = 0;
  for (std::size_t c = 1; c < s.layout.chunk_start_frames.size(); ++c) {
    spread = std::max(spread, max_abs_diff(s.reference.row(c, 0), s.reference.row(c - 1, 0)));
  }
  ASSERT_GT(spread, 0.01);

  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool every_speaker;  // the per-chunk arrangement embeds inactive speakers too
    bool tails;          // features and tails: compared with the tail reference
  };
  const Case cases[] = {
      {"primary", with_required({}), false, false},
      {"primary batched", with_required({"wespeaker-voxceleb-resnet34-b64.onnx"}), false, false},
      {"per-chunk tails",
       with_required({"wespeaker-fbank.onnx", "wespeaker-voxceleb-resnet34-tail.onnx",
                      "wespeaker-voxceleb-resnet34-tail-b3.onnx"}),
       true, true},
      {"per-chunk single tail",
       with_required({"wespeaker-fbank.onnx", "wespeaker-voxceleb-resnet34-tail.onnx"}), true, true},
      {"split",
       with_required({"wespeaker-fbank.onnx", "wespeaker-voxceleb-resnet34-tail.onnx",
                      "wespeaker-voxceleb-resnet34-tail-b64.onnx"}),
       false, true},
      {"multi-mask",
       with_required({"wespeaker-fbank.onnx", "wespeaker-voxceleb-resnet34-tail.onnx",
                      "wespeaker-multimask-tail.onnx"}),
       false, true},
      {"multi-mask batched",
       with_required({"wespeaker-multimask-tail.onnx", "wespeaker-multimask-tail-b64.onnx",
                      "wespeaker-fbank.onnx", "wespeaker-voxceleb-resnet34-tail.onnx"}),
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiarizationModelDir dir(c.files);
    auto model = load(dir);
    auto out = extract_embeddings(model, s.audio, s.layout, s.segmentations, select_embedding_path(model));
    ASSERT_TRUE(out) << out.error().context;
    ASSERT_EQ(out->dim0, s.reference.dim0);
    ASSERT_EQ(out->dim1, 3u);
    ASSERT_EQ(out->dim2, kEmbeddingDim);
    double worst = 0;
    std::size_t misplaced = 0;
    for (std::size_t ch = 0; ch < out->dim0; ++ch) {
      for (std::size_t sp = 0; sp < 3; ++sp) {
        const auto row = out->row(ch, sp);
        // Speaker 2 talks in 9 frames only: below the 10 needed.
        const bool expected = (sp == 0 || (sp == 1 && ch > 0)) || c.every_speaker;
        ASSERT_EQ(std::isfinite(row[0]), expected) << "chunk " << ch << " speaker " << sp;
        if (!expected) {
          ASSERT_TRUE(std::ranges::all_of(row, [](float v) { return std::isnan(v); }));
          continue;
        }
        const FloatArray3& reference = c.tails ? s.tail_reference : s.reference;
        const double own = max_abs_diff(row, reference.row(ch, sp));
        worst = std::max(worst, own);
        misplaced += own >= nearest_other(reference, row, ch, sp);
        // Both model families measure the same level.
        ASSERT_LE(max_abs_diff(row, s.reference.row(ch, sp)), 0.02);
      }
    }
    EXPECT_LE(worst, 1e-4);
    EXPECT_EQ(misplaced, 0u);
  }
}

TEST(DiarizationEmbedding, NoChunksRunNothing) {
  DiarizationModelDir dir(with_required({"wespeaker-multimask-tail.onnx"}));
  auto model = load(dir);
  // The multi-mask path without its feature model would fail on any chunk.
  auto none =
      extract_embeddings(model, std::vector<float>(100, 0.1f), build_chunk_layout(1.0, 16000, 160000, 0),
                         FloatArray3{}, EmbeddingPath::MultiMask);
  ASSERT_TRUE(none) << none.error().context;
  EXPECT_TRUE(none->data.empty());
  const Scenario& s = scenario();
  auto failed = extract_embeddings(model, s.audio, s.layout, s.segmentations, select_embedding_path(model));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, DiarizationErrc::Inference);
  EXPECT_EQ(failed.error().context, "missing split fbank session");
}

// A short tail chunk is padded with zeros, whatever the buffers held before.
TEST(DiarizationEmbedding, ShortChunksArePaddedWithZeros) {
  DiarizationModelDir dir(testing::all_diarization_models());
  auto model = load(dir);
  const auto audio = stepped_audio(12);
  const std::span<const float> short_chunk(audio.data() + 100000, 40000);
  std::vector<float> padded(kWindowSamples, 0.0f);
  std::copy(short_chunk.begin(), short_chunk.end(), padded.begin());
  std::vector<float> mask(kFramesPerWindow, 0.0f);
  std::fill_n(mask.begin(), 100, 1.0f);

  auto expected = embed_window_masked(model, padded, mask, std::nullopt);
  ASSERT_TRUE(expected) << expected.error().context;
  std::vector<float> loud(kWindowSamples, 0.5f);
  std::vector<float> full_mask(kFramesPerWindow, 1.0f);
  ASSERT_TRUE(embed_window_masked(model, loud, full_mask, std::nullopt));
  auto got = embed_window_masked(model, short_chunk, mask, std::nullopt);
  ASSERT_TRUE(got) << got.error().context;
  EXPECT_EQ(*got, *expected);

  auto features = compute_window_fbank(model, loud);
  ASSERT_TRUE(features);
  auto short_features = compute_window_fbank(model, short_chunk);
  ASSERT_TRUE(short_features) << short_features.error().context;
  auto padded_features = compute_window_fbank(model, padded);
  ASSERT_TRUE(padded_features);
  EXPECT_EQ(short_features->rows, kFbankFrames);
  EXPECT_EQ(short_features->cols, kFbankBins);
  EXPECT_EQ(short_features->data, padded_features->data);
}

// Batches smaller than their model's size go through the single models (or,
// for the split tail, padded rows), and still give every item its own row.
TEST(DiarizationEmbedding, PartialBatchesKeepItemOrder) {
  DiarizationModelDir dir(testing::all_diarization_models());
  auto model = load(dir);
  const Scenario& s = scenario();
  std::vector<FloatMatrix> features;
  for (std::size_t c = 0; c < 10; ++c) {
    auto f = compute_window_fbank(model, chunk_audio(s.layout, s.audio, c * 3));
    ASSERT_TRUE(f) << f.error().context;
    features.push_back(std::move(*f));
  }
  std::vector<std::vector<float>> masks;
  for (std::size_t c = 0; c < 10; ++c) {
    for (std::size_t sp = 0; sp < 3; ++sp) {
      std::vector<float> m(kFramesPerWindow);
      // The clean masks: what the extraction would choose for these chunks.
      for (std::size_t f = 0; f < kFramesPerWindow; ++f) {
        const auto& seg = s.segmentations;
        const float sum = seg.at(c * 3, f, 0) + seg.at(c * 3, f, 1) + seg.at(c * 3, f, 2);
        m[f] = sum >= 2 ? 0.0f : seg.at(c * 3, f, sp);
      }
      masks.push_back(std::move(m));
    }
  }
  std::vector<const FloatMatrix*> feature_ptrs;
  for (const auto& f : features) feature_ptrs.push_back(&f);
  std::vector<std::span<const float>> mask_spans(masks.begin(), masks.end());
  auto multi = embed_multi_mask_batch(model, feature_ptrs, mask_spans);
  ASSERT_TRUE(multi) << multi.error().context;
  ASSERT_EQ(multi->rows, 30u);

  // The same items through the split batch, two chunks sharing features.
  std::vector<SplitItem> items;
  for (std::size_t c = 0; c < 10; ++c) {
    for (std::size_t sp = 0; sp < 2; ++sp) items.push_back(SplitItem{&features[c], masks[3 * c + sp]});
  }
  auto split = embed_split_batch(model, items);
  ASSERT_TRUE(split) << split.error().context;
  ASSERT_EQ(split->rows, 20u);
  for (std::size_t c = 0; c < 10; ++c) {
    for (std::size_t sp = 0; sp < 2; ++sp) {
      EXPECT_LE(max_abs_diff(split->row(2 * c + sp), multi->row(3 * c + sp)), 1e-4) << c << " " << sp;
      EXPECT_LE(max_abs_diff(multi->row(3 * c + sp), s.tail_reference.row(c * 3, sp)), 1e-4)
          << c << " " << sp;
    }
  }
}

TEST(DiarizationEmbedding, MissingSessionsAreErrors) {
  DiarizationModelDir dir(testing::required_diarization_models());
  auto model = load(dir);
  const std::vector<float> samples(kWindowSamples, 0.1f);
  auto fbank = compute_window_fbank(model, samples);
  ASSERT_FALSE(fbank);
  EXPECT_EQ(fbank.error().context, "missing split fbank session");
  FloatMatrix features(kFbankFrames, kFbankBins);
  std::vector<float> mask(kFramesPerWindow, 1.0f);
  const SplitItem item{&features, mask};
  auto split = embed_split_batch(model, std::span<const SplitItem>(&item, 1));
  ASSERT_FALSE(split);
  EXPECT_EQ(split.error().context, "missing primary tail batched session");
  const FloatMatrix* feature_ptr = &features;
  const std::span<const float> masks[3] = {mask, mask, mask};
  auto multi = embed_multi_mask_batch(model, std::span<const FloatMatrix* const>(&feature_ptr, 1), masks);
  ASSERT_FALSE(multi);
  EXPECT_EQ(multi.error().context, "missing multi-mask session");
}

}  // namespace
}  // namespace ardvex::diarization
