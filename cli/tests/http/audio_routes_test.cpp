// The upload routes over real HTTP with the worker on scripted back ends:
// transcription with its extras, diarization with its resource checks and
// degraded answers, OCR renderings; the shared upload form's field rules;
// the merge of timed words into speaker segments.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "../serve/serve_test_support.hpp"
#include "../support/fake_directory.hpp"
#include "../worker/fake_backend.hpp"
#include "../worker/worker_harness.hpp"
#include "api_server.hpp"
#include "ardvex/audio/wav.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/tcp.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "picture_fixtures.hpp"
#include "serve/http/error.hpp"
#include "serve/http/model_name.hpp"
#include "serve/http/request_image.hpp"
#include "serve/http/upload_form.hpp"
#include "serve/openai/diarize.hpp"
#include "serve/openai/transcriptions.hpp"

namespace ardvex::http::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One second of a quiet tone as 16 kHz mono WAV.
std::string tone_wav(size_t samples = 16000) {
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(3000 * std::sin(0.05 * double(i)));
  return audio::pcm16_to_wav_bytes(pcm, 16000);
}

httplib::UploadFormData field(std::string name, std::string content) {
  return {std::move(name), std::move(content), "", ""};
}
httplib::UploadFormData file(std::string content, std::string filename = "talk.wav") {
  return {"file", std::move(content), std::move(filename), "application/octet-stream"};
}

std::string message_of(const std::string& body) {
  const json j = json::parse(body, nullptr, false);
  return j.is_discarded() ? "not json: " + body : j["error"].value("message", "");
}
std::string code_of(const std::string& body) {
  const json j = json::parse(body, nullptr, false);
  return j.is_discarded() || !j["error"].contains("code") ? "" : j["error"]["code"].get<std::string>();
}

class ServeApiUploads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(save_config(default_config()).has_value());
    auto asr = serve::test::catalog_entry("fam:asr", resolution::Category::Asr);
    asr.has_diarization_set = true;
    auto plain_asr = serve::test::catalog_entry("fam:plain-asr", resolution::Category::Asr);
    auto old = serve::test::catalog_entry("fam:future-asr", resolution::Category::Asr);
    old.has_diarization_set = true;
    old.engine_too_old = "fam:future-asr 需要更新版本的 ardvex 才能运行——请升级到最新版 ardvex 后重试。";
    auto missing = serve::test::catalog_entry("fam:asr-partial", resolution::Category::Asr);
    missing.has_diarization_set = true;
    auto chat = serve::test::catalog_entry("fam:chat", resolution::Category::Chat);
    auto ocr = serve::test::catalog_entry("fam:ocr", resolution::Category::Ocr);
    directory->catalog = {asr, plain_asr, old, missing, chat, ocr};
    const auto weights = serve::test::touch(home.path() / "w.gguf");
    directory->installed = {{"fam:asr", weights}, {"fam:chat", weights}, {"fam:ocr", weights}};
    directory->diarization_sets = {{"fam:asr", home.path() / "diar"}};
    directory->punctuation_dirs = {{"fam:asr", home.path() / "punc"}};

    world->scripts["fam:asr"].transcript = "hello world";
    world->scripts["fam:asr"].language = "en";
    world->scripts["fam:asr"].timestamped_words = std::vector<llamacpp::TranscriptWord>{
        {"hello", std::nullopt, 0.1, 0.4}, {"world", std::nullopt, 1.2, 1.5}};

    serve::WorkerEnv env = serve::test::fake_env(world);
    env.directory = directory;
    env.punctuate = [this](const fs::path& dir,
                           const std::string& text) -> std::expected<std::string, std::string> {
      world->record("punctuate " + dir.filename().string());
      if (punctuation_error) return std::unexpected(*punctuation_error);
      return text + ".";
    };
    env.run_diarization = [this](const fs::path& dir, std::span<const float> samples)
        -> std::expected<std::vector<serve::SpeakerSegment>, std::string> {
      world->record("diarize " + dir.filename().string() + " " + std::to_string(samples.size()));
      if (samples.size() < 1000) return std::unexpected(std::string("too short for the pipeline"));
      return std::vector<serve::SpeakerSegment>{{"SPEAKER_00", 0.0, 1.0}, {"SPEAKER_01", 1.0, 2.0}};
    };
    worker = std::make_unique<serve::test::WorkerHarness>(std::move(env), "fam:asr");
    worker->sync();
    auto state = std::make_shared<ApiState>();
    state->jobs = worker->sender;
    state->directory = directory;
    server = std::make_unique<ApiServer>(state);
  }
  void TearDown() override {
    server.reset();
    worker.reset();
  }

  std::pair<int, std::string> upload(const std::string& path, const httplib::UploadFormDataItems& items) {
    auto client = server->client();
    auto res = client.Post(path, items);
    if (!res) return {-1, ""};
    return {res->status, res->body};
  }

  testing::TempHome home;
  std::optional<std::string> punctuation_error;
  std::shared_ptr<serve::test::FakeWorld> world = std::make_shared<serve::test::FakeWorld>();
  std::shared_ptr<serve::test::FakeDirectory> directory = std::make_shared<serve::test::FakeDirectory>();
  std::unique_ptr<serve::test::WorkerHarness> worker;
  std::unique_ptr<ApiServer> server;
};

