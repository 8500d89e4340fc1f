#include "ardvex/models/store_locate.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ardvex/models/store_installed.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "store_test_files.hpp"

namespace fs = std::filesystem;
using namespace ardvex::models;
using ardvex::models::test::write_file;

namespace {

ExpectedBlob declared(const std::string& name, std::optional<Consumer> consumer, std::uint64_t size = 0,
                      std::optional<std::string> role = std::nullopt) {
  ExpectedBlob b;
  b.path = "repo/sub/" + name;
  b.sha256 = std::string(64, 'a');
  b.size = size;
  b.consumer = consumer;
  b.role = std::move(role);
  return b;
}

}  // namespace

TEST(ModelsStoreLocate, ChoosesTheMainWeights) {
  struct File {
    std::string name;
    std::size_t size;
  };
  struct Case {
    std::vector<File> files;  // written in this order into one folder
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {{{"m-Q8_0.gguf", 1}, {"m-Q4_K_M.gguf", 1}}, "m-Q4_K_M.gguf"},
      {{{"m-Q6_K.gguf", 1}, {"m-Q5_K_M.gguf", 1}}, "m-Q5_K_M.gguf"},
      {{{"m-q4_k_m.gguf", 1}, {"m-Q8_0.gguf", 1}}, "m-Q8_0.gguf"},
      {{{"m-Q4_K_S.gguf", 1}, {"m-Q5_K_M.gguf", 1}}, "m-Q4_K_S.gguf"},
      {{{"m-IQ4_XS.gguf", 1}, {"m-F16.gguf", 9}}, "m-IQ4_XS.gguf"},
      {{{"m-F16.gguf", 5}, {"m-BF16.gguf", 9}}, "m-BF16.gguf"},
      {{{"m-Q4_K_M-00001-of-00003.gguf", 1},
        {"m-Q4_K_M-00002-of-00003.gguf", 9},
        {"m-Q4_K_M-00003-of-00003.gguf", 9}},
       "m-Q4_K_M-00001-of-00003.gguf"},
      {{{"m-00002-OF-00003.GGUF", 1}}, std::nullopt},
      {{{"m-2-of-3.gguf", 1}}, "m-2-of-3.gguf"},
      {{{"weights.GGUF", 4}, {"mmproj-m-f16.gguf", 99}}, "weights.GGUF"},
      {{{"model.onnx", 4}, {"README.md", 4}}, std::nullopt},
  };
  for (const auto& c : cases) {
    ardvex::testing::TempDir dir;
    for (const auto& f : c.files) write_file(dir.path() / "nested" / f.name, std::string(f.size, 'x'));
    const auto chosen = find_main_weights_in(dir.path(), {});
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value()) << c.files.front().name;
    if (c.chosen) {
      EXPECT_EQ(chosen->filename().string(), *c.chosen);
    }
  }
  // Equal sizes without a preferred name: the one listed later wins.
  ardvex::testing::TempDir dir;
  write_file(dir.path() / "a-F16.gguf", "same");
  write_file(dir.path() / "b-F16.gguf", "same");
  const auto candidates = collect_weight_candidates(dir.path(), {});
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(choose_main_weights(candidates), candidates.back());
}

