#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "ardvex/common/logging.hpp"
#include "ardvex/llamacpp/discover.hpp"
#include "cell_fixture.hpp"
#include "generation_steps.hpp"

namespace ardvex::llamacpp {
namespace {

namespace fs = std::filesystem;

TEST(EngineCell, AnswersAboutTheLoadedModel) {
  auto cell = test::load_cell("tiny-qwen2.gguf");
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->engine_name(), "llama.cpp");
  EXPECT_EQ(cell->architecture(), "qwen2");
  ASSERT_TRUE(cell->chat_template().has_value());
  EXPECT_NE(cell->chat_template()->find("<|im_start|>"), std::string::npos);
  EXPECT_EQ(cell->n_ctx_train(), 4096u);
  // This machine has no GPU device: the cell knows it runs on the CPU even
  // though the environment allows GPU layers.
  ASSERT_TRUE(cell->load_info().offloaded_layers.has_value());
  EXPECT_EQ(*cell->load_info().offloaded_layers, 0u);
  EXPECT_TRUE(cell->on_cpu());
  EXPECT_EQ(cell->text_n_ctx(), 0u);  // the text context is made on first use
  EXPECT_EQ(cell->token_text(151644), "<|im_start|>");

  // The tool-call dialect comes from the template through the seam.
  const bool has_tool_block = cell->chat_template()->find("<tool_call>") != std::string::npos;
  EXPECT_EQ(cell->tool_call_format().has_value(), has_tool_block);
  cell->set_chat_template_seam({});
  EXPECT_EQ(cell->tool_call_format(), std::nullopt);
  auto unrendered = cell->count_tokens(test::user("hi"), {});
  ASSERT_FALSE(unrendered.has_value());
  EXPECT_EQ(unrendered.error().kind, EngineErrc::Backend);
}

TEST(EngineCell, OnCpuWhateverTheLayerSetting) {
  for (const char* force_cpu : {"1", "0"}) {
    setenv("ARDVEX_FORCE_CPU", force_cpu, 1);
    auto cell = test::load_cell("tiny-qwen2.gguf");
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->on_cpu()) << force_cpu;
    // The GPU path records that nothing was offloaded; the CPU path never asks.
    EXPECT_EQ(cell->load_info().offloaded_layers.has_value(), std::string(force_cpu) == "0") << force_cpu;
  }
  unsetenv("ARDVEX_FORCE_CPU");
}

TEST(EngineCell, OnlyOneCellAtATime) {
  auto first = test::load_cell("tiny-qwen2.gguf");
  ASSERT_NE(first, nullptr);
  auto second = load_model_cell_text_only(test::model_file("tiny-bert.gguf"));
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().message.find("同一进程同时只能驻留一个模型"), std::string::npos);
  EXPECT_NE(check_gguf_loads(test::model_file("tiny-bert.gguf")), std::nullopt);
  first.reset();
  auto third = load_model_cell_text_only(test::model_file("tiny-bert.gguf"));
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ((*third)->chat_template(), std::nullopt);
}

TEST(EngineCell, MediaRequestsOnATextModel) {
  auto cell = test::load_cell("tiny-qwen2.gguf");
  ASSERT_NE(cell, nullptr);
  const std::vector<uint8_t> bytes{1, 2, 3};
  bool cancel_now = false;
  const CancelCheck cancel = [&] { return cancel_now; };
  struct Case {
    const char* name;
    bool cancelled;
    bool ocr;
    EngineErrc kind;
    const char* message;
  };
  const Case cases[] = {
      {"ocr", false, true, EngineErrc::InvalidRequest,
       "当前模型非多模态 OCR 模型（未加载 mmproj 视觉编码器）"},
      {"asr", false, false, EngineErrc::InvalidRequest,
       "当前模型非多模态 ASR 模型（未加载 mmproj 音频编码器）"},
      {"ocr cancelled", true, true, EngineErrc::Cancelled, ""},
      {"asr cancelled", true, false, EngineErrc::Cancelled, ""},
  };
  for (const auto& c : cases) {
    cancel_now = c.cancelled;
    const auto r =
        c.ocr ? cell->ocr(bytes, 10, 1024, cancel) : cell->transcribe(bytes, 10, 1024, std::nullopt, cancel);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    EXPECT_EQ(r.error().context, c.message) << c.name;
  }
  EXPECT_EQ(cell->transcribe_timestamped(bytes, "text"), std::nullopt);
  EXPECT_EQ(cell->transcribe_aligned({}, bytes, "text", "zh"), std::nullopt);
}

class EngineCellFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ardvex-cell-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path garbled() {
    const fs::path p = dir_ / "garbled.gguf";
    std::ofstream(p, std::ios::binary) << "GGUF but nothing that follows makes sense";
    return p;
  }
  fs::path dir_;
};

// Some messages depend on whether the engine can offload at all.
bool machine_has_gpu() {
  const auto devices = list_devices();
  return std::any_of(devices.begin(), devices.end(), [](const DeviceInfo& d) {
    return d.type == DeviceType::gpu || d.type == DeviceType::igpu;
  });
}

TEST_F(EngineCellFiles, LoadFailuresAndVocabularyCheck) {
  const fs::path bad = garbled();
  struct Case {
    const char* force_cpu;
    const char* prefix;
    bool mentions_fallback;
  };
  const bool gpu = machine_has_gpu();
  const Case cases[] = {
      {"1", "加载 GGUF 失败 ", false},  // CPU only: the plain load error
      // GPU allowed: both attempts reported, or on a machine without a GPU
      // only the one CPU attempt there was.
      {"0", gpu ? "GPU 加载失败（加载 GGUF 失败 " : "加载 GGUF 失败 ", gpu},
  };
  for (const auto& c : cases) {
    setenv("ARDVEX_FORCE_CPU", c.force_cpu, 1);
    auto r = load_model_cell_text_only(bad);
    ASSERT_FALSE(r.has_value()) << c.force_cpu;
    EXPECT_TRUE(r.error().message.starts_with(c.prefix)) << r.error().message;
    EXPECT_NE(r.error().message.find(bad.string()), std::string::npos);
    EXPECT_EQ(r.error().message.find("CPU 回退亦失败") != std::string::npos, c.mentions_fallback);
  }
  unsetenv("ARDVEX_FORCE_CPU");
  // A failed load leaves nothing behind: the next one works.
  EXPECT_EQ(check_gguf_loads(testing::tiny_chat_model()), std::nullopt);
  EXPECT_NE(check_gguf_loads(bad), std::nullopt);
  auto ok = load_model_cell_text_only(testing::tiny_chat_model());
  EXPECT_TRUE(ok.has_value());
}

// Non-finite logits stop a generation. On the CPU the message names the
// CPU: retrying there, the advice for a GPU, would change nothing.
TEST_F(EngineCellFiles, NonFiniteLogitsNameTheDeviceTheModelRunsOn) {
  const fs::path nan_rope = dir_ / "nan-rope.gguf";
  ASSERT_EQ(testing::copy_model_with_header_values(
                testing::tiny_chat_model(), nan_rope,
                {{"qwen2.rope.freq_base", std::numeric_limits<float>::quiet_NaN()}}),
            "");
  const bool gpu = machine_has_gpu();
  setenv("ARDVEX_FORCE_CPU", "0", 1);
  auto cell = load_model_cell_text_only(nan_rope);
  ASSERT_TRUE(cell.has_value()) << cell.error().message;
  (*cell)->set_chat_template_seam(test::llama_template_seam());
  test::Collected out;
  auto r = (*cell)->chat(test::user("hi"), test::greedy(3), {}, test::collect(out));
  unsetenv("ARDVEX_FORCE_CPU");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(chat_error_display(r.error()), gpu ? kGpuLogitsBroken : kCpuLogitsBroken);
}

