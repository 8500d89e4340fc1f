// A list of words held as a letter tree, so that the words a few letters
// away from a misread one are found by walking it once rather than by
// comparing against every word.
#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ardvex::onnx::ocr {

// How common a word is, as the word list's size classes tell it: the
// smallest list a word is in, 10 holding the commonest words of English and
// each larger one rarer words besides.
inline constexpr int kCommonest = 10;

// `text` with its ASCII letters in lower case, as the list holds its words.
inline std::string in_lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Words of one size class, one a line.
struct WordsOfRarity {
  int rarity = kCommonest;
  std::string_view lines;
};

struct NearWord {
  std::string word;
  int edits = 0;  // letters inserted, dropped or changed to reach it
  int rarity = kCommonest;
  bool name = false;  // listed only with a capital first letter
};

class WordList {
 public:
  // One word a line; each is kept in lower case, and words with other
  // characters than ASCII letters and the apostrophe are left out. A word
  // in several lists keeps the smallest rarity.
  explicit WordList(std::span<const WordsOfRarity> lists);
  explicit WordList(std::string_view lines, int rarity = kCommonest);
  // The English words of the build's word lists, read on first use.
  static const WordList& english();

  size_t size() const { return words_; }
  // `word` in lower case.
  bool contains(std::string_view word) const { return rarity_of(word).has_value(); }
  std::optional<int> rarity_of(std::string_view word) const;
  // Whether `word` is listed only with a capital first letter: a name
  // ("Al", "Ned"), which a word read in lower case is not.
  bool is_name(std::string_view word) const;
  // How many listed words are at most as rare as `rarity`: a word's rank
  // among all the list's words by how common it is lies between the count
  // of the class before its own and that of its own.
  size_t words_up_to(int rarity) const;
  // The listed words at most `most_edits` insertions, deletions and
  // substitutions away from `word` (in lower case), the word itself included.
  std::vector<NearWord> near(std::string_view word, int most_edits) const;

 private:
  // The tree's nodes as first child and next sibling, so that a node costs
  // the same however many letters follow it.
  struct Node {
    char letter = 0;
    uint8_t rarity = 0;  // 0: no word ends here
    bool name = false;
    uint32_t first_child = 0;  // 0: none (the root is never a child)
    uint32_t next_sibling = 0;
  };
  uint32_t child(uint32_t node, char letter) const;
  uint32_t node_of(std::string_view word) const;
  uint32_t add_child(uint32_t node, char letter);
  void walk(uint32_t node, std::string& path, std::vector<int>& row, std::string_view word, int most_edits,
            std::vector<NearWord>& found) const;

  std::vector<Node> nodes_;
  size_t words_ = 0;
  std::vector<std::pair<int, size_t>> words_of_rarity_;  // ascending rarity
};

}  // namespace ardvex::onnx::ocr
