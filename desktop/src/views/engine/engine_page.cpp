#include "views/engine/engine_page.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <chrono>

#include "app/engine_control.hpp"
#include "app/engine_status.hpp"
#include "app/navigation.hpp"
#include "app/page_registry.hpp"
#include "app/update_frame.hpp"
#include "serve/cli_runners.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/card_surface.hpp"
#include "ui/widgets/flow_layout.hpp"
#include "ui/widgets/page_header.hpp"
#include "ui/widgets/pill_badge.hpp"
#include "ui/widgets/plain_widgets.hpp"
#include "ui/widgets/primary_button.hpp"
#include "ui/widgets/stat_card.hpp"
#include "ui/widgets/status_dot_row.hpp"
#include "views/engine/cuda_card.hpp"
#include "views/engine/engine_sphere.hpp"
#include "views/engine/loaded_model_line.hpp"
#include "views/settings_rows.hpp"

namespace ardvex::desktop {
namespace {

constexpr int kFlowAreaWidthPx = 160;
constexpr int kCaptionWidthPx = 280;
constexpr ColorPair kIdleHint = role::group_label;

QString engine_page_rules() {
  return QStringLiteral(
             "*[ui=\"engine-stop\"] { background: %1; border: 1px solid %2; border-radius: 11px; "
             "padding: 8px 16px; font-size: %3px; font-weight: 700; color: %4; }\n"
             "*[ui=\"engine-muted\"] { font-size: %3px; color: %5; background: transparent; }\n"
             "*[ui=\"engine-idle-hint\"] { font-size: %6px; color: %7; background: transparent; }\n")
      .arg(css(role::card_bg), css(role::line))
      .arg(kTextSm)
      .arg(css(role::warning), css(role::ink_muted))
      .arg(kTextXs)
      .arg(css(kIdleHint));
}
const RegisterStyleFragment kEnginePageStyle{StyleRank::Page, "page-engine", engine_page_rules};

PageView* build_engine_page(UpdateFrame& frame) {
  return new EnginePage(frame);
}
const RegisterPage kEnginePage{
    {PageKind::Engine, "page-engine", build_engine_page, spawn_refresh_engine_status}};

void offer_backend(Frame& frame) {
  frame.state().engine.recommended_backend = "cuda_v12";
}
void stopped_shot(Frame& frame) {
  signed_in_shot(frame);
  offer_backend(frame);
}
void unanswered_shot(Frame& frame) {
  signed_in_shot(frame);
  frame.state().engine.status_unanswered = true;
}
// A status read that found no `ardvex` beside the desktop.
void status_missing_program_shot(Frame& frame) {
  signed_in_shot(frame);
  frame.state().engine.status_known = true;
  frame.state().engine.status_problem =
      cli_start_failure_notice({}, std::make_error_code(std::errc::no_such_file_or_directory));
}
// A start that found no `ardvex` beside the desktop.
void missing_program_shot(Frame& frame) {
  signed_in_shot(frame);
  frame.state().engine.status_known = true;
  frame.state().engine.start_error =
      cli_start_failure_notice({}, std::make_error_code(std::errc::no_such_file_or_directory));
}
// A start that found no `ardvex`, after the status read had found it
// missing too: said once.
void start_missing_program_shot(Frame& frame) {
  status_missing_program_shot(frame);
  frame.state().engine.start_error = frame.state().engine.status_problem;
}
// Another profile's engine holds the configured port.
void port_taken_shot(Frame& frame) {
  signed_in_shot(frame);
  EngineState& engine = frame.state().engine;
  engine.status_known = true;
  engine.engine_port = 11520;
  engine.port_taken = 11520;
}
// A start between the click and the engine's answer.
void starting_shot(Frame& frame) {
  signed_in_shot(frame);
  frame.state().engine.status_known = true;
  frame.state().engine.start_busy = true;
}
void running_shot(Frame& frame) {
  signed_in_shot(frame);
  EngineState& engine = frame.state().engine;
  engine.engine_reachable = true;
  engine.loaded_model = LoadedModel{"qwen3-4b-instruct:q4_k_m", CapabilityKind::Chat};
  engine.loaded_model_speed = 12.5;
  engine.ready_capability_count = 3;
  offer_backend(frame);
  engine.backend_download_busy = true;
  engine.backend_download_progress = TextPair{"42", "18.6"};
}
const RegisterShots kEngineShots{{
    // Tall enough for the stat cards under the hero card.
    {.name = "engine-stopped",
     .page = DesktopPage::of(PageKind::Engine),
     .state = stopped_shot,
     .width = 1120,
     .height = 960},
    {.name = "engine-running",
     .page = DesktopPage::of(PageKind::Engine),
     .state = running_shot,
     .width = 1120,
     .height = 960},
    {.name = "engine-status-timeout",
     .page = DesktopPage::of(PageKind::Engine),
     .state = unanswered_shot,
     .width = 1120,
     .height = 960},
    {.name = "engine-port-taken",
     .page = DesktopPage::of(PageKind::Engine),
     .state = port_taken_shot,
     .width = 1120,
     .height = 960},
    {.name = "engine-starting", .page = DesktopPage::of(PageKind::Engine), .state = starting_shot},
    {.name = "engine-cli-missing", .page = DesktopPage::of(PageKind::Engine), .state = missing_program_shot},
    {.name = "engine-status-cli-missing",
     .page = DesktopPage::of(PageKind::Engine),
     .state = status_missing_program_shot},
    {.name = "engine-start-cli-missing",
     .page = DesktopPage::of(PageKind::Engine),
     .state = start_missing_program_shot},
}};

// The outlined button at the end of a notice row.
void style_row_action(QPushButton* button, const char* id) {
  button->setObjectName(QString::fromLatin1(id));
  button->setProperty("ui", QStringLiteral("cap-restart"));
  button->setCursor(Qt::PointingHandCursor);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  set_hover_look(button, HoverLook::InkOutline);
}

QLabel* muted_text(const char* ui) {
  auto* label = new QLabel;
  label->setProperty("ui", QString::fromLatin1(ui));
  label->setWordWrap(true);
  return label;
}

}  // namespace

EnginePage::EnginePage(UpdateFrame& frame, QWidget* parent)
    : PageView(parent),
      frame_(frame),
      header_(new PageHeaderBlock),
      start_(new QPushButton),
      stop_(new QPushButton),
      start_error_(new StatusDotRowWidget),
      port_taken_(new StatusDotRowWidget),
      port_setting_(new QPushButton),
      status_timeout_(new StatusDotRowWidget),
      status_retry_(new QPushButton),
      cuda_card_(new CudaCard(frame)),
      ticker_(new FrameTicker(this)),
      sphere_(new EngineSphere(
          [&frame] { return std::chrono::duration<double>(frame.host().now().time_since_epoch()).count(); },
          *ticker_)),
      flow_area_(new QStackedWidget),
      dots_(new FlowDots(
          [&frame] { return std::chrono::duration<double>(frame.host().now().time_since_epoch()).count(); },
          *ticker_)),
      idle_hint_(muted_text("engine-idle-hint")),
      flow_caption_(muted_text("engine-muted")),
      on_device_(new PillBadge),
      privacy_note_(muted_text("engine-muted")),
      loaded_card_(new StatCard),
      abilities_card_(new StatCard),
      port_card_(new StatCard) {
  header_->setObjectName(QStringLiteral("page-engine-header"));
  start_->setObjectName(QStringLiteral("engine-start"));
  gradient_primary_button(start_);
  stop_->setObjectName(QStringLiteral("engine-stop"));
  stop_->setProperty("ui", QStringLiteral("engine-stop"));
  stop_->setCursor(Qt::PointingHandCursor);
  set_hover_look(stop_, HoverLook::BorderWarning);
  start_error_->setObjectName(QStringLiteral("engine-start-error"));
  port_taken_->setObjectName(QStringLiteral("engine-port-taken"));
  style_row_action(port_setting_, "engine-port-setting");
  status_timeout_->setObjectName(QStringLiteral("engine-status-timeout"));
  style_row_action(status_retry_, "engine-status-retry");
  sphere_->setObjectName(QStringLiteral("engine-sphere"));
  dots_->setObjectName(QStringLiteral("engine-flow-dots"));
  idle_hint_->setObjectName(QStringLiteral("engine-idle-hint"));
  idle_hint_->setAlignment(Qt::AlignCenter);
  loaded_card_->setObjectName(QStringLiteral("engine-stat-loaded"));
  abilities_card_->setObjectName(QStringLiteral("engine-stat-abilities"));
  port_card_->setObjectName(QStringLiteral("engine-stat-port"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(2 * kRemPx, kRemPx * 7 / 4, 2 * kRemPx, kRemPx * 7 / 4);
  column->setSpacing(kRemPx * 5 / 4);

  auto* header_row = new QHBoxLayout;
  header_row->setSpacing(kRemPx * 3 / 4);
  header_row->addWidget(header_, 1, Qt::AlignTop);
  header_row->addWidget(start_, 0, Qt::AlignTop);
  header_row->addWidget(stop_, 0, Qt::AlignTop);
  column->addLayout(header_row);
  column->addWidget(port_taken_);
  column->addWidget(start_error_);
  column->addWidget(status_timeout_);
  column->addWidget(cuda_card_);

  auto* hero = new CardSurface;
  hero->setObjectName(QStringLiteral("engine-hero"));
  auto* hero_column = new QVBoxLayout(hero);
  const int pad = kRemPx * 3 / 2;
  hero_column->setContentsMargins(pad, pad, pad, pad);
  hero_column->setSpacing(kRemPx * 5 / 4);
  // The sphere, the flow and the caption share one line while it is wide
  // enough and wrap below each other when it is not.
  auto* hero_row_host = new QWidget;
  auto* hero_row = new FlowLayout(hero_row_host, kRemPx, kRemPx);
  hero_row->setContentsMargins(0, 0, 0, 0);
  hero_row->addWidget(sphere_);
  auto* dots_host = new QWidget;
  auto* dots_layout = new QHBoxLayout(dots_host);
  dots_layout->addWidget(dots_, 0, Qt::AlignCenter);
  flow_area_->addWidget(dots_host);
  flow_area_->addWidget(idle_hint_);
  flow_area_->setFixedSize(kFlowAreaWidthPx, EngineSphere::kBoxPx);
  hero_row->addWidget(flow_area_);
  auto* caption_host = new QWidget;
  caption_host->setFixedSize(kCaptionWidthPx, EngineSphere::kBoxPx);
  auto* caption_layout = new QVBoxLayout(caption_host);
  caption_layout->setContentsMargins(0, 0, 0, 0);
  caption_layout->addStretch(1);
  caption_layout->addWidget(flow_caption_);
  caption_layout->addStretch(1);
  hero_row->addWidget(caption_host);
  hero_column->addWidget(hero_row_host);
  auto* pill_row = new QHBoxLayout;
  pill_row->setSpacing(kRemPx * 3 / 4);
  pill_row->addWidget(on_device_, 0, Qt::AlignVCenter);
  pill_row->addWidget(privacy_note_, 1);
  hero_column->addLayout(pill_row);
  column->addWidget(hero);

  auto* stats = new QHBoxLayout;
  stats->setSpacing(kRemPx);
  for (StatCard* card : {loaded_card_, abilities_card_, port_card_}) stats->addWidget(card, 1);
  column->addLayout(stats);
  column->addStretch(1);

  QObject::connect(start_, &QPushButton::clicked, this, [&frame] { frame.update(spawn_start_engine); });
  QObject::connect(stop_, &QPushButton::clicked, this, [&frame] { frame.update(spawn_stop_engine); });
  QObject::connect(port_setting_, &QPushButton::clicked, this, [&frame] {
    frame.update([](Frame& f) { navigate_to_page(f, DesktopPage::of(PageKind::Settings)); });
  });
  QObject::connect(status_retry_, &QPushButton::clicked, this,
                   [&frame] { frame.update(spawn_refresh_engine_status); });
}

namespace {

// A start error that another row of the page already says (the port
// taken, the program missing, garbage or silent) is not said twice.
bool start_error_shown(const EngineState& engine) {
  if (!engine.start_error) return false;
  const UiNotice& error = *engine.start_error;
  if (error == port_taken_refusal(engine) || error == engine.status_problem) return false;
  return !(engine.status_unanswered && error == cli_timed_out_notice());
}

}  // namespace

void EnginePage::render(const Desktop& desktop) {
  const EngineState& engine = desktop.engine;
  const bool running = engine.engine_reachable;
  header_->set(tr_key("engine.title"), tr_key("engine.subtitle"));
  start_->setVisible(!running);
  stop_->setVisible(running);
  start_->setEnabled(!engine.start_busy);
  const QString start_label = tr_key(engine.start_busy ? "engine.starting" : "engine.start");
  if (running) {
    set_button_text(stop_, tr_key("engine.stop"));
  } else if (start_->text() != start_label) {
    set_button_text(start_, start_label);
  }
  // Another program on the port: said once, with the way to the port field.
  const std::optional<UiNotice> taken = port_taken_refusal(engine);
  if (taken) {
    if (port_setting_->text() != tr_key("engine.port_setting")) port_setting_->setText(tr_key("engine.port_setting"));
    StatusDotRow row{.title = to_qstring(taken->text()), .error = true};
    port_taken_->set(row.with_action(port_setting_));
  }
  port_taken_->setVisible(taken.has_value());
  if (start_error_shown(engine)) {
    StatusDotRow row{.title = to_qstring(engine.start_error->text()), .error = true};
    start_error_->set(row.with_dismiss(QStringLiteral("engine-start-err-dismiss"), [this] {
      frame_.update([](Frame& f) {
        f.state().engine.start_error.reset();
        f.rerender();
      });
    }));
  }
  start_error_->setVisible(start_error_shown(engine));
  // A status read that got no answer, or found the program missing or
  // answering garbage, says so at once, with a way to ask again.
  const bool status_failed = engine.status_unanswered || engine.status_problem.has_value();
  if (status_failed) {
    if (status_retry_->text() != tr_key("engine.status_retry"))
      status_retry_->setText(tr_key("engine.status_retry"));
    StatusDotRow row{.title = engine.status_unanswered ? tr_key("serve.err.cli_timeout")
                                                       : to_qstring(engine.status_problem->text()),
                     .error = true};
    status_timeout_->set(row.with_action(status_retry_));
  }
  status_timeout_->setVisible(status_failed);
  cuda_card_->render(desktop);

  const LoadedLine line = loaded_model_line(desktop);
  sphere_->set(running, line);
  dots_->set_running(running);
  flow_area_->setCurrentIndex(running ? 0 : 1);
  set_text(idle_hint_, tr_key("engine.idle_hint"));
  set_text(flow_caption_, tr_key("engine.flow_caption"));
  on_device_->set(tr_key("engine.on_device"), role::accent_wash.pick(), role::accent_pressed.pick());
  set_text(privacy_note_, tr_key("engine.privacy_note"));

  loaded_card_->set(tr_key("engine.stat.loaded_now"), line.label, line.value);
  loaded_card_->set_extra_line(average_speed_text(engine.loaded_model_speed));
  abilities_card_->set(
      tr_key("engine.stat.abilities_ready"),
      QStringLiteral("%1 / %2").arg(engine.ready_capability_count).arg(engine.capability_total),
      tr_key("engine.stat.default_downloaded"));
  // A running engine names its own port; otherwise the port is the saved
  // one, and the default until that is read would be a guess.
  const bool port_unread = !running && engine.configured_port_unread;
  port_card_->set(tr_key("engine.stat.port"),
                  port_unread ? tr_key("engine.stat.port_reading") : QString::number(engine.engine_port),
                  tr_key("engine.stat.local_endpoint"));
}

}  // namespace ardvex::desktop
