// Regular expressions over UTF-8 text, on Oniguruma with Python syntax:
// named groups "(?P<a>...)", Unicode classes ("\s" is any Unicode white
// space), "^" only at the start of the whole text and "\Z" only at its end.
// A compiled pattern is read-only; searches from several threads are safe.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/result.hpp"

namespace ardvex::onnx {

enum class RegexErrc {
  Pattern,  // the pattern does not compile
};

struct ByteSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Group 0 is the whole match; a group that took no part is nothing.
struct RegexMatch {
  std::vector<std::optional<ByteSpan>> groups;
};

class OnigRegex {
 public:
  static Result<OnigRegex, RegexErrc> compile(std::string_view pattern);

  // The leftmost match that starts at or after `from`; anchors still see
  // the whole text.
  std::optional<RegexMatch> search(std::string_view text, std::size_t from) const;

  // Every leftmost-first, non-overlapping match; an empty match moves the
  // search on by one character.
  std::vector<RegexMatch> find_all(std::string_view text) const;

  // The number of the named group, nothing when the pattern has none.
  std::optional<int> group_number(std::string_view name) const;

 private:
  struct Compiled;
  explicit OnigRegex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

// Every match replaced by what `replacement` makes of it, the rest copied.
std::string replace_all(const OnigRegex& regex, std::string_view text,
                        const std::function<std::string(const RegexMatch&, std::string_view)>& replacement);

}  // namespace ardvex::onnx
