#include "views/capability/asr_tab.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/copy_feedback.hpp"
#include "app/subtitle_export.hpp"
#include "common/text_helpers.hpp"
#include "app/transcription_handlers.hpp"
#include "app/transcription_run.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/export_row.hpp"
#include "ui/widgets/status_dot_row.hpp"
#include "views/capability/engine_sched_notice.hpp"
#include "views/capability/transcript_blocks.hpp"
#include "views/capability/transcript_text.hpp"
#include "views/capability/workspace_controls.hpp"

namespace ardvex::desktop {
namespace {

QString asr_tab_rules() {
  return QStringLiteral(
             "*[ui=\"cap-file-line\"] { font-size: %1px; color: %2; }\n"
             "*[ui=\"cap-placeholder\"] { font-size: %1px; color: %3; }\n"
             "*[ui=\"asr-export\"] { background: transparent; color: %4; border: 1px solid %5; "
             "border-radius: 9px; padding: 5px %6px; font-size: %1px; }\n")
      .arg(kTextSm)
      .arg(css(role::ink_muted), css(role::group_label), css(role::ink), css(role::line))
      .arg(kRemPx * 3 / 4);
}
const RegisterStyleFragment kAsrTabStyle{StyleRank::Page, "cap-asr", asr_tab_rules};

QWidget* padded_row(QWidget* content) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  const int side = static_cast<int>(1.25 * kRemPx);
  layout->setContentsMargins(side, kRemPx, side, 0);
  layout->addWidget(content, 1);
  return row;
}

template <class Handler>
void on_click(QPushButton* button, UpdateFrame& frame, Handler handler) {
  QObject::connect(button, &QPushButton::clicked, button, [&frame, handler] { frame.update(handler); });
}

// The transcript as the copy button copies it: speaker lines after a
// diarized run, else the plain timed lines.
std::string asr_copy_text(const Desktop& desktop) {
  const WorkspaceState& w = desktop.workspace;
  return join_transcript_lines(w.speaker_segments.empty() ? plain_transcript_lines(w.transcript_lines)
                                                          : speaker_transcript_lines(w.speaker_segments));
}

CapabilityTabView* build_asr_tab(UpdateFrame& frame) {
  return new AsrTab(frame);
}
const RegisterCapabilityTab kAsrTab{{CapabilityTab::Asr, build_asr_tab}};

}  // namespace

