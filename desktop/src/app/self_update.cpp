#include "app/self_update.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <limits>

#include "app/background.hpp"
#include "serve/update_check.hpp"
#include "serve/update_install.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

std::string text_of(std::string_view key) { return std::string(translate_ui_key(key)); }

AutoUpdateOutcome run_auto_update_pass() {
  const UpdateCheck check = fetch_update_manifest();
  if (const auto* failed = std::get_if<UpdateFailed>(&check)) {
    fmt::print(stderr, "[auto-update] 检查失败：{}\n", failed->message);
    return {};
  }
  if (const auto* pending = std::get_if<PendingPlatform>(&check)) {
    fmt::print(stderr, "[auto-update] 新版 {} 本平台安装包尚未就绪，稍后重试\n", pending->version);
    return {AutoUpdateOutcome::Kind::PendingPlatform, pending->version, {}};
  }
  const auto* offer = std::get_if<UpdateOfferInfo>(&check);
  if (!offer) return {};
  const auto installer = fetch_update_installer(*offer);
  if (!installer) {
    fmt::print(stderr, "[auto-update] 下载失败：{}\n", installer.error().context);
    return {};
  }
  return {AutoUpdateOutcome::Kind::Downloaded, offer->version, *installer};
}

void auto_update_pass(Frame& frame, std::uint32_t pending_count);

// The background step of an install: the failure text, or nothing once the
// new version runs and this process has been told to end.
auto install_and_restart(const DesktopHost& host, VerifiedInstaller installer) {
  return [program = host.desktop_program, end_process = host.end_process, installer = std::move(installer)] {
    auto error = run_update_installer(installer, program);
    if (!error) end_process();
    return error;
  };
}

bool installer_still_there(const VerifiedInstaller& installer) {
  std::error_code ec;
  return std::filesystem::exists(installer.path, ec);
}

void drop_staged_installer(SignInState& s) {
  s.update_staged_version.reset();
  s.update_staged_installer.reset();
  s.update_message = text_of("update.err.installer_gone");
}

void schedule_auto_update_pass(Frame& frame, std::chrono::seconds wait, std::uint32_t pending_count) {
  QPointer<UpdateFrame> weak(&frame.owner());
  frame.host().start_timer(std::chrono::duration_cast<std::chrono::milliseconds>(wait), [weak, pending_count] {
    post_to_frame(weak, [pending_count](Frame& f) { auto_update_pass(f, pending_count); });
  });
}

void auto_update_pass(Frame& frame, std::uint32_t pending_count) {
  const Desktop& d = frame.state();
  if (!d.settings.auto_update || d.sign_in.update_staged_version) return;
  if (!claim_update_busy(frame)) {
    schedule_auto_update_pass(frame, kAutoUpdateInterval, pending_count);
    return;
  }
  run_in_background(frame.owner(), run_auto_update_pass, [pending_count](Frame& f, AutoUpdateOutcome outcome) {
    const AutoUpdateWait next = next_auto_update_wait(outcome.kind, pending_count);
    // Switched off meanwhile: the file stays in the folder, nothing is staged.
    if (outcome.kind == AutoUpdateOutcome::Kind::Downloaded && !f.state().settings.auto_update)
      outcome.kind = AutoUpdateOutcome::Kind::Nothing;
    if (apply_auto_update_outcome(f, outcome)) return;
    schedule_auto_update_pass(f, next.wait, next.pending_count);
  });
}

}  // namespace

AutoUpdateWait next_auto_update_wait(AutoUpdateOutcome::Kind outcome, std::uint32_t pending_count) {
  if (outcome != AutoUpdateOutcome::Kind::PendingPlatform) return {0, kAutoUpdateInterval};
  const std::uint32_t count =
      pending_count == std::numeric_limits<std::uint32_t>::max() ? pending_count : pending_count + 1;
  return {count, count <= kPendingPlatformRetries ? kPendingPlatformRetry : kAutoUpdateInterval};
}

void spawn_check_for_update(Frame& frame) {
  SignInState& s = frame.state().sign_in;
  if (s.update_busy) return;
  if (s.update_staged_version) {
    s.update_message = text_of("update.installed_restart");
    frame.rerender();
    return;
  }
  s.update_busy = true;
  s.update_message.reset();
  s.update_downloaded_installer.reset();
  frame.rerender();
  run_in_background(frame.owner(), fetch_update_manifest, [](Frame& f, UpdateCheck check) {
    SignInState& u = f.state().sign_in;
    u.update_busy = false;
    if (const auto* failed = std::get_if<UpdateFailed>(&check)) {
      u.update_message = failed->message;
    } else if (std::holds_alternative<UpToDate>(check)) {
      u.update_available.reset();
      u.update_message = text_of("update.up_to_date");
    } else if (const auto* pending = std::get_if<PendingPlatform>(&check)) {
      u.update_available.reset();
      u.update_message = translate_ui_key_with_args("update.pending_platform", {{"version", pending->version}});
    } else {
      u.update_available = std::get<UpdateOfferInfo>(check);
    }
    f.rerender();
  });
}

