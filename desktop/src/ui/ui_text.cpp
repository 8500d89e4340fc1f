#include "ui/ui_text.hpp"

#include <algorithm>

#include "ui/texts/ui_text_table.hpp"

namespace ardvex::desktop {

std::atomic<bool> UI_LANG_ENGLISH{false};

std::span<const UiTextEntry> ui_text_entries() {
  return kUiTextTable;
}

UiTextPair lookup_ui_text_pair(std::string_view key) {
  if (key.size() >= kMinUiKeyLength && key.size() <= kMaxUiKeyLength) {
    const auto it = std::lower_bound(kUiTextTable.begin(), kUiTextTable.end(), key,
                                     [](const UiTextEntry& e, std::string_view k) { return e.key < k; });
    if (it != kUiTextTable.end() && it->key == key) return {it->zh, it->en};
  }
  return {key, key};
}

std::string_view translate_ui_key(std::string_view key) {
  const UiTextPair pair = lookup_ui_text_pair(key);
  return UI_LANG_ENGLISH.load(std::memory_order_relaxed) ? pair.en : pair.zh;
}

std::string translate_ui_key_with_args(std::string_view key, const UiTextArgs& args) {
  std::string text(translate_ui_key(key));
  for (const auto& [name, value] : args) {
    const std::string pattern = "{" + std::string(name) + "}";
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, from)) {
      out.append(text, from, at - from);
      out += value;
      from = at + pattern.size();
    }
    out.append(text, from);
    text = std::move(out);
  }
  return text;
}

void set_ui_language(std::string_view lang) {
  UI_LANG_ENGLISH.store(lang == "en", std::memory_order_relaxed);
}

}  // namespace ardvex::desktop
