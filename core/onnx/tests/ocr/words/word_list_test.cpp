#include "ocr/words/word_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "ocr/words/english_words.hpp"

namespace ardvex::onnx::ocr {
namespace {

int edit_distance(const std::string& a, const std::string& b) {
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::set<std::string> words_of(const std::vector<NearWord>& near) {
  std::set<std::string> words;
  for (const auto& n : near) words.insert(n.word);
  return words;
}

TEST(OnnxOcrWordList, KeepsWordsInLowerCaseAndLeavesOutOthers) {
  const WordList list("Alice\ntired\r\n\ndon't\nAsunci\xc3\xb3n\nmp3\ntired\n");
  EXPECT_EQ(list.size(), 3u);
  for (const char* word : {"alice", "tired", "don't"}) EXPECT_TRUE(list.contains(word)) << word;
  for (const char* word : {"Alice", "asunci", "mp3", "tire", "tireds", ""})
    EXPECT_FALSE(list.contains(word)) << word;
}

TEST(OnnxOcrWordList, AWordInSeveralListsKeepsItsCommonestClass) {
  const std::vector<WordsOfRarity> lists = {
      {35, "ether\ntine\nTime\n"}, {10, "time\neither\n"}, {50, "tine\n"}};
  const WordList list(lists);
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(list.rarity_of("time"), 10);
  EXPECT_EQ(list.rarity_of("tine"), 35);
  EXPECT_EQ(list.rarity_of("either"), 10);
  EXPECT_EQ(list.rarity_of("tim"), std::nullopt);
  EXPECT_EQ(list.words_up_to(10), 2u);
  EXPECT_EQ(list.words_up_to(35), 4u);
  EXPECT_EQ(list.words_up_to(9), 0u);
  for (const auto& near : list.near("tme", 1))
    EXPECT_EQ(near.rarity, *list.rarity_of(near.word)) << near.word;
}

TEST(OnnxOcrWordList, AWordListedOnlyWithACapitalIsAName) {
  const WordList list("Al\nall\nMay\nmay\nAlice\n");
  EXPECT_TRUE(list.is_name("al"));
  EXPECT_TRUE(list.is_name("alice"));
  EXPECT_FALSE(list.is_name("may"));
  EXPECT_FALSE(list.is_name("all"));
  EXPECT_FALSE(list.is_name("bob"));
  for (const auto& near : list.near("al", 1)) EXPECT_EQ(near.name, near.word == "al") << near.word;
}

TEST(OnnxOcrWordList, FindsTheWordsAFewEditsAway) {
  const WordList list("tired\ntried\nred\nbred\ntree\nalice\nalike\nice\nsitting\n");
  EXPECT_EQ(words_of(list.near("tred", 1)), (std::set<std::string>{"tired", "tried", "red", "bred", "tree"}));
  EXPECT_EQ(words_of(list.near("aice", 1)), (std::set<std::string>{"alice", "ice"}));
  EXPECT_EQ(words_of(list.near("aice", 2)), (std::set<std::string>{"alice", "alike", "ice"}));
  EXPECT_TRUE(list.near("xyzzy", 2).empty());
  for (const auto& near : list.near("sating", 2)) EXPECT_EQ(near.edits, edit_distance("sating", near.word));
}

// The tree walk finds exactly what comparing with every word finds.
TEST(OnnxOcrWordList, NearWordsOfTheEnglishListMatchAWordByWordSearch) {
  std::vector<std::string> all;
  for (auto [rarity, lines] : kEnglishWords) {
    while (!lines.empty()) {
      const size_t end = std::min(lines.find('\n'), lines.size());
      std::string word(lines.substr(0, end));
      lines.remove_prefix(std::min(end + 1, lines.size()));
      if (word.empty() || !std::ranges::all_of(word, [](char c) {
            return std::isalpha(static_cast<unsigned char>(c)) || c == '\'';
          }))
        continue;
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      all.push_back(word);
    }
  }
  const WordList& english = WordList::english();
  ASSERT_GT(english.size(), 50000u);
  for (const char* probe : {"tred", "aice", "sating", "wastcoat", "a", "qu"}) {
    for (int edits = 1; edits <= 2; ++edits) {
      std::set<std::string> expected;
      for (const auto& word : all) {
        if (edit_distance(probe, word) <= edits) expected.insert(word);
      }
      EXPECT_EQ(words_of(english.near(probe, edits)), expected) << probe << " within " << edits;
    }
  }
}

}  // namespace
}  // namespace ardvex::onnx::ocr
