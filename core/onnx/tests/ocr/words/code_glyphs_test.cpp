#include "ocr/words/code_glyphs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ocr/words/letter_zeros.hpp"

namespace ardvex::onnx::ocr {
// Named, as the tests are built together in one unit.
namespace code_glyphs_test {

CharacterTable glyph_table() {
  std::vector<std::string> characters;
  for (char c = 'a'; c <= 'z'; ++c) characters.emplace_back(1, c);
  for (char c = 'A'; c <= 'Z'; ++c) characters.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) characters.emplace_back(1, c);
  for (const char* mark : {" ", "|", "(", ")", "[", "]", "=", "<", ".", ",", "@", "（", "）", "好"})
    characters.emplace_back(mark);
  return CharacterTable(std::move(characters));
}

// A reading of `text`'s glyphs (UTF-8 ones whole), one score column each,
// every glyph read at 0.9 and, where `bar` says so, the bar given 0.05 at
// each "l" and "I", and "o" and "O" the scores given at each zero.
struct Reading {
  Recognition read;
  std::vector<float> scores;
};

Reading reading_of(const CharacterTable& table, const std::string& text, bool bar, float small_o = 0,
                   float capital_o = 0) {
  Reading r;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const std::string glyph = text.substr(i, length);
    i += length;
    const size_t column = r.read.characters.size();
    r.read.characters.push_back({glyph, column, 0.9f});
    r.read.text += glyph;
    std::vector<float> column_scores(table.class_count(), 0.0f);
    column_scores[*table.index_of(glyph)] = 0.9f;
    if (bar && (glyph == "l" || glyph == "I")) column_scores[*table.index_of("|")] = 0.05f;
    if (glyph == "0") {
      column_scores[*table.index_of("o")] = small_o;
      column_scores[*table.index_of("O")] = capital_o;
    }
    r.scores.insert(r.scores.end(), column_scores.begin(), column_scores.end());
  }
  return r;
}

TEST(OnnxOcrCodeGlyphs, StrokesBetweenCodeAreBarsAndALatinLinesBracketsAreLatin) {
  const CharacterTable table = glyph_table();
  struct Case {
    std::string read;
    bool bar_scored;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a == 1 ll b[i]", true, "a == 1 || b[i]"},
      {"a == 1 Il b[i]", true, "a == 1 || b[i]"},
      {"k < n ll x[j] == 5", true, "k < n || x[j] == 5"},
      {"a = b l c[1]", true, "a = b | c[1]"},
      // Not a bar: prose around it, or no score for the bar at all.
      {"a == 1 ll b[i]", false, "a == 1 ll b[i]"},
      {"the ll is", true, "the ll is"},
      {"World War II began", true, "World War II began"},
      {"chapter 2 Il was", true, "chapter 2 Il was"},
      {"return（a）", false, "return(a)"},
      {"好（a）", false, "好（a）"},
  };
  for (const auto& c : cases) {
    Reading r = reading_of(table, c.read, c.bar_scored);
    mend_code_glyphs(r.read, r.scores, table);
    EXPECT_EQ(r.read.text, c.expected) << c.read;
  }
}

TEST(OnnxOcrLetterZeros, AZeroAmongLettersIsALetterButNumbersAndCodesKeepTheirs) {
  const CharacterTable table = glyph_table();
  struct Case {
    std::string read;
    float small_o;
    float capital_o;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Ge0rgia Road", 0, 0, "Georgia Road"},
      {"0gbom0sho, 12", 0, 0, "Ogbomosho, 12"},
      {"Dun La0ghaire", 0, 0, "Dun Laoghaire"},
      {"Sibusis0 Dlamini", 0, 0, "Sibusiso Dlamini"},
      {"jo0st@example.c0.uk", 0, 0, "joost@example.co.uk"},
      {"ge0rge", 0.001f, 0.02f, "george"},
      {"0scar", 0.02f, 0.001f, "oscar"},
      // Numbers and codes keep their zeros.
      {"100271 020 7946", 0, 0, "100271 020 7946"},
      {"x86 v0.2 A0 B0X", 0, 0, "x86 v0.2 A0 B0X"},
      {"0xff ff00 0b1010 c0de", 0, 0, "0xff ff00 0b1010 c0de"},
      {"k0", 0, 0, "k0"},
  };
  for (const auto& c : cases) {
    Reading r = reading_of(table, c.read, false, c.small_o, c.capital_o);
    read_zeros_among_letters(r.read, r.scores, table);
    EXPECT_EQ(r.read.text, c.expected) << c.read;
  }
}

}  // namespace code_glyphs_test
}  // namespace ardvex::onnx::ocr
