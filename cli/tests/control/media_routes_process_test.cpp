// The picture and speech routes of a real `ardvex serve` on installed models:
// /v1/ocr with the real OCR models on a rendered page and on a long page
// whose client gives up, and the official OpenAI client transcribing a
// two-voice recording with a generated speech model and diarization set, and
// speech cut off in the middle.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "../child_process.hpp"
#include "../support/media_models.hpp"
#include "ardvex/audio/wav.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/tcp.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "model_dir.hpp"
#include "ocr/render_page.hpp"
#include "serve_test_support.hpp"
#include "two_voice_recording.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;
using ardvex::testing::LibraryFile;
using ardvex::testing::LibraryModel;
using serve::testing::ServeProcess;

httplib::Headers api_key_header() {
  return {{"Authorization", "Bearer " + std::string(fallback_api_key())}};
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class ServeMediaProcess : public ::testing::Test {
 protected:
  ardvex::testing::TempHome home_;
};

TEST_F(ServeMediaProcess, OcrRouteReadsARenderedPage) {
  const std::vector<LibraryModel> library = {ardvex::testing::onnx_ocr_library_model(ARDVEX_OCR_MODELS_DIR)};
  auto installed = ardvex::testing::install_model_library(library);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  const auto png = onnx::ocr_pages::encode_png(onnx::ocr_pages::render_page(
      {900, 300}, {{"识别这一行文字", {40, 40}, 44}, {"第二行", {40, 160}, 44}}));

  ServeProcess serve(home_.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(120));
  const httplib::UploadFormDataItems form = {
      {"file", std::string(reinterpret_cast<const char*>(png.data()), png.size()), "page.png", "image/png"},
      {"model", "tinyrapid:v1", "", ""}};
  const auto res = client.Post("/v1/ocr", api_key_header(), form);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  ASSERT_EQ(res->status, 200) << res->body;
  const auto body = nlohmann::json::parse(res->body);
  EXPECT_EQ(body["text"], "识别这一行文字\n第二行") << res->body;

  // Not a picture: refused with the client's fault, and the server goes on.
  const httplib::UploadFormDataItems bad = {{"file", "not an image", "page.png", "image/png"},
                                            {"model", "tinyrapid:v1", "", ""}};
  const auto refused = client.Post("/v1/ocr", api_key_header(), bad);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400) << refused->body;
  const auto again = client.Post("/v1/ocr", api_key_header(), form);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200) << again->body;

  // A chat that names no model is not sent to the resident OCR model: with
  // no chat model here it is refused as the request's mistake, and so is a
  // chat that names the OCR model.
  const auto chat = client.Post("/v1/chat/completions", api_key_header(),
                                R"({"messages":[{"role":"user","content":"hi"}],"max_tokens":4})",
                                "application/json");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->status, 400) << chat->body;
  EXPECT_EQ(nlohmann::json::parse(chat->body)["error"]["message"],
            "本机暂无通用对话模型——请先在 ardvex 下载/加载一个，或在请求里指定模型名");
  const auto ocr_chat =
      client.Post("/v1/chat/completions", api_key_header(),
                  R"({"model":"tinyrapid:v1","messages":[{"role":"user","content":"hi"}],"max_tokens":4})",
                  "application/json");
  ASSERT_TRUE(ocr_chat);
  EXPECT_EQ(ocr_chat->status, 400) << ocr_chat->body;
  EXPECT_EQ(nlohmann::json::parse(ocr_chat->body)["error"]["message"],
            "ONNX OCR 后端不支持对话生成（仅图像识别）");

  for (const auto& line : onnx::ocr_pages::english_lines()) {
    const auto picture =
        onnx::ocr_pages::encode_png(onnx::ocr_pages::render_line(line.font_file, line.height, line.text));
    const httplib::UploadFormDataItems english = {
        {"file", std::string(reinterpret_cast<const char*>(picture.data()), picture.size()), "line.png",
         "image/png"},
        {"model", "tinyrapid:v1", "", ""}};
    const auto read = client.Post("/v1/ocr", api_key_header(), english);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->status, 200) << read->body;
    EXPECT_EQ(nlohmann::json::parse(read->body)["text"], line.text)
        << line.font_file << " " << line.height << " px";
  }
}

