// Signing in to the cloud account through the program's device-code flow,
// signing out, and opening the subscription page signed in. Every event of
// a sign-in carries the sign-in generation it started under: a cancel or a
// newer start raises it, and older events then change nothing.
#pragma once

#include <cstdint>

#include "serve/device_login.hpp"

namespace ardvex::desktop {

class Frame;

// Ignored while a sign-in runs or its child is still held.
void spawn_device_login(Frame& frame);
void cancel_device_login(Frame& frame);
// Applies one event of the sign-in started under `generation`; true when
// that sign-in is over (its verdict came, or it is stale).
bool apply_device_login_event(Frame& frame, std::uint64_t generation, const DeviceLoginEvent& event);
// Opens the verification page of the running sign-in again.
void open_verification_page(Frame& frame);
void dismiss_login_error(Frame& frame);

// `auth logout`, then a fresh account status whatever the outcome.
void spawn_sign_out(Frame& frame);
// The subscription page, signed in through a one-time token when one is had.
void spawn_open_subscription_page(Frame& frame);

}  // namespace ardvex::desktop
