// YAML documents stored as events: what the build writes reads back equal,
// the compiled-in events are those of the compiled-in texts, and damaged
// bytes are refused without reading past their end.
#include "dialect/event_blob.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ardvex/models/builtin_catalog.hpp"

namespace ardvex::models::dialect {
namespace {

// Anchors and aliases, written and empty nulls, quoted, plain, block and
// tagged scalars, nested collections and text that is not ASCII.
constexpr std::string_view kAwkward = R"(base: &b
  name: "quoted: text"
  empty:
  written: ~
  tagged: !custom value
  list: [1, two, "3"]
copy: *b
block: |
  line one
  line two
名字: 模型
)";

std::vector<YamlDocument> read_texts(std::initializer_list<std::string_view> texts) {
  std::vector<YamlDocument> documents;
  for (std::string_view text : texts) {
    auto doc = read_yaml_document(text);
    EXPECT_TRUE(doc.has_value()) << doc.error();
    if (doc) documents.push_back(std::move(*doc));
  }
  return documents;
}

TEST(ModelsEventBlob, DocumentsReadBackEqual) {
  const auto documents = read_texts({kAwkward, "plain", "[]", "a: 1"});
  ASSERT_EQ(documents.size(), 4u);
  ASSERT_FALSE(documents[0].anchors.empty());
  const auto read = read_event_blob(write_event_blob(documents));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, documents);

  // One document object read over and over keeps nothing of the one before.
  const std::string blob = write_event_blob(documents);
  auto reader = EventBlobReader::open(blob);
  ASSERT_TRUE(reader.has_value()) << reader.error();
  ASSERT_EQ(reader->size(), documents.size());
  YamlDocument doc;
  for (const YamlDocument& expected : documents) {
    ASSERT_TRUE(reader->next(doc).has_value());
    EXPECT_EQ(doc, expected);
  }
  EXPECT_FALSE(reader->next(doc).has_value());
  const auto none = read_event_blob(write_event_blob({}));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// A blob left from older texts would load a catalog nobody wrote.
TEST(ModelsEventBlob, CompiledInEventsAreThoseOfTheCompiledInTexts) {
  std::vector<YamlDocument> expected;
  auto catalog = read_yaml_document(builtin_catalog_document());
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  expected.push_back(std::move(*catalog));
  for (std::string_view card : builtin_model_cards()) {
    auto doc = read_yaml_document(card);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    expected.push_back(std::move(*doc));
  }
  const auto compiled = read_event_blob(builtin_catalog_events());
  ASSERT_TRUE(compiled.has_value()) << compiled.error();
  EXPECT_TRUE(*compiled == expected);

  const auto from_texts = build_catalog_models(builtin_catalog_document(), builtin_model_cards());
  ASSERT_TRUE(from_texts.has_value()) << from_texts.error().context;
  EXPECT_TRUE(load_builtin_catalog() == *from_texts);
}

TEST(ModelsEventBlob, DamagedBytesAreRefused) {
  const std::string blob = write_event_blob(read_texts({kAwkward, "a: [1, 2]"}));
  // Every cut is an error, never a crash or a read past the end.
  for (std::size_t size = 0; size < blob.size(); ++size)
    EXPECT_FALSE(read_event_blob(std::string_view(blob).substr(0, size)).has_value()) << size;

  const std::string magic = "ardvex-yaml-events-1";
  const std::string huge_count = magic + std::string("\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 9);
  const std::string overlong_number = magic + std::string(11, '\xff');
  const std::string bad_kind = magic + std::string("\x01\x01\x09\x00\x01\x01\x00\x00\x00\x00\x00", 11);
  const std::string anchor_out_of_range =
      magic + std::string("\x01\x01\x00\x00\x01\x01\x00\x00\x00\x00\x01\x05\x07", 13);
  struct Case {
    const char* name;
    std::string bytes;
  };
  for (const Case& c :
       {Case{"empty", ""}, Case{"other magic", "ardvex-yaml-events-2" + blob.substr(magic.size())},
        Case{"bytes after the documents", blob + "x"}, Case{"document count too large", huge_count},
        Case{"number over 64 bits", overlong_number}, Case{"unknown event kind", bad_kind},
        Case{"anchor past the events", anchor_out_of_range}}) {
    EXPECT_FALSE(read_event_blob(c.bytes).has_value()) << c.name;
  }
  // The same event with a valid kind and anchor reads.
  const std::string valid = magic + std::string("\x01\x01\x00\x00\x01\x01\x00\x00\x00\x00\x01\x05\x00", 13);
  EXPECT_TRUE(read_event_blob(valid).has_value());
}

}  // namespace
}  // namespace ardvex::models::dialect
