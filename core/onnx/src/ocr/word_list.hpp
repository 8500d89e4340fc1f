// A list of words held as a letter tree, so that the words a few letters
// away from a misread one are found by walking it once rather than by
// comparing against every word.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::onnx::ocr {

struct NearWord {
  std::string word;
  int edits = 0;  // letters inserted, dropped or changed to reach it
};

class WordList {
 public:
  // One word a line; each is kept in lower case, and words with other
  // characters than ASCII letters and the apostrophe are left out.
  explicit WordList(std::string_view lines);
  // The English words of the build's word list, read on first use.
  static const WordList& english();

  size_t size() const { return words_; }
  // `word` in lower case.
  bool contains(std::string_view word) const;
  // The listed words at most `most_edits` insertions, deletions and
  // substitutions away from `word` (in lower case), the word itself included.
  std::vector<NearWord> near(std::string_view word, int most_edits) const;

 private:
  // The tree's nodes as first child and next sibling, so that a node costs
  // the same however many letters follow it.
  struct Node {
    char letter = 0;
    bool ends_word = false;
    uint32_t first_child = 0;  // 0: none (the root is never a child)
    uint32_t next_sibling = 0;
  };
  uint32_t child(uint32_t node, char letter) const;
  uint32_t add_child(uint32_t node, char letter);
  void walk(uint32_t node, std::string& path, std::vector<int>& row, std::string_view word, int most_edits,
            std::vector<NearWord>& found) const;

  std::vector<Node> nodes_;
  size_t words_ = 0;
};

}  // namespace ardvex::onnx::ocr
