#include "ardvex/diarization/models.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>

#include "ardvex/diarization/embedding.hpp"
#include "ardvex/testing/one_processor.hpp"
#include "model_dir.hpp"

namespace ardvex::diarization {
namespace {

namespace fs = std::filesystem;
using testing::DiarizationModelDir;

TEST(DiarizationModels, MinNumSamplesParsing) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {{" 640 \n", 640},
                        {"+640", 640},
                        {"0", 0},
                        {"-640", std::nullopt},
                        {"+", std::nullopt},
                        {"12a", std::nullopt},
                        {"", std::nullopt},
                        {"  \n", std::nullopt},
                        {"6 40", std::nullopt},
                        {"99999999999999999999999", std::nullopt},
                        {"--1", std::nullopt},
                        {"18446744073709551615", UINT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(parse_min_num_samples(c.text), c.value) << '"' << c.text << '"';
}

TEST(DiarizationModels, MinNumSamplesFileFallsBackTo400) {
  testing::TempDir dir;
  const fs::path model = dir.path() / "wespeaker-voxceleb-resnet34.onnx";
  EXPECT_EQ(read_min_num_samples(model), 400u);
  std::ofstream(dir.path() / "wespeaker-voxceleb-resnet34.min_num_samples.txt") << "  640\n";
  EXPECT_EQ(read_min_num_samples(model), 640u);
  std::ofstream(dir.path() / "wespeaker-voxceleb-resnet34.min_num_samples.txt") << "-3";
  EXPECT_EQ(read_min_num_samples(model), 400u);
  std::ofstream(dir.path() / "embedder.min_num_samples.txt") << "12";
  EXPECT_EQ(read_min_num_samples(dir.path() / "embedder"), 12u);
}

TEST(DiarizationModels, SiblingNames) {
  const fs::path d = "/models/diar";
  EXPECT_EQ(batched_model_path(d / "segmentation-3.0.onnx", 32), d / "segmentation-3.0-b32.onnx");
  EXPECT_EQ(batched_model_path(d / "wespeaker-voxceleb-resnet34.onnx", 64),
            d / "wespeaker-voxceleb-resnet34-b64.onnx");
  EXPECT_EQ(batched_model_path(d / "embedder.bin", 64), std::nullopt);
  EXPECT_EQ(batched_model_path(d / "embedder", 64), std::nullopt);
  EXPECT_EQ(batched_model_path(d / "bad\xff.onnx", 64), std::nullopt);
  const fs::path emb = d / "wespeaker-voxceleb-resnet34.onnx";
  EXPECT_EQ(split_tail_path(emb, 1), d / "wespeaker-voxceleb-resnet34-tail.onnx");
  EXPECT_EQ(split_tail_path(emb, 3), d / "wespeaker-voxceleb-resnet34-tail-b3.onnx");
  EXPECT_EQ(split_tail_path(emb, 64), d / "wespeaker-voxceleb-resnet34-tail-b64.onnx");
  EXPECT_EQ(multi_mask_tail_path(emb, 1), d / "wespeaker-multimask-tail.onnx");
  EXPECT_EQ(multi_mask_tail_path(emb, 64), d / "wespeaker-multimask-tail-b64.onnx");
  EXPECT_EQ(fbank_model_path(emb), d / "wespeaker-fbank.onnx");
  EXPECT_EQ(fbank_batched_model_path(emb), d / "wespeaker-fbank-b32.onnx");
}

// The cap applies to the processors the process may use, not to those
// the machine has.
TEST(DiarizationModels, ThreadCapsFollowTheUsableProcessors) {
  cpu_set_t usable;
  ASSERT_EQ(sched_getaffinity(0, sizeof(usable), &usable), 0);
  for (int cap : {4, 6, 8}) {
    EXPECT_EQ(diarization_thread_count(cap), std::min(cap, CPU_COUNT(&usable)));
  }
  ardvex::testing::OneProcessor one;
  ASSERT_TRUE(one.pinned());
  EXPECT_EQ(diarization_thread_count(8), 1);
}

// Which slots fill, and which arrangement follows, by the files installed.
TEST(DiarizationModels, SlotsAndArrangementFollowTheInstalledFiles) {
  const auto base = testing::required_diarization_models();
  const auto plus = [&](std::vector<std::string> more) {
    more.insert(more.end(), base.begin(), base.end());
    return more;
  };
  struct Case {
    const char* name;
    std::vector<std::string> files;
    EmbeddingPath path;
    bool primary_batched, fbank, fbank_batched, tail, tail_three, tail_batched, multi, multi_batched;
  };
  const Case cases[] = {
      {"required only", base, EmbeddingPath::Masked, false, false, false, false, false, false, false, false},
      {"primary batched", plus({"wespeaker-voxceleb-resnet34-b64.onnx"}), EmbeddingPath::Masked, true, false,
       false, false, false, false, false, false},
      // Without the feature model the tails are not part of a family.
      {"tails without features",
       plus({"wespeaker-voxceleb-resnet34-tail.onnx", "wespeaker-voxceleb-resnet34-tail-b64.onnx"}),
       EmbeddingPath::Masked, false, false, false, false, false, false, false, false},
      {"split",
       plus({"wespeaker-fbank.onnx", "wespeaker-voxceleb-resnet34-tail.onnx",
             "wespeaker-voxceleb-resnet34-tail-b64.onnx"}),
       EmbeddingPath::Split, false, true, false, true, false, true, false, false},
      {"split without the batched tail",
       plus({"wespeaker-fbank.onnx", "wespeaker-fbank-b32.onnx", "wespeaker-voxceleb-resnet34-tail.onnx",
             "wespeaker-voxceleb-resnet34-tail-b3.onnx"}),
       EmbeddingPath::Masked, false, true, true, true, true, false, false, false},
      // The multi-mask tail is loaded whatever the family says.
      {"multi-mask without features",
       plus({"wespeaker-multimask-tail.onnx", "wespeaker-multimask-tail-b64.onnx"}), EmbeddingPath::MultiMask,
       false, false, false, false, false, false, true, true},
      {"everything", testing::all_diarization_models(), EmbeddingPath::MultiMask, true, true, true, true,
       true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiarizationModelDir dir(c.files);
    auto model = load_embedding_model(dir.path() / kEmbeddingModelFile, DiarizationExecutionMode::Cpu);
    ASSERT_TRUE(model) << model.error().context;
    const auto& s = model->sessions;
    EXPECT_EQ(s.primary_batched.has_value(), c.primary_batched);
    EXPECT_EQ(s.split_fbank.has_value(), c.fbank);
    EXPECT_EQ(s.split_fbank_batched.has_value(), c.fbank_batched);
    EXPECT_EQ(s.split_tail.has_value(), c.tail);
    EXPECT_EQ(s.split_tail_three.has_value(), c.tail_three);
    EXPECT_EQ(s.split_tail_batched.has_value(), c.tail_batched);
    EXPECT_EQ(s.multi_mask_tail.has_value(), c.multi);
    EXPECT_EQ(s.multi_mask_batched.has_value(), c.multi_batched);
    EXPECT_EQ(model->min_num_samples, 400u);
    EXPECT_EQ(select_embedding_path(*model), c.path);
  }
}

TEST(DiarizationModels, FeaturesWithMultiMaskNeedTheSplitTail) {
  DiarizationModelDir dir(
      {"wespeaker-voxceleb-resnet34.onnx", "wespeaker-fbank.onnx", "wespeaker-multimask-tail.onnx"});
  auto model = load_embedding_model(dir.path() / kEmbeddingModelFile, DiarizationExecutionMode::Cpu);
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().kind, DiarizationErrc::Model);
  EXPECT_EQ(
      model.error().context,
      "File at `" + (dir.path() / "wespeaker-voxceleb-resnet34-tail.onnx").string() + "` does not exist");
}

TEST(DiarizationModels, AnEmbeddingModelNotNamedOnnxLoadsWithoutBatchedVariant) {
  DiarizationModelDir dir({"wespeaker-voxceleb-resnet34-b64.onnx"});
  fs::create_symlink(testing::kDiarizationTestModels / kEmbeddingModelFile, dir.path() / "embedder.model");
  fs::create_symlink(testing::kDiarizationTestModels / "wespeaker-voxceleb-resnet34-b64.onnx",
                     dir.path() / "embedder.model-b64.onnx");
  auto model = load_embedding_model(dir.path() / "embedder.model", DiarizationExecutionMode::Cpu);
  ASSERT_TRUE(model) << model.error().context;
  EXPECT_FALSE(model->sessions.primary_batched.has_value());
}

TEST(DiarizationModels, EmbeddingModelRefusesOtherModes) {
  DiarizationModelDir dir(testing::required_diarization_models());
  auto model = load_embedding_model(dir.path() / kEmbeddingModelFile, DiarizationExecutionMode::CudaFast);
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().kind, DiarizationErrc::UnsupportedMode);
  EXPECT_NE(model.error().context.find("\"cuda-fast\""), std::string::npos) << model.error().context;
  EXPECT_NE(model.error().context.find("cuda support"), std::string::npos) << model.error().context;
}

}  // namespace
}  // namespace ardvex::diarization
