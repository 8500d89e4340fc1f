#include "ocr/word_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ardvex::onnx::ocr {
namespace {

CharacterTable latin_table() {
  std::vector<std::string> characters;
  for (char c = 'a'; c <= 'z'; ++c) characters.emplace_back(1, c);
  for (char c = 'A'; c <= 'Z'; ++c) characters.emplace_back(1, c);
  for (const char* mark : {",", ".", "'", "2"}) characters.emplace_back(mark);
  return CharacterTable(std::move(characters));
}

// A score column: the characters' scores, the blank taking the rest.
using Column = std::vector<std::pair<std::string, float>>;

std::vector<Column> joined(std::vector<std::vector<Column>> parts) {
  std::vector<Column> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Each letter read surely, a blank after it.
std::vector<Column> sure(const std::string& text) {
  std::vector<Column> columns;
  for (char c : text) {
    columns.push_back({{std::string(1, c), 0.98f}});
    columns.push_back({});
  }
  return columns;
}

// "Aice" as the recogniser reads a blurred "Alice": the "l" a close second
// to the "i", and the "i" again in the column after.
const std::vector<Column> kBlurredAlice = {
    {{"A", 0.95f}}, {}, {{"i", 0.55f}, {"l", 0.44f}}, {{"i", 0.35f}}, {{"c", 0.9f}}, {}, {{"e", 0.9f}}, {}};
// "tred" with some of an "i" after the "r".
const std::vector<Column> kFaintTried = {{{"t", 0.95f}}, {}, {{"r", 0.95f}}, {{"i", 0.3f}},
                                         {{"e", 0.95f}}, {}, {{"d", 0.95f}}, {}};

std::vector<float> scores_of(const CharacterTable& table, const std::vector<Column>& columns) {
  std::vector<float> scores(columns.size() * table.class_count(), 0.0f);
  for (size_t t = 0; t < columns.size(); ++t) {
    float rest = 1.0f;
    for (const auto& [text, score] : columns[t]) {
      scores[t * table.class_count() + *table.index_of(text)] = score;
      rest -= score;
    }
    scores[t * table.class_count()] = rest;
  }
  return scores;
}

TEST(OnnxOcrWordCheck, AWordTheListLacksBecomesTheListedWordItsScoresClearlyFavour) {
  const CharacterTable table = latin_table();
  const WordList words(
      "alice\nace\nslice\nalike\ntired\ntried\ncat\ncut\nit\nat\na\nt\nGwen\nher\nwill\nwilt\ntreed\nAl\nall"
      "\n"
      "marmalade\n");
  struct Case {
    const char* what;
    std::vector<Column> columns;
    std::string spaced;  // the text with the picture's spaces; empty: as read
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a thin letter lost to blur", kBlurredAlice, "", "Alice"},
      {"a clear reading stays, though a listed word is a letter away", sure("tred"), "", "tred"},
      {"two listed words about as likely: the reading stays",
       {{{"c", 0.95f}}, {}, {{"x", 0.34f}, {"a", 0.33f}, {"u", 0.33f}}, {}, {{"t", 0.95f}}, {}},
       "",
       "cxt"},
      {"a word against a number is not a word", joined({kBlurredAlice, {{{"2", 0.95f}}, {}}}), "", "Aice2"},
      {"each word the picture's spaces set apart, its mark kept",
       joined({kBlurredAlice, {{{",", 0.9f}}, {}}, kFaintTried}), "Aice, tred", "Alice, tried"},
      {"each word between the spaces read", joined({kBlurredAlice, {{{" ", 0.9f}}, {}}, kFaintTried}), "",
       "Alice tried"},
      {"a listed word stays", sure("cut"), "", "cut"},
      {"a letter read surely is not changed for a listed word",
       {{{"q", 0.92f}, {"c", 0.07f}}, {}, {{"a", 0.98f}}, {}, {{"t", 0.98f}}, {}},
       "",
       "qat"},
      {"nor for a name in lower case",
       {{{"q", 0.88f}, {"g", 0.11f}}, {}, {{"w", 0.98f}}, {}, {{"e", 0.98f}}, {}, {{"n", 0.98f}}, {}},
       "",
       "qwen"},
      {"a doubled l the blur ran into one", sure("wil"), "", "will"},
      {"another doubled letter is not read into a sure reading", sure("tred"), "", "tred"},
      {"a letter read unsurely is", joined({sure("he"), {{{"t", 0.5f}, {"r", 0.45f}}, {}}}), "", "her"},
      {"a lone letter other than a, I or O is what is left of a word",
       {{{"i", 0.3f}}, {{"t", 0.95f}}, {}},
       "",
       "it"},
      {"a lone a stays", sure("a"), "", "a"},
      {"a name read in lower case is not the name", sure("al"), "", "all"},
      {"a name read with its capital stays", sure("Al"), "", "Al"},
      {"a word in capitals keeps them past an unsure small letter",
       joined({sure("MARMA"), {{{"i", 0.47f}, {"L", 0.4f}}, {}}, sure("ADE")}), "", "MARMALADE"},
  };
  for (const auto& c : cases) {
    const std::vector<float> scores = scores_of(table, c.columns);
    const Recognition read = ctc_greedy_decode(scores, c.columns.size(), table);
    const std::string spaced = c.spaced.empty() ? read.text : c.spaced;
    EXPECT_EQ(text_with_words_checked(read, spaced, scores, c.columns.size(), table, words), c.expected)
        << c.what << " (read " << read.text << ")";
  }
}

// Weighed on the build's English list, whose size classes put "time" and
// "either" among the commonest words and "tine" and "ether" among rare ones.
TEST(OnnxOcrWordCheck, AListedWordReadWithADoubtGivesWayToACommonerOneAsLikely) {
  const CharacterTable table = latin_table();
  const WordList& words = WordList::english();
  const auto unsure = [](const char* read, float score, const char* other, float other_score) {
    return std::vector<Column>{{{read, score}, {other, other_score}}, {}};
  };
  struct Case {
    const char* what;
    std::vector<Column> columns;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a rare word, its letter about as likely the common word's",
       joined({sure("ti"), unsure("n", 0.5f, "m", 0.45f), sure("e")}), "time"},
      {"a thin letter the blur left some score", joined({sure("e"), {{{"i", 0.35f}}}, sure("ther")}),
       "either"},
      {"a rare word read surely stays", sure("tine"), "tine"},
      {"a rare word whose letter clearly beats the common word's stays",
       joined({sure("ti"), unsure("n", 0.75f, "m", 0.05f), sure("e")}), "tine"},
      {"two as common and as likely: the reading stays",
       joined({sure("c"), unsure("a", 0.5f, "u", 0.45f), sure("t")}), "cat"},
  };
  for (const auto& c : cases) {
    const std::vector<float> scores = scores_of(table, c.columns);
    const Recognition read = ctc_greedy_decode(scores, c.columns.size(), table);
    EXPECT_EQ(text_with_words_checked(read, read.text, scores, c.columns.size(), table, words), c.expected)
        << c.what << " (read " << read.text << ")";
  }
}

}  // namespace
}  // namespace ardvex::onnx::ocr
