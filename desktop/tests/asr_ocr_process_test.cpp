// The transcribe and OCR tabs against a real `ardvex serve`: a generated
// recording of two voices goes through in chunks, shows its lines as they
// arrive and then its speakers, and is exported as subtitles; the real OCR
// models read a rendered page; a PDF is refused without a request; Stop
// makes the engine give a long read up.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <fstream>

#include "app/transcription_handlers.hpp"
#include "ardvex/audio/wav.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/loopback_port.hpp"
#include "ardvex/testing/model_library.hpp"
#include "engine_server.hpp"
#include "media_models.hpp"
#include "model_dir.hpp"
#include "ocr/render_page.hpp"
#include "serve/history_recorders.hpp"
#include "serve/subtitle.hpp"
#include "two_voice_recording.hpp"
#include "ui/ui_text.hpp"
#include "views/capability/asr_tab.hpp"
#include "views/capability/ocr_tab.hpp"

namespace ardvex::desktop {
namespace {

namespace fs = std::filesystem;
using ardvex::testing::LibraryFile;
using ardvex::testing::LibraryModel;
using testing::wait_until;

// A loaded machine runs the speaker pass over three minutes slowly.
constexpr auto kRunLimit = std::chrono::minutes(20);

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The engine's own view of an installed model, as the model list shows it.
ModelEntryView installed_entry(const std::string& id, const std::string& category) {
  ModelEntryView entry;
  entry.id = id;
  entry.category = category;
  entry.ready = true;
  return entry;
}

// A recording of at least `seconds`: the two-voice script said again and
// again, each pass ending in a second of silence where a chunk can be cut.
std::expected<fs::path, std::string> long_two_voice_wav(const fs::path& dir, double seconds) {
  auto recording =
      ardvex::testing::make_two_voice_recording(dir, ardvex::testing::default_two_voice_script());
  if (!recording) return std::unexpected(recording.error());
  std::vector<std::int16_t> pass;
  for (const float s : recording->samples)
    pass.push_back(static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
  std::vector<std::int16_t> pcm;
  while (static_cast<double>(pcm.size()) < seconds * 16000) pcm.insert(pcm.end(), pass.begin(), pass.end());
  const fs::path wav = dir / "meeting.wav";
  write_bytes(wav, audio::pcm16_to_wav_bytes(pcm, 16000));
  return wav;
}

struct MediaEngine {
  explicit MediaEngine(const std::vector<LibraryModel>& library) {
    Config config = default_config();
    config.memory_guard = "off";  // the machine's free memory is not under test here
    EXPECT_TRUE(save_config(config).has_value());
    auto installed = ardvex::testing::install_model_library(library);
    EXPECT_TRUE(installed.has_value()) << installed.error();
    port = server.wait_for_port();
  }
  ardvex::testing::TempHome home;
  testing::EngineServer server{home, std::nullopt};
  std::optional<std::uint16_t> port;
};

std::string block_text(const std::vector<OcrSegment>& blocks) {
  std::string text;
  for (const OcrSegment& block : blocks) text += (text.empty() ? "" : "\n") + block.body;
  return text;
}

// Every answer the host's dialogs give, in order; the requests they saw.
struct ScriptedDialogs {
  std::vector<fs::path> answers;
  std::vector<DialogRequest> seen;
  void install(DesktopHost& host) {
    host.open_dialog = [this](const DialogRequest& request, std::function<void(DialogChoice)> done) {
      seen.push_back(request);
      DialogChoice choice;
      if (seen.size() <= answers.size()) choice.push_back(answers[seen.size() - 1]);
      done(std::move(choice));
    };
  }
};

TEST(DesktopTranscriptionProcess, ChunksArriveOneByOneThenSpeakersAndSubtitles) {
  LibraryModel asr{"tinyasr",
                   "v1",
                   {},
                   models::Category::asr,
                   ardvex::testing::onnx_asr_library_files(ARDVEX_ASR_TEST_DATA)};
  const fs::path diarization = ardvex::testing::kDiarizationTestModels;
  asr.files.push_back({diarization / "segmentation-3.0.onnx", models::Consumer::onnx_segmentation});
  asr.files.push_back({diarization / "wespeaker-voxceleb-resnet34.onnx", models::Consumer::onnx_speaker});
  for (const auto& name : ardvex::testing::plda_files())
    asr.files.push_back({diarization / name, models::Consumer::onnx_plda});
  MediaEngine engine({asr});
  ASSERT_TRUE(engine.port) << read_text(engine.home.path() / "serve.log");
  const auto wav = long_two_voice_wav(engine.home.path(), 180);
  ASSERT_TRUE(wav.has_value()) << wav.error();

  const std::string model = ardvex::testing::library_run_id(asr);
  ScriptedDialogs dialogs{{*wav, engine.home.path() / "minutes.vtt"}, {}};
  DesktopHost host;
  dialogs.install(host);
  std::vector<fs::path> revealed;
  host.reveal = [&](const fs::path& path) { revealed.push_back(path); };
  UpdateFrame frame(Desktop(DesktopPrefs{}, *engine.port), std::move(host));
  frame.update([&](Frame& f) {
    // As a status read names the engine of this profile.
    f.state().engine.engine_reachable = true;
    f.state().library.models = {installed_entry(model, "asr")};
    f.state().library.installed_model_ids = {model};
    f.state().settings.diarization[model] = true;
  });
  AsrTab tab(frame);
  // What each render pass showed: chunks done and lines while the run was busy.
  std::vector<std::pair<std::uint64_t, std::size_t>> progress;
  QObject::connect(&frame, &UpdateFrame::render_due, &tab, [&] {
    const WorkspaceState& w = frame.state().workspace;
    if (w.transcribing && w.transcript_chunks_done > 0)
      progress.emplace_back(w.transcript_chunks_done, w.transcript_lines.size());
    tab.render(frame.state());
  });
  tab.render(frame.state());

  QTest::mouseClick(tab.findChild<QPushButton*>("btn-asr"), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return frame.state().workspace.transcript_chunks_done >= 1; }, kRunLimit))
      << read_text(engine.home.path() / "serve.log");
  EXPECT_TRUE(frame.state().workspace.transcribing) << "the first chunk shows before the run ends";
  ASSERT_TRUE(
      wait_until([&] { return !frame.state().workspace.transcribing && !frame.state().workspace.diarizing; },
                 kRunLimit));
  frame.flush();