TEST_F(ServeApiUploads, VerboseTranscriptionCarriesWordsSpeakersAndPunctuation) {
  const auto [status, text] =
      upload("/v1/audio/transcriptions",
             {field("model", "fam:asr"), field("response_format", "verbose_json"),
              field("timestamp_granularities[]", "Word "), field("timestamp_granularities[]", "speaker"),
              field("punctuate", " YES "), field("prompt", "a"), field("context", "  "),
              field("hotwords", "b"), file(tone_wav())});
  ASSERT_EQ(status, 200) << text;
  const json body = json::parse(text);
  EXPECT_EQ(body["task"], "transcribe");
  EXPECT_EQ(body["text"], "hello world.");
  EXPECT_EQ(body["language"], "en");
  EXPECT_EQ(body["model"], "fam:asr");
  EXPECT_EQ(body["words"], json::parse(R"([{"end":0.4,"start":0.1,"word":"hello"},
                                            {"end":1.5,"start":1.2,"word":"world"}])"));
  EXPECT_EQ(body["speaker_segments"].size(), 2u);
  EXPECT_EQ(body["segments"], json::parse(R"([{"end":0.4,"speaker":"SPEAKER_00","start":0.1,"text":"hello"},
                                               {"end":1.5,"speaker":"SPEAKER_01","start":1.2,"text":"world"}])"));
  const auto events = world->snapshot();
  // The prompt field of higher rank wins over a blank one and a lower one.
  EXPECT_NE(std::find(events.begin(), events.end(), "asr fam:asr 32044 bytes, prompt b"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "punctuate punc"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "diarize diar 16000"), events.end());
}

TEST_F(ServeApiUploads, ShortAnswerUnlessVerboseAndNoExtrasUnasked) {
  struct Case {
    const char* name;
    std::string format;
  };
  for (const Case& c : {Case{"json", "json"}, Case{"none", ""}}) {
    SCOPED_TRACE(c.name);
    httplib::UploadFormDataItems items{field("model", "fam:asr"), field("timestamp_granularities[]", "word"),
                                       file(tone_wav())};
    if (!c.format.empty()) items.push_back(field("response_format", c.format));
    const auto [status, text] = upload("/v1/audio/transcriptions", items);
    ASSERT_EQ(status, 200) << text;
    const json body = json::parse(text);
    EXPECT_EQ(body.size(), 3u) << text;  // model, text, timings
    EXPECT_EQ(body["text"], "hello world");
  }
  for (const auto& e : world->snapshot()) {
    EXPECT_FALSE(e.starts_with("timestamps") || e.starts_with("diarize") || e.starts_with("punctuate")) << e;
  }
}

TEST_F(ServeApiUploads, TextAndSubtitleFormatsAnswerTheirOwnBodies) {
  struct Case {
    std::string format;
    std::string content_type;
    std::string body;
  };
  // The words "hello" (0.1–0.4 s) and "world" (1.2–1.5 s) are close enough for one cue.
  const std::vector<Case> cases = {
      {"text", "text/plain; charset=utf-8", "hello world\n"},
      {"srt", "application/x-subrip; charset=utf-8", "1\n00:00:00,100 --> 00:00:01,500\nhello world\n\n"},
      {"vtt", "text/vtt; charset=utf-8", "WEBVTT\n\n00:00:00.100 --> 00:00:01.500\nhello world\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    auto client = server->client();
    auto res =
        client.Post("/v1/audio/transcriptions",
                    httplib::UploadFormDataItems{field("model", "fam:asr"),
                                                 field("response_format", c.format), file(tone_wav())});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.content_type);
    EXPECT_EQ(res->body, c.body);
  }
}

