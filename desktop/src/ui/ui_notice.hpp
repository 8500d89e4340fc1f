// A notice kept in the state as its text key and arguments, drawn in the
// language of the moment it is shown rather than the one it was made in.
// A detail from outside (a program's message) is kept as it came.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ardvex::desktop {

struct UiNotice {
  std::string key;  // empty: the detail alone
  std::vector<std::pair<std::string, std::string>> args;
  // Shown after the keyed text and "：": a text as it came, or the text of
  // a key of its own.
  std::optional<std::string> detail;
  std::optional<std::string> detail_key;

  static UiNotice of(std::string key) { return {std::move(key), {}, std::nullopt, std::nullopt}; }
  static UiNotice with_detail(std::string key, std::string detail) {
    return {std::move(key), {}, std::move(detail), std::nullopt};
  }
  static UiNotice with_detail_key(std::string key, std::string detail_key) {
    return {std::move(key), {}, std::nullopt, std::move(detail_key)};
  }
  // A text that came from elsewhere, already in its words.
  static UiNotice verbatim(std::string text) { return {{}, {}, std::move(text), std::nullopt}; }
  // The text in the current UI language.
  std::string text() const;

  bool operator==(const UiNotice&) const = default;
};

}  // namespace ardvex::desktop