  const WorkspaceState& w = frame.state().workspace;
  // 180 s with word timings (forced on by diarization) go as 90 s chunks.
  EXPECT_GE(w.transcript_chunks_done, 2u);
  EXPECT_LE(w.transcript_chunks_done, 3u);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), (std::pair<std::uint64_t, std::size_t>{1, 1})) << "lines arrive chunk by chunk";
  EXPECT_EQ(w.transcript_lines.size(), w.transcript_chunks_done);
  for (const TranscriptLine& line : w.transcript_lines) EXPECT_EQ(line.text, "HELLO WORLD");
  EXPECT_GT(w.transcript_lines.back().start, 60);
  EXPECT_FALSE(w.transcript_words.empty());
  EXPECT_FALSE(w.transcript_notice) << *w.transcript_notice;
  ASSERT_FALSE(w.speaker_segments.empty()) << w.diarization_notice.value_or("");
  const auto labelled_segment =
      std::find_if(w.speaker_segments.begin(), w.speaker_segments.end(),
                   [](const TranscriptSegment& s) { return s.speaker.starts_with("SPEAKER_"); });
  ASSERT_NE(labelled_segment, w.speaker_segments.end());
  const QString first_speaker = QString::fromStdString(speaker_display_label(labelled_segment->speaker));
  bool labelled = false;
  for (QLabel* label : tab.findChildren<QLabel*>())
    labelled |= label->isVisibleTo(&tab) && label->text() == first_speaker;
  EXPECT_TRUE(labelled) << first_speaker.toStdString();

  QTest::mouseClick(tab.findChild<QPushButton*>("export-subtitle"), Qt::LeftButton);
  const fs::path vtt = engine.home.path() / "minutes.vtt";
  ASSERT_TRUE(wait_until([&] { return !revealed.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(revealed.front(), vtt);
  const std::string subtitles = read_text(vtt);
  EXPECT_TRUE(subtitles.starts_with("WEBVTT")) << subtitles.substr(0, 200);
  EXPECT_NE(subtitles.find("<v "), std::string::npos) << "cues carry their speakers";
  ASSERT_EQ(dialogs.seen.size(), 2u);
  EXPECT_EQ(dialogs.seen[1].suggested_name, "meeting.srt");
  EXPECT_EQ(dialogs.seen[1].default_suffix, "srt");

  ASSERT_TRUE(wait_until([] { return !open_history_and_list_sessions("asr", 10).empty(); },
                         std::chrono::seconds(30)));
}

// Word timings asked for while the family's aligner is not on the machine:
// its download starts, and the run says why it has no words or speakers
// rather than leaving them out silently. The speech model here has no CTC
// head, so the engine has no other way to time words.
TEST(DesktopTranscriptionProcess, MissingAlignerIsFetchedAndTheRunSaysWhatItLacks) {
  set_ui_language("en");
  // Whatever the download asks for stays on this machine.
  ardvex::testing::FakeHub hub;
  const ardvex::testing::HubEndpointsInEnv endpoints(hub);
  LibraryModel asr{"tinyasr", "v1", {}, models::Category::asr, {}};
  for (const LibraryFile& file : ardvex::testing::onnx_asr_library_files(ARDVEX_ASR_TEST_DATA))
    if (file.consumer != models::Consumer::onnx_asr_ctc) asr.files.push_back(file);
  MediaEngine engine({asr});
  ASSERT_TRUE(engine.port) << read_text(engine.home.path() / "serve.log");
  const auto wav = long_two_voice_wav(engine.home.path(), 1);
  ASSERT_TRUE(wav.has_value()) << wav.error();

  const std::string model = ardvex::testing::library_run_id(asr);
  ScriptedDialogs dialogs{{*wav}, {}};
  DesktopHost host;
  dialogs.install(host);
  UpdateFrame frame(Desktop(DesktopPrefs{}, *engine.port), std::move(host));
  frame.update([&](Frame& f) {
    // As a status read names the engine of this profile.
    f.state().engine.engine_reachable = true;
    ModelEntryView speech = installed_entry(model, "asr");
    speech.family = "tinyasr";
    ModelEntryView aligner = installed_entry("tinyalign:v1", "asr");
    aligner.companion = true;
    aligner.enhances = {"tinyasr"};
    f.state().library.models = {speech, aligner};
    f.state().library.installed_model_ids = {model};
    f.state().settings.word_timestamps[model] = true;
  });
  AsrTab tab(frame);
  QObject::connect(&frame, &UpdateFrame::render_due, &tab, [&] { tab.render(frame.state()); });
  tab.render(frame.state());

  QTest::mouseClick(tab.findChild<QPushButton*>("btn-asr"), Qt::LeftButton);
  EXPECT_TRUE(frame.state().library.downloading_model_id == "tinyalign:v1" ||
              frame.state().library.download_error.has_value())
      << "the aligner's download starts with the run";
  const WorkspaceState& w = frame.state().workspace;
  ASSERT_TRUE(wait_until([&] { return !w.transcribing && !w.diarizing; }, kRunLimit));
  frame.flush();
  ASSERT_FALSE(w.transcript_lines.empty()) << read_text(engine.home.path() / "serve.log");
  EXPECT_TRUE(w.transcript_words.empty());
  const std::string said(translate_ui_key("cap.asr.no_aligner"));
  // The run posts its notice to the window after it clears its busy flags.
  EXPECT_TRUE(wait_until([&] { return w.diarization_notice.has_value(); }));
  EXPECT_EQ(w.diarization_notice, said);
  tab.render(frame.state());
  bool shown = false;
  for (QLabel* label : tab.findChildren<QLabel*>())
    shown |= label->isVisibleTo(&tab) && label->text() == QString::fromStdString(said);
  EXPECT_TRUE(shown) << said;
  EXPECT_FALSE(tab.findChild<QPushButton*>("export-subtitle")->isVisibleTo(&tab)) << "no words, no subtitles";

  ASSERT_TRUE(wait_until([&] { return !frame.state().library.downloading_model_id.has_value(); },
                         std::chrono::minutes(2)));
  set_ui_language("zh");
}

// A run whose every chunk failed has nothing to tell speakers apart in: the
// speaker pass does not run and says nothing about speakers.
TEST(DesktopTranscriptionProcess, ARunWithoutAnyTranscribedChunkSkipsTheSpeakers) {
  ardvex::testing::TempHome home;
  const auto wav = long_two_voice_wav(home.path(), 1);
  ASSERT_TRUE(wav.has_value()) << wav.error();
  ScriptedDialogs dialogs{{*wav}, {}};
  DesktopHost host;
  dialogs.install(host);
  // Nothing can listen on the engine's port: every chunk fails.
  const ardvex::testing::DeadPort no_engine;
  UpdateFrame frame(Desktop(DesktopPrefs{}, no_engine.port()), std::move(host));
  frame.update([&](Frame& f) {
    ModelEntryView speech = installed_entry("speech:small", "asr");
    speech.diarization = true;
    f.state().library.models = {speech};
    f.state().library.installed_model_ids = {"speech:small"};
  });
  AsrTab tab(frame);
  QObject::connect(&frame, &UpdateFrame::render_due, &tab, [&] { tab.render(frame.state()); });
  tab.render(frame.state());
  QTest::mouseClick(tab.findChild<QPushButton*>("btn-asr"), Qt::LeftButton);
  const WorkspaceState& w = frame.state().workspace;
  ASSERT_TRUE(wait_until([&] { return !w.transcribing; }, kRunLimit));
  ASSERT_FALSE(w.transcript_lines.empty()) << w.transcript_notice.value_or("");
  for (const TranscriptLine& line : w.transcript_lines) {
    EXPECT_TRUE(line.failed_chunk.has_value()) << line.text;
    EXPECT_TRUE(line.shown_text().starts_with("[第")) << line.shown_text();
  }
  EXPECT_FALSE(
      wait_until([&] { return w.diarizing || w.diarization_notice.has_value(); }, std::chrono::seconds(3)))
      << w.diarization_notice.value_or("");
  testing::wait_for_background_work(frame);
  frame.flush();
  tab.render(frame.state());
  EXPECT_FALSE(tab.findChild<QWidget*>("asr-diar-notice-dismiss") &&
               tab.findChild<QWidget*>("asr-diar-notice-dismiss")->isVisibleTo(&tab));
}

TEST(DesktopOcrProcess, RealModelsReadARenderedPageAndAPdfIsRefused) {
  set_ui_language("en");
  const LibraryModel ocr = ardvex::testing::onnx_ocr_library_model(ARDVEX_OCR_MODELS_DIR);
  MediaEngine engine({ocr});
  ASSERT_TRUE(engine.port) << read_text(engine.home.path() / "serve.log");
  const auto png = onnx::ocr_pages::encode_png(onnx::ocr_pages::render_page(
      {900, 300}, {{"识别这一行文字", {40, 40}, 44}, {"第二行", {40, 160}, 44}}));
  const fs::path page = engine.home.path() / "page.png";
  write_bytes(page, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  const fs::path pdf = engine.home.path() / "scan.PDF";
  write_bytes(pdf, "%PDF-1.4\n");
  const auto big_png = onnx::ocr_pages::encode_png(onnx::ocr_pages::long_page());
  const fs::path big = engine.home.path() / "long.png";
  write_bytes(big, std::string_view(reinterpret_cast<const char*>(big_png.data()), big_png.size()));

  const std::string model = ardvex::testing::library_run_id(ocr);
  ScriptedDialogs dialogs{{page, pdf, big, page}, {}};
  DesktopHost host;
  dialogs.install(host);
  UpdateFrame frame(Desktop(DesktopPrefs{}, *engine.port), std::move(host));
  frame.update([&](Frame& f) {
    // As a status read names the engine of this profile.
    f.state().engine.engine_reachable = true;
    f.state().library.models = {installed_entry(model, "ocr")};
    f.state().library.installed_model_ids = {model};
  });
  OcrTab tab(frame);
  QObject::connect(&frame, &UpdateFrame::render_due, &tab, [&] { tab.render(frame.state()); });
  tab.render(frame.state());
  const WorkspaceState& w = frame.state().workspace;

  QTest::mouseClick(tab.findChild<QPushButton*>("btn-ocr"), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return !w.ocr_busy; }, kRunLimit));
  EXPECT_EQ(block_text(w.ocr_blocks), "识别这一行文字\n第二行")
      << read_text(engine.home.path() / "serve.log");
  EXPECT_FALSE(w.ocr_markdown.empty());
  EXPECT_TRUE(w.ocr_timings);
  ASSERT_TRUE(wait_until([] { return !open_history_and_list_sessions("ocr", 10).empty(); },
                         std::chrono::seconds(30)));

  QTest::mouseClick(tab.findChild<QPushButton*>("btn-ocr"), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return !w.ocr_busy; }));
  ASSERT_EQ(w.ocr_blocks.size(), 1u);
  EXPECT_EQ(w.ocr_blocks.front().body, "Please choose an image (png / jpg / webp, etc.)");
  EXPECT_EQ(w.ocr_source_path, pdf.string());

  // Stop while the engine reads: the tab is free at once, the engine gives
  // the read up, the stopped request's answer never shows, and the next run
  // gets its own.
  QTest::mouseClick(tab.findChild<QPushButton*>("btn-ocr"), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return w.ocr_started_at.has_value(); }));
  ASSERT_TRUE(wait_until(
      [&] {
        const auto& sched = frame.state().engine.engine_sched;
        return sched && sched->current_ability == "ocr";
      },
      kRunLimit))
      << "the engine never showed the read";
  QTest::mouseClick(tab.findChild<QPushButton*>("cancel-ocr"), Qt::LeftButton);
  EXPECT_FALSE(w.ocr_busy);
  EXPECT_TRUE(w.ocr_blocks.empty());
  tab.render(frame.state());
  QTest::mouseClick(tab.findChild<QPushButton*>("btn-ocr"), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return !w.ocr_busy; }, kRunLimit));
  EXPECT_EQ(block_text(w.ocr_blocks), "识别这一行文字\n第二行");
  EXPECT_EQ(dialogs.seen.size(), 4u);
  // The stopped read never finished: only the two pages were read. The
  // worker gives it up before it starts or between batches of lines,
  // depending on when it sees the caller gone; in the second case it says so
  // before the next read ends.
  const std::string log = read_text(engine.home.path() / "serve.log");
  std::size_t finished = 0;
  for (auto at = log.find("识别完成"); at != std::string::npos; at = log.find("识别完成", at + 1)) ++finished;
  EXPECT_EQ(finished, 2u) << log;
  if (const auto stopped = log.find("请求方已离开，识别中途停止"); stopped != std::string::npos) {
    EXPECT_LT(stopped, log.rfind("识别完成")) << log;
  }
  set_ui_language("zh");
}

}  // namespace
}  // namespace ardvex::desktop