// An idle server (nothing loaded yet) answers a request that names no model
// with the installed model of the request's own kind, and still refuses one
// of a kind it has no model of.
TEST_F(ServeMediaProcess, UnnamedRequestOnAnIdleServerUsesTheInstalledModelOfItsKind) {
  const std::vector<LibraryModel> library = {ardvex::testing::onnx_ocr_library_model(ARDVEX_OCR_MODELS_DIR)};
  auto installed = ardvex::testing::install_model_library(library);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  const auto png = onnx::ocr_pages::encode_png(onnx::ocr_pages::render_page({900, 200}, {{"第二行", {40, 40}, 44}}));

  ServeProcess serve(home_.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(120));
  const auto chat = client.Post("/v1/chat/completions", api_key_header(),
                                R"({"messages":[{"role":"user","content":"hi"}],"max_tokens":4})",
                                "application/json");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->status, 400) << chat->body;
  EXPECT_EQ(nlohmann::json::parse(chat->body)["error"]["message"], "未指定 model 且无已加载模型");

  const httplib::UploadFormDataItems form = {
      {"file", std::string(reinterpret_cast<const char*>(png.data()), png.size()), "page.png", "image/png"}};
  const auto res = client.Post("/v1/ocr", api_key_header(), form);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(nlohmann::json::parse(res->body)["text"], "第二行") << res->body;
}

