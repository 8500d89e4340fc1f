#include "ardvex/onnx/asr/backend.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/ort_guard.hpp"
#include "ardvex/common/platform.hpp"
#include "asr_fixture.hpp"

namespace ardvex::onnx::asr {
namespace {

using llamacpp::EngineErrc;
using testing::ModelDir;
using testing::ModelFiles;
using testing::tone_wav;

constexpr std::string_view kRunContained = "FireRedASR2-AED 推理内部异常（已隔离，服务未受影响）";

std::unique_ptr<FireRedAsrBackend> load(const ModelDir& dir) {
  auto backend = load_fireredasr_backend(dir.path());
  if (!backend) throw std::runtime_error(backend.error().context);
  return std::move(*backend);
}

std::size_t samples_for_frames(std::size_t frames) {
  return 400 + 160 * (frames - 1);
}

TEST(OnnxAsrBackend, TranscribesTheScriptedText) {
  ModelDir dir;
  auto backend = load(dir);
  auto out = backend->transcribe(tone_wav(16000), 2048, 16384, std::string("ignored prompt"), {});
  ASSERT_TRUE(out) << out.error().context;
  EXPECT_EQ(out->text, "HELLO WORLD");
  EXPECT_EQ(out->generated_tokens, 2u);
  EXPECT_EQ(out->language, std::nullopt);
  EXPECT_EQ(out->architecture, std::nullopt);
  EXPECT_LT(out->total_ms, 60'000u);

  // Nothing an operation does changes the back end.
  auto again = backend->transcribe(tone_wav(16000), 2048, 16384, std::nullopt, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text, "HELLO WORLD");
}

TEST(OnnxAsrBackend, AudioBoundaries) {
  ModelDir dir;
  auto backend = load(dir);
  const struct {
    std::vector<uint8_t> audio;
    uint32_t max_frames;
    std::optional<EngineErrc> error;
    std::string text;
  } cases[] = {
      {{}, 16384, EngineErrc::InvalidRequest, "音频为空"},
      {tone_wav(399), 16384, EngineErrc::InvalidRequest, "音频过短，不足一帧"},
      {tone_wav(400), 16384, std::nullopt, "HELLO WORLD"},
      {tone_wav(samples_for_frames(16384)), 16384, std::nullopt, "HELLO WORLD"},
      {tone_wav(samples_for_frames(16385)), 16384, EngineErrc::InputTooLarge,
       "音频过长：16385 帧 > 上限 16384（请分段转写）"},
      {tone_wav(samples_for_frames(600)), 599, EngineErrc::InputTooLarge,
       "音频过长：600 帧 > 上限 599（请分段转写）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto out = backend->transcribe(c.audio, 2048, c.max_frames, std::nullopt, {});
    if (c.error) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().kind, *c.error);
      EXPECT_EQ(out.error().context, c.text);
    } else {
      ASSERT_TRUE(out) << out.error().context;
      EXPECT_EQ(out->text, c.text);
    }
  }
  const std::vector<uint8_t> garbage(2000, 0x5A);
  auto undecodable = backend->transcribe(garbage, 2048, 16384, std::nullopt, {});
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().kind, EngineErrc::InvalidRequest);
  EXPECT_EQ(undecodable.error().context.rfind("音频解码失败: ", 0), 0u) << undecodable.error().context;
}

TEST(OnnxAsrBackend, CancellationChecks) {
  ModelDir dir(ModelFiles{.decoder = "decoder_forever.onnx"});
  auto backend = load(dir);
  // True from the start: cancelled before the (undecodable) bytes are read.
  const std::vector<uint8_t> garbage(2000, 0x5A);
  auto at_once = backend->transcribe(garbage, 2048, 16384, std::nullopt, [] { return true; });
  ASSERT_FALSE(at_once);
  EXPECT_EQ(at_once.error().kind, EngineErrc::Cancelled);
  EXPECT_EQ(at_once.error().context, "");

  // Checks: before, after decoding, after CMVN, then before each decoder step.
  for (int allowed : {1, 2, 3, 6}) {
    int asked = 0;
    auto out =
        backend->transcribe(tone_wav(16000), 2048, 16384, std::nullopt, [&] { return asked++ >= allowed; });
    ASSERT_FALSE(out) << allowed;
    EXPECT_EQ(out.error().kind, EngineErrc::Cancelled);
    EXPECT_EQ(asked, allowed + 1);
  }
}

TEST(OnnxAsrBackend, DecoderFailuresAreBackendErrors) {
  const struct {
    const char* decoder;
    std::string text;
  } cases[] = {
      {"decoder_wide.onnx", "decoder output 维 13 != 词表 12"},
      {"decoder_ragged.onnx", "new_cache 各层长度不一致：层 3=2560 期望 1280"},
      {"decoder_no_cache_out.onnx", std::string(kRunContained)},
  };
  for (const auto& c : cases) {
    ModelDir dir(ModelFiles{.decoder = c.decoder, .ctc = "ctc.int8.onnx"});
    auto backend = load(dir);
    for (int round = 0; round < 2; ++round) {
      auto out = backend->transcribe(tone_wav(16000), 2048, 16384, std::nullopt, {});
      ASSERT_FALSE(out) << c.decoder;
      EXPECT_EQ(out.error().kind, EngineErrc::Backend);
      EXPECT_EQ(out.error().context, c.text);
    }
    // The back end stays usable for what does not need the broken model.
    EXPECT_TRUE(backend->transcribe_timestamped(tone_wav(16000), "hello world")) << c.decoder;
  }
}

TEST(OnnxAsrBackend, RefusesWhatItDoesNotDo) {
  ModelDir dir;
  auto backend = load(dir);
  llamacpp::InferenceBackend& engine = *backend;
  auto chat = engine.chat({}, {}, {}, [](std::string_view) { return true; });
  ASSERT_FALSE(chat);
  ASSERT_TRUE(std::holds_alternative<llamacpp::GeneralError>(chat.error()));
  EXPECT_EQ(std::get<llamacpp::GeneralError>(chat.error()).message,
            "FireRedASR2-AED 后端不支持对话生成（仅音频转写）");

  auto count = engine.count_tokens({}, {});
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().kind, EngineErrc::InvalidRequest);
  EXPECT_EQ(count.error().context, "此后端不支持 token 计数（非对话模型）");
  auto embed = engine.embed({"text"}, 512);
  ASSERT_FALSE(embed);
  EXPECT_EQ(embed.error().kind, EngineErrc::InvalidRequest);
  EXPECT_EQ(embed.error().context, "FireRedASR2-AED 后端不支持文本嵌入");
  auto ocr = engine.ocr({1, 2, 3}, 100, 512, {});
  ASSERT_FALSE(ocr);
  EXPECT_EQ(ocr.error().kind, EngineErrc::InvalidRequest);
  EXPECT_EQ(ocr.error().context, "FireRedASR2-AED 后端不支持图像 OCR");