TEST(EngineCellProjector, UnreadableProjectorFailsMediaButKeepsText) {
  setenv("ARDVEX_INFERENCE_THREADS", "2", 1);
  auto cell = load_model_cell_with_mmproj(testing::tiny_chat_model(), "/nonexistent/mmproj-x.gguf");
  ASSERT_TRUE(cell.has_value());
  (*cell)->set_chat_template_seam(test::llama_template_seam());
  for (int attempt = 0; attempt < 2; ++attempt) {  // each request tries to load it again
    auto r = (*cell)->ocr({1, 2}, 4, 1024, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, EngineErrc::Backend);
    EXPECT_TRUE(r.error().context.starts_with("加载 mmproj 失败 /nonexistent/mmproj-x.gguf: "))
        << r.error().context;
  }
  test::Collected out;
  auto chat = (*cell)->chat(test::user("hi"), test::greedy(3), {}, test::collect(out));
  ASSERT_TRUE(chat.has_value());
  EXPECT_EQ(chat->completion_tokens, 3u);

  cell->reset();
  // A path is bytes: one that is not UTF-8 is opened as given (and here
  // names no file); only a NUL byte, which no file name holds, is refused.
  const std::string odd = "/nonexistent/mm\xff.gguf";
  auto odd_path = load_model_cell_with_mmproj(testing::tiny_chat_model(), odd);
  ASSERT_TRUE(odd_path.has_value()) << odd_path.error().message;
  auto media = (*odd_path)->ocr({1, 2}, 4, 1024, nullptr);
  ASSERT_FALSE(media.has_value());
  EXPECT_TRUE(media.error().context.starts_with("加载 mmproj 失败 " + odd + ": ")) << media.error().context;
  odd_path->reset();
  auto nul_path = load_model_cell_with_mmproj(testing::tiny_chat_model(), std::string("/tmp/mm\0x.gguf", 14));
  ASSERT_FALSE(nul_path.has_value());
  EXPECT_EQ(nul_path.error().message, "mmproj 路径含 NUL 字节");
}

TEST(EngineContext, SizingRules) {
  struct Case {
    uint32_t need, cap, target;
  };
  const Case cases[] = {
      {1, 4096, 4096},
      {20000, 131072, 32768},
      {1, 300, 512},
      {5000, 32768, 8192},
      {9000, 32768, 16384},
      {8192, 32768, 8192},
      {8193, 32768, 16384},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {0x80000001u, 65536, 65536},
  };
  for (const auto& c : cases) EXPECT_EQ(text_ctx_target(c.need, c.cap), c.target) << c.need << " / " << c.cap;
  EXPECT_EQ(clamp_n_ctx(100, 4096), 512u);
  EXPECT_EQ(clamp_n_ctx(8192, 4096), 4096u);
  EXPECT_EQ(clamp_n_ctx(2048, 32768), 2048u);
}

TEST(EngineContext, GrowsInPowersShrinksToCapAndDropsTheCache) {
  auto cell = test::load_cell("tiny-qwen2.gguf");
  ASSERT_NE(cell, nullptr);
  auto zero = cell->ensure_text_ctx(0, 0);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error(), "n_ctx 不可为 0");

  // Chat on this model is capped at its trained 4096 tokens; fill the cache there.
  const auto prompt = cell->tokenize("some cached words", false, false);
  ASSERT_TRUE(prompt.has_value());
  ASSERT_TRUE(
      cell->generate(*prompt, test::greedy(0, 4096), [](std::string_view) { return true; }).has_value());
  ASSERT_EQ(cell->text_n_ctx(), 4096u);
  ASSERT_EQ(cell->cached_tokens().size(), prompt->size());

  struct Step {
    uint32_t want, cap, n_ctx;
    bool cache_kept;
  };
  const Step steps[] = {
      {2048, 4096, 4096, true},  // never shrinks below its size
      {text_ctx_target(5000, 32768), 32768, 8192, false},
      {text_ctx_target(7000, 32768), 32768, 8192, true},
      {text_ctx_target(9000, 32768), 32768, 16384, false},
      {text_ctx_target(7000, 32768), 32768, 16384, true},
      {text_ctx_target(7000, 2048), 2048, 2048, false},  // a smaller cap shrinks it
  };
  for (const auto& s : steps) {
    const size_t cached = cell->cached_tokens().size();
    ASSERT_TRUE(cell->ensure_text_ctx(s.want, s.cap).has_value());
    EXPECT_EQ(cell->text_n_ctx(), s.n_ctx) << s.want << " / " << s.cap;
    EXPECT_EQ(cell->cached_tokens().size(), s.cache_kept ? cached : 0u) << s.want << " / " << s.cap;
    EXPECT_EQ(cell->text_kv_type(), KvCacheType::F16);
  }
}