TEST_F(ServeApiUploads, VerboseAnswerAlwaysCarriesDurationAndSegments) {
  // Two seconds of audio, no words asked for: one segment over all of it.
  const auto [status, text] =
      upload("/v1/audio/transcriptions",
             {field("model", "fam:asr"), field("response_format", "verbose_json"), file(tone_wav(32000))});
  ASSERT_EQ(status, 200) << text;
  const json body = json::parse(text);
  EXPECT_EQ(body["duration"], 2.0);
  EXPECT_EQ(body["segments"], json::parse(R"([{"end":2.0,"start":0.0,"text":"hello world"}])"));
  EXPECT_FALSE(body.contains("words"));
}

TEST_F(ServeApiUploads, FailedPunctuationLeavesTheTranscriptAsItWas) {
  punctuation_error = "punc 档加载失败";
  const auto [status, text] = upload(
      "/v1/audio/transcriptions", {field("model", "fam:asr"), field("punctuate", "true"), file(tone_wav())});
  ASSERT_EQ(status, 200) << text;
  EXPECT_EQ(json::parse(text)["text"], "hello world");
}

TEST_F(ServeApiUploads, RequestFaultsAreRefusedBeforeTheWorker) {
  struct Case {
    const char* name;
    std::string path;
    httplib::UploadFormDataItems items;
    std::string message;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"no audio",
       "/v1/audio/transcriptions",
       {field("model", "fam:asr")},
       "缺少 file 字段（音频）或为空",
       ""},
      {"empty audio", "/v1/audio/transcriptions", {file("")}, "缺少 file 字段（音频）或为空", ""},
      {"a format in capitals is no format",
       "/v1/audio/transcriptions",
       {field("response_format", "VERBOSE_JSON"), file(tone_wav())},
       "response_format 不受支持：VERBOSE_JSON（可用 json、text、srt、verbose_json、vtt）",
       ""},
      {"a streamed transcription",
       "/v1/audio/transcriptions",
       {field("stream", "true"), file(tone_wav())},
       "stream 不受支持：转写只返回完整结果",
       ""},
      {"chat model for speech",
       "/v1/audio/transcriptions",
       {field("model", "fam:chat"), file(tone_wav())},
       "模型 fam:chat 属「通用对话」域、非语音识别模型；转写请用 ASR 模型（如 Qwen3-ASR-0.6B）",
       ""},
      {"no image", "/v1/ocr", {field("model", "fam:ocr")}, "缺少 file 字段（图片）或为空", ""},
      {"chat model for ocr",
       "/v1/ocr",
       {field("model", "fam:chat"), file(png_bomb(8, 8), "x.png")},
       "模型 fam:chat 属「通用对话」域、非 OCR 模型；图像识别请用 OCR 模型（如 GLM-OCR）",
       ""},
      {"blank diarize model",
       "/v1/diarize",
       {field("model", "   "), file(tone_wav())},
       "缺少 model 字段（说话人分离需 ASR 模型 id 定位增强版自身目录的分离档）",
       ""},
      {"diarize without audio",
       "/v1/diarize",
       {field("model", "fam:asr")},
       "缺少 file 字段（音频）或为空",
       ""},
      {"unknown model, named as sent and trimmed",
       "/v1/diarize",
       {field("model", " nope "), file(tone_wav())},
       "模型「nope」不支持说话人分离；该能力仅随增强版一键包（如「Qwen3-ASR 增强版」）提供",
       "diarization_unsupported"},
      {"speech model without a set",
       "/v1/diarize",
       {field("model", "fam:plain-asr"), file(tone_wav())},
       "模型「fam:plain-asr」不支持说话人分离；该能力仅随增强版一键包（如「Qwen3-ASR 增强版」）提供",
       "diarization_unsupported"},
      {"engine check first",
       "/v1/diarize",
       {field("model", "fam:future-asr"), file(tone_wav())},
       "fam:future-asr 需要更新版本的 ardvex 才能运行——请升级到最新版 ardvex 后重试。",
       "engine_upgrade_required"},
      {"parts missing",
       "/v1/diarize",
       {field("model", "fam:asr-partial"), file(tone_wav())},
       "模型「fam:asr-partial」的说话人分离档尚未安装或未装全；请在桌面/CLI 重新下载或修复该模型后重试",
       "diarization_not_installed"},
  };
  const size_t events_before = world->snapshot().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [status, text] = upload(c.path, c.items);
    EXPECT_EQ(status, 400) << text;
    if (!c.message.empty()) {
      EXPECT_EQ(message_of(text), c.message);
    }
    EXPECT_EQ(code_of(text), c.code);
  }
  EXPECT_EQ(world->snapshot().size(), events_before);
}

