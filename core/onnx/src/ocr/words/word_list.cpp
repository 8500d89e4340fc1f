#include "ocr/words/word_list.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include "ocr/words/english_words.hpp"

namespace ardvex::onnx::ocr {
namespace {

bool is_word_character(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '\'';
}

}  // namespace

WordList::WordList(std::string_view lines, int rarity)
    : WordList(std::span<const WordsOfRarity>(std::array{WordsOfRarity{rarity, lines}})) {}

WordList::WordList(std::span<const WordsOfRarity> lists) : nodes_(1) {
  struct Listing {
    std::string word;
    int rarity;
    bool capital;
    auto operator<=>(const Listing&) const = default;
  };
  std::vector<Listing> listings;
  for (auto [rarity, lines] : lists) {
    while (!lines.empty()) {
      const size_t end = std::min(lines.find('\n'), lines.size());
      std::string_view line = lines.substr(0, end);
      lines.remove_prefix(std::min(end + 1, lines.size()));
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty() || !std::ranges::all_of(line, is_word_character)) continue;
      const bool capital = std::isupper(static_cast<unsigned char>(line[0])) != 0;
      listings.push_back({in_lower_case(std::string(line)), std::clamp(rarity, 1, 255), capital});
    }
  }
  // Sorted, each word shares its first letters' nodes with the word before,
  // and its commonest listing comes first.
  std::ranges::sort(listings);
  std::map<int, size_t> of_rarity;
  for (size_t i = 0; i < listings.size();) {
    const std::string& word = listings[i].word;
    bool name = true;
    size_t next = i;
    for (; next < listings.size() && listings[next].word == word; ++next)
      name = name && listings[next].capital;
    uint32_t node = 0;
    for (char letter : word) {
      const uint32_t found = child(node, letter);
      node = found != 0 ? found : add_child(node, letter);
    }
    nodes_[node].rarity = static_cast<uint8_t>(listings[i].rarity);
    nodes_[node].name = name;
    ++of_rarity[listings[i].rarity];
    ++words_;
    i = next;
  }
  words_of_rarity_.assign(of_rarity.begin(), of_rarity.end());
}

const WordList& WordList::english() {
  static const WordList list(kEnglishWords);
  return list;
}

size_t WordList::words_up_to(int rarity) const {
  size_t count = 0;
  for (const auto& [r, words] : words_of_rarity_) {
    if (r <= rarity) count += words;
  }
  return count;
}

uint32_t WordList::child(uint32_t node, char letter) const {
  for (uint32_t c = nodes_[node].first_child; c != 0; c = nodes_[c].next_sibling) {
    if (nodes_[c].letter == letter) return c;
  }
  return 0;
}

uint32_t WordList::add_child(uint32_t node, char letter) {
  const auto added = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back({letter, 0, false, 0, nodes_[node].first_child});
  nodes_[node].first_child = added;
  return added;
}

uint32_t WordList::node_of(std::string_view word) const {
  uint32_t node = 0;
  for (char letter : word) {
    node = child(node, letter);
    if (node == 0) return 0;
  }
  return node;
}

std::optional<int> WordList::rarity_of(std::string_view word) const {
  const uint32_t node = node_of(word);
  if (node == 0 || nodes_[node].rarity == 0) return std::nullopt;
  return nodes_[node].rarity;
}

bool WordList::is_name(std::string_view word) const {
  const uint32_t node = node_of(word);
  return node != 0 && nodes_[node].rarity != 0 && nodes_[node].name;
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
  if (nodes_[node].rarity != 0 && row.back() <= most_edits)
    found.push_back({path, row.back(), nodes_[node].rarity, nodes_[node].name});
  for (uint32_t c = nodes_[node].first_child; c != 0; c = nodes_[c].next_sibling)
    walk(c, path, row, word, most_edits, found);
  path.pop_back();
}

}  // namespace ardvex::onnx::ocr