TEST(ModelsStoreLocate, RecognisesShardsProjectorsAndAlignerParts) {
  struct Shard {
    std::string name;
    std::optional<std::uint32_t> index;
  };
  const Shard shards[] = {{"m-00001-of-00003.gguf", 1},           {"M-00002-OF-00003.GGUF", 2},
                          {"m-0001-of-00003.gguf", std::nullopt}, {"m-000001-of-00003.gguf", std::nullopt},
                          {"00001-of-00003.gguf", std::nullopt},  {"m-00001-of-00003.bin", std::nullopt}};
  for (const auto& s : shards) EXPECT_EQ(gguf_shard_index(s.name), s.index) << s.name;

  const std::vector<ExpectedBlob> blobs{declared("vision-encoder.gguf", Consumer::llamacpp_mmproj),
                                        declared("x-mmproj.gguf", Consumer::llamacpp_weights),
                                        declared("no-consumer-mmproj.gguf", std::nullopt),
                                        declared("backbone.gguf", std::nullopt, 0, "aligner-backbone")};
  EXPECT_TRUE(is_projector_file(blobs, "vision-encoder.gguf"));
  EXPECT_FALSE(is_projector_file(blobs, "x-mmproj.gguf"));
  EXPECT_TRUE(is_projector_file(blobs, "no-consumer-mmproj.gguf"));
  EXPECT_TRUE(is_projector_file(blobs, "other-mmproj.gguf"));
  EXPECT_FALSE(is_projector_file(blobs, "other-MMPROJ.gguf"));
  EXPECT_TRUE(is_aligner_part_file(blobs, "backbone.gguf"));
  EXPECT_FALSE(is_aligner_part_file(blobs, "x-mmproj.gguf"));

  ardvex::testing::TempDir dir;
  write_file(dir.path() / "vision-encoder.gguf", std::string(50, 'v'));
  write_file(dir.path() / "x-mmproj.gguf", "w");
  write_file(dir.path() / "backbone.gguf", std::string(90, 'b'));
  EXPECT_EQ(find_main_weights_in(dir.path(), blobs), dir.path() / "x-mmproj.gguf");
  EXPECT_EQ(find_projector_in_dir(dir.path(), blobs), dir.path() / "vision-encoder.gguf");
  EXPECT_EQ(list_gguf_file_names(dir.path()).size(), 3u);
}

TEST(ModelsStoreLocate, FindsOnnxPartsOnlyWhenUniqueAndTogether) {
  const std::vector<ExpectedBlob> ocr{declared("det.onnx", Consumer::onnx_ocr_det),
                                      declared("rec.onnx", Consumer::onnx_ocr_rec),
                                      declared("keys.txt", Consumer::onnx_ocr_dict)};
  ardvex::testing::TempDir dir;
  write_file(dir.path() / "a" / "det.onnx", "d");
  write_file(dir.path() / "b" / "rec.onnx", "r");
  write_file(dir.path() / "keys.txt", "k");
  auto files = ocr_files_in(dir.path(), ocr);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->recognizer, dir.path() / "b" / "rec.onnx");
  write_file(dir.path() / "c" / "keys.txt", "k");
  EXPECT_FALSE(ocr_files_in(dir.path(), ocr)) << "a second dictionary makes the name ambiguous";

  const std::vector<ExpectedBlob> asr{
      declared("enc.onnx", Consumer::onnx_asr_encoder), declared("dec.onnx", Consumer::onnx_asr_decoder),
      declared("ctc.onnx", Consumer::onnx_asr_ctc), declared("tokens.txt", Consumer::onnx_asr_tokens),
      declared("am.mvn", Consumer::onnx_asr_cmvn)};
  ardvex::testing::TempDir speech;
  for (const auto* n : {"enc.onnx", "tokens.txt", "am.mvn"}) write_file(speech.path() / "model" / n, "x");
  write_file(speech.path() / "other" / "dec.onnx", "x");
  EXPECT_FALSE(asr_dir_in(speech.path(), asr)) << "encoder and decoder in different folders";
  fs::rename(speech.path() / "other" / "dec.onnx", speech.path() / "model" / "dec.onnx");
  EXPECT_EQ(asr_dir_in(speech.path(), asr), speech.path() / "model") << "the CTC head is not required";

  const std::vector<ExpectedBlob> aligner{declared("head.bin", std::nullopt, 0, "aligner-head"),
                                          declared("bb.gguf", std::nullopt, 0, "aligner-backbone"),
                                          declared("proj.gguf", std::nullopt, 0, "aligner-mmproj")};
  ardvex::testing::TempDir al;
  for (const auto* n : {"head.bin", "bb.gguf"}) write_file(al.path() / n, "x");
  EXPECT_FALSE(aligner_files_in(al.path(), aligner));
  write_file(al.path() / "deeper" / "proj.gguf", "x");
  auto parts = aligner_files_in(al.path(), aligner);
  ASSERT_TRUE(parts);
  EXPECT_EQ(*parts, (AlignerFiles{al.path() / "bb.gguf", al.path() / "deeper" / "proj.gguf",
                                  al.path() / "head.bin"}));
  EXPECT_FALSE(diarization_dir_in(al.path(), aligner)) << "no speaker parts declared";

  // A link back to an ancestor does not make the walk endless.
  fs::create_directory_symlink(al.path(), al.path() / "deeper" / "loop");
  EXPECT_TRUE(aligner_files_in(al.path(), aligner));
}

