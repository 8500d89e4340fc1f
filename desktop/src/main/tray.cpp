#include "main/tray.hpp"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <array>
#include <charconv>

#include "app/desktop_page.hpp"
#include "app/engine_control.hpp"
#include "app/model_routing.hpp"
#include "app/navigation.hpp"
#include "app/page_registry.hpp"
#include "app/self_update.hpp"
#include "main/main_window.hpp"
#include "serve/engine_health.hpp"
#include "ui/qt_text.hpp"
#include "views/bench/bench_rows.hpp"

namespace ardvex::desktop {
namespace {

QAction* menu_item(QMenu& menu, const char* id, std::string_view key) {
  QAction* action = menu.addAction(control_text(tr_key(key)));
  action->setObjectName(QString::fromLatin1(id));
  return action;
}

// Menu texts show "&" as written, model names included.
void set_label(QAction* action, const QString& text) {
  const QString shown = control_text(text);
  if (action && action->text() != shown) action->setText(shown);
}

// A sample point inside the drop: the lower half of a disc and a cone
// from the tip at (16, 3) down to the disc's widest row.
bool inside_drop(double x, double y) {
  if (y >= 20) return (x - 16) * (x - 16) + (y - 20) * (y - 20) <= 121;
  if (y >= 3) return std::abs(x - 16) <= (y - 3) * 11 / 17;
  return false;
}

// The item names the step a click takes, so the two never disagree.
std::string_view update_item_key(TrayUpdateStep step) {
  switch (step) {
    case TrayUpdateStep::None:
      return "settings.update.working";
    case TrayUpdateStep::RestartStaged:
      return "update.restart_pill";
    case TrayUpdateStep::InstallDownloaded:
      return "settings.update.install";
    case TrayUpdateStep::Check:
      break;
  }
  return "tray.update";
}

void go_to_page(MainWindow& window, DesktopPage page) {
  window.frame().update([page](Frame& f) { refresh_page_data(f, page); });
  show_main_window(window);
}

// The menu as the tray shows it after a relabelling, for the screenshots.
QWidget* relabelled_tray_menu(MainWindow& window) {
  auto* menu = new QMenu(&window);
  refresh_tray_menu(fill_tray_menu(*menu), window.frame().state());
  menu->adjustSize();
  return menu;
}

void tray_update_found_shot(Frame& frame) {
  frame.state().sign_in.update_available =
      UpdateOffer{"0.5.0", "https://download.example/ardvex-desktop-0.5.0.zip", {}};
}
void tray_update_downloaded_shot(Frame& frame) {
  tray_update_found_shot(frame);
  frame.state().sign_in.update_downloaded_installer =
      VerifiedInstaller{"/home/lin/.ardvex/updates/ardvex-desktop-0.5.0.zip", ""};
}
void tray_update_staged_shot(Frame& frame) {
  frame.state().sign_in.update_staged_version = "0.5.0";
  frame.state().sign_in.update_staged_installer =
      VerifiedInstaller{"/home/lin/.ardvex/updates/ardvex-desktop-0.5.0.zip", ""};
}
void tray_update_installing_shot(Frame& frame) {
  tray_update_staged_shot(frame);
  frame.state().sign_in.update_busy = true;
}
const RegisterShots kTrayShots{{
    {.name = "tray-update-found",
     .page = DesktopPage::of(PageKind::Settings),
     .state = tray_update_found_shot,
     .subject = relabelled_tray_menu},
    {.name = "tray-update-downloaded",
     .page = DesktopPage::of(PageKind::Settings),
     .state = tray_update_downloaded_shot,
     .subject = relabelled_tray_menu},
    {.name = "tray-update-staged",
     .page = DesktopPage::of(PageKind::Settings),
     .state = tray_update_staged_shot,
     .subject = relabelled_tray_menu},
    {.name = "tray-update-installing",
     .page = DesktopPage::of(PageKind::Settings),
     .state = tray_update_installing_shot,
     .subject = relabelled_tray_menu},
}};

}  // namespace

TrayMenu::TrayMenu(MainWindow& window, TrayState state)
    : QObject(&window), window_(window), state_(std::move(state)) {
  registration_ = std::make_unique<TrayRegistration>(state_);
  loop_.setInterval(kTrayTick);
  QObject::connect(&loop_, &QTimer::timeout, this, &TrayMenu::tick);
  loop_.start();
}

TrayMenu::~TrayMenu() {
  registration_.reset();
  delete state_.icon;
}

void TrayMenu::tick() {
  ++ticks_;
  if (ticks_ % kTrayRelabelTicks == 0) refresh_tray_menu(state_, window_.frame().state());
}

TrayState fill_tray_menu(QMenu& menu) {
  TrayState state;
  state.status_item = menu.addAction(control_text(tr_key("tray.connecting")));
  state.status_item->setObjectName(QStringLiteral("tray-status"));
  state.status_item->setEnabled(false);
  state.engine_item = menu_item(menu, "engine", "tray.engine_start");
  state.copy_item = menu_item(menu, "copy", "tray.copy_endpoint");
  menu.addSeparator();
  state.open_item = menu_item(menu, "open", "tray.open");
  state.abilities_menu = menu.addMenu(control_text(tr_key("nav.capabilities")));
  state.abilities_menu->setObjectName(QStringLiteral("tray-abilities"));
  for (CapabilityKind kind : kCapabilityKinds) {
    const auto index = static_cast<std::size_t>(kind);
    QAction* entry = state.abilities_menu->addAction(
        control_text(QString::fromStdString(format_capability_label_with_model(kind, {}, false))));
    entry->setObjectName(QStringLiteral("cap:%1").arg(index));
    state.ability_items[index] = entry;
  }
  state.account_item = menu_item(menu, "account", "tray.account");
  state.settings_item = menu_item(menu, "settings", "tray.settings");
  state.update_item = menu_item(menu, "update", "tray.update");
  menu.addSeparator();
  state.quit_item = menu_item(menu, "quit", "tray.quit");
  return state;
}

TrayMenu* build_tray_menu(MainWindow& window) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  auto* menu = new QMenu;
  TrayState state = fill_tray_menu(*menu);