TEST_F(ServeApiUploads, OcrAnswersInThreeRenderings) {
  const auto [status, text] = upload(
      "/v1/ocr", {field("model", "fam:ocr"), field("language", "ignored"), file(png_bomb(8, 8), "page.png")});
  ASSERT_EQ(status, 200) << text;
  const json body = json::parse(text);
  EXPECT_EQ(body["model"], "fam:ocr");
  EXPECT_TRUE(body["text"].get<std::string>().starts_with("text of ")) << text;
  EXPECT_EQ(body["markdown"], body["text"]);
  EXPECT_EQ(body["segments"], json::array({{{"content", body["text"]}, {"type", "text"}}}));
  EXPECT_TRUE(body.contains("timings"));
}

// The route reads the last "file" part sent, a text part after a file part
// as well as the other way round.
TEST_F(ServeApiUploads, OcrReadsTheLastFilePartWhateverItsKind) {
  const std::string small = png_bomb(8, 8);
  const std::string large = png_bomb(64, 64);
  ASSERT_NE(small.size(), large.size());
  for (const auto& [items, read] :
       {std::pair{httplib::UploadFormDataItems{field("model", "fam:ocr"), file(small, "a.png"),
                                               field("file", large)},
                  large},
        std::pair{httplib::UploadFormDataItems{field("model", "fam:ocr"), field("file", small),
                                               file(large, "b.png")},
                  large}}) {
    const auto [status, text] = upload("/v1/ocr", items);
    ASSERT_EQ(status, 200) << text;
    EXPECT_EQ(json::parse(text)["text"], "text of " + std::to_string(read.size()) + " bytes") << text;
  }
}

// A picture that waits for the decode budget until its time runs out is a
// busy server, not a bad request: clients retry a 503. The wait is shortened
// from its 30 s; it runs out all the same.
TEST_F(ServeApiUploads, OcrAnswersBusyWhileTheDecodeBudgetIsSpent) {
  const ardvex::testing::EnvSetting short_wait(kImageDecodeWaitEnv, "300");
  auto held = image_decode_budget().acquire(image_decode_budget().capacity(), std::chrono::milliseconds(0));
  ASSERT_TRUE(held);
  auto client = server->client();
  const httplib::UploadFormDataItems items = {field("model", "fam:ocr"),
                                              file(png_bomb(3000, 40), "page.png")};
  const auto res = client.Post("/v1/ocr", items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503) << res->body;
  EXPECT_EQ(message_of(res->body), kImageDecodeBusyText);
  EXPECT_EQ(res->get_header_value("Retry-After"), std::to_string(kBusyRetryAfter.count()));
}

