#include "ardvex/llamacpp/gguf_probe.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ardvex/common/file_stamp.hpp"
#include "ardvex/llamacpp/gguf_probe_cache.hpp"
#include "ardvex/testing/hostile_gguf.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "ggml.h"
#include "gguf.h"
#include "gguf_header_size.hpp"

namespace ardvex::llamacpp {
namespace {

namespace fs = std::filesystem;

class EngineGgufProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ardvex-probe-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct Tensor {
    std::string name;
    int64_t elements = 8;
  };

  // A GGUF file with the given keys and small F32 tensors.
  fs::path write(const std::string& file, const std::function<void(gguf_context*)>& keys,
                 const std::vector<Tensor>& tensors) {
    gguf_context* g = gguf_init_empty();
    keys(g);
    ggml_init_params params{.mem_size = 1 << 20, .mem_buffer = nullptr, .no_alloc = false};
    ggml_context* ctx = ggml_init(params);
    for (const auto& t : tensors) {
      ggml_tensor* tensor = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, t.elements);
      ggml_set_name(tensor, t.name.c_str());
      for (int64_t i = 0; i < t.elements; ++i) static_cast<float*>(tensor->data)[i] = 0.5f;
      gguf_add_tensor(g, tensor);
    }
    const fs::path path = dir_ / file;
    EXPECT_TRUE(gguf_write_to_file(g, path.c_str(), false));
    ggml_free(ctx);
    gguf_free(g);
    return path;
  }

  static std::vector<uint8_t> bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path copy_truncated(const fs::path& from, const std::string& file, uint64_t size) {
    auto data = bytes_of(from);
    data.resize(static_cast<size_t>(size));
    const fs::path to = dir_ / file;
    std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                              static_cast<std::streamsize>(data.size()));
    return to;
  }

  fs::path dir_;
};

void arch(gguf_context* g, const char* a) { gguf_set_val_str(g, "general.architecture", a); }

TEST_F(EngineGgufProbe, KindsAndReasonsOfSyntheticFiles) {
  struct Case {
    const char* name;
    std::string file;
    std::function<void(gguf_context*)> keys;
    std::vector<Tensor> tensors;
    GgufKind kind;
    std::optional<std::string_view> reason;
  };
  const std::vector<Case> cases = {
      {"main model", "m.gguf", [](gguf_context* g) { arch(g, "llama"); }, {{"token_embd.weight"}},
       GgufKind::Model, std::nullopt},
      {"prefixed token embedding", "m2.gguf", [](gguf_context* g) { arch(g, "t5"); }, {{"enc.token_embd.weight"}},
       GgufKind::Model, std::nullopt},
      {"adapter wins over token embedding", "lora.gguf",
       [](gguf_context* g) {
         arch(g, "llama");
         gguf_set_val_str(g, "general.type", "adapter");
       },
       {{"token_embd.weight"}}, GgufKind::LoraAdapter, kIsLoraAdapter},
      {"Adapter in another case is not an adapter", "lora2.gguf",
       [](gguf_context* g) {
         arch(g, "llama");
         gguf_set_val_str(g, "general.type", "Adapter");
       },
       {{"token_embd.weight"}}, GgufKind::Model, std::nullopt},
      {"CLIP architecture without tensors", "clip.gguf", [](gguf_context* g) { arch(g, "CLIP"); }, {},
       GgufKind::Projector, kIsProjector},
      {"mmproj architecture even with token embedding", "mm.gguf", [](gguf_context* g) { arch(g, "mmproj"); },
       {{"token_embd.weight"}}, GgufKind::Projector, kIsProjector},
      {"vision tensor without token embedding", "v.gguf", [](gguf_context* g) { arch(g, "x"); }, {{"mm.0.weight"}},
       GgufKind::Projector, kIsProjector},
      {"neither", "none.gguf", [](gguf_context* g) { arch(g, "llama"); }, {{"output.weight"}},
       GgufKind::NoTokenEmbedding, kNoTokenEmbedding},
      {"shard beats everything", "Model-00001-OF-00002.GGUF", [](gguf_context* g) { arch(g, "llama"); },
       {{"token_embd.weight"}}, GgufKind::Model, kShardUnsupported},
  };
  for (const auto& c : cases) {
    const auto probe = probe_gguf_file(write(c.file, c.keys, c.tensors));
    ASSERT_TRUE(probe.has_value()) << c.name;
    EXPECT_EQ(probe->kind, c.kind) << c.name;
    EXPECT_EQ(gguf_unrunnable_reason(*probe), c.reason) << c.name;
    EXPECT_EQ(probe->tensor_count, static_cast<int64_t>(c.tensors.size())) << c.name;
  }
}

