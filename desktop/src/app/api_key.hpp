// The connect page's endpoints and API key: which key is in effect and how
// it shows, copying, and changing the key (generate a new one or restore
// the default) through `config set api-key`, an engine restart and a
// re-read. The default key is public, so it is never restored while the
// engine listens on the local network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ardvex::desktop {

class Frame;
struct Desktop;

// "http://127.0.0.1:<port>/v1" and "http://127.0.0.1:<port>": the address
// the server listens on (a client resolving "localhost" may try ::1 first).
std::string openai_endpoint(std::uint16_t port);
std::string anthropic_endpoint(std::uint16_t port);

// The user's own key when one is configured, else the built-in default.
std::string api_key_in_effect(const Desktop& desktop);
bool has_own_api_key(const Desktop& desktop);
// An own key hidden: first 4, eight bullets, last 4 from 9 characters on;
// n bullets for 5 to 8; 4 bullets below.
std::string masked_api_key(std::string_view key);
// What the key row shows: the default key whole, an own key masked unless
// revealed.
std::string shown_api_key(const Desktop& desktop);

// What one key change did, handed back to the UI thread.
struct ApiKeyChangeResult {
  std::optional<std::string> set_error;  // the set step failed
  bool refused_on_lan = false;           // restoring the default was refused
  std::optional<std::string> restart_error;
  bool reread_failed = false;
  std::optional<std::string> reread_key;  // absent: no own key configured
};

// "generate" or "none"; nothing while a change runs.
void spawn_api_key_change(Frame& frame, std::string value);
void apply_api_key_change_result(Frame& frame, const ApiKeyChangeResult& result);
// Reads the configured key once; a change that lands first is never
// overwritten by this older reading.
void spawn_refresh_api_key_display(Frame& frame);

void copy_api_key(Frame& frame);
void toggle_api_key_reveal(Frame& frame);
void dismiss_api_key_message(Frame& frame);

}  // namespace ardvex::desktop