// The upload routes check a model name as the JSON routes do, before it is
// looked up or echoed: the default model never answers in its place.
TEST_F(ServeApiUploads, ModelNamesWithControlCharactersOrOverlongAreRefused) {
  struct Case {
    std::string name;
    std::string_view refusal;
  };
  const Case names[] = {
      {std::string("tasr\0:v1", 9), serve::kModelNameControlText},
      {"fam:asr\n2026-12-16T08:01:02.000000Z ERROR forged", serve::kModelNameControlText},
      {"fam:" + std::string(10240, 'x'), serve::kModelNameTooLongText},
  };
  const std::pair<std::string, httplib::UploadFormData> routes[] = {
      {"/v1/audio/transcriptions", file(tone_wav())},
      {"/v1/diarize", file(tone_wav())},
      {"/v1/ocr", file(png_bomb(8, 8), "page.png")},
  };
  const auto events_before = world->snapshot().size();
  for (const auto& [path, upload_file] : routes) {
    for (const Case& c : names) {
      SCOPED_TRACE(path + " " + c.name.substr(0, 24));
      const auto [status, body] = upload(path, {field("model", c.name), upload_file});
      EXPECT_EQ(status, 400) << body.substr(0, 200);
      EXPECT_EQ(message_of(body), c.refusal);
      EXPECT_EQ(body.find(c.name.substr(0, 9)), std::string::npos) << body.substr(0, 200);
    }
  }
  EXPECT_EQ(world->snapshot().size(), events_before);
}

TEST_F(ServeApiUploads, MalformedMultipartGetsTheFormReadersAnswer) {
  auto client = server->client();
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n\r\nabc";
  auto res = client.Post("/v1/audio/transcriptions", body, "multipart/form-data; boundary=XyZ");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_TRUE(message_of(res->body).starts_with("解析 multipart 失败: ")) << res->body;
}

TEST_F(ServeApiUploads, DiarizationAnswersTurnsAndMergesSentWords) {
  const std::string words = R"([{"word":"hi","start":0.1,"end":0.3},{"word":"x","start":"0"},
                                {"word":"there","surface":"","start":1.1,"end":1.3}])";
  const auto [status, text] =
      upload("/v1/diarize", {field("model", "fam:asr"), field("words", words), file(tone_wav())});
  ASSERT_EQ(status, 200) << text;
  EXPECT_EQ(json::parse(text), json::parse(R"({"object":"diarization",
      "segments":[{"end":0.3,"speaker":"SPEAKER_00","start":0.1,"text":"hi"},
                  {"end":1.3,"speaker":"SPEAKER_01","start":1.1,"text":"there"}],
      "speaker_segments":[{"end":1.0,"speaker":"SPEAKER_00","start":0.0},
                          {"end":2.0,"speaker":"SPEAKER_01","start":1.0}]})"));
}

TEST_F(ServeApiUploads, FailedDiarizationIsReportedInsideASuccessfulAnswer) {
  // A recording with no samples at all: the decoder refuses it, and the
  // client gets its reason and no segments even though words were sent.
  const auto [status, text] = upload(
      "/v1/diarize",
      {field("model", "fam:asr"), field("words", R"([{"word":"a","start":0,"end":1}])"), file(tone_wav(0))});
  ASSERT_EQ(status, 200) << text;
  EXPECT_EQ(json::parse(text), json::parse(R"({"degraded_reason":"音频解码后无数据",
                                               "object":"diarization","speaker_segments":[]})"));
}

TEST_F(ServeApiUploads, PipelineFailureGivesTheGeneralTextOnly) {
  const auto [status, text] = upload("/v1/diarize", {field("model", "fam:asr"), file(tone_wav(100))});
  ASSERT_EQ(status, 200) << text;
  EXPECT_EQ(json::parse(text)["degraded_reason"], "说话人分离没能跑完（引擎内部错误）；可重启引擎后重试");
}

TEST_F(ServeApiUploads, FullOrClosedQueueRefusesUploadsAtOnce) {
  auto [jobs, receiver] = serve::make_job_queue();
  for (size_t i = 0; i < serve::kWorkerQueueCapacity; ++i) {
    auto [tx, rx] = serve::make_oneshot<std::monostate>();
    ASSERT_FALSE(jobs.try_send(serve::UnloadJob{std::move(tx)}));
  }
  for (const auto& [sender, status, message] : {std::tuple{jobs, 503, "推理队列繁忙，请稍后重试"},
                                                std::tuple{closed_job_sender(), 500, "推理后端不可用"}}) {
    auto state = std::make_shared<ApiState>();
    state->jobs = sender;
    state->directory = directory;
    ApiServer busy(state);
    auto client = busy.client();
    for (const char* path : {"/v1/audio/transcriptions", "/v1/ocr", "/v1/diarize"}) {
      SCOPED_TRACE(path);
      const bool ocr = std::string_view(path) == "/v1/ocr";
      auto res = client.Post(path, httplib::UploadFormDataItems{field("model", ocr ? "fam:ocr" : "fam:asr"),
                                                                file(ocr ? png_bomb(8, 8) : tone_wav())});
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, status) << res->body;
      EXPECT_EQ(message_of(res->body), message);
      // A busy worker says when to come back; a gone one does not.
      EXPECT_EQ(res->get_header_value("Retry-After"), status == 503 ? "10" : "");
    }
  }
}

