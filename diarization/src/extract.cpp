#include <algorithm>
#include <limits>
#include <string>

#include "ardvex/common/logging.hpp"
#include "ardvex/diarization/activity.hpp"
#include "log_target.hpp"

namespace ardvex::diarization {

namespace {

// One chunk's activity as speakers x frames rows, raw and clean (frames
// where two or more speakers talk cleared).
struct ChunkMasks {
  FloatMatrix raw;
  FloatMatrix clean;
};

ChunkMasks chunk_masks(const FloatArray3& segmentations, std::size_t chunk) {
  const std::size_t frames = segmentations.dim1;
  const std::size_t speakers = segmentations.dim2;
  ChunkMasks m{FloatMatrix(speakers, frames), FloatMatrix(speakers, frames)};
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t s = 0; s < speakers; ++s) sum += segmentations.at(chunk, f, s);
    const bool overlapped = sum >= 2.0f;
    for (std::size_t s = 0; s < speakers; ++s) {
      const float v = segmentations.at(chunk, f, s);
      m.raw.at(s, f) = v;
      m.clean.at(s, f) = overlapped ? 0.0f : v;
    }
  }
  return m;
}

float sum_of(std::span<const float> values) {
  float sum = 0.0f;
  for (float v : values) sum += v;
  return sum;
}

void write_row(FloatArray3& embeddings, std::size_t chunk, std::size_t speaker,
               std::span<const float> values) {
  auto row = embeddings.row(chunk, speaker);
  std::copy_n(values.begin(), std::min(values.size(), row.size()), row.begin());
}

// The weights one local speaker is embedded with, or nothing when it talks
// too little in the chunk.
std::optional<std::vector<float>> speaker_mask(const ChunkMasks& masks, std::size_t speaker,
                                               std::uint64_t chunk_samples, std::uint64_t min_num_samples) {
  const auto raw = masks.raw.row(speaker);
  if (sum_of(raw) < kMinEmbeddingActivity) return std::nullopt;
  const auto chosen = choose_embedding_mask(raw, std::span<const float>(masks.clean.row(speaker)),
                                            chunk_samples, min_num_samples);
  return std::vector<float>(chosen.begin(), chosen.end());
}

DiarizationOutcome<void> extract_split(EmbeddingModel& model, std::span<const float> audio,
                                       const ChunkLayout& layout, const FloatArray3& segmentations,
                                       FloatArray3& embeddings) {
  struct Item {
    std::vector<float> mask;
    std::size_t chunk;
    std::size_t speaker;
    std::size_t features;
  };
  std::vector<FloatMatrix> features;
  std::vector<Item> items;
  std::size_t batches = 0;
  std::size_t active = 0;

  const auto run_items = [&]() -> DiarizationOutcome<void> {
    std::vector<SplitItem> batch;
    batch.reserve(items.size());
    for (const auto& item : items) batch.push_back(SplitItem{&features[item.features], item.mask});
    auto rows = embed_split_batch(model, batch);
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t i = 0; i < items.size() && i < rows->rows; ++i) {
      write_row(embeddings, items[i].chunk, items[i].speaker, rows->row(i));
    }
    ++batches;
    items.clear();
    return {};
  };

  for (std::size_t c = 0; c < segmentations.dim0; ++c) {
    const auto samples = chunk_audio(layout, audio, c);
    auto chunk_features = compute_window_fbank(model, samples);
    if (!chunk_features) return std::unexpected(chunk_features.error());
    features.push_back(std::move(*chunk_features));
    std::size_t own = features.size() - 1;
    const ChunkMasks masks = chunk_masks(segmentations, c);
    for (std::size_t s = 0; s < segmentations.dim2; ++s) {
      auto mask = speaker_mask(masks, s, samples.size(), model.min_num_samples);
      if (!mask) continue;
      items.push_back(Item{std::move(*mask), c, s, own});
      ++active;
      if (items.size() == kSplitBatch) {
        if (auto ran = run_items(); !ran) return ran;
        // Keep only what the items still to come can need.
        if (s + 1 < segmentations.dim2) {
          FloatMatrix kept = std::move(features[own]);
          features.clear();
          features.push_back(std::move(kept));
          own = 0;
        } else {
          features.clear();
        }
      }
    }
  }
  if (!items.empty()) {
    if (auto ran = run_items(); !ran) return ran;
  }
  log::debug(kLogTarget, "Split embeddings complete (fbank+tail streaming)",
             {{"batches", std::to_string(batches)},
              {"active_items", std::to_string(active)},
              {"total_items", std::to_string(segmentations.dim0 * segmentations.dim2)}});
  return {};
}