  EXPECT_EQ(engine.engine_name(), "ort");
  EXPECT_TRUE(engine.on_cpu());
  EXPECT_EQ(engine.tool_call_format(), std::nullopt);
  EXPECT_EQ(engine.architecture(), std::nullopt);
  EXPECT_EQ(engine.transcribe_aligned({}, tone_wav(16000), "hello", "en"), std::nullopt);
}

TEST(OnnxAsrBackend, WordTimings) {
  ModelDir dir(ModelFiles{.ctc = "ctc.int8.onnx"});
  auto backend = load(dir);
  ASSERT_TRUE(backend->has_word_timings());
  const double w6 = 0.08 / 6;

  auto words = backend->transcribe_timestamped(tone_wav(16000), "hello world");
  ASSERT_TRUE(words);
  ASSERT_EQ(words->size(), 2u);
  EXPECT_EQ((*words)[0].word, "hello");
  EXPECT_NEAR((*words)[0].start, 0.04 + w6, 1e-9);
  EXPECT_NEAR((*words)[0].end, 0.12, 1e-9);
  EXPECT_EQ((*words)[1].word, "world");
  EXPECT_NEAR((*words)[1].start, 0.16 + w6, 1e-9);
  EXPECT_NEAR((*words)[1].end, 0.24, 1e-9);

  auto upper = backend->transcribe_timestamped(tone_wav(16000), "HELLO WORLD");
  ASSERT_TRUE(upper);
  ASSERT_EQ(upper->size(), 2u);
  EXPECT_EQ((*upper)[1].word, "WORLD");

  // None without running anything, or when nothing can be timed.
  EXPECT_EQ(backend->transcribe_timestamped(tone_wav(16000), "  \t "), std::nullopt);
  EXPECT_EQ(backend->transcribe_timestamped(tone_wav(16000), "xyz"), std::nullopt);
  EXPECT_EQ(backend->transcribe_timestamped({}, "hello"), std::nullopt);
  EXPECT_EQ(backend->transcribe_timestamped(tone_wav(399), "hello"), std::nullopt);
  // No frame limit applies here.
  EXPECT_TRUE(backend->transcribe_timestamped(tone_wav(samples_for_frames(17000)), "hello"));

  ModelDir nihao(ModelFiles{.ctc = "ctc_nihao.onnx"});
  auto ideographs = load(nihao)->transcribe_timestamped(tone_wav(16000), "你好");
  ASSERT_TRUE(ideographs);
  ASSERT_EQ(ideographs->size(), 2u);
  EXPECT_NEAR((*ideographs)[0].start, 0.04, 1e-9);
  EXPECT_NEAR((*ideographs)[0].end, 0.12, 1e-9);
  EXPECT_NEAR((*ideographs)[1].start, 0.16, 1e-9);
  EXPECT_NEAR((*ideographs)[1].end, 0.20, 1e-9);
}