// A client that gives up while its upload waits for the worker drops the
// job's reply, so the worker skips the job or stops it between its steps.
TEST_F(ServeApiUploads, AClientThatLeavesDropsTheReplyItWaitedFor) {
  auto [jobs, queue] = serve::make_job_queue();
  auto state = std::make_shared<ApiState>();
  state->jobs = jobs;
  state->directory = directory;
  ApiServer idle_worker(state);
  for (const char* path : {"/v1/audio/transcriptions", "/v1/ocr", "/v1/diarize"}) {
    SCOPED_TRACE(path);
    const bool ocr = std::string_view(path) == "/v1/ocr";
    const std::string boundary = "ardvex-leaving-client";
    const std::string body =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\n" +
        (ocr ? "fam:ocr" : "fam:asr") + "\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"upload\"\r\n\r\n" +
        (ocr ? png_bomb(8, 8) : tone_wav()) + "\r\n--" + boundary + "--\r\n";
    const std::string request =
        std::string("POST ") + path +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" + boundary +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::function<bool()> reply_dropped;
    {
      auto socket =
          platform::tcp_connect_loopback(static_cast<uint16_t>(idle_worker.port()), std::chrono::seconds(5));
      ASSERT_TRUE(socket.has_value());
      ASSERT_FALSE(platform::tcp_write_all(*socket, request, std::chrono::seconds(5)));
      std::optional<serve::WorkerJob> job;
      ASSERT_EQ(queue.recv_for(std::chrono::seconds(10), job), serve::RecvStatus::Ready);
      reply_dropped = std::visit(
          [](auto& j) -> std::function<bool()> {
            if constexpr (requires { j.reply.receiver_gone(); }) {
              return [reply = std::move(j.reply)] { return reply.receiver_gone(); };
            } else {
              return [] { return false; };
            }
          },
          *job);
      EXPECT_FALSE(reply_dropped());
    }  // the client closes its connection
    EXPECT_TRUE(serve::testing::eventually(reply_dropped, std::chrono::seconds(5)));
  }
}

TEST(ServeUploadForm, FieldRules) {
  httplib::Request req;
  const auto add = [&req](std::string name, std::string content) {
    req.form.fields.emplace(name, httplib::FormField{name, std::move(content), {}});
  };
  add("model", "first");
  add("model", "second");
  add("language", "");
  add("punctuate", "on");
  add("timestamp_granularities", "word");
  add("timestamp_granularities[]", "speaker");
  add("prompt", "p1");
  add("prompt", "p2");
  add("unrelated", "ignored");
  req.form.files.emplace("file", httplib::FormData{"file", "one", "a.wav", "", {}});
  req.form.files.emplace("file", httplib::FormData{"file", "two", "talk.M4A", "", {}});
  httplib::Response res;
  const auto form = read_upload_form(req, res);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->model, "second");
  EXPECT_EQ(form->language, std::nullopt);
  EXPECT_FALSE(form->punctuate);
  EXPECT_EQ(form->timestamp_granularities, (std::vector<std::string>{"word", "speaker"}));
  EXPECT_EQ(form->prompt, "p1");  // the first non-blank of one rank
  EXPECT_EQ(form->file_bytes, "two");
  EXPECT_EQ(upload_extension(form->file_name), "m4a");

  httplib::Request bad;
  bad.form.fields.emplace("model", httplib::FormField{"model", "\xff\xfe", {}});
  httplib::Response refused;
  EXPECT_FALSE(read_upload_form(bad, refused));
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(message_of(refused.body).starts_with("读取 model 字段失败: ")) << refused.body;
}

