// `ardvex run` as a real process on the tiny test model: the answer streamed
// to standard output, the --json record, standard input as the prompt, and
// the refusals that need no model.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../child_process.hpp"
#include "../support/media_models.hpp"
#include "ardvex/audio/wav.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/gpu_discovery.hpp"
#include "ardvex/settings/model_settings.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "engine/sandbox/sandbox_limits.hpp"
#include "ocr/render_page.hpp"
#include "serve/http/request_image.hpp"
#include "serve_test_support.hpp"

extern char** environ;

namespace ardvex::cli {
namespace {

class CliRunProcess : public ::testing::Test {
 protected:
  ardvex::testing::ChildResult ardvex(const std::vector<std::string>& args) {
    return ardvex::testing::run_child(serve::testing::ardvex_program(), args,
                                      {{"HOME", home_.path().string()}, {"ARDVEX_PARENT_PID", std::nullopt}});
  }
  // The program with standard input read from `input`; both outputs collected.
  ardvex::testing::ChildResult run_with_stdin(const std::vector<std::string>& args,
                                              const std::filesystem::path& input) {
    const std::filesystem::path out = home_.path() / "stdout.txt";
    const std::filesystem::path err = home_.path() / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string program = serve::testing::ardvex_program().string();
    std::vector<std::string> storage = {program};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (!entry.starts_with("HOME=") && !entry.starts_with("ARDVEX_PARENT_PID="))
        env_storage.push_back(entry);
    }
    env_storage.push_back("HOME=" + home_.path().string());
    std::vector<char*> envp;
    for (std::string& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ardvex::testing::ChildResult result;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    const auto slurp = [](const std::filesystem::path& p) {
      std::ifstream in(p);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
  }
  // The program with the hub, its mirror and ModelScope all on `hub`.
  ardvex::testing::ChildResult ardvex_with_hub(const std::vector<std::string>& args,
                                               const ardvex::testing::FakeHub& hub) {
    return ardvex::testing::run_child(serve::testing::ardvex_program(), args,
                                      {{"HOME", home_.path().string()},
                                       {"ARDVEX_PARENT_PID", std::nullopt},
                                       {"ARDVEX_HF_ENDPOINT", hub.hf_endpoint()},
                                       {"ARDVEX_HF_MIRROR", hub.hf_mirror()},
                                       {"ARDVEX_MODELSCOPE_API", hub.modelscope_api()}});
  }
  ardvex::testing::TempHome home_;
  const std::string model_ = ardvex::testing::tiny_chat_model().string();
};

TEST_F(CliRunProcess, ReadsThePromptFromStandardInput) {
  // The child's standard input is empty: no prompt at all.
  const auto empty = ardvex({"run", model_});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err,
            "Error: 输入为空：`ardvex run <模型> \"你的文本\"` 或 `echo 文本 | ardvex run <模型>`\n");