  auto* icon = new QSystemTrayIcon;
  const QImage image = tray_icon_image();
  if (!image.isNull()) icon->setIcon(QIcon(QPixmap::fromImage(image)));
  icon->setToolTip(tr_key("tray.tooltip"));
  icon->setContextMenu(menu);
  QObject::connect(icon, &QObject::destroyed, menu, [menu] { delete menu; });
  state.icon = icon;
  icon->show();

  auto* tray = new TrayMenu(window, state);
  for (QAction* action : menu->findChildren<QAction*>()) {
    if (action->objectName().isEmpty() || action == state.status_item) continue;
    QObject::connect(action, &QAction::triggered, tray, [&window, id = action->objectName().toStdString()] {
      handle_tray_menu_event(id, window);
    });
  }
  return tray;
}

void refresh_tray_menu(const TrayState& tray, const Desktop& desktop) {
  const EngineState& engine = desktop.engine;
  const bool running = engine.engine_reachable;
  const auto port_text = [](std::uint16_t port) { return UiTextArgs{{"port", std::to_string(port)}}; };
  if (running) {
    set_label(tray.status_item, tr_key("tray.running", port_text(engine.engine_port)));
  } else if (engine.port_taken) {
    set_label(tray.status_item, tr_key("tray.port_taken", port_text(*engine.port_taken)));
  } else {
    set_label(tray.status_item, tr_key("tray.idle"));
  }
  set_label(tray.engine_item, tr_key(running ? "tray.engine_stop" : "tray.engine_start"));
  if (tray.abilities_menu) {
    const QString title = tr_key("tray.cap_count", {{"n", std::to_string(engine.ready_capability_count)},
                                                    {"total", std::to_string(engine.capability_total)}});
    if (tray.abilities_menu->title() != control_text(title))
      tray.abilities_menu->setTitle(control_text(title));
  }
  for (CapabilityKind kind : kCapabilityKinds) {
    const std::string model = model_for_capability(desktop, kind);
    const std::string name = model.empty() ? std::string() : desktop_model_display_name(desktop, model);
    set_label(tray.ability_items[static_cast<std::size_t>(kind)],
              QString::fromStdString(
                  format_capability_label_with_model(kind, name, capability_has_model(desktop, kind))));
  }
  set_label(tray.copy_item, tr_key("tray.copy_endpoint"));
  set_label(tray.open_item, tr_key("tray.open"));
  set_label(tray.account_item, tr_key("tray.account"));
  set_label(tray.settings_item, tr_key("tray.settings"));
  set_label(tray.update_item, tr_key(update_item_key(tray_update_step(desktop.sign_in))));
  set_label(tray.quit_item, tr_key("tray.quit"));
  if (tray.icon && tray.icon->toolTip() != tr_key("tray.tooltip"))
    tray.icon->setToolTip(tr_key("tray.tooltip"));
}

void handle_tray_menu_event(std::string_view id, MainWindow& window) {
  UpdateFrame& frame = window.frame();
  if (id == "quit") {
    window.quit();
  } else if (id == "open") {
    show_main_window(window);
  } else if (id == "engine") {
    frame.update([](Frame& f) {
      if (f.state().engine.engine_reachable) {
        spawn_stop_engine(f);
      } else {
        spawn_start_engine(f);
      }
    });
  } else if (id == "copy") {
    frame.update([](Frame& f) {
      f.host().set_clipboard_text(QString::fromStdString(engine_url(f.state().engine.engine_port, "/v1")));
    });
  } else if (id == "account") {
    go_to_page(window, DesktopPage::of(PageKind::Account));
  } else if (id == "settings") {
    go_to_page(window, DesktopPage::of(PageKind::Settings));
  } else if (id == "update") {
    go_to_page(window, DesktopPage::of(PageKind::Settings));
    frame.update(run_tray_update_step);
  } else if (const auto kind = tray_capability_of(id)) {
    const bool ready = capability_has_model(frame.state(), *kind);
    go_to_page(window, ready ? DesktopPage::capability(static_cast<CapabilityTab>(*kind))
                             : DesktopPage::of(PageKind::Models));
  }
}

std::optional<CapabilityKind> tray_capability_of(std::string_view id) {
  if (!id.starts_with("cap:")) return std::nullopt;
  std::string_view digits = id.substr(4);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > 5)
    return std::nullopt;
  return static_cast<CapabilityKind>(value);
}

QImage tray_icon_image() {
  QImage image(32, 32, QImage::Format_RGBA8888);
  constexpr double kSamples[] = {1.0 / 6, 1.0 / 2, 5.0 / 6};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      int inside = 0;
      for (double a : kSamples)
        for (double b : kSamples)
          if (inside_drop(x + a, y + b)) ++inside;
      image.setPixelColor(x, y, QColor(0, 0, 0, inside * 255 / 9));
    }
  }
  return image;
}

void show_main_window(MainWindow& window) {
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace ardvex::desktop
