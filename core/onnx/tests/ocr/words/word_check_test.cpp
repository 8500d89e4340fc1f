#include "ocr/words/word_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ocr/reading/ctc_decode.hpp"

namespace ardvex::onnx::ocr {
namespace {

CharacterTable latin_table() {
  std::vector<std::string> characters;
  for (char c = 'a'; c <= 'z'; ++c) characters.emplace_back(1, c);
  for (char c = 'A'; c <= 'Z'; ++c) characters.emplace_back(1, c);
  for (const char* mark : {",", ".", "'", "2", "_", "ñ"}) characters.emplace_back(mark);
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

// Each letter read as a clean page's print is, a blank after it.
std::vector<Column> clean(const std::string& text) {
  std::vector<Column> columns;
  for (char c : text) {
    columns.push_back({{std::string(1, c), 0.999f}});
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
      "alice\nace\nslice\nalike\ntired\ntried\ncat\ncut\nit\nat\na\ni\nt\nr\nGwen\nher\nwill\nwilt\ntreed\nAl"
      "\n"
      "all\nmarmalade\n");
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
      {"a doubled l the blur ran into one, the second given a little score",
       joined({sure("wi"), {{{"l", 0.7f}}, {{"l", 0.08f}}, {}}}), "", "will"},
      {"no l is doubled beside one read surely", sure("wil"), "", "wil"},
      {"nor, on a line read surely, beside an unsure one given no score beside it",
       joined({clean("every"), {{{" ", 0.999f}}, {}}, clean("wi"), {{{"l", 0.85f}}, {}}}), "", "every wil"},
      {"on a line read unsurely the blur may have left the second l no trace",
       joined({sure("wi"), {{{"l", 0.7f}}, {}}}), "", "will"},
      {"another doubled letter is not read into a sure reading", sure("tred"), "", "tred"},
      {"a letter read unsurely is", joined({sure("he"), {{{"t", 0.5f}, {"r", 0.45f}}, {}}}), "", "her"},
      {"a lone letter other than a, I or O is what is left of a word",
       {{{"i", 0.3f}}, {{"t", 0.95f}}, {}},
       "",
       "it"},
      {"a lone a stays", sure("a"), "", "a"},
      {"a name read in lower case is not the name",
       joined({sure("a"), {{{"l", 0.7f}}, {{"l", 0.08f}}, {}}}), "", "all"},
      {"a name read with its capital stays", sure("Al"), "", "Al"},
      {"a word in capitals keeps them past an unsure small letter",
       joined({sure("MARMA"), {{{"i", 0.47f}, {"L", 0.4f}}, {}}, sure("ADE")}), "", "MARMALADE"},
      {"a lone glyph that is no word is weighed against words two letters away",
       {{{"R", 0.45f}, {"i", 0.3f}}, {{"t", 0.4f}}, {}},
       "",
       "it"},
      {"a lone lower-case i is not the word I, but what is left of one",
       {{{"i", 0.6f}, {"l", 0.3f}}, {{"t", 0.3f}}, {}},
       "",
       "it"},
      {"a lone I stays", {{{"I", 0.6f}, {"l", 0.3f}}, {}}, "", "I"},
      {"a lone i read surely keeps its case", {{{"i", 0.95f}, {"I", 0.04f}}, {}}, "", "i"},
      {"a lone glyph read surely, no word's letters beside it, stays", sure("t"), "", "t"},
  };
  for (const auto& c : cases) {
    const std::vector<float> scores = scores_of(table, c.columns);
    const Recognition read = ctc_greedy_decode(scores, c.columns.size(), table);
    const std::string spaced = c.spaced.empty() ? read.text : c.spaced;
    EXPECT_EQ(text_with_words_checked(read, spaced, scores, c.columns.size(), table, words), c.expected)
        << c.what << " (read " << read.text << ")";
  }
}

// Each glyph read surely, a blank after it; glyphs the table holds as
// several bytes ("ñ") given whole.
std::vector<Column> sure_glyphs(const std::vector<std::string>& glyphs) {
  std::vector<Column> columns;
  for (const auto& glyph : glyphs) {
    columns.push_back({{glyph, 0.98f}});
    columns.push_back({});
  }
  return columns;
}

// A word the list lacks that the recogniser read surely is a name, a code
// or another language's word: none of its letters is changed, dropped or
// doubled for a listed word. The same words read with the doubt blur
// leaves are still mended.
TEST(OnnxOcrWordCheck, SureWordsTheListLacksKeepTheirLetters) {
  const CharacterTable table = latin_table();
  const WordList& words = WordList::english();
  struct Case {
    std::vector<Column> columns;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {sure("el"), "el"},
      {sure("del"), "del"},
      {sure("al"), "al"},
      {sure("il"), "il"},
      {sure("tel."), "tel."},
      {sure("Gul"), "Gul"},
      {sure("Nel"), "Nel"},
      {sure("Del"), "Del"},
      {sure("NUL"), "NUL"},
      {sure("parse_tel"), "parse_tel"},
      // A name of code is not prose, whatever the doubt.
      {joined({sure("x_wi"), {{{"l", 0.7f}}, {{"l", 0.08f}}, {}}}), "x_wil"},
      {joined({sure("2 "), kBlurredAlice, sure(" 2")}), "2 Aice 2"},
      {sure("senor"), "senor"},
      {sure_glyphs({"s", "e", "ñ", "o", "r"}), "señor"},
      {sure_glyphs({"B", "e", "g", "o", "ñ", "a"}), "Begoña"},
      {sure("Begona"), "Begona"},
      {sure("qwen"), "qwen"},
      // Blurred: a thin letter lost, or one l of a pair read unsurely with a
      // little score beside it.
      {kBlurredAlice, "Alice"},
      {kFaintTried, "tried"},
      {joined({sure("sha"), {{{"l", 0.65f}}, {{"l", 0.07f}}, {}}}), "shall"},
      {joined({sure("fa"), {{{"l", 0.6f}}, {{"l", 0.06f}}, {}}, sure("ing")}), "falling"},
  };
  for (const auto& c : cases) {
    const std::vector<float> scores = scores_of(table, c.columns);
    const Recognition read = ctc_greedy_decode(scores, c.columns.size(), table);
    EXPECT_EQ(text_with_words_checked(read, read.text, scores, c.columns.size(), table, words), c.expected)
        << "read " << read.text;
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
      {"a letter read is a letter mistaken rather than none: not a, but to",
       joined({unsure("t", 0.6f, "f", 0.05f), unsure("a", 0.45f, "o", 0.4f)}), "to"},
      {"a rare word read with one l of a far commoner word's pair",
       joined({sure("a"), {{{"l", 0.6f}, {"t", 0.05f}}, {{"l", 0.06f}}, {}}}), "all"},
      {"a stray letter no other word reads is still dropped",
       joined({sure("the"), unsure("x", 0.4f, ".", 0.25f)}), "the"},
  };
  for (const auto& c : cases) {
    const std::vector<float> scores = scores_of(table, c.columns);
    const Recognition read = ctc_greedy_decode(scores, c.columns.size(), table);
    EXPECT_EQ(text_with_words_checked(read, read.text, scores, c.columns.size(), table, words), c.expected)
        << c.what << " (read " << read.text << ")";
  }
}

// Inside a sentence a capital the recogniser doubted, in a word it read
// doubtfully, is read in lower case; a capital after a stop, one read
// surely, the word I and a word read surely but for its capital's case keep
// theirs.
TEST(OnnxOcrWordCheck, ADoubtedCapitalInsideASentenceIsReadInLowerCase) {
  const CharacterTable table = latin_table();
  const WordList& words = WordList::english();
  const std::vector<Column> space = {{{" ", 0.95f}}, {}};
  const auto unsure = [](const char* read, float score, const char* other, float other_score) {
    return std::vector<Column>{{{read, score}, {other, other_score}}, {}};
  };
  const auto fairly = [](const std::string& text) {
    std::vector<Column> columns;
    for (char c : text) columns.insert(columns.end(), {{{std::string(1, c), 0.85f}}, {}});
    return columns;
  };
  // "Ignorant" with its "I" nearly an "i" and its "o" doubted.
  const std::vector<Column> ignorant =
      joined({unsure("I", 0.5f, "i", 0.45f), sure("gn"), unsure("o", 0.6f, "a", 0.3f), sure("rant")});
  // "Ey", what the blur left of "by": a capital "B" or a small "b" in it.
  const std::vector<Column> by = {{{"E", 0.45f}, {"B", 0.3f}, {"b", 0.2f}}, {}, {{"y", 0.95f}}, {}};
  struct Case {
    const char* what;
    std::vector<Column> columns;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a listed word after a lower-case word", joined({sure("an"), space, ignorant}), "an ignorant"},
      {"a word the check puts in, after a comma", joined({sure("close,"), space, by}), "close, by"},
      {"a capital after a stop stays", joined({sure("end."), space, ignorant}), "end. Ignorant"},
      {"a capital starting the line stays", ignorant, "Ignorant"},
      {"a capital read surely stays",
       joined({sure("an"), space, sure("I"), sure("gn"), unsure("o", 0.6f, "a", 0.3f), sure("rant")}),
       "an Ignorant"},
      {"a word read surely but for its capital's case stays",
       joined({sure("a"), space, unsure("W", 0.6f, "w", 0.4f), sure("hite")}), "a White"},
      {"as does one whose other letters are read as a clean page's small print is",
       joined({sure("a"), space, unsure("W", 0.6f, "w", 0.4f), fairly("hite")}), "a White"},
      {"the word I stays", joined({sure("said"), space, unsure("I", 0.6f, "i", 0.35f)}), "said I"},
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
