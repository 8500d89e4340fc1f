// Ends generated text before the first of a request's stop texts, piece by
// piece: text that may be the start of a stop text is held back until the
// next piece decides, so a stream never shows any part of a stop text.
//
// Invariants: the concatenation of all push results and finish() is the
// text up to (not including) the stop text that is complete first, or the whole text when
// none appears, however the text was cut into pieces; after a match nothing
// more is handed out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::protocol {

class StopTextFilter {
 public:
  // Empty texts never match and are dropped.
  explicit StopTextFilter(std::vector<std::string> stops);

  // The text that can be handed out now.
  std::string push(std::string_view piece);
  // What was held back, once the text has ended; nothing after a match.
  std::string finish();
  // The stop text that ended the text, once one has.
  const std::optional<std::string>& matched() const { return matched_; }
  bool active() const { return !stops_.empty(); }

 private:
  std::vector<std::string> stops_;
  std::string held_;
  std::optional<std::string> matched_;
};

}  // namespace ardvex::protocol
