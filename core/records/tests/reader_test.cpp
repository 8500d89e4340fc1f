#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ardvex/records/openai_requests.hpp"
#include "ardvex/records/record_io.hpp"
#include "test_records.hpp"

namespace ardvex::records {
namespace {

using test::Colour;
using test::Gap;
using test::Loose;
using test::One;
using test::Probe;

// "ok" when the text reads as T, else the error text.
template <class T>
std::string outcome(std::string_view text) {
  auto r = parse_record_text<T>(text);
  return r ? std::string("ok") : r.error().context;
}

using Reader = std::string (*)(std::string_view);

struct ErrorCase {
  const char* what;
  Reader read;
  std::string input;
  std::string expected;
};

std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(RecordsReader, RefusesWithExactTextAndPosition) {
  const std::vector<ErrorCase> cases = {
      {"empty input", outcome<Probe>, "", "EOF while parsing a value at line 1 column 0"},
      {"only white space", outcome<Probe>, "  \n ", "EOF while parsing a value at line 2 column 1"},
      {"trailing letter", outcome<Loose>, "{} x", "trailing characters at line 1 column 4"},
      {"white space after", outcome<Loose>, "{}\n   ", "ok"},
      {"byte-order mark", outcome<Loose>, "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"bad word", outcome<std::optional<bool>>, "nul", "EOF while parsing a value at line 1 column 3"},
      {"bad word inside", outcome<nlohmann::json>, "[tru]", "expected ident at line 1 column 5"},
      {"bad escape", outcome<Probe>, R"({"name":"a\qb","count":1})", "invalid escape at line 1 column 12"},
      {"bad hex escape", outcome<std::string>, R"("\u12x4")", "invalid escape at line 1 column 7"},
      {"short hex escape", outcome<std::string>, R"("\u12")",
       "EOF while parsing a string at line 1 column 6"},
      {"trailing surrogate alone", outcome<std::string>, R"("\udc00")",
       "lone leading surrogate in hex escape at line 1 column 7"},
      {"leading surrogate alone", outcome<std::string>, R"("\ud800")",
       "unexpected end of hex escape at line 1 column 8"},
      {"surrogate pair", outcome<std::string>, R"("\ud83d\ude00")", "ok"},
      {"raw tab in string", outcome<Probe>, "{\"name\":\"a\tb\",\"count\":1}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"invalid UTF-8", outcome<std::string>, "\"a\xFF\"", "invalid unicode code point at line 1 column 4"},
      {"surrogate encoded in UTF-8", outcome<std::string>, "\"\xED\xA0\x80\"",
       "invalid unicode code point at line 1 column 5"},
      {"string cut off", outcome<std::string>, "\"ab", "EOF while parsing a string at line 1 column 3"},
      {"list cut off", outcome<std::vector<std::uint64_t>>, "[1",
       "EOF while parsing a list at line 1 column 2"},
      {"object cut off", outcome<Probe>, R"({"name":"a")", "EOF while parsing an object at line 1 column 11"},
      {"127 levels", outcome<nlohmann::json>, nested(127), "ok"},
      {"128 levels", outcome<nlohmann::json>, nested(128), "recursion limit exceeded at line 1 column 128"},
      {"128 levels in a skipped member", outcome<Loose>, "{\"x\":" + nested(127) + "}",
       "recursion limit exceeded at line 1 column 132"},
      {"duplicate member", outcome<Probe>, R"({"name":"a","name":"a","count":1})",
       "duplicate field `name` at line 1 column 18"},
      {"wrong type", outcome<Probe>, R"({"name":5,"count":1})",
       "invalid type: integer `5`, expected a string at line 1 column 9"},
      {"record of the wrong kind", outcome<Probe>, "5",
       "invalid type: integer `5`, expected struct Probe at line 1 column 1"},
      {"string for a list", outcome<std::vector<std::string>>, R"("x")",
       "invalid type: string \"x\", expected a sequence at line 1 column 3"},
      {"list for a map", outcome<std::map<std::string, std::uint64_t>>, "[]",
       "invalid type: sequence, expected a map at line 1 column 0"},
      {"missing member", outcome<Probe>, R"({"name":"a"})", "missing field `count` at line 1 column 12"},
      {"empty object", outcome<Probe>, "{}", "missing field `name` at line 1 column 2"},
      {"empty array", outcome<Probe>, "[]",
       "invalid length 0, expected struct Probe with 5 elements at line 1 column 2"},
      {"array of one member", outcome<One>, "[]",
       "invalid length 0, expected struct One with 1 element at line 1 column 2"},
      {"array too long", outcome<Probe>, R"(["a",1,null,2,[],3])", "trailing characters at line 1 column 18"},
      {"array with all members", outcome<Probe>, R"(["a",1,null,2,["t"]])", "ok"},
      {"array ends before optional", outcome<Probe>, R"(["a",1])",
       "invalid length 2, expected struct Probe with 5 elements at line 1 column 7"},
      {"defaulted member before a needed one", outcome<Gap>, R"(["a","b"])",
       "invalid length 3, expected struct Gap with 4 elements at line 1 column 9"},
      {"name differing in case", outcome<Probe>, R"({"Name":"a","count":1})",
       "missing field `name` at line 1 column 22"},
      {"malformed skipped member", outcome<Loose>, R"({"x":tru})", "expected ident at line 1 column 9"},
      {"key not a string", outcome<Loose>, "{1:2}", "key must be a string at line 1 column 2"},
      {"colon missing", outcome<Loose>, R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"comma missing in list", outcome<std::vector<std::uint64_t>>, "[1 2]",
       "expected `,` or `]` at line 1 column 4"},
      {"comma missing in object", outcome<Probe>, R"({"name":"a" "count":1})",
       "expected `,` or `}` at line 1 column 13"},
      {"trailing comma in object", outcome<Loose>, R"({"label":"a",})", "trailing comma at line 1 column 14"},
      {"trailing comma in list", outcome<std::vector<std::uint64_t>>, "[1,]",
       "trailing comma at line 1 column 4"},
      {"leading zero", outcome<std::uint64_t>, "01", "invalid number at line 1 column 2"},
      {"minus without digits", outcome<std::int64_t>, "-x", "invalid number at line 1 column 2"},
      {"fraction without digits", outcome<double>, "1.e5", "invalid number at line 1 column 3"},
      {"leading plus", outcome<double>, "+1", "expected value at line 1 column 1"},
      {"bare fraction", outcome<double>, ".5", "expected value at line 1 column 1"},
      {"NaN word", outcome<double>, "NaN", "expected value at line 1 column 1"},
      {"beyond float range", outcome<double>, "1e400", "number out of range at line 1 column 5"},
      {"float for unsigned", outcome<Probe>, R"({"count":1.0,"name":"a"})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 12"},
      {"negative for unsigned", outcome<Probe>, R"({"name":"a","count":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {"above u32", outcome<Probe>, R"({"small":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {"above u64 is a float", outcome<std::uint64_t>, "18446744073709551616",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20"},
      {"null for defaulted", outcome<Probe>, R"({"name":"a","count":1,"small":null})",
       "invalid type: null, expected u32 at line 1 column 34"},
      {"null for float", outcome<double>, "null", "invalid type: null, expected f64 at line 1 column 4"},
      {"boolean for text", outcome<std::string>, "true",
       "invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"position on a later line", outcome<Probe>, "{\n  \"name\": 5\n}",
       "invalid type: integer `5`, expected a string at line 2 column 11"},
      {"unknown spelling of three", outcome<Colour>, R"("pink")",
       "unknown variant `pink`, expected one of `red`, `green`, `blue` at line 1 column 6"},
      {"spelling as object", outcome<Colour>, R"({"green":null})", "ok"},
      {"tag missing", outcome<openai::ContentPart>, R"({"text":"hi"})",
       "missing field `type` at line 1 column 13"},
      {"tag missing in array", outcome<openai::ContentPart>, "[]", "missing field `type` at line 1 column 2"},
      {"tagged value of wrong kind", outcome<openai::ContentPart>, "5",
       "invalid type: integer `5`, expected internally tagged enum ContentPart at line 1 column 1"},
      {"tagged variant member missing", outcome<openai::ContentPart>, R"({"type":"text"})",
       "missing field `text` at line 1 column 15"},
      {"tagged variant array too short", outcome<openai::ContentPart>, R"(["image_url"])",
       "invalid length 0, expected struct variant ContentPart::ImageUrl with 1 element at line 1 column 13"},
      {"untagged mismatch", outcome<openai::EmbedInput>, "[true]",
       "data did not match any variant of untagged enum EmbedInput at line 1 column 6"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(c.read(c.input), c.expected) << c.what;
  }
}

TEST(RecordsReader, ArrayFormReadsLikeObjectForm) {
  const auto from_object =
      parse_record_text<Probe>(R"({"tags":["x"],"small":3,"count":9,"name":"n","ratio":null})");
  const auto from_array = parse_record_text<Probe>(R"(["n",9,null,3,["x"]])");
  ASSERT_TRUE(from_object) << from_object.error().context;
  ASSERT_TRUE(from_array) << from_array.error().context;
  EXPECT_EQ(*from_object, *from_array);
  EXPECT_EQ(from_object->small, 3u);
}

TEST(RecordsReader, AbsentMembersTakeTheirDefaults) {
  const auto probe = parse_record_text<Probe>(R"({"name":"n","count":1})");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->small, 7u);
  EXPECT_FALSE(probe->ratio.has_value());
  EXPECT_TRUE(probe->tags.empty());

  const auto loose = parse_record_text<Loose>("[]");
  ASSERT_TRUE(loose) << loose.error().context;
  EXPECT_EQ(loose->offset, -3);
  EXPECT_EQ(loose->weight, 0.5f);
  EXPECT_FALSE(loose->colour.has_value());
}

TEST(RecordsReader, ValuesReadByKind) {
  const auto loose = parse_record_text<Loose>(
      R"({"label":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","offset":-9223372036854775808,"weight":1,)"
      R"("sizes":{"b":1,"a":2,"b":3},"colour":"blue","extra":{"k":[1,-2,2.5,"s",true,null]}})");
  ASSERT_TRUE(loose) << loose.error().context;
  EXPECT_EQ(loose->label, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(loose->offset, INT64_MIN);
  EXPECT_EQ(loose->weight, 1.0f);
  // A map keeps the later of two equal names.
  EXPECT_EQ(loose->sizes, (std::map<std::string, std::uint64_t>{{"a", 2}, {"b", 3}}));
  EXPECT_EQ(loose->colour, Colour::Blue);
  EXPECT_EQ(*loose->extra, nlohmann::json::parse(R"({"k":[1,-2,2.5,"s",true,null]})"));

  EXPECT_EQ(*parse_record_text<float>("0.1"), 0.1f);
  EXPECT_EQ(*parse_record_text<double>("1e-400"), 0.0);
  EXPECT_EQ(*parse_record_text<double>("-0"), 0.0);
  EXPECT_EQ(outcome<std::uint64_t>("-0"),
            "invalid type: floating point `-0.0`, expected u64 at line 1 column 2");
  EXPECT_EQ(*parse_record_text<std::uint64_t>("18446744073709551615"), UINT64_MAX);
}

TEST(RecordsReader, ErrorKindsSeparateMalformedFromMisfit) {
  struct Case {
    std::string input;
    RecordErrc kind;
  };
  const std::vector<Case> cases = {
      {"", RecordErrc::Eof},
      {R"({"name":"a")", RecordErrc::Eof},
      {"{,}", RecordErrc::Syntax},
      {R"({"name":"a","count":1} x)", RecordErrc::Syntax},
      {R"({"name":1,"count":1})", RecordErrc::Data},
      {"{}", RecordErrc::Data},
  };
  for (const Case& c : cases) {
    const auto r = parse_record_text<Probe>(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().kind, c.kind) << c.input;
  }
}

}  // namespace
}  // namespace ardvex::records