void spawn_download_update(Frame& frame) {
  SignInState& s = frame.state().sign_in;
  if (!s.update_available || s.update_busy) return;
  const UpdateOffer offer = *s.update_available;
  s.update_busy = true;
  s.update_message.reset();
  frame.rerender();
  run_in_background(
      frame.owner(), [offer] { return fetch_update_installer(offer); },
      [](Frame& f, Result<VerifiedInstaller, UpdateErrc> installer) {
        SignInState& u = f.state().sign_in;
        u.update_busy = false;
        if (installer) {
          u.update_downloaded_installer = *installer;
          u.update_message = text_of("update.ready");
        } else {
          u.update_message = installer.error().context;
        }
        f.rerender();
      });
}

void spawn_install_update(Frame& frame) {
  SignInState& s = frame.state().sign_in;
  if (!s.update_downloaded_installer || s.update_busy) return;
  const VerifiedInstaller installer = *s.update_downloaded_installer;
  s.update_busy = true;
  s.update_message = text_of("update.installing");
  frame.rerender();
  run_in_background(frame.owner(), install_and_restart(frame.host(), installer),
                    [](Frame& f, std::optional<std::string> error) {
                      SignInState& u = f.state().sign_in;
                      u.update_busy = false;
                      if (error) u.update_message = std::move(*error);
                      f.rerender();
                    });
}

TrayUpdateStep tray_update_step(const SignInState& update) {
  if (update.update_busy) return TrayUpdateStep::None;
  if (update.update_staged_version) return TrayUpdateStep::RestartStaged;
  if (update.update_downloaded_installer) return TrayUpdateStep::InstallDownloaded;
  return TrayUpdateStep::Check;
}

void run_tray_update_step(Frame& frame) {
  switch (tray_update_step(frame.state().sign_in)) {
    case TrayUpdateStep::None:
      break;
    case TrayUpdateStep::RestartStaged:
      apply_staged_update(frame);
      break;
    case TrayUpdateStep::InstallDownloaded:
      spawn_install_update(frame);
      break;
    case TrayUpdateStep::Check:
      spawn_check_for_update(frame);
      break;
  }
}

void apply_staged_update(Frame& frame) {
  SignInState& s = frame.state().sign_in;
  if (!s.update_staged_installer) {
    s.update_message = text_of("update.err.not_bundled");
    frame.rerender();
    return;
  }
  if (!installer_still_there(*s.update_staged_installer)) {
    drop_staged_installer(s);
    frame.rerender();
    return;
  }
  // Unpacking and waiting for the new window take a while: off the UI
  // thread, and one install at a time.
  if (s.update_busy) return;
  const VerifiedInstaller installer = *s.update_staged_installer;
  s.update_busy = true;
  s.update_message = text_of("update.installing");
  frame.rerender();
  run_in_background(frame.owner(), install_and_restart(frame.host(), installer),
                    [installer](Frame& f, std::optional<std::string> error) {
                      SignInState& u = f.state().sign_in;
                      u.update_busy = false;
                      if (!error) return;
                      u.update_message = std::move(*error);
                      if (u.update_staged_installer == installer && !installer_still_there(installer))
                        drop_staged_installer(u);
                      f.rerender();
                    });
}

void dismiss_update_pill(Frame& frame) {
  frame.state().sign_in.update_staged_version.reset();
  frame.state().sign_in.update_staged_installer.reset();
  frame.rerender();
}

void spawn_auto_update(Frame& frame) {
  if (!frame.state().settings.auto_update) return;
  auto_update_pass(frame, 0);
}

bool claim_update_busy(Frame& frame) {
  SignInState& s = frame.state().sign_in;
  if (s.update_busy) return false;
  s.update_busy = true;
  frame.rerender();
  return true;
}

bool apply_auto_update_outcome(Frame& frame, const AutoUpdateOutcome& outcome) {
  SignInState& s = frame.state().sign_in;
  s.update_busy = false;
  const bool staged = outcome.kind == AutoUpdateOutcome::Kind::Downloaded;
  if (staged) {
    s.update_staged_version = outcome.version;
    s.update_staged_installer = outcome.installer;
    s.update_available.reset();
    s.update_downloaded_installer.reset();
  }
  frame.rerender();
  return staged;
}

}  // namespace ardvex::desktop
