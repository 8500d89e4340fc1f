#include "ocr/words/word_vote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardvex::onnx::ocr {
namespace {

const WordList& small_list() {
  static const WordList list(
      "alice\nace\nred\nshe\nhe\nwas\ntired\ntime\ntine\nsome\nthing\nsomething\nsitting\nby\nher\n");
  return list;
}

// Words set one after another along a line, each as wide as its text and
// one letter's width apart, `shift` letters to the right.
std::vector<PlacedWord> line_of(const std::vector<std::string>& texts, float shift = 0.0f) {
  std::vector<PlacedWord> line;
  float x = shift;
  for (const auto& text : texts) {
    line.push_back({text, x, x + static_cast<float>(text.size())});
    x += static_cast<float>(text.size()) + 1.0f;
  }
  return line;
}

struct VoteCase {
  const char* what;
  std::vector<std::string> first;
  std::vector<std::vector<std::string>> others;
  std::vector<std::string> chosen;
};

TEST(OnnxOcrWordVote, EachWordIsChosenAmongTheReadingsOfItsPlace) {
  const std::vector<VoteCase> cases = {
      {"a garbled word gives way to a listed one", {"Aice", "was"}, {{"Alice", "was"}}, {"Alice", "was"}},
      {"two listed readings outvote the first", {"tine"}, {{"time"}, {"time"}}, {"time"}},
      {"a tie keeps the first reading", {"tine"}, {{"time"}}, {"tine"}},
      {"a tie between two other readings keeps the earlier", {"tred"}, {{"tired"}, {"tied"}}, {"tired"}},
      {"an unlisted word no reading lists stays", {"Qwen"}, {{"Owen"}, {"Qwem"}}, {"Qwen"}},
      {"a listed first reading stays against an unlisted one", {"tired"}, {{"ured"}, {"ured"}}, {"tired"}},
      {"a name read in lower case is not listed", {"alce"}, {{"Alice"}}, {"Alice"}},
      {"lone letters other than a, I and O are not words", {"t"}, {{"b"}}, {"t"}},
      {"the word I is a listed word: a tie with another keeps it", {"I"}, {{"a"}}, {"I"}},
      {"a listed word with fewer letters does not replace the first reading",
       {"Akce"},
       {{"Ace"}, {"Ace"}},
       {"Akce"}},
      {"nor one that lost a letter where another reading kept it", {"tred"}, {{"red"}, {"tired"}}, {"tired"}},
      {"a listed word holding another's letters and more beats it", {"he"}, {{"he"}, {"she"}}, {"she"}},
      {"the first reading's marks stay", {"tred,"}, {{"tired."}}, {"tired,"}},
      {"marks before a word stay too", {"(Aice"}, {{"Alice"}}, {"(Alice"}},
      {"a number is left as read", {"l9"}, {{"19"}}, {"l9"}},
      {"a word split in two by another reading is left alone",
       {"something"},
       {{"some", "thing"}},
       {"something"}},
      {"a word another reading reads whole is left alone",
       {"sone", "thing"},
       {{"something"}},
       {"sone", "thing"}},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<PlacedWord>> others;
    for (const auto& other : c.others) others.push_back(line_of(other));
    EXPECT_EQ(voted_words(line_of(c.first), others, small_list()), c.chosen) << c.what;
  }
}

TEST(OnnxOcrWordVote, WordsAreMatchedByWhereTheyStandNotByTheirOrder) {
  // The other reading lost the first word and stands a little to the
  // right, as a line drawn at another width does.
  const auto first = line_of({"sittng", "by", "hr"});
  std::vector<PlacedWord> other{{"by", 7.3f, 9.3f}, {"her", 10.2f, 13.2f}};
  EXPECT_EQ(voted_words(first, std::vector<std::vector<PlacedWord>>{other}, small_list()),
            (std::vector<std::string>{"sittng", "by", "her"}));
  // Standing half a word off, no word is taken for another.
  for (auto& word : other) word.left += 1.2f, word.right += 1.2f;
  EXPECT_EQ(voted_words(first, std::vector<std::vector<PlacedWord>>{other}, small_list()),
            (std::vector<std::string>{"sittng", "by", "hr"}));
}

TEST(OnnxOcrWordVote, TheChosenWordsReplaceTheFirstReadingsInItsText) {
  Recognition first;
  first.text = "Aice  was tred.";
  first.words = {{0, 4, 0.0f, 40.0f}, {6, 3, 60.0f, 90.0f}, {10, 5, 100.0f, 150.0f}};
  Recognition other;
  other.text = "Alice was tired!";
  other.words = {{0, 5, 2.0f, 42.0f}, {6, 3, 61.0f, 91.0f}, {10, 6, 98.0f, 152.0f}};
  take_voted_words(first, std::vector<Recognition>{other}, small_list());
  EXPECT_EQ(first.text, "Alice  was tired.");
  ASSERT_EQ(first.words.size(), 3u);
  EXPECT_EQ(first.text.substr(first.words[2].offset, first.words[2].length), "tired.");

  // Without places the first reading stays as it is.
  Recognition unplaced;
  unplaced.text = "Aice";
  take_voted_words(unplaced, std::vector<Recognition>{other}, small_list());
  EXPECT_EQ(unplaced.text, "Aice");
}

}  // namespace
}  // namespace ardvex::onnx::ocr
