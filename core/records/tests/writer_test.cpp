#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ardvex/records/ocr_segment.hpp"
#include "ardvex/records/record_io.hpp"
#include "test_records.hpp"

namespace ardvex::records {
namespace {

TEST(RecordsWriter, FloatsInShortestFormKeepingPointZero) {
  struct Case {
    double value;
    const char* text;
  };
  const std::vector<Case> cases = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {0.0001, "0.0001"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_record_compact(c.value), c.text) << c.text;
    if (std::isfinite(c.value)) {
      // The text reads back as the same float.
      const auto back = parse_record_text<double>(write_record_compact(c.value));
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, c.value) << c.text;
    }
  }
  EXPECT_EQ(write_record_compact(0.1f), "0.1");
  EXPECT_EQ(write_record_compact(1.0f), "1.0");
  EXPECT_EQ(write_record_compact(3.4028235e38f), "3.4028235e38");
  EXPECT_EQ(*parse_record_text<float>(write_record_compact(0.3f)), 0.3f);
}

TEST(RecordsWriter, NanFloatReadsBackOnlyAsOptional) {
  const std::string text = write_record_compact(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(parse_record_text<double>(text).error().context,
            "invalid type: null, expected f64 at line 1 column 4");
  const auto optional = parse_record_text<std::optional<double>>(text);
  ASSERT_TRUE(optional);
  EXPECT_FALSE(optional->has_value());
}

TEST(RecordsWriter, StringsEscapeOnlyWhatJsonNeeds) {
  struct Case {
    std::string value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"quote\" back\\", R"("quote\" back\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"slash/ del\x7f", "\"slash/ del\x7f\""},
      {"中文 ✓ \xF0\x9F\x98\x80", "\"中文 ✓ \xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_record_compact(c.value), c.text);
    EXPECT_EQ(*parse_record_text<std::string>(c.text), c.value);
  }
}

// Paths and names the file system gave need not be UTF-8. A document never
// carries such bytes raw (no reader would take it back): the stray bytes are
// escaped, and a backslash of such a text doubled so that no two of them meet.
TEST(RecordsWriter, TextThatIsNotUtf8IsWrittenEscaped) {
  struct Case {
    std::string value;
    std::string text;  // what the document holds, as read back
  };
  const std::vector<Case> cases = {
      {"/models/中文/a.gguf", "/models/中文/a.gguf"},  // valid text is left alone
      {"C:\\x\\ff", "C:\\x\\ff"},                      // so are its backslashes
      {"/m/mod\xff/a.gguf", "/m/mod\\xff/a.gguf"},
      {"\xe4\xb8", "\\xe4\\xb8"},   // a cut-off character
      {"a\\b\x80", "a\\\\b\\x80"},  // a backslash beside a stray byte
      {"\xc0\x80", "\\xc0\\x80"},   // an overlong form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(recordable_text(c.value), c.text);
    // The escaped bytes can be told: they come back whole.
    if (c.value != c.text) {
      EXPECT_EQ(unrecorded_bytes(c.text), c.value);
    }
    for (const Layout layout : {Layout::Compact, Layout::Pretty}) {
      const std::string document = write_record(std::vector<std::string>{c.value}, layout);
      const auto back = parse_record_text<std::vector<std::string>>(document);
      ASSERT_TRUE(back) << back.error().context << " in " << document;
      EXPECT_EQ(*back, std::vector<std::string>{c.text});
    }
  }
  // Member names of free-form objects too.
  const nlohmann::json tree = {{"mod\xff", "x"}};
  const auto back = parse_record_text<nlohmann::json>(write_record_compact(tree));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->begin().key(), "mod\\xff");
  EXPECT_NE(recordable_text("\\xff\x80"), recordable_text("\xff\x80")) << "two texts written alike";
  EXPECT_EQ(unrecorded_bytes("/models/中文/a.gguf"), std::nullopt) << "nothing escaped";
}

TEST(RecordsWriter, PrettyAndCompactLayouts) {
  test::Loose loose;
  loose.label = "x";
  loose.sizes = {{"b", 2}, {"a", 1}};
  loose.colour = test::Colour::Green;
  loose.extra = nlohmann::json::parse(R"({"role":"user","content":"hi","Z":[],"o":{}})");
  EXPECT_EQ(write_record_pretty(loose),
            "{\n"
            "  \"label\": \"x\",\n"
            "  \"offset\": -3,\n"
            "  \"weight\": 0.5,\n"
            "  \"sizes\": {\n"
            "    \"a\": 1,\n"
            "    \"b\": 2\n"
            "  },\n"
            "  \"colour\": \"green\",\n"
            "  \"extra\": {\n"
            "    \"Z\": [],\n"
            "    \"content\": \"hi\",\n"
            "    \"o\": {},\n"
            "    \"role\": \"user\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_record_compact(loose),
            R"({"label":"x","offset":-3,"weight":0.5,"sizes":{"a":1,"b":2},"colour":"green",)"
            R"("extra":{"Z":[],"content":"hi","o":{},"role":"user"}})");
  // Absent optionals: left out when the member says so, else null.
  test::Loose bare;
  EXPECT_EQ(write_record_compact(bare), R"({"label":"","offset":-3,"weight":0.5,"sizes":{},"colour":null})");
  EXPECT_EQ(write_record_pretty(std::vector<std::string>{}), "[]");
  EXPECT_EQ(write_record_line(test::One{"a"}), "{\"only\":\"a\"}\n");
}

TEST(RecordsWriter, RecordsRoundTrip) {
  const std::vector<std::string> inputs = {
      R"({"name":"n","count":18446744073709551615,"ratio":0.30000000000000004,"small":0,"tags":["a","","中"]})",
      R"(["n",0,-1e-300,4294967295])",
      R"({"count":1,"name":"with \"escapes\"\n","ratio":null})",
  };
  for (const std::string& in : inputs) {
    const auto first = parse_record_text<test::Probe>(in);
    ASSERT_TRUE(first) << first.error().context;
    for (const std::string& text : {write_record_pretty(*first), write_record_compact(*first)}) {
      const auto again = parse_record_text<test::Probe>(text);
      ASSERT_TRUE(again) << again.error().context;
      EXPECT_EQ(*again, *first) << text;
    }
  }
}

TEST(RecordsWriter, OcrSegmentsSortTheirMembers) {
  using namespace ocr;
  EXPECT_EQ(write_record_compact(segments_to_json({TextSegment{"abc"}, TableSegment{"<table></table>"}})),
            R"([{"content":"abc","type":"text"},{"html":"<table></table>","type":"table"}])");
  EXPECT_EQ(write_record_compact(segments_to_json({})), "[]");
}

}  // namespace
}  // namespace ardvex::records
