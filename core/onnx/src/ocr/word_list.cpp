#include "ocr/word_list.hpp"

#include <algorithm>
#include <cctype>

#include "ocr/english_words.hpp"

namespace ardvex::onnx::ocr {
namespace {

bool is_word_character(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '\'';
}

}  // namespace

WordList::WordList(std::string_view lines) : nodes_(1) {
  std::vector<std::string> words;
  while (!lines.empty()) {
    const size_t end = std::min(lines.find('\n'), lines.size());
    std::string_view line = lines.substr(0, end);
    lines.remove_prefix(std::min(end + 1, lines.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || !std::ranges::all_of(line, is_word_character)) continue;
    std::string word(line);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    words.push_back(std::move(word));
  }
  // Sorted, each word shares its first letters' nodes with the word before.
  std::ranges::sort(words);
  const auto repeats = std::ranges::unique(words);
  words.erase(repeats.begin(), repeats.end());
  for (const auto& word : words) {
    uint32_t node = 0;
    for (char letter : word) {
      const uint32_t next = child(node, letter);
      node = next != 0 ? next : add_child(node, letter);
    }
    nodes_[node].ends_word = true;
  }
  words_ = words.size();
}

const WordList& WordList::english() {
  static const WordList list(kEnglishWords);
  return list;
}

uint32_t WordList::child(uint32_t node, char letter) const {
  for (uint32_t c = nodes_[node].first_child; c != 0; c = nodes_[c].next_sibling) {
    if (nodes_[c].letter == letter) return c;
  }
  return 0;
}

uint32_t WordList::add_child(uint32_t node, char letter) {
  const auto added = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back({letter, false, 0, nodes_[node].first_child});
  nodes_[node].first_child = added;
  return added;
}

bool WordList::contains(std::string_view word) const {
  uint32_t node = 0;
  for (char letter : word) {
    node = child(node, letter);
    if (node == 0) return false;
  }
  return !word.empty() && nodes_[node].ends_word;
}

std::vector<NearWord> WordList::near(std::string_view word, int most_edits) const {
  std::vector<NearWord> found;
  std::vector<int> row(word.size() + 1);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<int>(i);
  std::string path;
  for (uint32_t c = nodes_[0].first_child; c != 0; c = nodes_[c].next_sibling)
    walk(c, path, row, word, most_edits, found);
  return found;
}

// One row of the edit distances between `word`'s prefixes and the path to
// `node`; a branch whose row holds nothing within reach is left.
void WordList::walk(uint32_t node, std::string& path, std::vector<int>& above, std::string_view word,
                    int most_edits, std::vector<NearWord>& found) const {
  const char letter = nodes_[node].letter;
  std::vector<int> row(above.size());
  row[0] = above[0] + 1;
  int least = row[0];
  for (size_t i = 1; i < row.size(); ++i) {
    row[i] = std::min({above[i] + 1, row[i - 1] + 1, above[i - 1] + (word[i - 1] == letter ? 0 : 1)});
    least = std::min(least, row[i]);
  }
  if (least > most_edits) return;
  path.push_back(letter);
  if (nodes_[node].ends_word && row.back() <= most_edits) found.push_back({path, row.back()});
  for (uint32_t c = nodes_[node].first_child; c != 0; c = nodes_[c].next_sibling)
    walk(c, path, row, word, most_edits, found);
  path.pop_back();
}

}  // namespace ardvex::onnx::ocr