TEST_F(EngineGgufProbe, TypedKeysAndLabels) {
  struct Case {
    const char* name;
    std::function<void(gguf_context*)> keys;
    std::optional<uint32_t> file_type;
    std::optional<std::string_view> quant;
    std::optional<uint32_t> context_length;
    std::optional<int32_t> pooling;
    bool embedding;
    bool chat_template;
  };
  const std::vector<Case> cases = {
      {"f16 u32 keys",
       [](gguf_context* g) {
         arch(g, "bert");
         gguf_set_val_u32(g, "general.file_type", 1);
         gguf_set_val_u32(g, "bert.context_length", 512);
         gguf_set_val_u32(g, "bert.pooling_type", 2);
       },
       1, "F16", 512, 2, true, false},
      {"negative file type, u64 context too big, pooling 0",
       [](gguf_context* g) {
         arch(g, "llama");
         gguf_set_val_i32(g, "general.file_type", -1);
         gguf_set_val_u64(g, "llama.context_length", 5000000000ull);
         gguf_set_val_u32(g, "llama.pooling_type", 0);
       },
       std::nullopt, std::nullopt, std::nullopt, 0, false, false},
      {"guessed file type, i64 context, pooling -1",
       [](gguf_context* g) {
         arch(g, "llama");
         gguf_set_val_u32(g, "general.file_type", 1024);
         gguf_set_val_i64(g, "llama.context_length", 8192);
         gguf_set_val_i32(g, "llama.pooling_type", -1);
       },
       1024, "未知量化(guessed)", 8192, -1, false, false},
      {"unknown file type, negative i32 context, blank template",
       [](gguf_context* g) {
         arch(g, "llama");
         gguf_set_val_u32(g, "general.file_type", 5);
         gguf_set_val_i32(g, "llama.context_length", -4);
         gguf_set_val_str(g, "tokenizer.chat_template", "  \n\t ");
       },
       5, "未知量化", std::nullopt, std::nullopt, false, false},
      {"mistyped keys stay absent; template present",
       [](gguf_context* g) {
         arch(g, "llama");
         gguf_set_val_str(g, "general.file_type", "7");
         gguf_set_val_f32(g, "llama.context_length", 4096.0f);
         gguf_set_val_str(g, "tokenizer.chat_template", "{{ messages }}");
       },
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, true},
      {"no architecture: no context or pooling lookups",
       [](gguf_context* g) {
         gguf_set_val_u32(g, ".context_length", 4096);
         gguf_set_val_u32(g, "general.file_type", 40);
       },
       40, "Q1_0", std::nullopt, std::nullopt, false, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    const auto probe = probe_gguf_file(write("k" + std::to_string(i++) + ".gguf", c.keys, {{"token_embd.weight"}}));
    ASSERT_TRUE(probe.has_value()) << c.name;
    EXPECT_EQ(probe->file_type, c.file_type) << c.name;
    EXPECT_EQ(gguf_quant_name(*probe), c.quant) << c.name;
    EXPECT_EQ(probe->context_length, c.context_length) << c.name;
    EXPECT_EQ(probe->pooling_type, c.pooling) << c.name;
    EXPECT_EQ(gguf_probe_declares_pooling(*probe), c.embedding) << c.name;
    EXPECT_EQ(probe->has_chat_template, c.chat_template) << c.name;
  }
}

TEST_F(EngineGgufProbe, TruncationAndDamage) {
  const fs::path model = testing::tiny_chat_model();
  const auto whole = probe_gguf_file(model);
  ASSERT_TRUE(whole.has_value());
  EXPECT_TRUE(whole->complete);
  EXPECT_EQ(gguf_unrunnable_reason(*whole), std::nullopt);
  const uint64_t size = fs::file_size(model);

  const auto short_by_one = probe_gguf_file(copy_truncated(model, "short.gguf", size - 1));
  ASSERT_TRUE(short_by_one.has_value());
  EXPECT_FALSE(short_by_one->complete);
  EXPECT_EQ(gguf_unrunnable_reason(*short_by_one), kIncompleteFile);

  // The same cut on a projector reports the projector.
  const fs::path proj = write("proj.gguf", [](gguf_context* g) { arch(g, "clip"); }, {{"v.patch_embd.weight", 64}});
  const auto cut_proj = probe_gguf_file(copy_truncated(proj, "proj-cut.gguf", fs::file_size(proj) - 1));
  ASSERT_TRUE(cut_proj.has_value());
  EXPECT_FALSE(cut_proj->complete);
  EXPECT_EQ(gguf_unrunnable_reason(*cut_proj), kIsProjector);

  // Damaged headers give no probe at all.
  EXPECT_FALSE(probe_gguf_file(copy_truncated(model, "head.gguf", 100)).has_value());
  EXPECT_FALSE(probe_gguf_file(copy_truncated(model, "empty.gguf", 0)).has_value());
  auto garbled = bytes_of(model);
  garbled[0] = 'X';
  const fs::path bad = dir_ / "garbled.gguf";
  std::ofstream(bad, std::ios::binary).write(reinterpret_cast<const char*>(garbled.data()), 64 * 1024);
  EXPECT_FALSE(probe_gguf_file(bad).has_value());
  EXPECT_FALSE(probe_gguf_file(dir_ / "missing.gguf").has_value());
}

TEST_F(EngineGgufProbe, HeaderBytesProbeMatchesFileProbe) {
  const fs::path model = testing::tiny_chat_model();
  const auto data = bytes_of(model);
  gguf_init_params params{.no_alloc = true, .ctx = nullptr};
  gguf_context* g = gguf_init_from_file(model.c_str(), params);
  ASSERT_NE(g, nullptr);
  const size_t header = gguf_get_data_offset(g);
  gguf_free(g);
  const std::span<const uint8_t> head(data.data(), header);

  const auto remote = probe_gguf_header_bytes(head, true, data.size(), "tiny-qwen2.gguf");
  ASSERT_TRUE(remote.has_value());
  EXPECT_TRUE(remote->complete);
  EXPECT_EQ(remote->architecture, "qwen2");
  EXPECT_EQ(remote->kind, GgufKind::Model);
  EXPECT_TRUE(remote->has_chat_template);
  EXPECT_EQ(remote->context_length, 4096u);
  EXPECT_EQ(gguf_quant_name(*remote), "F32");

  const auto short_remote = probe_gguf_header_bytes(head, true, data.size() - 1, "tiny-qwen2.gguf");
  ASSERT_TRUE(short_remote.has_value());
  EXPECT_FALSE(short_remote->complete);
  const auto unknown_size = probe_gguf_header_bytes(head, false, 0, "x-00002-of-00003.gguf");
  ASSERT_TRUE(unknown_size.has_value());
  EXPECT_TRUE(unknown_size->complete);
  EXPECT_EQ(gguf_unrunnable_reason(*unknown_size), kShardUnsupported);

  EXPECT_FALSE(probe_gguf_header_bytes({}, true, 10, "x.gguf").has_value());
  EXPECT_FALSE(probe_gguf_header_bytes(head.first(32), true, data.size(), "x.gguf").has_value());
}

TEST_F(EngineGgufProbe, LlamaVocabularyFiles) {
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(ARDVEX_LLAMA_MODELS_DIR)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("ggml-vocab-") || entry.path().extension() != ".gguf") continue;
    ++seen;
    const auto probe = probe_gguf_file(entry.path());
    ASSERT_TRUE(probe.has_value()) << name;
    EXPECT_TRUE(probe->architecture.has_value()) << name;
    EXPECT_EQ(probe->tensor_count, 0) << name;
    EXPECT_EQ(probe->kind, GgufKind::NoTokenEmbedding) << name;
    EXPECT_EQ(gguf_unrunnable_reason(*probe), kNoTokenEmbedding) << name;
    EXPECT_TRUE(probe->complete) << name;
  }
  EXPECT_GT(seen, 5);
  const auto qwen = probe_gguf_file(fs::path(ARDVEX_LLAMA_MODELS_DIR) / "ggml-vocab-qwen2.gguf");
  ASSERT_TRUE(qwen.has_value());
  EXPECT_EQ(qwen->architecture, "qwen2");
}