// A client that gives up on a long read frees the engine: the read stops
// between its batches of lines instead of running to the end of the page,
// and the next picture is read right after.
TEST_F(ServeMediaProcess, AbandonedOcrReadStopsAndTheNextIsServed) {
  const std::vector<LibraryModel> library = {ardvex::testing::onnx_ocr_library_model(ARDVEX_OCR_MODELS_DIR)};
  auto installed = ardvex::testing::install_model_library(library);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  const auto big = onnx::ocr_pages::encode_png(onnx::ocr_pages::long_page());
  const auto small = onnx::ocr_pages::encode_png(
      onnx::ocr_pages::render_page({900, 300}, {{"识别这一行文字", {40, 40}, 44}, {"第二行", {40, 160}, 44}}));
  const auto form_of = [](const std::vector<uint8_t>& png) {
    return httplib::UploadFormDataItems{
        {"file", std::string(reinterpret_cast<const char*>(png.data()), png.size()), "page.png", "image/png"},
        {"model", "tinyrapid:v1", "", ""}};
  };

  ServeProcess serve(home_.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  // The model is loaded first, so the request given up below is reading.
  const auto first = client.Post("/v1/ocr", api_key_header(), form_of(small));
  ASSERT_TRUE(first) << httplib::to_string(first.error());
  ASSERT_EQ(first->status, 200) << first->body;

  const auto current_job = [&] {
    const auto sched =
        client.Get("/admin/sched", httplib::Headers{{"x-admin-token", serve.info().token}});
    if (!sched || sched->status != 200) return nlohmann::json("unknown");
    return nlohmann::json::parse(sched->body, nullptr, false)["current"];
  };
  const auto reading = [&] {
    const auto current = current_job();
    return current.is_object() && current["ability"] == "ocr";
  };
  // The first read's answer comes before the worker is done with it, so
  // "reading" below would otherwise still see that one.
  ASSERT_TRUE(serve::testing::eventually([&] { return current_job().is_null(); }));
  {
    auto socket = platform::tcp_connect_loopback(serve.port(), std::chrono::seconds(5));
    ASSERT_TRUE(socket.has_value());
    const std::string boundary = "ardvex-abandoned-read";
    const std::string body =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\ntinyrapid:v1\r\n" +
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.png\"\r\n"
        "Content-Type: image/png\r\n\r\n" +
        std::string(reinterpret_cast<const char*>(big.data()), big.size()) + "\r\n--" + boundary + "--\r\n";
    const std::string request = "POST /v1/ocr HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                std::string(fallback_api_key()) +
                                "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_FALSE(platform::tcp_write_all(*socket, request, std::chrono::seconds(30)));
    ASSERT_TRUE(serve::testing::eventually(reading, std::chrono::seconds(300))) << serve.stderr_text();
  }  // the client closes its connection

  const auto next = client.Post("/v1/ocr", api_key_header(), form_of(small));
  ASSERT_TRUE(next) << httplib::to_string(next.error());
  ASSERT_EQ(next->status, 200) << next->body;
  EXPECT_EQ(nlohmann::json::parse(next->body)["text"], "识别这一行文字\n第二行");
  // The given-up read ended unfinished, before the next one was read.
  const std::string log = serve.stderr_text();
  const auto stopped = log.find("请求方已离开，识别中途停止");
  ASSERT_NE(stopped, std::string::npos) << log;
  EXPECT_LT(stopped, log.rfind("识别完成")) << log;
}

// Speech cut off in the middle: an M4A gives the audio before the cut, as a
// WAV does, to `run` (with the mark that the rest is missing) and to the
// transcription route.
TEST_F(ServeMediaProcess, CutOffSpeechGivesItsPrefixInEveryContainer) {
  Config config = default_config();
  config.memory_guard = "off";  // the machine's free memory is not under test here
  ASSERT_TRUE(save_config(config).has_value());
  const std::vector<LibraryModel> library = {{"tinyasr",
                                              "v1",
                                              {},
                                              models::Category::asr,
                                              ardvex::testing::onnx_asr_library_files(ARDVEX_ASR_TEST_DATA)}};
  auto installed = ardvex::testing::install_model_library(library);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  const fs::path wav = home_.path() / "speech.wav";
  const fs::path m4a = home_.path() / "speech.m4a";
  const auto speak = ardvex::testing::run_child(
      "/usr/bin/espeak-ng",
      {"-w", wav.string(), "The quick brown fox jumps over the lazy dog and runs into the forest."});
  ASSERT_EQ(speak.status, 0) << speak.err;
  // The index first, as recorders that stream their files write it.
  const auto encode =
      ardvex::testing::run_child("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", wav.string(), "-c:a",
                                                     "aac", "-movflags", "+faststart", m4a.string()});
  ASSERT_EQ(encode.status, 0) << encode.err;
  const auto cut = [&](const fs::path& whole, const std::string& name) {
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    write_file(home_.path() / name, std::string_view(bytes).substr(0, bytes.size() * 6 / 10));
    return home_.path() / name;
  };
  const std::map<std::string, std::optional<std::string>> env = {{"HOME", home_.path().string()},
                                                                 {"ARDVEX_PARENT_PID", std::nullopt}};
  for (const fs::path& path : {cut(wav, "cut.wav"), cut(m4a, "cut.m4a")}) {
    SCOPED_TRACE(path.filename().string());
    const auto run = ardvex::testing::run_child(serve::testing::ardvex_program(),
                                                {"run", "tinyasr:v1", path.string()}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("[音频解码中途失败，以上为有效前缀]"), std::string::npos) << run.out << run.err;
  }

  ServeProcess serve(home_.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(120));
  std::ifstream in(home_.path() / "cut.m4a", std::ios::binary);
  const std::string cut_m4a((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const httplib::UploadFormDataItems form = {{"file", cut_m4a, "cut.m4a", "audio/mp4"},
                                             {"model", "tinyasr:v1", "", ""}};
  const auto res = client.Post("/v1/audio/transcriptions", api_key_header(), form);
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_TRUE(nlohmann::json::parse(res->body).contains("text")) << res->body;
}

#if defined(ARDVEX_NODE) && defined(ARDVEX_NODE_SDK)
TEST_F(ServeMediaProcess, OpenAiClientTranscribesWithWordsAndSpeakers) {
  const fs::path asr = ARDVEX_ASR_TEST_DATA;
  const fs::path diarization = ardvex::testing::kDiarizationTestModels;
  std::vector<LibraryFile> files = ardvex::testing::onnx_asr_library_files(asr);
  files.push_back({diarization / "segmentation-3.0.onnx", models::Consumer::onnx_segmentation});
  files.push_back({diarization / "wespeaker-voxceleb-resnet34.onnx", models::Consumer::onnx_speaker});
  for (const auto& name : ardvex::testing::plda_files())
    files.push_back({diarization / name, models::Consumer::onnx_plda});
  const std::vector<LibraryModel> library = {
      {"tinyasr", "v1", {}, models::Category::asr, files},
      {"tinychat", "v1", {}, models::Category::chat, {{ardvex::testing::tiny_chat_model()}}}};
  auto installed = ardvex::testing::install_model_library(library);
  ASSERT_TRUE(installed.has_value()) << installed.error();

  auto recording =
      ardvex::testing::make_two_voice_recording(home_.path(), ardvex::testing::default_two_voice_script());
  ASSERT_TRUE(recording.has_value()) << recording.error();
  std::vector<std::int16_t> pcm;
  pcm.reserve(recording->samples.size());
  for (const float s : recording->samples)
    pcm.push_back(static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
  const fs::path audio = home_.path() / "two-voices.wav";
  write_file(audio, audio::pcm16_to_wav_bytes(pcm, 16000));

  ServeProcess serve(home_.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  const auto client = ardvex::testing::run_child(
      ARDVEX_NODE, {(fs::path(ARDVEX_SDK_TESTS_DIR) / "openai_transcription_test.js").string()},
      {{"NODE_PATH", ARDVEX_NODE_SDK},
       {"ARDVEX_PORT", std::to_string(serve.port())},
       {"ARDVEX_API_KEY", std::string(fallback_api_key())},
       {"ARDVEX_MODEL", ardvex::testing::library_run_id(library[0])},
       {"ARDVEX_CHAT_MODEL", ardvex::testing::library_run_id(library[1])},
       {"ARDVEX_AUDIO", audio.string()}});
  EXPECT_EQ(client.status, 0) << client.out << client.err << "\nserve:\n" << serve.stderr_text();
}
#endif

}  // namespace
}  // namespace ardvex::cli
