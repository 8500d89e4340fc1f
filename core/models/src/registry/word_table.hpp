// Enumerations spelled as fixed words: the word at index i names value i.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace ardvex::models {

template <class E, std::size_t N>
std::optional<E> parse_word(const std::array<std::string_view, N>& words, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace ardvex::models