TEST_F(EngineGgufProbe, ProjectorTypeAndVisionEncoder) {
  const auto both = write("p1.gguf", [](gguf_context* g) {
    arch(g, "clip");
    gguf_set_val_str(g, "clip.projector_type", "");
    gguf_set_val_str(g, "clip.vision.projector_type", "deepseekocr2");
    gguf_set_val_bool(g, "clip.has_vision_encoder", false);
    gguf_set_val_u32(g, "clip.vision.image_size", 224);
  }, {});
  EXPECT_EQ(gguf_projector_type(both), "deepseekocr2");
  EXPECT_FALSE(gguf_has_vision_encoder(both));  // the flag wins over the key prefix

  const auto first = write("p2.gguf", [](gguf_context* g) {
    gguf_set_val_str(g, "clip.projector_type", "qwen2vl_merger");
    gguf_set_val_u32(g, "clip.vision.image_size", 224);
  }, {});
  EXPECT_EQ(gguf_projector_type(first), "qwen2vl_merger");
  EXPECT_TRUE(gguf_has_vision_encoder(first));

  const auto audio = write("p3.gguf", [](gguf_context* g) {
    gguf_set_val_i32(g, "clip.has_vision_encoder", 1);  // wrong type: falls back to the prefix
    gguf_set_val_u32(g, "clip.audio.num_mel_bins", 128);
  }, {});
  EXPECT_EQ(gguf_projector_type(audio), std::nullopt);
  EXPECT_FALSE(gguf_has_vision_encoder(audio));
  EXPECT_FALSE(gguf_has_vision_encoder(dir_ / "missing.gguf"));
  EXPECT_EQ(gguf_projector_type(dir_ / "missing.gguf"), std::nullopt);
}

