#include <cpp-httplib/httplib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "ardvex/common/config.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/loopback_port.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "serve/engine_health.hpp"
#include "serve/multipart_body.hpp"
#include "serve/ocr_upload.hpp"
#include "serve/speech_uploads.hpp"
#include "support.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

TEST(DesktopMultipartBody, RandomBoundaryOnlyDelimitsAndHeadersStayQuoted) {
  const std::vector<MultipartField> fields = {{"model", "m"}, {"context", "line\r\n--x \"q\""}};
  const std::string file = "----ardvexDesktop bytes\r\n";
  const MultipartBody a = build_multipart_body(fields, "a\"b\r\nc.wav", file);
  const MultipartBody b = build_multipart_body(fields, "a.wav", file);
  EXPECT_NE(a.boundary, b.boundary);
  const std::string whole = a.head + file + a.closing;
  EXPECT_EQ(count_of(whole, a.boundary), fields.size() + 2);
  EXPECT_NE(whole.find("filename=\"a%22b%0D%0Ac.wav\"\r\n"), std::string::npos);
  EXPECT_NE(whole.find("\r\n\r\nline\r\n--x \"q\"\r\n"), std::string::npos) << "values travel unchanged";
  EXPECT_EQ(a.content_type(), "multipart/form-data; boundary=" + a.boundary);
  EXPECT_TRUE(whole.ends_with("\r\n--" + a.boundary + "--\r\n"));
}

// A local engine stand-in for the upload routes: scripted replies, every
// request's form kept.
class FakeEngine {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  explicit FakeEngine(Handler handler) : handler_(std::move(handler)) {
    const auto record = [this](const httplib::Request& req, httplib::Response& res) {
      {
        const std::lock_guard lock(mutex_);
        requests_.push_back(req);
      }
      handler_(req, res);
    };
    server_.Post("/v1/audio/transcriptions", record);
    server_.Post("/v1/diarize", record);
    server_.Post("/v1/ocr", record);
    port_ = static_cast<std::uint16_t>(server_.bind_to_any_port("127.0.0.1"));
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    server_.wait_until_ready();
  }
  ~FakeEngine() {
    server_.stop();
    thread_.join();
  }
  UploadTarget target() const { return UploadTarget{port_, nullptr}; }
  std::vector<httplib::Request> requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  Handler handler_;
  httplib::Server server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<httplib::Request> requests_;
};

std::size_t wav_samples(const httplib::Request& req) {
  const auto file = req.form.get_file("file");
  return (file.content.size() - 44) / 2;
}

std::string field(const httplib::Request& req, const char* name) {
  return req.form.get_field(name);
}

TEST(DesktopSpeechUploads, ResendsToABusyEngineAndReadsWords) {
  set_ui_language("en");
  // The resends wait 0.1 s and 0.2 s instead of 1 s and 2 s.
  const ardvex::testing::EnvSetting shorter("ARDVEX_DESKTOP_TIME_SCALE", "0.1");
  std::atomic<int> calls{0};
  FakeEngine engine([&](const httplib::Request&, httplib::Response& res) {
    if (++calls <= 2) {
      res.status = 503;
      return;
    }
    res.set_content(
        R"({"text":"hi there","words":[{"word":"hi","start":0.1,"end":0.2,"surface":"Hi"},{"word":"x"},)"
        R"({"word":"there","start":0.3,"end":0.5,"surface":""}],"timings":{"elapsed_ms":7}})",
        "application/json");
  });
  const std::vector<std::int16_t> samples(1600, 0);
  const TranscriptionOptions options{"asr", true, true, std::string("  ")};
  const auto got = post_transcription_chunk(options, samples, engine.target());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->text, "hi there");
  const std::vector<TranscriptWord> want = {{"hi", "Hi", 0.1F, 0.2F}, {"there", std::nullopt, 0.3F, 0.5F}};
  EXPECT_EQ(got->words, want);
  ASSERT_TRUE(got->timings.has_value());
  const auto requests = engine.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(field(requests[2], "model"), "asr");
  EXPECT_EQ(field(requests[2], "response_format"), "verbose_json");
  EXPECT_EQ(field(requests[2], "punctuate"), "true");
  EXPECT_FALSE(requests[2].form.has_field("context")) << "blank context is not sent";
  EXPECT_EQ(requests[2].form.get_file("file").filename, "chunk.wav");
  EXPECT_EQ(wav_samples(requests[2]), 1600u);
  EXPECT_FALSE(requests[2].get_header_value("Authorization").empty());
}

TEST(DesktopSpeechUploads, SplitsADenseRunTwiceAtMost) {
  set_ui_language("en");
  std::size_t dense_above = 20'000;
  FakeEngine engine([&](const httplib::Request& req, httplib::Response& res) {
    if (wav_samples(req) > dense_above) {
      res.status = 400;
      res.set_content(R"({"error":{"code":"input_too_large","message":"too dense"}})", "application/json");
      return;
    }
    res.set_content(R"({"text":"q","words":[{"word":"w","start":0.25,"end":0.5}]})", "application/json");
  });
  const std::vector<std::int16_t> samples(48'000, 0);
  const TranscriptionOptions options{"asr", true, false, std::nullopt};
  const auto run = transcribe_samples(samples, options, engine.target());
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_EQ(run->text, "q\nq\nq\nq");
  ASSERT_EQ(run->words.size(), 4u);
  const float starts[] = {0.25F, 1.0F, 1.75F, 2.5F};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(run->words[i].start, starts[i]);
  EXPECT_EQ(engine.requests().size(), 7u);

  dense_above = 10'000;  // even a quarter is too dense
  const auto failed = transcribe_samples(samples, options, engine.target());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), UiNotice::of("serve.err.input_too_large"));
}