TEST(OnnxAsrBackend, WordTimingsNeedAUsableCtcHead) {
  ModelDir without;
  auto plain = load(without);
  EXPECT_FALSE(plain->has_word_timings());
  EXPECT_EQ(plain->transcribe_timestamped(tone_wav(16000), "hello world"), std::nullopt);

  ModelDir broken;
  broken.write("ctc.int8.onnx", "not a model");
  auto loaded = load_fireredasr_backend(broken.path());
  ASSERT_TRUE(loaded) << loaded.error().context;
  EXPECT_FALSE((*loaded)->has_word_timings());
  EXPECT_EQ((*loaded)->transcribe_timestamped(tone_wav(16000), "hello world"), std::nullopt);

  ModelDir rank2(ModelFiles{.ctc = "ctc_rank2.onnx"});
  auto flat = load(rank2);
  EXPECT_TRUE(flat->has_word_timings());
  EXPECT_EQ(flat->transcribe_timestamped(tone_wav(16000), "hello"), std::nullopt);
}

TEST(OnnxAsrBackend, LoadFailures) {
  const auto path_of = [](const ModelDir& dir, const char* name) { return (dir.path() / name).string(); };
  {
    ModelDir dir(ModelFiles{.cmvn = "cmvn_dim40.ark"});
    auto loaded = load_fireredasr_backend(dir.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, AsrLoadErrc::Data);
    EXPECT_EQ(loaded.error().context, "cmvn 维 40 与 fbank 维 80 不符");
  }
  {
    ModelDir dir(ModelFiles{.tokens = ""});
    auto loaded = load_fireredasr_backend(dir.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().context.rfind("读 tokens.txt 失败: " + path_of(dir, "tokens.txt"), 0), 0u);
  }
  {
    ModelDir dir;
    dir.write("tokens.txt", "<blank> 0\n<unk> 1\n<pad> 2\n<eos> 4\n");
    auto loaded = load_fireredasr_backend(dir.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().context, "tokens.txt 缺特殊 token <sos>");
  }
  for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx"}) {
    ModelDir missing(
        ModelFiles{.encoder = name == std::string("encoder.int8.onnx") ? "" : "encoder.int8.onnx",
                   .decoder = name == std::string("decoder.int8.onnx") ? "" : "decoder.int8.onnx"});
    ModelDir garbage;
    garbage.write(name, "this is not a protobuf graph");
    for (const ModelDir* dir : {&missing, &garbage}) {
      auto loaded = load_fireredasr_backend(dir->path());
      ASSERT_FALSE(loaded) << name;
      EXPECT_EQ(loaded.error().kind, AsrLoadErrc::Session);
      const std::string prefix = "加载 ASR ONNX 会话失败 " + path_of(*dir, name) + ": ";
      EXPECT_EQ(loaded.error().context.rfind(prefix, 0), 0u) << loaded.error().context;
      EXPECT_GT(loaded.error().context.size(), prefix.size());
    }
  }
}

// The runtime probe answers once per process, and this process may have
// loaded the real library already: each library is tried in a fresh run of
// this test program, which loads the model folder named in the variable
// below and writes the error text to the file named there.
constexpr const char* kChildVariable = "ARDVEX_ASR_LOAD_CHILD";

TEST(OnnxAsrProcess, LoadNeedsAUsableRuntime) {
  if (auto job = platform::env_value(kChildVariable)) {
    const auto split = job->find('\n');
    auto loaded = load_fireredasr_backend(job->substr(0, split));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, AsrLoadErrc::RuntimeUnavailable);
    std::ofstream(job->substr(split + 1)) << loaded.error().context;
    return;
  }
  ardvex::testing::TempDir scratch;
  ModelDir dir;
  const struct {
    std::string library;
    std::string text;
  } cases[] = {
      {(scratch.path() / "missing" / "libonnxruntime.so").string(), onnx_runtime_unusable_text()},
      {ARDVEX_FAKE_ORT_VERSIONED,
       "本机的 ONNX Runtime "
       "组件版本过旧（1.22.2），依赖它的识别、说话人分离等功能不可用（其余功能不受影响）。"
       "重装本应用即可修复；若你自行设过 ORT_DYLIB_PATH，请指向 1.23 及以上的版本。"},
  };
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  for (const auto& c : cases) {
    const auto out_file = scratch.path() / "error.txt";
    std::filesystem::remove(out_file);
    platform::SpawnOptions options;
    options.program = self;
    options.args = {"--gtest_filter=OnnxAsrProcess.LoadNeedsAUsableRuntime"};
    options.env = {{kChildVariable, dir.path().string() + "\n" + out_file.string()},
                   {"ORT_DYLIB_PATH", c.library},
                   {"FAKE_ORT_VERSION", "1.22.2"}};
    options.stdout_mode = platform::StdStream::Null;
    options.stderr_mode = platform::StdStream::Null;
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error().message();
    ASSERT_EQ(child->wait(), 0) << c.library;
    auto text = platform::read_whole_file(out_file);
    ASSERT_TRUE(text) << c.library;
    EXPECT_EQ(*text, c.text);
  }
}

}  // namespace
}  // namespace ardvex::onnx::asr
