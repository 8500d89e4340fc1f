#include "ardvex/records/text_utils.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardvex::records {
namespace {

TEST(RecordsText, DisplayWidthTables) {
  struct Case {
    std::string text;
    std::size_t wide;
    std::size_t narrow;
  };
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"中文 a", 6, 6},
      {"\u3020", 2, 2},
      {"\u3041", 2, 2},
      {"\u3040", 2, 1},
      {"\u4DC0", 2, 1},
      {"\uFE50", 2, 1},
      {"\uFF01\uFFE6", 4, 4},
      {"\uFF61", 1, 1},  // half-width forms stay narrow
      {"한글", 4, 4},
      {"\u1100", 2, 2},
      // Characters outside the tables count one column each: emoji and
      // combining marks included.
      {"\xF0\x9F\x98\x80", 1, 1},
      {"e\u0301", 2, 2},
      {"\xFF", 1, 1},          // a stray byte is one character
      {"\xE4\xBD", 2, 2},      // so is each byte of a cut-short character
      {"\xED\xA0\x80", 3, 3},  // and of a surrogate, which is no character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_width_wide(c.text), c.wide) << c.text;
    EXPECT_EQ(display_width_narrow(c.text), c.narrow) << c.text;
  }
  EXPECT_EQ(pad_table_cell("模型", 0, 6), "模型  ");
  EXPECT_EQ(pad_table_cell("12", 1, 5), "   12");
  EXPECT_EQ(pad_table_cell("toolong", 1, 3), "toolong");
}

TEST(RecordsText, Sanitisers) {
  struct Case {
    std::string in;
    std::string record_id;
    std::string slug;
    std::string model_name;
    std::string alnum;
  };
  const std::vector<Case> cases = {
      {"", "", "", "", ""},
      {"a:b c_D-1.2", "a-b-c_D-1.2", "a-b-c-d-1-2", "a-b-c-D-1.2", "abcD12"},
      {"\u00e9x", "-x", "-x", "-x", "x"},
      {"中/", "--", "--", "--", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize_record_id(c.in), c.record_id) << c.in;
    EXPECT_EQ(slugify_lower(c.in), c.slug) << c.in;
    EXPECT_EQ(sanitize_model_name(c.in), c.model_name) << c.in;
    EXPECT_EQ(keep_alphanumeric(c.in), c.alnum) << c.in;
  }
  EXPECT_EQ(strip_base64_whitespace("aG V\tsb\r\nG8\f="), "aGVsbG8=");
}

}  // namespace
}  // namespace ardvex::records