// A warm-up sizes the context as the request would and leaves nothing
// behind: the request after it evaluates its whole prompt and answers as on
// a cold cell.
TEST(EngineContext, WarmUpLeavesAnEmptyContextOfTheRequestsSize) {
  const auto answer = [](ModelCell& cell) {
    const auto prompt = cell.tokenize("some words to answer", false, false);
    std::string text;
    EXPECT_TRUE(prompt.has_value());
    const auto done = cell.generate(*prompt, test::greedy(8, 2048), [&](std::string_view piece) {
      text += piece;
      return true;
    });
    EXPECT_TRUE(done.has_value());
    EXPECT_EQ(cell.last_prompt_evaluated(), prompt->size());
    return text;
  };
  auto cold = test::load_cell("tiny-qwen2.gguf");
  ASSERT_NE(cold, nullptr);
  const std::string expected = answer(*cold);
  cold.reset();

  auto cell = test::load_cell("tiny-qwen2.gguf");
  ASSERT_NE(cell, nullptr);
  ASSERT_TRUE(cell->warm_up(test::greedy(8, 2048)).has_value());
  EXPECT_EQ(cell->text_n_ctx(), 2048u);
  EXPECT_TRUE(cell->cached_tokens().empty());
  EXPECT_EQ(answer(*cell), expected);
  EXPECT_EQ(cell->text_n_ctx(), 2048u);  // the request found its context made
}

// Counts the engine's warnings that contain a text.
class WarningCounter {
 public:
  WarningCounter() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    log::logger("ardvex_llamacpp::model_cell")->sinks().push_back(sink_);
  }
  ~WarningCounter() {
    auto& sinks = log::logger("ardvex_llamacpp::model_cell")->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  size_t count(std::string_view text) const {
    const std::string all = out_.str();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST(EngineContext, QuantisedKvCacheFallsBackToF16OnceWarned) {
  // Heads of 16 values do not fit q8_0's 32-value blocks, so llama.cpp refuses
  // the quantised cache for the tiny model.
  WarningCounter warnings;
  setenv("ARDVEX_KV_CACHE", "q8", 1);
  auto cell = test::load_cell("tiny-qwen2.gguf");
  ASSERT_NE(cell, nullptr);
  test::Collected out;
  auto r = cell->chat(test::user("hello"), test::greedy(4), {}, test::collect(out));
  ASSERT_TRUE(r.has_value()) << chat_error_display(r.error());
  EXPECT_EQ(r->completion_tokens, 4u);
  EXPECT_EQ(cell->text_kv_type(), KvCacheType::F16);
  ASSERT_TRUE(cell->ensure_text_ctx(8192, 8192).has_value());  // a rebuild tries q8_0 again
  EXPECT_EQ(cell->text_kv_type(), KvCacheType::F16);
  EXPECT_EQ(warnings.count("KV 量化(q8_0)文本 context 创建失败，已回退 f16 原生 KV"), 1u);
  unsetenv("ARDVEX_KV_CACHE");
}

TEST(EngineContext, QuantisedKvCacheWhenTheModelAllowsIt) {
  const fs::path dir = fs::temp_directory_path() / ("ardvex-kv-" + std::to_string(getpid()));
  testing::TinyModelSpec spec;
  spec.vocab = fs::path(ARDVEX_LLAMA_MODELS_DIR) / "ggml-vocab-qwen2.gguf";
  spec.heads = 2;  // 32 values per head
  spec.kv_heads = 2;
  ASSERT_EQ(testing::write_tiny_model(spec, dir / "h32.gguf"), "");
  WarningCounter warnings;
  setenv("ARDVEX_KV_CACHE", "on", 1);
  setenv("ARDVEX_INFERENCE_THREADS", "2", 1);
  {
    auto cell = load_model_cell_text_only(dir / "h32.gguf");
    ASSERT_TRUE(cell.has_value());
    ASSERT_TRUE((*cell)->ensure_text_ctx(1024, 4096).has_value());
    EXPECT_EQ((*cell)->text_kv_type(), KvCacheType::Q8_0);
    unsetenv("ARDVEX_KV_CACHE");
    ASSERT_TRUE((*cell)->ensure_text_ctx(2048, 4096).has_value());  // a rebuild reads the setting again
    EXPECT_EQ((*cell)->text_kv_type(), KvCacheType::F16);
  }
  EXPECT_EQ(warnings.count("KV 量化"), 0u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ardvex::llamacpp