TEST(ModelsStoreLocate, FindsUncataloguedWeightsByManifestOrFolderName) {
  ardvex::testing::TempDir root;
  write_file(root.path() / "My-Model" / "w.gguf", "weights");
  write_file(root.path() / ".my-model" / "hidden.gguf", "never");
  EXPECT_EQ(find_installed_weights_in_root(root.path(), "my-model"), root.path() / "My-Model" / "w.gguf");
  EXPECT_EQ(find_installed_weights_in_root(root.path(), "my:model"), root.path() / "My-Model" / "w.gguf");
  EXPECT_FALSE(find_installed_weights_in_root(root.path(), ".my-model"));
  EXPECT_FALSE(find_installed_weights_in_root(root.path(), "a/b"));

  // A manifest's weights view wins over the folder walk.
  write_file(root.path() / "imp" / "a-Q8_0.gguf", "a");
  write_file(root.path() / "imp" / "chosen.gguf", "b");
  Manifest m;
  m.id = "imp";
  m.layers.push_back(
      Layer{std::string(kWeightsMediaTypeName), std::string(64, 'c'), "chosen.gguf", 1, {}, {}});
  ASSERT_TRUE(write_manifest_file(m, root.path() / ".manifests" / "imp.json"));
  EXPECT_EQ(find_installed_weights_in_root(root.path(), "imp"), root.path() / "imp" / "chosen.gguf");
  fs::remove(root.path() / "imp" / "chosen.gguf");
  EXPECT_EQ(find_installed_weights_in_root(root.path(), "imp"), root.path() / "imp" / "a-Q8_0.gguf");
}

TEST(ModelsStoreLocate, ResolvesModelArguments) {
  ardvex::testing::TempHome home;
  write_file(home.path() / "local.GGUF", "GGUF weights");
  write_file(home.path() / "text.gguf", "no magic here");
  write_file(home.data_root() / "models" / "Imported" / "w.gguf", "weights");
  struct Case {
    std::string argument;
    int kind;              // 0 found, 2 error
    std::string expected;  // path or message
  };
  const auto local = (home.path() / "local.GGUF").string();
  const auto missing = (home.path() / "missing.GGUF").string();
  const Case cases[] = {
      {local, 0, local},
      {missing, 2, "模型文件不存在：" + missing},
      {(home.path() / "text.gguf").string(), 2,
       "不是有效的 GGUF 文件（可能损坏或不完整）：" + (home.path() / "text.gguf").string()},
      {"no\x1b[2Jmodel", 2, "未知模型: no\\x1b[2Jmodel（`ardvex list` 查看精选库；或直接给 .gguf 路径）"},
      {"imported", 0, (home.data_root() / "models" / "Imported" / "w.gguf").string()},
      {"no-such-model", 2, "未知模型: no-such-model（`ardvex list` 查看精选库；或直接给 .gguf 路径）"},
  };
  for (const auto& c : cases) {
    auto result = resolve_model_argument(c.argument);
    ASSERT_EQ(static_cast<int>(result.index()), c.kind) << c.argument;
    if (c.kind == 0) {
      EXPECT_EQ(std::get<ModelFound>(result).path.string(), c.expected);
    } else {
      EXPECT_EQ(std::get<ModelArgumentError>(result).message, c.expected);
    }
  }
  const auto& first = builtin_catalog_models().front();
  auto curated = resolve_model_argument(first.id);
  if (first.ready) {
    EXPECT_TRUE(std::holds_alternative<ModelNotInstalled>(curated));
  } else {
    ASSERT_TRUE(std::holds_alternative<ModelArgumentError>(curated));
    EXPECT_NE(std::get<ModelArgumentError>(curated).message.find("正在制作中"), std::string::npos);
  }
}
