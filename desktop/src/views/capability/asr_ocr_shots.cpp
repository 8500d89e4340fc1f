// Screenshot rows of the transcribe and OCR tabs with a finished result: a
// meeting told apart by speaker, and a scanned page with a table.
#include <QFileDialog>
#include <filesystem>
#include <fstream>

#include "app/desktop_host.hpp"
#include "app/page_registry.hpp"
#include "app/transcription_run.hpp"
#include "app/update_frame.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

namespace {

void media_models(Frame& frame) {
  signed_in_shot(frame);
  frame.state().library.models = {
      {.id = "sensevoice-small", .family = "SenseVoice", .category = "asr", .params = "0.2B"},
      {.id = "rapidocr-v4", .family = "RapidOCR", .category = "ocr", .params = "0.02B"}};
  frame.state().library.installed_model_ids = {"sensevoice-small", "rapidocr-v4"};
}

void asr_result(Frame& frame) {
  media_models(frame);
  WorkspaceState& w = frame.state().workspace;
  const bool en = UI_LANG_ENGLISH.load();
  w.transcript_source_path = "/home/me/Recordings/weekly-sync.m4a";
  w.transcript_chunks_done = 3;
  w.transcript_lines = {{0, en ? "Let's start with the release." : "我们先说发布的事。"}};
  w.transcript_words = {{"start", std::nullopt, 0, 1}};
  w.speaker_segments = {
      {"SPEAKER_00",
       en ? "Let's start with the release. The build passed last night, so we can ship on Thursday."
          : "我们先说发布的事。昨晚的构建已经通过，周四可以发版。",
       2.1f, 9.8f},
      {"SPEAKER_01",
       en ? "The installer still needs a signed copy. I will take care of it today."
          : "安装包还差一份签名，我今天处理。",
       10.4f, 15.2f},
      {"SPEAKER_00",
       en ? "Good. Next: the survey results came in; most people asked for offline mode."
          : "好。下一个：问卷结果出来了，大多数人想要离线模式。",
       75.6f, 83.0f},
  };
  w.transcript_summary = ResponseTimings{std::nullopt, std::nullopt, 182.4, 9800, 1200};
}

void ocr_result(Frame& frame) {
  media_models(frame);
  WorkspaceState& w = frame.state().workspace;
  const bool en = UI_LANG_ENGLISH.load();
  w.ocr_source_path = "/home/me/Scans/invoice-0412.png";
  w.ocr_blocks = {
      {OcrSegment::Kind::Text,
       en ? "Invoice No. 0412 · Issued 12 April" : "发票编号 0412 · 开具日期 4 月 12 日"},
      {OcrSegment::Kind::Table,
       en ? "<table><tr><td>Item</td><td>Qty</td><td>Amount</td></tr><tr><td>Storage plan</td><td>1</td>"
            "<td>120.00</td></tr><tr><td>Support hours</td><td>3</td><td>90.00</td></tr>"
            "<tr><td colspan=\"2\">Total</td><td>210.00</td></tr></table>"
          : "<table><tr><td>项目</td><td>数量</td><td>金额</td></tr><tr><td>存储套餐</td><td>1</td>"
            "<td>120.00</td></tr><tr><td>技术支持（小时）</td><td>3</td><td>90.00</td></tr>"
            "<tr><td colspan=\"2\">合计</td><td>210.00</td></tr></table>"},
      {OcrSegment::Kind::Text, en ? "Payment due within 30 days." : "请于 30 日内付款。"},
  };
  w.ocr_markdown = "invoice";
  w.ocr_timings = ResponseTimings{std::nullopt, std::nullopt, 0, 1840, 310};
}

// Every chunk failed (the engine stopped answering): only the failure
// marks, and nothing about speakers.
void asr_failed(Frame& frame) {
  media_models(frame);
  WorkspaceState& w = frame.state().workspace;
  w.transcript_source_path = "/home/me/Recordings/weekly-sync.m4a";
  w.transcript_chunks_done = 2;
  const UiNotice unreachable = UiNotice::verbatim("engine unreachable on 127.0.0.1:11520");
  w.transcript_lines = {{0, {}, 0, unreachable}, {60, {}, 1, unreachable}};
}

// The transcript's subtitles were saved: the tab says where.
void asr_subtitle_saved(Frame& frame) {
  asr_result(frame);
  frame.state().workspace.subtitle_saved_path = "/home/me/Downloads/weekly-sync.srt";
}

// The audio file dialog as the choose button opens it, over a folder of
// recordings and a note that the audio filter leaves out.
QWidget* audio_file_dialog(QWidget* window) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "lumeri-shot-recordings";
  std::filesystem::create_directories(folder);
  for (const char* name : {"周会录音.m4a", "interview.mp3", "podcast-ep12.flac", "notes.txt"})
    if (!std::filesystem::exists(folder / name)) std::ofstream(folder / name) << "x";
  DialogRequest request = audio_file_request();
  request.folder = folder;
  QFileDialog* dialog = make_file_dialog(request, window);
  // Qt's own dialog, as on a desktop without a native one.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->resize(760, 460);
  return dialog;
}

const RegisterShots kAsrOcrShots{{
    {.name = "cap-asr-failed", .page = DesktopPage::capability(CapabilityTab::Asr), .state = asr_failed},
    {.name = "file-dialog-audio",
     .page = DesktopPage::capability(CapabilityTab::Asr),
     .state = media_models,
     .dialog = audio_file_dialog},
    {.name = "cap-asr-result", .page = DesktopPage::capability(CapabilityTab::Asr), .state = asr_result},
    {.name = "cap-asr-subtitle-saved",
     .page = DesktopPage::capability(CapabilityTab::Asr),
     .state = asr_subtitle_saved},
    {.name = "cap-ocr-result", .page = DesktopPage::capability(CapabilityTab::Ocr), .state = ocr_result},
}};

}  // namespace

}  // namespace ardvex::desktop
