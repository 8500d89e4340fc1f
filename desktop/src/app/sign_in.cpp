#include "app/sign_in.hpp"

#include "app/account_status.hpp"
#include "app/background.hpp"
#include "serve/account_queries.hpp"
#include "serve/cli_runners.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

Counter login_generation_of(const Desktop& d) { return d.sign_in.login_generation; }

void clear_code(SignInState& sign_in) {
  sign_in.login_user_code.reset();
  sign_in.login_verification_uri.reset();
  sign_in.login_verification_uri_complete.reset();
}

// The opener itself refuses anything but https (or http on this machine).
void open_address(Frame& frame, const std::string& url) {
  if (!url.empty()) frame.host().open_url(url);
}

// The task of one sign-in: start the child, read it to its end. Events go
// to the UI thread tagged with the generation; the handler of the verdict
// ends the child.
void run_device_login(QPointer<UpdateFrame> frame, ChildSlot slot, std::uint64_t generation) {
  const auto post_event = [frame, generation](DeviceLoginEvent event) {
    post_to_frame(frame, [generation, event = std::move(event)](Frame& f) {
      apply_device_login_event(f, generation, event);
    });
  };
  auto child = spawn_device_login_cli();
  if (!child) {
    post_event(DeviceLoginError{device_login_crash_message(child.error())});
    return;
  }
  platform::UniqueFd output = child->take_stdout();
  if (!output.valid()) {
    child->kill();
    child->wait();
    post_event(DeviceLoginError{std::string(translate_ui_key("login.device.interrupted"))});
    return;
  }
  const pid_t pid = child->pid();
  slot.put(std::move(*child));
  read_device_login_output(std::move(output), device_login_log_path(), post_event);
  // The output ended: reap the child unless a newer sign-in owns the slot.
  post_to_frame(frame, [slot, pid, generation](Frame& f) mutable {
    if (!is_current(f.state(), &login_generation_of, generation)) return;
    if (auto held = slot.take()) {
      if (held->pid() == pid) {
        held->kill();
        held->wait();
      } else {
        slot.put(std::move(*held));
      }
    }
  });
}

}  // namespace

void spawn_device_login(Frame& frame) {
  SignInState& sign_in = frame.state().sign_in;
  if (sign_in.login_running || sign_in.login_child.occupied()) return;
  sign_in.login_running = true;
  clear_code(sign_in);
  sign_in.login_message.reset();
  const std::uint64_t generation = ++sign_in.login_generation;
  frame.rerender();
  QPointer<UpdateFrame> weak(&frame.owner());
  run_long_in_background(
      frame.owner(),
      [weak, slot = sign_in.login_child, generation] {
        run_device_login(weak, slot, generation);
        return 0;
      },
      [](Frame&, int) {});
}

void cancel_device_login(Frame& frame) {
  SignInState& sign_in = frame.state().sign_in;
  ++sign_in.login_generation;
  sign_in.login_child.end();
  sign_in.login_running = false;
  clear_code(sign_in);
  sign_in.login_message.reset();
  frame.rerender();
}

bool apply_device_login_event(Frame& frame, std::uint64_t generation, const DeviceLoginEvent& event) {
  if (!is_current(frame.state(), &login_generation_of, generation)) return true;
  SignInState& sign_in = frame.state().sign_in;
  // The first verdict ends the sign-in; whatever its child prints after
  // it (a late error, another code) is not news.
  if (!sign_in.login_running) return true;
  if (const auto* pending = std::get_if<DeviceLoginPending>(&event)) {
    // The page opens once per sign-in; a repeated code only replaces the
    // one shown, and the link stays there to open it again.
    if (!sign_in.login_user_code) open_address(frame, pending->verification_uri_complete);
    sign_in.login_user_code = pending->user_code;
    sign_in.login_verification_uri = pending->verification_uri;
    sign_in.login_verification_uri_complete = pending->verification_uri_complete;
    frame.rerender();
    return false;
  }
  sign_in.login_running = false;
  clear_code(sign_in);
  if (const auto* error = std::get_if<DeviceLoginError>(&event)) {
    sign_in.login_message = error->message;
  } else {
    sign_in.login_message.reset();
    spawn_refresh_account_status(frame);
  }
  // The verdict ends this sign-in: its child has nothing more to say.
  sign_in.login_child.end();
  frame.rerender();
  return true;
}

void open_verification_page(Frame& frame) {
  const SignInState& sign_in = frame.state().sign_in;
  if (!sign_in.login_running) return;
  const auto& url = sign_in.login_verification_uri_complete ? sign_in.login_verification_uri_complete
                                                            : sign_in.login_verification_uri;
  if (url && !url->empty()) open_address(frame, *url);
}

void dismiss_login_error(Frame& frame) {
  frame.state().sign_in.login_message.reset();
  frame.rerender();
}

void spawn_sign_out(Frame& frame) {
  run_in_background(
      frame.owner(), [] { return run_cli_checked({"auth", "logout"}); },
      [](Frame& f, Result<std::string, CliRunErrc> result) {
        Desktop& d = f.state();
        if (result) {
          d.logged_in = false;
          d.account.reset();
          d.sign_in.login_message.reset();
        } else {
          d.sign_in.login_message = result.error().context;
        }
        f.rerender();
        // Raises the account generation too: a refresh begun before the
        // sign-out can no longer show the account signed in.
        spawn_refresh_account_status(f);
      });
}

void spawn_open_subscription_page(Frame& frame) {
  run_in_background(frame.owner(), build_subscription_handoff_url,
                    [](Frame& f, std::string url) { f.host().open_url(url); });
}

}  // namespace ardvex::desktop