// The parts of an upload count in the order they arrive, a file part and a
// text part of one name alike.
TEST(ServeUploadForm, LaterPartsReplaceEarlierOnesInArrivalOrder) {
  httplib::Server server;
  server.Post("/form", ordered_upload_handler(
                           [](const httplib::Request& req, httplib::Response& res) {
                             auto form = read_upload_form(req, res);
                             if (!form) return;
                             res.set_content(json{{"model", form->model.value_or("")},
                                                  {"file", form->file_bytes.value_or("")},
                                                  {"name", form->file_name.value_or("-")}}
                                                 .dump(),
                                             "application/json");
                           },
                           [](const httplib::Request&, httplib::Response& res) { res.status = 413; }));
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread thread([&] { server.listen_after_bind(); });
  server.wait_until_ready();
  httplib::Client client("127.0.0.1", port);
  struct Case {
    const char* name;
    httplib::UploadFormDataItems items;
    json expected;
  };
  const auto model_file = [](std::string content) {
    return httplib::UploadFormData{"model", std::move(content), "model.txt", "text/plain"};
  };
  const std::vector<Case> cases = {
      {"a text file part after a file with a name",
       {file("first", "a.wav"), field("file", "second")},
       {{"model", ""}, {"file", "second"}, {"name", "-"}}},
      {"a file with a name after a text file part",
       {field("file", "first"), file("second", "b.wav")},
       {{"model", ""}, {"file", "second"}, {"name", "b.wav"}}},
      {"a model field after a model file",
       {model_file("m1"), field("model", "m2")},
       {{"model", "m2"}, {"file", ""}, {"name", "-"}}},
      {"a model file after a model field",
       {field("model", "m1"), model_file("m2")},
       {{"model", "m2"}, {"file", ""}, {"name", "-"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = client.Post("/form", c.items);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(json::parse(res->body), c.expected);
  }
  auto broken = client.Post("/form", "--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nabc",
                            "multipart/form-data; boundary=XyZ");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 400);
  EXPECT_TRUE(message_of(broken->body).starts_with("解析 multipart 失败: ")) << broken->body;
  server.stop();
  thread.join();
}

TEST(ServeSpeakerMerge, WordsJoinTheTurnTheirMidpointFallsIn) {
  using W = RecognisedWord;
  const std::vector<serve::SpeakerSegment> turns{{"S1", 0.0, 1.0}, {"S2", 1.0, 2.0}};
  struct Case {
    const char* name;
    std::vector<W> words;
    std::vector<serve::SpeakerSegment> turns;
    json expected;
  };
  const std::vector<Case> cases = {
      {"outside every turn keeps the previous speaker",
       {{"a", {}, 0.0, 0.4}, {"b", {}, 0.5, 0.9}, {"c", {}, 2.0, 2.4}},
       turns,
       json::parse(R"([{"end":2.4,"speaker":"S1","start":0.0,"text":"a b c"}])")},
      {"no word in any turn",
       {{"x", {}, 5.0, 6.0}},
       turns,
       json::parse(R"([{"end":6.0,"speaker":"","start":5.0,"text":"x"}])")},
      {"Chinese joins without spaces",
       {{"你", {}, 0.0, 0.2}, {"好", {}, 0.2, 0.4}},
       turns,
       json::parse(R"([{"end":0.4,"speaker":"S1","start":0.0,"text":"你好"}])")},
      {"a change of speaker opens a segment",
       {{"hello", {}, 0.1, 0.5}, {"world", " world.", 1.1, 1.5}, {"again", " again", 1.6, 1.9}},
       turns,
       json::parse(R"([{"end":0.5,"speaker":"S1","start":0.1,"text":"hello"},
                       {"end":1.9,"speaker":"S2","start":1.1,"text":"world. again"}])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(words_to_speaker_segments(c.words, c.turns), c.expected);
  }
}

TEST(ServeSpeakerMerge, WordsTextIsReadLeniently) {
  const auto words = parse_words_json(
      R"([{"word":"a","start":0,"end":1,"surface":" A"},7,{"word":"b","start":"1","end":2},
          {"word":"c","start":1,"end":2,"surface":""},{"start":1,"end":2}])");
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].surface, " A");
  EXPECT_EQ(words[1].word, "c");
  EXPECT_EQ(words[1].surface, std::nullopt);
  for (const char* text : {"[]", "{}", "not json", ""}) EXPECT_TRUE(parse_words_json(text).empty()) << text;
}

}  // namespace
}  // namespace ardvex::http::test
