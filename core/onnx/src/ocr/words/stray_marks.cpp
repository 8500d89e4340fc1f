#include "ocr/words/stray_marks.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace ardvex::onnx::ocr {
namespace {

bool is_mark(const ReadCharacter& c) {
  static constexpr std::array<std::string_view, 8> kMarks{".", ",", ":", ";", "'", "`", "*", "·"};
  return std::ranges::find(kMarks, c.text) != kMarks.end();
}

bool is_stray(const ReadCharacter& mark, const ReadCharacter& beside) {
  return is_mark(mark) && mark.score < kLeastMarkScore && is_space(beside);
}

}  // namespace

void drop_stray_marks(Recognition& read) {
  auto& characters = read.characters;
  bool dropped = false;
  if (characters.size() >= 3 && is_stray(characters.back(), characters[characters.size() - 2])) {
    characters.resize(characters.size() - 2);
    dropped = true;
  }
  if (characters.size() >= 3 && is_stray(characters[0], characters[1])) {
    characters.erase(characters.begin(), characters.begin() + 2);
    dropped = true;
  }
  if (dropped) spell_from_characters(read);
}

}  // namespace ardvex::onnx::ocr