AsrTab::AsrTab(UpdateFrame& frame, QWidget* parent)
    : CapabilityTabView(parent),
      frame_(frame),
      sched_line_(notice_text_line(QString())),
      diarizing_line_(notice_text_line(QString())),
      diarization_notice_(new StatusDotRowWidget),
      choose_(primary_action_button(QStringLiteral("btn-asr"))),
      stop_(primary_action_button(QStringLiteral("btn-asr-cancel"))),
      status_(new QLabel),
      export_(new QPushButton),
      copy_(new CopyButton(QStringLiteral("copy-transcribe"), CopyButton::Look::Bordered)),
      export_error_(new StatusDotRowWidget),
      saved_row_(new ExportRow(
          QStringLiteral("subtitle-saved"),
          [&frame](const std::string& path) {
            frame.update([path](Frame& f) { f.host().reveal(std::filesystem::path(path)); });
          },
          [&frame] { frame.update(dismiss_subtitle_export_error); })),
      blocks_(new TranscriptBlockList),
      placeholder_(new QLabel),
      failure_(new StatusDotRowWidget),
      partial_(new StatusDotRowWidget),
      readouts_(new SpeedReadouts) {
  setObjectName(QStringLiteral("cap-asr"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  sched_row_ = padded_row(sched_line_);
  diarizing_row_ = padded_row(diarizing_line_);
  column->addWidget(sched_row_);
  column->addWidget(diarizing_row_);
  column->addWidget(padded_row(diarization_notice_));

  auto* panel = new QWidget;
  auto* panel_column = new QVBoxLayout(panel);
  const int pad = static_cast<int>(1.25 * kRemPx);
  panel_column->setContentsMargins(pad, pad, pad, pad);
  panel_column->setSpacing(kRemPx);
  column->addWidget(panel);
  column->addStretch(1);

  auto* toolbar = new QHBoxLayout;
  toolbar->setSpacing(kRemPx * 3 / 4);
  status_->setProperty("ui", QStringLiteral("cap-file-line"));
  export_->setObjectName(QStringLiteral("export-subtitle"));
  set_style_property(export_, "ui", QStringLiteral("asr-export"));
  export_->setCursor(Qt::PointingHandCursor);
  set_hover_look(export_, HoverLook::BgPanel);
  toolbar->addWidget(choose_);
  toolbar->addWidget(stop_);
  toolbar->addWidget(status_);
  toolbar->addStretch(1);
  toolbar->addWidget(export_);
  toolbar->addWidget(copy_);
  panel_column->addLayout(toolbar);
  panel_column->addWidget(export_error_);
  panel_column->addWidget(saved_row_);

  placeholder_->setProperty("ui", QStringLiteral("cap-placeholder"));
  placeholder_->setMinimumHeight(220);
  placeholder_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  failure_->setMinimumHeight(220);
  panel_column->addWidget(blocks_);
  panel_column->addWidget(partial_);
  panel_column->addWidget(placeholder_);
  panel_column->addWidget(failure_);
  panel_column->addWidget(readouts_);

  on_click(choose_, frame, [](Frame& f) { start_transcription(f); });
  on_click(stop_, frame, [](Frame& f) { cancel_transcription(f); });
  on_click(export_, frame, [](Frame& f) { export_subtitles(f); });
  on_click(copy_, frame,
           [](Frame& f) { show_transient_notice(f, "copy-transcribe", asr_copy_text(f.state())); });
}

void AsrTab::render(const Desktop& desktop) {
  const WorkspaceState& w = desktop.workspace;
  const auto sched = engine_sched_notice(desktop, CapabilityKind::Asr);
  sched_row_->setVisible(sched.has_value());
  if (sched) set_label_text(sched_line_, to_qstring(*sched));
  diarizing_row_->setVisible(w.diarizing);
  set_label_text(diarizing_line_, tr_key("cap.sched.diarizing"));
  diarization_notice_->parentWidget()->setVisible(w.diarization_notice.has_value());
  if (w.diarization_notice) {
    diarization_notice_->set(StatusDotRow{.title = tr_key("cap.asr.diar_degraded")}
                                 .with_detail(to_qstring(*w.diarization_notice))
                                 .with_dismiss(QStringLiteral("asr-diar-notice-dismiss"), [this] {
                                   frame_.update([](Frame& f) { dismiss_diarization_notice(f); });
                                 }));
  }
  render_toolbar(desktop);
  render_content(desktop);
}

void AsrTab::render_toolbar(const Desktop& desktop) {
  const WorkspaceState& w = desktop.workspace;
  choose_->setVisible(!w.transcribing);
  stop_->setVisible(w.transcribing);
  set_button_text(choose_, tr_key("cap.asr.btn"));
  set_button_text(stop_, tr_key("cap.btn.stop"));
  QString status;
  if (w.transcribing) {
    status = w.transcript_chunks_done > 0
                 ? tr_key("cap.asr.busy_n", {{"n", std::to_string(w.transcript_chunks_done)}})
                 : tr_key("cap.asr.busy");
  } else if (!w.transcript_source_path.empty()) {
    status = tr_key("cap.file.chosen", {{"name", file_display_name(w.transcript_source_path)}});
  }
  status_->setVisible(!status.isEmpty());
  set_label_text(status_, status);

  export_->setVisible(!w.transcribing && !w.diarizing && !w.transcript_words.empty());
  set_button_text(export_, tr_key("cap.asr.export_srt"));
  copy_->setVisible(!w.transcribing && !w.transcript_lines.empty());
  copy_->render(desktop);
  export_error_->setVisible(w.subtitle_export_error.has_value());
  if (w.subtitle_export_error) {
    export_error_->set(
        StatusDotRow{.title = to_qstring(*w.subtitle_export_error), .error = true}.with_dismiss(
            QStringLiteral("subtitle-export-dismiss"),
            [this] { frame_.update([](Frame& f) { dismiss_subtitle_export_error(f); }); }));
  }
  // Where the file went, as the other exports say it.
  saved_row_->setVisible(w.subtitle_saved_path && !w.subtitle_export_error);
  if (w.subtitle_saved_path) saved_row_->set(ExportedTo{*w.subtitle_saved_path});
}

void AsrTab::render_content(const Desktop& desktop) {
  const WorkspaceState& w = desktop.workspace;
  const bool has_text = !w.speaker_segments.empty() || !w.transcript_lines.empty();
  blocks_->setVisible(has_text);
  blocks_->render(w.transcript_generation, w.transcript_lines, w.speaker_segments);
  const auto dismiss = [this] { frame_.update([](Frame& f) { dismiss_transcription_error(f); }); };
  const bool partial = has_text && w.transcript_notice.has_value();
  partial_->setVisible(partial);
  if (partial) {
    partial_->set(StatusDotRow{.title = tr_key("cap.asr.err_partial")}
                      .with_detail(to_qstring(*w.transcript_notice))
                      .with_dismiss(QStringLiteral("asr-err-partial-dismiss"), dismiss));
  }
  const bool failed = !has_text && !w.transcribing && w.transcript_notice.has_value();
  failure_->setVisible(failed);
  if (failed) {
    failure_->set(StatusDotRow{.title = tr_key("cap.asr.err"), .error = true}
                      .with_detail(to_qstring(*w.transcript_notice))
                      .with_dismiss(QStringLiteral("asr-err-dismiss"), dismiss));
  }
  placeholder_->setVisible(!has_text && !failed);
  set_label_text(placeholder_, tr_key(w.transcribing ? "cap.asr.busy" : "cap.asr.empty"));
  readouts_->set(w.transcript_summary, !w.transcribing);
}

}  // namespace ardvex::desktop