TEST(EngineGgufShard, FileNames) {
  struct Case {
    const char* name;
    std::optional<std::pair<uint32_t, uint32_t>> shard;
  };
  const Case cases[] = {
      {"name-00001-of-00003.gguf", std::pair{1u, 3u}},
      {"Model-00001-OF-00002.GGUF", std::pair{1u, 2u}},
      {"a-b-2-of-2.gguf", std::pair{2u, 2u}},
      {"x-1-of-1.gguf", std::nullopt},
      {"x-3-of-2.gguf", std::nullopt},
      {"x-0-of-2.gguf", std::nullopt},
      {"x-00001-of-00003.bin", std::nullopt},
      {"x00001-of-00003.gguf", std::nullopt},
      {"x-1-of-.gguf", std::nullopt},
      {"x--of-3.gguf", std::nullopt},
      {"x-1a-of-3.gguf", std::nullopt},
      {"x-1-of-99999999999.gguf", std::nullopt},
      {"x-of-2-1-of-3.gguf", std::pair{1u, 3u}},
      {"plain.gguf", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_shard_file_name(c.name), c.shard) << c.name;
}

// The kept probe answers while the file stays as it was probed; a new size
// or modification time, even with the other one kept, probes it again.
TEST_F(EngineGgufProbe, CacheProbesAgainOnlyWhenTheFileChanged) {
  const fs::path chat = ardvex::testing::tiny_chat_model();
  const fs::path embedder = ardvex::testing::test_models_dir() / "tiny-bert.gguf";
  const fs::path file = dir_ / "model.gguf";
  fs::copy_file(chat, file);
  GgufProbeCache cache;

  const auto first = cache.probe(file);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(gguf_probe_declares_pooling(*first));
  EXPECT_EQ(cache.probe(file)->architecture, first->architecture);
  EXPECT_EQ(cache.probes_made(), 1u);

  // Another file's content under the same time: the size tells.
  const auto modified = fs::last_write_time(file);
  fs::copy_file(embedder, file, fs::copy_options::overwrite_existing);
  fs::last_write_time(file, modified);
  ASSERT_NE(fs::file_size(file), fs::file_size(chat));
  const auto replaced = cache.probe(file);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_TRUE(gguf_probe_declares_pooling(*replaced));
  EXPECT_EQ(cache.probes_made(), 2u);

  // Touched only: probed again.
  fs::last_write_time(file, modified + std::chrono::seconds(5));
  EXPECT_TRUE(gguf_probe_declares_pooling(*cache.probe(file)));
  EXPECT_EQ(cache.probes_made(), 3u);

  // Gone: nothing, and not kept as it was.
  fs::remove(file);
  EXPECT_FALSE(cache.probe(file).has_value());
  EXPECT_EQ(cache.probes_made(), 4u);
}

// Header values llama.cpp asserts on while loading make the file unrunnable,
// named with their value; values inside the bounds (and absent ones) do not.
TEST_F(EngineGgufProbe, HeaderValuesOutOfTheEnginesBoundsAreNamed) {
  using Keys = std::function<void(gguf_context*)>;
  const auto u32 = [](const char* key, uint32_t v) {
    return Keys([=](gguf_context* g) { gguf_set_val_u32(g, key, v); });
  };
  struct Case {
    const char* name;
    std::vector<Keys> keys;
    std::optional<std::string> reason;  // a part of the text, or runnable
  };
  const std::vector<Case> cases = {
      {"plain", {u32("qwen2.block_count", 2)}, std::nullopt},
      {"no layer count", {}, std::nullopt},
      {"most layers", {u32("qwen2.block_count", 512)}, std::nullopt},
      {"too many layers",
       {u32("qwen2.block_count", 1'000'000'000)},
       "qwen2.block_count = 1000000000（应在 1 到 512 之间）"},
      {"no layers", {u32("qwen2.block_count", 0)}, "qwen2.block_count = 0"},
      {"signed layer count",
       {[](gguf_context* g) { gguf_set_val_i32(g, "qwen2.block_count", -3); }},
       "qwen2.block_count = -3"},
      {"64-bit layer count",
       {[](gguf_context* g) { gguf_set_val_u64(g, "qwen2.block_count", 1ull << 40); }},
       "qwen2.block_count = 1099511627776"},
      {"next-token layers",
       {u32("qwen2.block_count", 2), u32("qwen2.nextn_predict_layers", 3)},
       "qwen2.nextn_predict_layers = 3"},
      {"experts",
       {u32("qwen2.block_count", 2), u32("qwen2.expert_count", 8), u32("qwen2.expert_used_count", 2)},
       std::nullopt},
      {"too many experts",
       {u32("qwen2.block_count", 2), u32("qwen2.expert_count", 5000), u32("qwen2.expert_used_count", 2)},
       "qwen2.expert_count = 5000"},
      {"more used than there are",
       {u32("qwen2.block_count", 2), u32("qwen2.expert_count", 4), u32("qwen2.expert_used_count", 9)},
       "qwen2.expert_used_count = 9"},
      {"experts but none used",
       {u32("qwen2.block_count", 2), u32("qwen2.expert_count", 4)},
       "qwen2.expert_used_count = 0"},
      {"used without experts",
       {u32("qwen2.block_count", 2), u32("qwen2.expert_used_count", 2)},
       "qwen2.expert_used_count = 2（无专家时应为 0）"},
      {"per-layer used count",
       {u32("qwen2.block_count", 2), u32("qwen2.expert_count", 4),
        [](gguf_context* g) {
          const uint32_t used[] = {2, 7};
          gguf_set_arr_data(g, "qwen2.expert_used_count", GGUF_TYPE_UINT32, used, 2);
        }},
       "qwen2.expert_used_count = 7"},
      {"groups not dividing",
       {u32("qwen2.block_count", 2), u32("qwen2.expert_count", 8), u32("qwen2.expert_used_count", 2),
        u32("qwen2.expert_group_count", 3), u32("qwen2.expert_group_used_count", 1)},
       "qwen2.expert_group_count = 3"},
      {"all groups used",
       {u32("qwen2.block_count", 2), u32("qwen2.expert_count", 8), u32("qwen2.expert_used_count", 2),
        u32("qwen2.expert_group_count", 4), u32("qwen2.expert_group_used_count", 4)},
       "qwen2.expert_group_used_count = 4"},
      {"single expert where it means none",
       {[](gguf_context* g) { gguf_set_val_str(g, "general.architecture", "hunyuan-dense"); },
        u32("hunyuan-dense.block_count", 2), u32("hunyuan-dense.expert_count", 1),
        u32("hunyuan-dense.expert_used_count", 1)},
       std::nullopt},
      {"rope scaling yarn",
       {u32("qwen2.block_count", 2),
        [](gguf_context* g) { gguf_set_val_str(g, "qwen2.rope.scaling.type", "yarn"); }},
       std::nullopt},
      {"unknown rope scaling",
       {u32("qwen2.block_count", 2),
        [](gguf_context* g) { gguf_set_val_str(g, "qwen2.rope.scaling.type", "spiral"); }},
       "qwen2.rope.scaling.type = \"spiral\""},
      {"unknown pooling",
       {u32("qwen2.block_count", 2), u32("qwen2.pooling_type", 9)},
       "qwen2.pooling_type = 9"},
      {"unspecified pooling",
       {u32("qwen2.block_count", 2), u32("qwen2.pooling_type", 0xffffffffu)},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = write(std::string(c.name) + ".gguf",
                                [&](gguf_context* g) {
                                  arch(g, "qwen2");
                                  for (const auto& k : c.keys) k(g);
                                },
                                {{"token_embd.weight"}});
    const auto probe = probe_gguf_file(file);
    ASSERT_TRUE(probe.has_value());
    const auto reason = gguf_unrunnable_reason(*probe);
    if (!c.reason) {
      EXPECT_EQ(reason, std::nullopt) << *reason;
      continue;
    }
    ASSERT_TRUE(reason.has_value());
    EXPECT_TRUE(reason->starts_with("模型文件头的数值超出引擎界限：")) << *reason;
    EXPECT_NE(reason->find(*c.reason), std::string_view::npos) << *reason;
  }
}

// A file replaced by one of the same size whose modification time was copied
// over (`cp` then `touch -r`), in place or renamed into place, is probed again.
// A projector's encoder sizes and norm epsilon, written into the generated
// projector: those the encoder divides or asserts by are named; the rest of
// the projector's probe (its kind, its reason) stays as it was.
TEST_F(EngineGgufProbe, ProjectorValuesOutOfTheEncodersBoundsAreNamed) {
  const auto projector = ardvex::testing::tiny_vision_projector();
  const auto plain = probe_gguf_file(projector);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->out_of_bounds, std::nullopt);
  struct Case {
    std::string name;
    std::vector<ardvex::testing::HeaderValue> values;
    std::optional<std::string> named;
  };
  const std::vector<Case> cases = {
      {"HeadCountZero", {{"clip.vision.attention.head_count", 0u}}, "clip.vision.attention.head_count = 0"},
      {"HeadCountAboveWidth",
       {{"clip.vision.attention.head_count", 1u << 20}},
       "clip.vision.attention.head_count"},
      {"HeadCountNotDividingWidth",
       {{"clip.vision.attention.head_count", 3u}},
       "应能整除 embedding_length 32"},
      {"NegativeEpsilon",
       {{"clip.vision.attention.layer_norm_epsilon", -1.0f}},
       "clip.vision.attention.layer_norm_epsilon = -1"},
      {"PatchSizeZero", {{"clip.vision.patch_size", 0u}}, "clip.vision.patch_size = 0"},
      {"WidthZero", {{"clip.vision.embedding_length", 0u}}, "clip.vision.embedding_length = 0"},
      {"BlocksZero", {{"clip.vision.block_count", 0u}}, "clip.vision.block_count = 0"},
      // Some encoders size their pictures themselves: 0 is theirs to judge.
      {"ImageSizeZero", {{"clip.vision.image_size", 0u}}, std::nullopt},
      {"EpsilonZero", {{"clip.vision.attention.layer_norm_epsilon", 0.0f}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / (c.name + ".gguf");
    ASSERT_EQ(ardvex::testing::copy_model_with_header_values(projector, file, c.values), "");
    const auto probe = probe_gguf_file(file);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->kind, GgufKind::Projector);
    EXPECT_EQ(gguf_unrunnable_reason(*probe), kIsProjector);
    if (!c.named) {
      EXPECT_EQ(probe->out_of_bounds, std::nullopt);
      continue;
    }
    ASSERT_TRUE(probe->out_of_bounds);
    EXPECT_NE(probe->out_of_bounds->find(*c.named), std::string::npos) << *probe->out_of_bounds;
  }
}

TEST_F(EngineGgufProbe, CacheKnowsAFileReplacedWithTheSameSizeAndTime) {
  const auto model_with_pooling = [&](const std::string& file, uint32_t pooling) {
    return write(file,
                 [&](gguf_context* g) {
                   arch(g, "qwen2");
                   gguf_set_val_u32(g, "qwen2.pooling_type", pooling);
                 },
                 {{"token_embd.weight"}});
  };
  const fs::path chat = model_with_pooling("chat.gguf", 0);
  const fs::path embedder = model_with_pooling("embedder.gguf", 2);
  ASSERT_EQ(fs::file_size(chat), fs::file_size(embedder));

  // The change time moves in steps of the system's coarse clock: wait until a
  // new file gets a later one than `path`, so an overwrite is told apart.
  const auto wait_for_a_later_change_time = [&](const fs::path& path) {
    const auto before = platform::file_stamp(path);
    ASSERT_TRUE(before.has_value());
    const fs::path scratch = dir_ / "clock";
    for (;;) {
      std::ofstream(scratch) << 'x';
      if (platform::file_stamp(scratch)->changed_ns > before->changed_ns) break;
    }
  };

  struct Case {
    const char* how;
    bool rename_into_place;
  };
  for (const Case c : {Case{"copied over", false}, Case{"renamed into place", true}}) {
    SCOPED_TRACE(c.how);
    const fs::path file = dir_ / "model.gguf";
    fs::copy_file(chat, file, fs::copy_options::overwrite_existing);
    GgufProbeCache cache;
    ASSERT_FALSE(gguf_probe_declares_pooling(*cache.probe(file)));
    const auto modified = fs::last_write_time(file);

    wait_for_a_later_change_time(file);
    if (c.rename_into_place) {
      const fs::path staged = dir_ / "staged.gguf";
      fs::copy_file(embedder, staged, fs::copy_options::overwrite_existing);
      fs::last_write_time(staged, modified);
      fs::rename(staged, file);
    } else {
      fs::copy_file(embedder, file, fs::copy_options::overwrite_existing);
      fs::last_write_time(file, modified);
    }
    ASSERT_EQ(fs::last_write_time(file), modified);

    const auto replaced = cache.probe(file);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_TRUE(gguf_probe_declares_pooling(*replaced));
    EXPECT_EQ(cache.probes_made(), 2u);
  }
}

}  // namespace
}  // namespace ardvex::llamacpp

namespace ardvex::llamacpp {
namespace {

// Headers that would take more memory than any model's header needs, found
// by walking their lengths only: the probe refuses them by name before the
// full reader would hold them, and a real vocabulary stays well inside.
TEST_F(EngineGgufProbe, HeadersTooLargeToHoldAreRefusedUnread) {
  const fs::path model = ardvex::testing::tiny_chat_model();
  // The model with a count replaced, grown by a hole to `size` bytes when
  // given, so that the file could hold what the count claims.
  const auto with_count = [&](const std::string& file, size_t at, int64_t count, uint64_t size = 0) {
    auto data = bytes_of(model);
    std::memcpy(data.data() + at, &count, sizeof count);
    const fs::path to = dir_ / file;
    std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                              static_cast<std::streamsize>(data.size()));
    if (size > data.size()) fs::resize_file(to, size);
    return to;
  };
  const fs::path sparse = dir_ / "sparse.gguf";
  ASSERT_EQ(ardvex::testing::copy_model_with_sparse_keys(model, sparse, {{"general.description", 300ull << 20}}),
            "");
  const fs::path nameless = dir_ / "nameless.gguf";
  ASSERT_EQ(ardvex::testing::copy_model_with_sparse_keys(model, nameless, {{"x\ny", 300ull << 20}}), "");
  const fs::path many_small = dir_ / "many-small.gguf";
  std::vector<ardvex::testing::SparseKey> small(60, {"", 4ull << 20});
  for (size_t i = 0; i < small.size(); ++i) small[i].key = "hostile.k" + std::to_string(i);
  ASSERT_EQ(ardvex::testing::copy_model_with_sparse_keys(model, many_small, small), "");

  struct Case {
    const char* name;
    fs::path file;
    uint64_t limit;
    std::optional<std::string> refusal;  // a part of the text, or within the bound
  };
  const std::vector<Case> cases = {
      {"the model itself", model, kMaxHeaderMemory, std::nullopt},
      {"a sparse string of 300 MiB", sparse, kMaxHeaderMemory,
       "模型文件头的数值超出引擎界限：general.description = 3145728"},
      {"a key not fit to show", nameless, kMaxHeaderMemory, "：第 1 个键 = "},
      {"many strings below the bound each", many_small, kMaxHeaderMemory, "hostile.k31 = "},
      {"ten million pairs claimed", with_count("pairs.gguf", 16, 10'000'000, 2ull << 30), kMaxHeaderMemory,
       "键值对数 = 10000000（文件头合计应在 128 MiB 以内）"},
      {"a million tensors claimed", with_count("tensors.gguf", 8, 1'000'000, 2ull << 30), kMaxHeaderMemory,
       "张量数 = 1000000（"},
      // More than the file could hold: damage, which the parser names.
      {"a billion pairs in a small file", with_count("damaged.gguf", 16, 1'000'000'000), kMaxHeaderMemory,
       std::nullopt},
      {"a vocabulary array above a small bound", model, 1ull << 20, "tokenizer.ggml.tokens = "},
      {"negative pairs, left to the reader", with_count("negative.gguf", 16, -1), kMaxHeaderMemory,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refusal = gguf_header_oversized(c.file, c.limit);
    if (!c.refusal) {
      EXPECT_EQ(refusal, std::nullopt);
      continue;
    }
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find(*c.refusal), std::string::npos) << *refusal;
  }

  // The probe carries it as the reason the file cannot run.
  const auto probe = probe_gguf_file(sparse);
  ASSERT_TRUE(probe);
  ASSERT_TRUE(gguf_unrunnable_reason(*probe));
  EXPECT_NE(gguf_unrunnable_reason(*probe)->find("字节（文件头合计应在 128 MiB 以内）"), std::string::npos);
  EXPECT_FALSE(gguf_unrunnable_reason(*probe_gguf_file(model)));
}

}  // namespace
}  // namespace ardvex::llamacpp