TEST(DesktopSpeechUploads, DiarizationReadsSegmentsAndDegradedReason) {
  set_ui_language("en");
  std::string reply;
  FakeEngine engine(
      [&](const httplib::Request&, httplib::Response& res) { res.set_content(reply, "application/json"); });
  const std::string wav = encode_wav(std::vector<std::int16_t>(800, 1));
  const struct {
    const char* reply;
    std::expected<std::vector<TranscriptSegment>, std::string> want;
  } cases[] = {
      {R"({"segments":[{"speaker":"SPEAKER_01","text":"a","start":0,"end":1},{"text":"b","start":1,"end":2},{"text":"c"}]})",
       std::vector<TranscriptSegment>{{"SPEAKER_01", "a", 0, 1}, {"", "b", 1, 2}}},
      {R"({"degraded_reason":"no speakers","segments":[]})", std::unexpected("no speakers")},
      {R"({"segments":[],"speaker_segments":[{"speaker":"A"}]})",
       std::unexpected(std::string(translate_ui_key("serve.err.diarize_no_word_ts")))},
      {"not json", std::unexpected(std::string(translate_ui_key("serve.err.bad_response")))},
  };
  for (const auto& c : cases) {
    reply = c.reply;
    EXPECT_EQ(diarize_audio("diar", wav, R"([{"word":"a"}])", engine.target()), c.want) << c.reply;
  }
  const auto last = engine.requests().back();
  EXPECT_EQ(field(last, "words"), R"([{"word":"a"}])");
  EXPECT_EQ(last.form.get_file("file").filename, "audio.wav");
  EXPECT_EQ(last.form.get_file("file").content, wav);
}

TEST(DesktopOcrUpload, ReadsSegmentsAndRefusesAnOversizedFileUnread) {
  set_ui_language("en");
  ardvex::testing::TempDir dir;
  const auto page = dir.path() / "page.png";
  std::ofstream(page) << "png bytes";
  std::string reply;
  FakeEngine engine(
      [&](const httplib::Request&, httplib::Response& res) { res.set_content(reply, "application/json"); });
  reply =
      R"({"markdown":"# T","segments":["s",3,{"type":"text","content":"Hello"},{"type":"table","html":"<table/>"},)"
      R"({"type":"Text","content":"x"}]})";
  const auto got = ocr_file(page, "ocr", engine.target());
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->markdown, "# T");
  const std::vector<OcrSegment> want = {{OcrSegment::Kind::Text, "Hello"},
                                        {OcrSegment::Kind::Table, "<table/>"}};
  EXPECT_EQ(got->segments, want);
  EXPECT_EQ(engine.requests().back().form.get_file("file").filename, "page.png");

  reply = R"({"text":"plain"})";
  const auto text_only = ocr_file(page, "ocr", engine.target());
  ASSERT_TRUE(text_only.has_value());
  EXPECT_EQ(text_only->markdown, "plain");

  const auto big = dir.path() / "big.pdf";
  std::filesystem::resize_file((std::ofstream(big), big), kOcrUploadLimit + 1);
  const std::size_t before = engine.requests().size();
  const auto refused = ocr_file(big, "ocr", engine.target());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), translate_ui_key("serve.err.file_too_large"));
  EXPECT_EQ(engine.requests().size(), before);
  EXPECT_FALSE(ocr_file(dir.path() / "missing.png", "ocr", engine.target()).has_value());
}

TEST(DesktopOcrUpload, StopClosesTheConnection) {
  ardvex::testing::TempDir dir;
  const auto page = dir.path() / "page.png";
  std::ofstream(page) << "png bytes";
  std::atomic<bool> engine_saw_close{false};
  FakeEngine engine([&](const httplib::Request& req, httplib::Response& res) {
    for (int i = 0; i < 1000 && !req.is_connection_closed(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    engine_saw_close = req.is_connection_closed();
    res.set_content(R"({"text":"late"})", "application/json");
  });
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    while (engine.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
  });
  const auto got = ocr_file(page, "ocr", UploadTarget{engine.target().port, &stop});
  stopper.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "");
  EXPECT_TRUE(testing::wait_until([&] { return engine_saw_close.load(); }));
}

// A call to a port where nothing can listen is unreachable, even while an
// engine answers on the profile's own port: the failure is judged where the
// call went.
TEST(DesktopOcrUpload, StoppedEngineIsUnreachable) {
  set_ui_language("en");
  ardvex::testing::TempHome home;
  const auto page = home.path() / "page.png";
  std::ofstream(page) << "png bytes";
  httplib::Server configured;
  configured.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"service":"ardvex","status":"ok"})", "application/json");
  });
  const int configured_port = configured.bind_to_any_port("127.0.0.1");
  std::thread serving([&configured] { configured.listen_after_bind(); });
  configured.wait_until_ready();
  Config config = default_config();
  config.serve_port = static_cast<std::uint16_t>(configured_port);
  const bool saved = configured_port > 0 && save_config(config).has_value();
  // Held unusable: a port a test freed could be taken by a parallel test's server.
  const ardvex::testing::DeadPort stopped;
  const auto got = ocr_file(page, "ocr", UploadTarget{stopped.port(), nullptr});
  configured.stop();
  serving.join();
  ASSERT_TRUE(saved);
  ASSERT_EQ(engine_port(), configured_port);
  ASSERT_NE(stopped.port(), 0);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), translate_ui_key("serve.err.unreachable"));
}

}  // namespace
}  // namespace ardvex::desktop