DiarizationOutcome<void> extract_multi_mask(EmbeddingModel& model, std::span<const float> audio,
                                            const ChunkLayout& layout, const FloatArray3& segmentations,
                                            FloatArray3& embeddings) {
  const std::size_t group_size = model.sessions.multi_mask_batched ? kMultiMaskChunks : 1;
  const std::size_t speakers = segmentations.dim2;
  std::vector<std::size_t> chunks;
  std::vector<FloatMatrix> features;
  std::vector<std::vector<float>> masks;
  std::size_t batches = 0;

  const auto run_group = [&]() -> DiarizationOutcome<void> {
    std::vector<const FloatMatrix*> feature_ptrs;
    for (const auto& f : features) feature_ptrs.push_back(&f);
    std::vector<std::span<const float>> mask_spans(masks.begin(), masks.end());
    auto rows = embed_multi_mask_batch(model, feature_ptrs, mask_spans);
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t j = 0; j < chunks.size(); ++j) {
      for (std::size_t s = 0; s < speakers; ++s) {
        const std::size_t r = speakers * j + s;
        if (r >= rows->rows) continue;
        // A speaker sent with zeros got no embedding.
        if (std::ranges::any_of(masks[r], [](float v) { return v > 0.0f; })) {
          write_row(embeddings, chunks[j], s, rows->row(r));
        }
      }
    }
    ++batches;
    chunks.clear();
    features.clear();
    masks.clear();
    return {};
  };

  for (std::size_t c = 0; c < segmentations.dim0; ++c) {
    const auto samples = chunk_audio(layout, audio, c);
    auto chunk_features = compute_window_fbank(model, samples);
    if (!chunk_features) return std::unexpected(chunk_features.error());
    chunks.push_back(c);
    features.push_back(std::move(*chunk_features));
    const ChunkMasks chunk = chunk_masks(segmentations, c);
    for (std::size_t s = 0; s < speakers; ++s) {
      auto mask = speaker_mask(chunk, s, samples.size(), model.min_num_samples);
      masks.push_back(mask ? std::move(*mask) : std::vector<float>(segmentations.dim1, 0.0f));
    }
    if (chunks.size() == group_size) {
      if (auto ran = run_group(); !ran) return ran;
    }
  }
  if (!chunks.empty()) {
    if (auto ran = run_group(); !ran) return ran;
  }
  log::debug(kLogTarget, "Multi-mask embeddings complete",
             {{"batches", std::to_string(batches)}, {"total_chunks", std::to_string(segmentations.dim0)}});
  return {};
}

DiarizationOutcome<void> extract_masked_primary(EmbeddingModel& model, std::span<const float> audio,
                                                const ChunkLayout& layout, const FloatArray3& segmentations,
                                                FloatArray3& embeddings) {
  const std::size_t group_size = model.sessions.primary_batched ? kMaskedBatch : 1;
  std::vector<MaskItem> items;

  const auto run_items = [&](std::size_t count) -> DiarizationOutcome<void> {
    auto rows = embed_masked_batch(model, std::span<const MaskItem>(items.data(), count));
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t i = 0; i < count && i < rows->rows; ++i) {
      write_row(embeddings, items[i].chunk, items[i].speaker, rows->row(i));
    }
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count));
    return {};
  };

  for (std::size_t c = 0; c < segmentations.dim0; ++c) {
    const auto samples = chunk_audio(layout, audio, c);
    const ChunkMasks masks = chunk_masks(segmentations, c);
    for (std::size_t s = 0; s < segmentations.dim2; ++s) {
      const auto raw = masks.raw.row(s);
      if (sum_of(raw) < kMinEmbeddingActivity) continue;
      const auto clean = masks.clean.row(s);
      items.push_back(MaskItem{samples, std::vector<float>(raw.begin(), raw.end()),
                               std::vector<float>(clean.begin(), clean.end()), c, s});
      if (items.size() == group_size) {
        if (auto ran = run_items(items.size()); !ran) return ran;
      }
    }
  }
  while (!items.empty()) {
    const std::size_t count =
        model.sessions.primary_batched && items.size() >= kMaskedBatch ? kMaskedBatch : 1;
    if (auto ran = run_items(count); !ran) return ran;
  }
  return {};
}

// Every speaker of every chunk, whatever its activity: the per-chunk models
// embed all three at once.
DiarizationOutcome<void> extract_masked_per_chunk(EmbeddingModel& model, std::span<const float> audio,
                                                  const ChunkLayout& layout, const FloatArray3& segmentations,
                                                  FloatArray3& embeddings) {
  for (std::size_t c = 0; c < segmentations.dim0; ++c) {
    const ChunkMasks masks = chunk_masks(segmentations, c);
    auto rows = embed_chunk_speakers(model, chunk_audio(layout, audio, c), masks.raw, masks.clean);
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t s = 0; s < rows->rows && s < segmentations.dim2; ++s)
      write_row(embeddings, c, s, rows->row(s));
  }
  return {};
}

}  // namespace

DiarizationOutcome<FloatArray3> extract_embeddings(EmbeddingModel& model, std::span<const float> audio,
                                                   const ChunkLayout& layout,
                                                   const FloatArray3& segmentations, EmbeddingPath path) {
  FloatArray3 embeddings(segmentations.dim0, segmentations.dim2, kEmbeddingDim,
                         std::numeric_limits<float>::quiet_NaN());
  DiarizationOutcome<void> done;
  switch (path) {
    case EmbeddingPath::Split:
      done = extract_split(model, audio, layout, segmentations, embeddings);
      break;
    case EmbeddingPath::MultiMask:
      done = extract_multi_mask(model, audio, layout, segmentations, embeddings);
      break;
    case EmbeddingPath::Masked:
      if (model.sessions.split_fbank && model.sessions.split_tail) {
        done = extract_masked_per_chunk(model, audio, layout, segmentations, embeddings);
      } else {
        done = extract_masked_primary(model, audio, layout, segmentations, embeddings);
      }
      break;
  }
  if (!done) return std::unexpected(done.error());
  return embeddings;
}

}  // namespace ardvex::diarization
