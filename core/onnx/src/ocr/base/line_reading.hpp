// What a line's reading is made of: the characters the recogniser read, the
// score column each was read at, and the words once they were checked. The
// recogniser makes it and every step after it changes it, so it stands
// apart from both.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ardvex::onnx::ocr {

// A character as the recogniser read it, and the score column it was read at.
struct ReadCharacter {
  std::string text;
  size_t column = 0;
  float score = 1.0f;  // the recogniser's score for it at that column
};

inline bool is_space(const ReadCharacter& c) {
  return c.text == " ";
}

// A word of a line's text (the characters between two spaces) and where it
// stands along the line, in pixels of the line drawn at its own proportions
// and the recogniser's height.
struct WordPlace {
  size_t offset = 0;  // in the text
  size_t length = 0;
  float left = 0.0f;
  float right = 0.0f;
};

struct Recognition {
  std::string text;
  float confidence = 0.0f;                // mean score of the kept columns
  std::vector<ReadCharacter> characters;  // in reading order; their texts make `text`
  // The words of `text` once they were checked; none when their places are
  // not known.
  std::vector<WordPlace> words;
};

// One reading per line, in line order; nothing for a line read with too
// little confidence.
using Recognitions = std::vector<std::optional<Recognition>>;

// Characters [first, second) of a reading.
using CharacterSpan = std::pair<size_t, size_t>;

// The words of `characters` between the spaces the recogniser read.
inline std::vector<CharacterSpan> words_between_spaces(const std::vector<ReadCharacter>& characters) {
  std::vector<CharacterSpan> words;
  for (size_t i = 0; i < characters.size();) {
    if (is_space(characters[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < characters.size() && !is_space(characters[end])) ++end;
    words.emplace_back(i, end);
    i = end;
  }
  return words;
}

// `read`'s text made anew from its characters, once a step changed them.
inline void spell_from_characters(Recognition& read) {
  read.text.clear();
  for (const auto& c : read.characters) read.text += c.text;
}

// The height every line is drawn at for the recogniser.
inline constexpr int kLineHeight = 48;

}  // namespace ardvex::onnx::ocr
