#include "views/capability/ocr_tab.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/copy_feedback.hpp"
#include "app/ocr_handlers.hpp"
#include "app/ocr_run.hpp"
#include "common/text_helpers.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/qt_text.hpp"
#include "views/capability/engine_sched_notice.hpp"
#include "views/capability/ocr_blocks.hpp"
#include "views/capability/workspace_controls.hpp"

namespace ardvex::desktop {
namespace {

CapabilityTabView* build_ocr_tab(UpdateFrame& frame) {
  return new OcrTab(frame);
}
const RegisterCapabilityTab kOcrTab{{CapabilityTab::Ocr, build_ocr_tab}};

}  // namespace

QString ocr_busy_text(const Desktop& desktop, std::chrono::system_clock::time_point now) {
  QString text = tr_key("cap.ocr.busy");
  if (const auto& started = desktop.workspace.ocr_started_at) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *started).count();
    if (seconds >= 1) text += QStringLiteral(" · %1s").arg(seconds);
  }
  return text;
}

OcrTab::OcrTab(UpdateFrame& frame, QWidget* parent)
    : CapabilityTabView(parent),
      frame_(frame),
      sched_line_(notice_text_line(QString())),
      choose_(primary_action_button(QStringLiteral("btn-ocr"))),
      stop_(primary_action_button(QStringLiteral("cancel-ocr"))),
      chosen_(new QLabel),
      copy_(new CopyButton(QStringLiteral("copy-ocr"), CopyButton::Look::Bordered)),
      busy_(new QLabel),
      blocks_(new OcrBlockList),
      empty_(new QLabel),
      readouts_(new SpeedReadouts) {
  setObjectName(QStringLiteral("cap-ocr"));
  auto* column = new QVBoxLayout(this);
  const int pad = static_cast<int>(1.25 * kRemPx);
  column->setContentsMargins(pad, pad, pad, pad);
  column->setSpacing(kRemPx);
  column->addWidget(sched_line_);

  auto* controls = new QHBoxLayout;
  controls->setSpacing(kRemPx * 3 / 4);
  chosen_->setProperty("ui", QStringLiteral("cap-file-line"));
  controls->addWidget(choose_);
  controls->addWidget(stop_);
  controls->addWidget(chosen_);
  controls->addWidget(copy_);
  controls->addStretch(1);
  column->addLayout(controls);

  auto* result = new QWidget;
  result->setMinimumHeight(220);
  auto* result_column = new QVBoxLayout(result);
  result_column->setContentsMargins(0, 0, 0, 0);
  busy_->setProperty("ui", QStringLiteral("cap-placeholder"));
  empty_->setProperty("ui", QStringLiteral("cap-placeholder"));
  result_column->addWidget(busy_);
  result_column->addWidget(blocks_);
  result_column->addWidget(empty_);
  result_column->addStretch(1);
  column->addWidget(result);
  column->addWidget(readouts_);
  column->addStretch(1);

  connect(choose_, &QPushButton::clicked, this, [this] { frame_.update([](Frame& f) { start_ocr(f); }); });
  connect(stop_, &QPushButton::clicked, this, [this] { frame_.update([](Frame& f) { cancel_ocr_run(f); }); });
  connect(copy_, &QPushButton::clicked, this, [this] {
    frame_.update([](Frame& f) { show_transient_notice(f, "copy-ocr", f.state().workspace.ocr_markdown); });
  });
}

void OcrTab::render(const Desktop& desktop) {
  const WorkspaceState& w = desktop.workspace;
  const auto sched = engine_sched_notice(desktop, CapabilityKind::Ocr);
  sched_line_->setVisible(sched.has_value());
  if (sched) set_label_text(sched_line_, to_qstring(*sched));

  choose_->setVisible(!w.ocr_busy);
  stop_->setVisible(w.ocr_busy);
  set_button_text(choose_, tr_key("cap.ocr.btn"));
  set_button_text(stop_, tr_key("cap.btn.stop"));
  chosen_->setVisible(!w.ocr_source_path.empty());
  if (!w.ocr_source_path.empty())
    set_label_text(chosen_, tr_key("cap.file.chosen", {{"name", file_display_name(w.ocr_source_path)}}));
  const bool copyable = !w.ocr_busy && !w.ocr_blocks.empty() && !w.ocr_markdown.empty();
  copy_->setVisible(copyable);
  copy_->render(desktop);

  busy_->setVisible(w.ocr_busy);
  if (w.ocr_busy) set_label_text(busy_, ocr_busy_text(desktop, frame_.host().now()));
  const bool shows_blocks = !w.ocr_busy && !w.ocr_blocks.empty();
  blocks_->setVisible(shows_blocks);
  blocks_->render(shows_blocks ? std::span<const OcrSegment>(w.ocr_blocks) : std::span<const OcrSegment>());
  empty_->setVisible(!w.ocr_busy && w.ocr_blocks.empty());
  set_label_text(empty_, tr_key("cap.ocr.empty"));
  readouts_->set(w.ocr_timings, !w.ocr_busy);
}

}  // namespace ardvex::desktop