  // Blanks piped in are no prompt either.
  const std::filesystem::path prompt = home_.path() / "prompt.txt";
  std::ofstream(prompt) << " \n\t\n";
  const auto blank = run_with_stdin({"run", model_, "--json"}, prompt);
  EXPECT_EQ(blank.status, 1);
  // Under --json the failure is also a document on standard output.
  EXPECT_EQ(
      blank.out,
      "{\"error\":\"输入为空：`ardvex run <模型> \\\"你的文本\\\"` 或 `echo 文本 | ardvex run <模型>`\"}\n");
  EXPECT_EQ(blank.err, empty.err);
}

// The refusal of an empty prompt names two ways of giving one; each works as
// written once the model and a text take their places.
TEST_F(CliRunProcess, TheWaysTheEmptyPromptRefusalNamesWork) {
  const auto empty = ardvex({"run", model_, " "});
  ASSERT_EQ(empty.status, 1);
  const std::string& text = empty.err;
  const size_t first = text.find('`');
  const size_t first_end = text.find('`', first + 1);
  const size_t second = text.find('`', first_end + 1);
  const size_t second_end = text.find('`', second + 1);
  ASSERT_NE(second_end, std::string::npos) << text;
  const auto words = [&](std::string command) {
    std::vector<std::string> out;
    std::istringstream in(command);
    for (std::string word; in >> word;) out.push_back(word == "<模型>" ? model_ : word);
    return out;
  };

  // `ardvex run <模型> "你的文本"`: the text as an argument.
  auto with_argument = words(text.substr(first + 1, first_end - first - 1));
  ASSERT_GE(with_argument.size(), 3u) << text;
  EXPECT_EQ(with_argument.front(), "ardvex") << text;
  with_argument.back() = "hi";
  const auto answered = ardvex(std::vector<std::string>(with_argument.begin() + 1, with_argument.end()));
  EXPECT_EQ(answered.status, 0) << text << "\n" << answered.err;

  // `echo 文本 | ardvex run <模型>`: the text on standard input.
  const std::string piped_command = text.substr(second + 1, second_end - second - 1);
  const size_t bar = piped_command.find("| ");
  ASSERT_NE(bar, std::string::npos) << text;
  const auto piped = words(piped_command.substr(bar + 2));
  ASSERT_GE(piped.size(), 2u) << text;
  const std::filesystem::path prompt = home_.path() / "piped.txt";
  std::ofstream(prompt) << "hi\n";
  const auto read_piped = run_with_stdin(std::vector<std::string>(piped.begin() + 1, piped.end()), prompt);
  EXPECT_EQ(read_piped.status, 0) << text << "\n" << read_piped.err;
}

// A model's template renders outside `run`'s own process: one that would
// hoard memory ends the run with the limit named, not with the memory used.
TEST_F(CliRunProcess, ATemplatePastTheRenderMemoryFailsTheRunWithTheLimitNamed) {
  std::string hoard = "{% set r = range(999999) %}{% set l = [";
  for (int i = 0; i < 40; ++i) hoard += "r | list, ";
  hoard += "1] %}{{ l | length }}";
  ardvex::testing::TinyModelSpec spec;
  spec.vocab = std::filesystem::path(ARDVEX_LLAMA_MODELS_DIR) / "ggml-vocab-qwen2.gguf";
  spec.chat_template = hoard;
  const auto model = home_.path() / "hoard.gguf";
  ASSERT_EQ(ardvex::testing::write_tiny_model(spec, model), "");
  // A render deadline so far off that only the memory can end this render,
  // however slow the machine.
  const ardvex::testing::EnvSetting deadline(sandbox::kRenderDeadlineEnv, "600000");
  const auto result = ardvex({"run", model.string(), "hi"});
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_NE(result.err.find("超出渲染限制：渲染内存超过"), std::string::npos) << result.err;
}

TEST_F(CliRunProcess, UnknownModelFailsWithItsName) {
  const auto result = ardvex({"run", "no-such-model", "hi"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: 未知模型: no-such-model（`ardvex list` 查看精选库；或直接给 .gguf 路径）\n");
}

// `run` refreshes a stale GPU discovery cache in the background; the child
// it starts outlives a short run and still writes the cache.
TEST_F(CliRunProcess, RefreshesAStaleGpuDiscoveryCache) {
  GpuDiscovery stale;
  stale.ts = 1;
  stale.engine_version = "0.4.8";
  ASSERT_TRUE(save_gpu_discovery_cache(stale));
  const auto eog_model = ardvex::testing::test_models_dir() / "tiny-qwen2-eog.gguf";
  const auto answered = ardvex({"run", eog_model.string(), "hi"});
  ASSERT_EQ(answered.status, 0) << answered.err;
  EXPECT_TRUE(serve::testing::eventually([] {
    const auto cache = load_gpu_discovery_cache();
    return cache && cache->engine_version == "0.4.9";
  }));
}

// Catalog models come from the store of the user's library; one that is not
// installed is fetched from its hub only when the user agrees (-y).
TEST_F(CliRunProcess, RunsAnInstalledCatalogModelAndDownloadsOnlyWithConsent) {
  Config config = default_config();
  config.memory_guard = "off";  // the machine's free memory is not under test here
  ASSERT_TRUE(save_config(config).has_value());
  using ardvex::testing::LibraryModel;
  const std::vector<LibraryModel> library = {
      {"tinychat", "v1", {"Tiny-Chat"}, models::Category::chat, {{model_}}},
      {"tinylater", "v1", {}, models::Category::chat, {{model_}}, true, false, false},
  };
  auto installed = ardvex::testing::install_model_library(library);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  // A short answer: the random model never ends on its own.
  auto store = settings::open_model_settings_store();
  ASSERT_TRUE(store);
  for (const char* id : {"tinychat:v1", "tinylater:v1"}) {
    ASSERT_TRUE(
        settings::set_model_setting(*store, id, settings::ModelSettingKey::MaxOutputTokens, uint32_t{4}));
  }

  const auto answered = ardvex({"run", "tiny-chat", "hi", "--json"});
  ASSERT_EQ(answered.status, 0) << answered.err;
  EXPECT_EQ(nlohmann::json::parse(answered.out)["model"], "tiny-chat");

  const auto refused = ardvex({"run", "tinylater:v1", "hi"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Error: tinylater-v1 尚未下载。先运行 `ardvex download tinylater-v1`，或加 -y 自动下载\n");

  ardvex::testing::FakeHub hub;
  const std::filesystem::path weights = model_;
  ardvex::testing::FakeFile served{weights.filename().string(), 0, 1, true};
  served.source = weights;
  hub.add_repo("ardvex-tests/tinylater", {served});
  const auto downloaded = ardvex_with_hub({"-y", "run", "tinylater:v1", "hi", "--json"}, hub);
  ASSERT_EQ(downloaded.status, 0) << downloaded.err;
  EXPECT_EQ(nlohmann::json::parse(downloaded.out)["model"], "tinylater:v1");
  EXPECT_TRUE(
      std::filesystem::exists(home_.path() / ".ardvex" / "models" / "tinylater-v1" / weights.filename()));
}

// A run that downloads its model first shows the download's progress; into
// a pipe as whole lines, never as redraws piling up.
TEST_F(CliRunProcess, ShowsTheProgressOfTheDownloadItMakes) {
  Config config = default_config();
  config.memory_guard = "off";
  ASSERT_TRUE(save_config(config).has_value());
  using ardvex::testing::LibraryModel;
  const std::vector<LibraryModel> library = {
      {"tinylater", "v1", {}, models::Category::chat, {{model_}}, true, false, false},
  };
  auto installed = ardvex::testing::install_model_library(library);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  auto store = settings::open_model_settings_store();
  ASSERT_TRUE(store);
  ASSERT_TRUE(settings::set_model_setting(*store, "tinylater:v1", settings::ModelSettingKey::MaxOutputTokens,
                                          uint32_t{4}));
  ardvex::testing::FakeHub hub;
  const std::filesystem::path weights = model_;
  ardvex::testing::FakeFile served{weights.filename().string(), 0, 1, true};
  served.source = weights;
  hub.add_repo("ardvex-tests/tinylater", {served});

  const auto ran = ardvex_with_hub({"-y", "run", "tinylater:v1", "hi"}, hub);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_FALSE(ran.out.empty());
  EXPECT_EQ(ran.err.find('\r'), std::string::npos) << ran.err;
  const auto line = ran.err.find("⬇ 下载中 100% · ");
  ASSERT_NE(line, std::string::npos) << ran.err;
  EXPECT_TRUE(line == 0 || ran.err[line - 1] == '\n') << ran.err;
  EXPECT_NE(ran.err.find(" MB/s\n", line), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("\n🔍 校验中（完整性校验，请稍候）…\n"), std::string::npos) << ran.err;
}

TEST_F(CliRunProcess, ReadsAPictureWithAVisionOcrModel) {
  Config config = default_config();
  config.memory_guard = "off";  // the machine's free memory is not under test here
  ASSERT_TRUE(save_config(config).has_value());
  auto installed = ardvex::testing::install_model_library(ardvex::testing::vision_ocr_library_models(model_));
  ASSERT_TRUE(installed.has_value()) << installed.error();
  auto store = settings::open_model_settings_store();
  ASSERT_TRUE(store);
  ASSERT_TRUE(settings::set_model_setting(*store, "tinyocr:v1", settings::ModelSettingKey::MaxOutputTokens,
                                          uint32_t{6}));
  std::vector<uint8_t> pixels(24 * 16 * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37);
  const auto picture = home_.path() / "picture.png";
  std::ofstream(picture, std::ios::binary) << http::encode_png(pixels, 24, 16, 3).value();

  const auto answered = ardvex({"run", "tinyocr:v1", picture.string(), "--json"});
  ASSERT_EQ(answered.status, 0) << answered.err;
  const auto record = nlohmann::json::parse(answered.out);
  EXPECT_EQ(record["model"], "tinyocr:v1");
  EXPECT_TRUE(record["text"].is_string()) << answered.out;
  const auto plain = ardvex({"run", "tinyocr:v1", picture.string()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, record["text"].get<std::string>() + "\n");  // greedy: the same text again

  const auto missing = ardvex({"run", "tinyocr:v1", (home_.path() / "none.png").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("Error: 读取图片文件失败: " + (home_.path() / "none.png").string()))
      << missing.err;
  const auto blind = ardvex({"run", "tinyblind:v1", picture.string()});
  EXPECT_EQ(blind.status, 1);
  EXPECT_EQ(blind.err, "Error: tinyblind:v1 缺视觉编码器，请先 `ardvex download tinyblind:v1` 取回底模\n");
}

// A speech model in GGUF form needs its audio encoder; a vision encoder in
// its place is refused by the engine, and nothing is recorded as a transcript.
TEST_F(CliRunProcess, GgufSpeechModelNeedsAnAudioEncoder) {
  Config config = default_config();
  config.memory_guard = "off";  // the machine's free memory is not under test here
  ASSERT_TRUE(save_config(config).has_value());
  using ardvex::testing::LibraryModel;
  const std::vector<LibraryModel> library = {
      {"tinydeaf", "v1", {}, models::Category::asr, {{model_}}},
      {"tinyseeing",
       "v1",
       {},
       models::Category::asr,
       {{model_}, {ardvex::testing::tiny_vision_projector(), models::Consumer::llamacpp_mmproj}}},
  };
  auto installed = ardvex::testing::install_model_library(library);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  const auto audio = home_.path() / "tone.wav";
  std::vector<std::int16_t> tone(16000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 40) * 300);
  const std::string wav = audio::pcm16_to_wav_bytes(tone, 16000);
  std::ofstream(audio, std::ios::binary).write(wav.data(), static_cast<std::streamsize>(wav.size()));

  const auto no_input = ardvex({"run", "tinydeaf:v1"});
  EXPECT_EQ(no_input.status, 1);
  EXPECT_EQ(no_input.err, "Error: 语音识别需音频文件：`ardvex run tinydeaf:v1 <音频.wav/mp3/flac>`\n");
  const auto deaf = ardvex({"run", "tinydeaf:v1", audio.string()});
  EXPECT_EQ(deaf.status, 1);
  EXPECT_EQ(deaf.err, "Error: tinydeaf:v1 缺音频编码器，请先 `ardvex download tinydeaf:v1` 取回底模\n");
  const auto seeing = ardvex({"run", "tinyseeing:v1", audio.string()});
  EXPECT_EQ(seeing.status, 1);
  EXPECT_NE(seeing.err.find("当前模型不支持音频（非 ASR 多模态模型）"), std::string::npos) << seeing.err;
}

// Installs the packaged OCR models and writes a page of `lines` to read.
std::filesystem::path install_ocr_models_and_page(const std::filesystem::path& home, cv::Size size,
                                                  const std::vector<onnx::ocr_pages::TextLine>& lines) {
  const std::vector<ardvex::testing::LibraryModel> library = {
      ardvex::testing::onnx_ocr_library_model(ARDVEX_OCR_MODELS_DIR)};
  auto installed = ardvex::testing::install_model_library(library);
  EXPECT_TRUE(installed.has_value()) << installed.error();
  const auto page = home / "page.png";
  const auto png = onnx::ocr_pages::encode_png(onnx::ocr_pages::render_page(size, lines));
  std::ofstream(page, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  return page;
}

TEST_F(CliRunProcess, ReadsAPageWithTheOnnxOcrModels) {
  const auto page = install_ocr_models_and_page(
      home_.path(), {900, 300}, {{"识别这一行文字", {40, 40}, 44}, {"第二行", {40, 160}, 44}});

  const auto answered = ardvex({"run", "tinyrapid:v1", page.string(), "--json"});
  ASSERT_EQ(answered.status, 0) << answered.err;
  const auto record = nlohmann::json::parse(answered.out);
  EXPECT_EQ(record["model"], "tinyrapid:v1");
  EXPECT_EQ(record["text"], "识别这一行文字\n第二行");

  const auto no_input = ardvex({"run", "tinyrapid:v1"});
  EXPECT_EQ(no_input.status, 1);
  EXPECT_EQ(no_input.err, "Error: 文档 OCR 需图片文件：`ardvex run tinyrapid:v1 <图片.png/jpg>`\n");
}

// Two lines of the back end's English table, 24 pt and 40 pt DejaVu Sans;
// each run loads the models anew, so the whole table is read over HTTP.
TEST_F(CliRunProcess, ReadsEnglishLinesWordForWord) {
  const auto page = install_ocr_models_and_page(home_.path(), {400, 120}, {{"一行", {20, 30}, 44}});
  const std::string sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const std::vector<onnx::ocr_pages::EnglishLine> lines = {
      {sans, 32, "The quick brown fox jumps over the lazy dog."}, {sans, 53, "Hello World 2024"}};
  for (const auto& line : lines) {
    const auto png =
        onnx::ocr_pages::encode_png(onnx::ocr_pages::render_line(line.font_file, line.height, line.text));
    std::ofstream(page, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    const auto answered = ardvex({"run", "tinyrapid:v1", page.string()});
    ASSERT_EQ(answered.status, 0) << answered.err;
    EXPECT_EQ(answered.out, line.text + "\n") << line.font_file << " " << line.height << " px";
  }
}

// The OCR back end is a module loaded from beside the executable; a missing
// one, or one left by another build, is a clear error and never called into.
TEST_F(CliRunProcess, OcrWithoutItsModuleFromThisBuildIsAClearError) {
  const auto page = install_ocr_models_and_page(home_.path(), {400, 120}, {{"一行", {20, 30}, 44}});

  const auto real_bin = serve::testing::ardvex_program().parent_path();
  const auto place = [](const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::create_hard_link(from, to, ec);
    if (ec) std::filesystem::copy_file(from, to);
  };
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> module;
    const char* detail;
  };
  for (const Case& c : {Case{"missing", std::nullopt, "libardvex_ocr.so"},
                        Case{"other build", std::filesystem::path(ARDVEX_OTHER_BUILD_OCR_MODULE),
                             "built for ardvex 0.0.0 another build"}}) {
    SCOPED_TRACE(c.name);
    const auto bin = home_.path() / "bin" / c.name;
    std::filesystem::create_directories(bin);
    place(real_bin / "ardvex", bin / "ardvex");
    place(real_bin / "libonnxruntime.so", bin / "libonnxruntime.so");
    if (c.module) place(*c.module, bin / "libardvex_ocr.so");
    const auto answered = ardvex::testing::run_child(bin / "ardvex", {"run", "tinyrapid:v1", page.string()},
                                                     {{"HOME", home_.path().string()},
                                                      {"ARDVEX_PARENT_PID", std::nullopt},
                                                      {"ORT_DYLIB_PATH", std::nullopt}});
    EXPECT_EQ(answered.status, 1) << answered.err;
    EXPECT_NE(answered.err.find("OCR 组件"), std::string::npos) << answered.err;
    EXPECT_NE(answered.err.find(c.detail), std::string::npos) << answered.err;
  }
}

}  // namespace
}  // namespace ardvex::cli
