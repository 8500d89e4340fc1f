#include "ardvex/common/ascii.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace ardvex {
namespace {

TEST(CommonAscii, FoldsOnlyAsciiLettersWhateverTheLocale) {
  // A locale whose tolower maps bytes above 0x7F would corrupt UTF-8 here.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  struct Case {
    std::string in;
    std::string lower;
  };
  const Case cases[] = {
      {"Qwen3-0.6B-Q4_K_M.GGUF", "qwen3-0.6b-q4_k_m.gguf"},
      {"ÄÖÜ Straße", "ÄÖÜ straße"},
      {"通义千问 ABC", "通义千问 abc"},
      {"@[`{", "@[`{"},  // neighbours of A–Z stay
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ascii_lower(c.in), c.lower) << c.in;
  std::setlocale(LC_CTYPE, "C");
}

TEST(CommonAscii, ComparesIgnoringAsciiCaseOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Transfer-Encoding", "transfer-encoding", true},
      {"BASE64", "base64", true},
      {"Ä", "ä", false},  // not ASCII: compared as bytes
      {"abc", "abcd", false},
      {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(equals_ignore_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace ardvex
