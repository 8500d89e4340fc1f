// The desktop's UI texts: one built-in table mapping a dotted key to a
// Chinese and an English text, and the process-wide language flag that picks
// one of them. Lookups are exact byte matches, allocate nothing and take no
// lock; an unknown key comes back as itself so a missing entry shows on
// screen as its key.
#pragma once

#include <atomic>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ardvex::desktop {

struct UiTextPair {
  std::string_view zh;
  std::string_view en;
};

struct UiTextEntry {
  std::string_view key;
  std::string_view zh;
  std::string_view en;
};

// True selects English. Written on the UI thread, read from any thread.
extern std::atomic<bool> UI_LANG_ENGLISH;

// Every entry, sorted by key bytes.
std::span<const UiTextEntry> ui_text_entries();

UiTextPair lookup_ui_text_pair(std::string_view key);
std::string_view translate_ui_key(std::string_view key);
// The same as an owned string, for texts that leave the UI thread.
inline std::string ui_text(std::string_view key) {
  return std::string(translate_ui_key(key));
}

using UiTextArgs = std::vector<std::pair<std::string_view, std::string>>;
// The text of `key` with each "{name}" replaced, pair by pair in order.
std::string translate_ui_key_with_args(std::string_view key, const UiTextArgs& args);

// English exactly for "en"; Chinese for anything else.
void set_ui_language(std::string_view lang);

}  // namespace ardvex::desktop
