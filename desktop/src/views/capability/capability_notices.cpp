#include "views/capability/capability_notices.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/capability_workspace.hpp"
#include "app/model_download.hpp"
#include "app/engine_control.hpp"
#include "app/engine_status.hpp"
#include "app/model_routing.hpp"
#include "app/models_page_actions.hpp"
#include "app/navigation.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/status_dot_row.hpp"
#include "views/capability/capability_names.hpp"
#include "views/capability/workspace_controls.hpp"
#include "views/models/download_warning.hpp"

namespace ardvex::desktop {

namespace {

QString notice_rules() {
  return QStringLiteral(
             "*[ui=\"cap-restart\"] { background: %1; color: %2; border: 1px solid %2; border-radius: 9px; "
             "padding: 5px 12px; font-size: %3px; font-weight: 700; }\n"
             "*[ui=\"cap-cpu-hint\"] { font-size: %3px; color: %4; }\n"
             "*[ui=\"cap-gate\"] { background: %5; border: 1px solid %6; border-radius: 12px; }\n"
             "*[ui=\"cap-gate-title\"] { font-size: %7px; font-weight: 700; color: %8; }\n"
             "*[ui=\"cap-gate-body\"] { font-size: %3px; color: %4; }\n"
             "*[ui=\"cap-gate-cancel\"] { background: transparent; color: %8; border: 1px solid %9; "
             "border-radius: 11px; padding: 8px 16px; font-size: %7px; font-weight: 700; }\n")
      .arg(css(role::card_bg), css(role::warning))
      .arg(kTextXs)
      .arg(css(role::ink_muted), css(role::panel_bg), css(role::accent_soft))
      .arg(kTextSm)
      .arg(css(role::ink), css(role::line));
}
const RegisterStyleFragment kCapabilityNoticeStyle{StyleRank::Page, "capability-notices", notice_rules};

// A margin of 1 rem on every side, as the notices stand in the card.
QVBoxLayout* padded_column(QWidget* owner) {
  auto* column = new QVBoxLayout(owner);
  column->setContentsMargins(kRemPx, kRemPx, kRemPx, kRemPx);
  column->setSpacing(kRemPx / 2);
  return column;
}

}  // namespace

EngineNotices::EngineNotices(UpdateFrame& frame, QWidget* parent)
    : QWidget(parent),
      stopped_(new StatusDotRowWidget),
      start_(new QPushButton),
      degraded_(new StatusDotRowWidget),
      restart_(new QPushButton),
      restart_error_(new StatusDotRowWidget) {
  auto* column = padded_column(this);
  column->addWidget(stopped_);
  column->addWidget(degraded_);
  stopped_->setObjectName(QStringLiteral("engine-off-notice"));
  start_->setObjectName(QStringLiteral("engine-off-start"));
  start_->setProperty("ui", QStringLiteral("cap-restart"));
  start_->setFocusPolicy(Qt::TabFocus);
  start_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  start_->setCursor(Qt::PointingHandCursor);
  set_hover_look(start_, HoverLook::InkOutline);
  column->addWidget(restart_error_);
  restart_->setObjectName(QStringLiteral("engine-degraded-restart"));
  restart_->setProperty("ui", QStringLiteral("cap-restart"));
  restart_->setFocusPolicy(Qt::TabFocus);
  restart_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QPointer<UpdateFrame> weak(&frame);
  connect(restart_, &QPushButton::clicked, this, [weak] {
    if (weak) weak->update(spawn_restart_engine);
  });
  connect(start_, &QPushButton::clicked, this, [weak] {
    if (weak) weak->update(spawn_start_engine);
  });
  restart_error_->set(StatusDotRow{.title = {}, .error = true}.with_dismiss(
      QStringLiteral("engine-restart-err-dismiss"), [weak] {
        if (weak) weak->update([](Frame& f) { dismiss_restart_error(f); });
      }));
  hide();
}

// Shown once a status read has found the engine stopped, so that the
// user can start it from where the need arose; a start that failed says
// why below the title.
bool shows_engine_off(const EngineState& engine) {
  return engine.status_known && !engine.engine_reachable && !engine.engine_degraded;
}

void EngineNotices::render(const Desktop& desktop) {
  const EngineState& engine = desktop.engine;
  const bool off = shows_engine_off(engine);
  setVisible(off || engine.engine_degraded);
  stopped_->setVisible(off);
  degraded_->setVisible(engine.engine_degraded);
  if (off) render_stopped(engine);
  if (engine.engine_degraded) {
    render_degraded(engine);
  } else {
    restart_error_->hide();
  }
}

void EngineNotices::render_stopped(const EngineState& engine) {
  set_button_text(start_, tr_key("engine.start"));
  // Why it is off: the failed start's reason, else a port another program
  // holds, as soon as a status read has found it.
  std::optional<UiNotice> why = engine.start_error;
  if (!why) why = port_taken_refusal(engine);
  StatusDotRow row{.title = tr_key("cap.engine_off.msg"), .error = why.has_value()};
  if (why) row.with_detail(to_qstring(why->text()));
  stopped_->set(row.with_action(start_));
}

void EngineNotices::render_degraded(const EngineState& engine) {
  const bool restarting = engine.restart_busy;
  set_button_text(restart_, tr_key(restarting ? "cap.degraded.restarting" : "cap.degraded.restart"));
  if (restart_->isEnabled() == restarting) {
    restart_->setEnabled(!restarting);
    restart_->setCursor(restarting ? Qt::ArrowCursor : Qt::PointingHandCursor);
    set_hover_look(restart_, restarting ? HoverLook::None : HoverLook::InkOutline);
    if (restarting) {
      auto* fade = new QGraphicsOpacityEffect(restart_);
      fade->setOpacity(0.5);
      restart_->setGraphicsEffect(fade);
    } else {
      restart_->setGraphicsEffect(nullptr);
    }
  }
  StatusDotRow degraded{.title = tr_key("cap.degraded.msg"), .error = true};
  degraded_->set(degraded.with_action(restart_));
  restart_error_->setVisible(engine.restart_error.has_value());
  if (engine.restart_error) {
    restart_error_->title_label()->setText(tr_key("cap.degraded.restart_err"));
    restart_error_->detail_label()->setVisible(!engine.restart_error->empty());
    set_label_text(restart_error_->detail_label(), to_qstring(*engine.restart_error));
  }
}

bool shows_cpu_slow_hint(const Desktop& desktop, CapabilityTab tab) {
  const EngineState& engine = desktop.engine;
  if (tab == CapabilityTab::Search || !engine.engine_reachable || !engine.engine_on_cpu) return false;
  const CapabilityKind kind = capability_of_tab(tab);
  if (engine.loaded_model && engine.loaded_model->kind == kind) return true;
  // Unloaded since it ran here: it will run on the CPU again.
  return std::ranges::find(engine.cpu_run_kinds, kind) != engine.cpu_run_kinds.end();
}

// An engine on the CPU will run this tab's model there once it is loaded:
// the hint's row is kept from then on, so that its text, which appears a
// status read after the first answer loaded the model, moves nothing.
bool reserves_cpu_slow_hint(const Desktop& desktop, CapabilityTab tab) {
  return tab != CapabilityTab::Search && desktop.engine.engine_reachable && desktop.engine.engine_on_cpu;
}

CpuSlowHint::CpuSlowHint(QWidget* parent) : QWidget(parent), text_(new QLabel) {
  setObjectName(QStringLiteral("cap-cpu-hint-row"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kRemPx, kRemPx / 2, kRemPx, kRemPx / 2);
  text_->setObjectName(QStringLiteral("cap-cpu-hint"));
  text_->setProperty("ui", QStringLiteral("cap-cpu-hint"));
  text_->setWordWrap(true);
  QSizePolicy keeps_height = text_->sizePolicy();
  keeps_height.setRetainSizeWhenHidden(true);
  text_->setSizePolicy(keeps_height);
  row->addWidget(text_, 1);
  hide();
}

void CpuSlowHint::render(const Desktop& desktop, CapabilityTab tab) {
  setVisible(reserves_cpu_slow_hint(desktop, tab));
  // The text is set while hidden too: the kept row is as tall as the text.
  set_label_text(text_, tr_key("cap.cpu_slow_hint"));
  text_->setVisible(shows_cpu_slow_hint(desktop, tab));
}

ModelGate::ModelGate(UpdateFrame& frame, QWidget* parent)
    : QFrame(parent),
      title_(new QLabel),
      body_(new QLabel),
      error_(new StatusDotRowWidget),
      warning_(new DownloadWarningRow(frame, QStringLiteral("model-gate-warn"))),
      buttons_(new QWidget),
      progress_(new QLabel) {
  setObjectName(QStringLiteral("model-gate"));
  setProperty("ui", QStringLiteral("cap-gate"));
  setAttribute(Qt::WA_StyledBackground);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kRemPx, kRemPx, kRemPx, kRemPx);
  outer->setSpacing(kRemPx / 2);
  title_->setObjectName(QStringLiteral("model-gate-title"));
  title_->setProperty("ui", QStringLiteral("cap-gate-title"));
  title_->setWordWrap(true);
  body_->setObjectName(QStringLiteral("model-gate-body"));
  body_->setProperty("ui", QStringLiteral("cap-gate-body"));
  body_->setWordWrap(true);
  progress_->setObjectName(QStringLiteral("model-gate-progress"));
  progress_->setProperty("ui", QStringLiteral("cap-gate-title"));
  progress_->setWordWrap(true);
  outer->addWidget(title_);
  outer->addWidget(body_);
  outer->addWidget(error_);
  outer->addWidget(warning_);
  outer->addWidget(buttons_);
  outer->addWidget(progress_);
  error_->setObjectName(QStringLiteral("model-gate-error"));
  error_->hide();

  auto* row = new QHBoxLayout(buttons_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kRemPx / 2);
  auto* download = primary_action_button(QStringLiteral("model-gate-dl"));
  auto* to_models = primary_action_button(QStringLiteral("model-gate-models"));
  auto* cancel = new QPushButton;
  cancel->setObjectName(QStringLiteral("model-gate-cancel"));
  cancel->setProperty("ui", QStringLiteral("cap-gate-cancel"));
  cancel->setCursor(Qt::PointingHandCursor);
  cancel->setFocusPolicy(Qt::TabFocus);
  set_hover_look(cancel, HoverLook::BorderAccent);
  row->addWidget(download);
  row->addWidget(to_models);
  row->addWidget(cancel);
  row->addStretch(1);
  QPointer<UpdateFrame> weak(&frame);
  connect(cancel, &QPushButton::clicked, this, [weak] {
    if (weak) weak->update([](Frame& f) { cancel_model_gate(f); });
  });
  connect(download, &QPushButton::clicked, this, [weak] {
    if (weak) weak->update([](Frame& f) { download_gate_model(f); });
  });
  connect(to_models, &QPushButton::clicked, this, [weak] {
    if (weak)
      weak->update([](Frame& f) {
        cancel_model_gate(f);
        navigate_to_page(f, DesktopPage::of(PageKind::Models));
      });
  });
  error_->set(StatusDotRow{.title = {}, .error = true}.with_dismiss(QStringLiteral("model-gate-err-dismiss"), [weak] {
    if (weak) weak->update(dismiss_download_error);
  }));
  hide();
}

void ModelGate::render(const Desktop& desktop, CapabilityTab tab) {
  const CapabilityKind kind = capability_of_tab(tab);
  const LibraryState& library = desktop.library;
  const ModelEntryView* row =
      library.model_gate_capability == kind ? pick_gate_model(library.models, kind) : nullptr;
  // A model that serves the capability closes the gate, except while the
  // gate's own download runs: its card stays until that download ends.
  if (row && library.downloading_model_id != row->id && capability_has_model(desktop, kind)) row = nullptr;
  const bool none_offered =
      !row && library.model_gate_capability == kind && !capability_has_model(desktop, kind);
  setVisible(row != nullptr || none_offered);
  auto* download = findChild<QPushButton*>(QStringLiteral("model-gate-dl"));
  auto* to_models = findChild<QPushButton*>(QStringLiteral("model-gate-models"));
  download->setVisible(!none_offered);
  to_models->setVisible(none_offered);
  set_button_text(findChild<QPushButton*>(QStringLiteral("model-gate-cancel")), tr_key("cap.model_gate.cancel"));
  const std::string cap_name = tr_key(tab_texts(tab).name).toStdString();
  if (none_offered) {
    // Before the catalog's first answer nothing is known to be missing.
    const bool reading = library.models_first_read_pending;
    title_->show();
    body_->setVisible(!reading);
    buttons_->show();
    to_models->setVisible(!reading);
    error_->hide();
    warning_->hide();
    progress_->hide();
    set_label_text(title_, reading ? tr_key("cap.model_gate.reading")
                                   : tr_key("cap.model_gate.none_title", {{"cap", cap_name}}));
    if (!reading) set_label_text(body_, tr_key("cap.model_gate.none_body"));
    set_button_text(to_models, tr_key("cap.model_gate.open_models"));
    return;
  }
  if (!row) return;
  const std::string label = gate_model_label(library.models, row->id);
  const bool downloading = library.downloading_model_id == row->id;
  // A download the pre-download check stopped waits for "download anyway"
  // or "cancel" in place of the gate's own buttons.
  const bool blocked = warning_->render(library, row->id);
  title_->setVisible(!downloading);
  body_->setVisible(!downloading);
  buttons_->setVisible(!downloading && !blocked);
  const bool failed = !downloading && library.download_error && library.download_error_model_id == row->id;
  error_->setVisible(failed);
  if (failed) {
    set_label_text(error_->title_label(), tr_key("models.dl_err"));
    error_->detail_label()->setVisible(!library.download_error->empty());
    set_label_text(error_->detail_label(), to_qstring(*library.download_error));
  }
  progress_->setVisible(downloading);
  if (downloading) {
    QString status;
    if (library.download_verifying)
      status = tr_key("cap.model_gate.verifying", {{"model", label}});
    else if (!library.download_progress)
      status = tr_key("cap.model_gate.downloading", {{"model", label}});
    else
      status = tr_key("cap.model_gate.downloading_pct", {{"model", label},
                                                          {"pct", library.download_progress->first},
                                                          {"speed", library.download_progress->second}});
    if (library.download_destination)
      status += tr_key("models.downloading_dest", {{"dest", *library.download_destination}});
    set_label_text(progress_, status);
    return;
  }
  set_label_text(title_, tr_key("cap.model_gate.title", {{"cap", cap_name}}));
  set_label_text(body_, tr_key("cap.model_gate.body", {{"model", label}}));
  set_button_text(download, tr_key("cap.model_gate.download"));
}

SwitchErrorNotice::SwitchErrorNotice(UpdateFrame& frame, QWidget* parent)
    : QWidget(parent), row_(new StatusDotRowWidget) {
  padded_column(this)->addWidget(row_);
  QPointer<UpdateFrame> weak(&frame);
  row_->set(StatusDotRow{.title = {}, .error = true}.with_dismiss(QStringLiteral("switch-err-dismiss"), [weak] {
    if (weak) weak->update([](Frame& f) { dismiss_switch_error(f); });
  }));
  hide();
}

void SwitchErrorNotice::render(const Desktop& desktop, CapabilityTab tab) {
  const EngineState& engine = desktop.engine;
  const bool shown = engine.switch_notice && engine.switch_notice_capability == capability_of_tab(tab);
  setVisible(shown);
  if (!shown) return;
  set_label_text(row_->title_label(), tr_key("models.switch_err"));
  row_->detail_label()->setVisible(!engine.switch_notice->empty());
  set_label_text(row_->detail_label(), to_qstring(*engine.switch_notice));
}

}  // namespace ardvex::desktop
