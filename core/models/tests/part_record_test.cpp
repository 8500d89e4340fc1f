#include "download/part_record.hpp"

#include <gtest/gtest.h>

namespace ardvex::models {
namespace {

// Three parts of 10, 10 and 5 bytes.
const std::vector<std::uint64_t> kLengths = {10, 10, 5};

std::string with_held(std::string_view pin, std::string states, std::vector<std::uint64_t> held) {
  return encode_part_record(pin, PartRecord{{states.begin(), states.end()}, std::move(held)});
}

TEST(ModelsPartRecord, ReadsItsOwnAndEarlierRecords) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::vector<char>> done;
    std::vector<std::uint64_t> held;
  };
  const std::string ones("\x01\x00\x01", 3);
  const std::vector<Case> cases = {
      {"held counts", with_held("oid", std::string("\x00\x01\x00", 3), {4, 10, 5}), {{0, 1, 0}}, {4, 0, 5}},
      {"held beyond its part", with_held("oid", std::string(3, '\0'), {11, 0, 3}), {{0, 0, 0}}, {0, 0, 3}},
      {"earlier build", "oid" + ones, {{1, 0, 1}}, {0, 0, 0}},
      {"earlier build with a tag", "oid\n\"etag\"" + ones, {{1, 0, 1}}, {0, 0, 0}},
      {"another version", with_held("other", std::string(3, '\0'), {1, 1, 1}), std::nullopt, {}},
      {"another split", "oid" + std::string("\x01\x01", 2), std::nullopt, {}},
      {"a tag without its line", "oidtag" + ones, std::nullopt, {}},
      {"cut short", with_held("oid", std::string(3, '\0'), {1, 2, 3}).substr(0, 20), std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = read_part_record(c.bytes, "oid", kLengths);
    ASSERT_EQ(record.has_value(), c.done.has_value());
    if (!record) continue;
    EXPECT_EQ(record->done, *c.done);
    EXPECT_EQ(record->held, c.held);
  }
  EXPECT_FALSE(read_part_record("oid", "", {}));  // no pin: never resumed
}

TEST(ModelsPartRecord, CountsLandWhereTheReaderLooks) {
  std::string bytes = encode_part_record("pin", empty_part_record(kLengths.size()));
  bytes.replace(part_held_offset(3, kLengths.size(), 1), 8, encode_held_count(7));
  bytes[part_status_offset(3, 2)] = 1;
  const auto record = read_part_record(bytes, "pin", kLengths);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->done, (std::vector<char>{0, 0, 1}));
  EXPECT_EQ(record->held, (std::vector<std::uint64_t>{0, 7, 0}));
  EXPECT_EQ(encode_held_count(0x0102030405060708ull), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
}

}  // namespace
}  // namespace ardvex::models
