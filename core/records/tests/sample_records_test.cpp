#include "ardvex/records/sample_records.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ardvex/records/record_io.hpp"
#include "temp_dir.hpp"

namespace ardvex::records {
namespace {

TEST(RecordsSamples, LinesReadByTheirRules) {
  test::TempDir dir;
  // A mix of good, bad and padded lines; each bad one is skipped.
  dir.write("gpustat.jsonl",
            "{\"ts\":1,\"model\":\"m\",\"on_cpu\":true,\"requested_on_cpu\":false}\n"
            "{\"ts\":2,\"model\":\"m\",\"on_cpu\":true}\n"
            "  [3,\"m\",null,null,null,null,false,false]\r\n"
            "[4,\"m\",null,null,null,null,false]\n"
            "{\"ts\":5,\"model\":\"m\",\"on_cpu\":true,\"requested_on_cpu\":false} {}\n"
            "   \n"
            "\xE3\x80\x80[6,\"m\",\"gpu0\",10,20,30,false,false]\xC2\xA0\n");
  const auto gpu = read_samples<GpuStatSample>(dir.path() / "gpustat.jsonl");
  ASSERT_EQ(gpu.size(), 3u);
  EXPECT_EQ(gpu[0].ts, 1u);
  EXPECT_FALSE(gpu[0].device || gpu[0].offloaded_layers || gpu[0].total_layers || gpu[0].free_vram_mib);
  EXPECT_EQ(gpu[1].ts, 3u);
  EXPECT_EQ(gpu[2].device, "gpu0");
  EXPECT_EQ(write_record_compact(gpu[0]),
            R"({"ts":1,"model":"m","device":null,"offloaded_layers":null,"total_layers":null,)"
            R"("free_vram_mib":null,"on_cpu":true,"requested_on_cpu":false})");

  dir.write("memstat.jsonl",
            "{\"ts\":1,\"model\":\"m\",\"rss\":-5,\"avail\":1}\n{\"ts\":2,\"model\":\"m\",\"rss\":5,"
            "\"avail\":1}\n");
  const auto mem = read_samples<MemSample>(dir.path() / "memstat.jsonl");
  ASSERT_EQ(mem.size(), 1u);
  EXPECT_EQ(mem[0].ts, 2u);

  dir.write("kb-index.jsonl",
            "{\"ts\":1,\"kb_id\":-3,\"chunks\":0,\"elapsed_ms\":9,\"outcome\":\"degraded\"}\n");
  ASSERT_EQ(read_samples<IndexSample>(dir.path() / "kb-index.jsonl").size(), 1u);
  EXPECT_EQ(read_samples<IndexSample>(dir.path() / "kb-index.jsonl")[0].kb_id, -3);

  // The older part comes first; a line that is not UTF-8 is skipped, and the
  // samples after it still count.
  dir.write("speedstat.1.jsonl",
            "[1,\"old\",2.5]\n[2,\"old\",1,null]\n[9,\"/m/mod\xFF/a.gguf\",1]\n[3,\"kept\",1]\n");
  dir.write("speedstat.jsonl", "[4,\"new\",3.0,4.0]\n");
  const auto speed = read_samples<SpeedSample>(dir.path() / "speedstat.jsonl");
  ASSERT_EQ(speed.size(), 4u);
  EXPECT_EQ(speed[0].model, "old");
  EXPECT_FALSE(speed[1].decode_tok_per_s.has_value());
  EXPECT_EQ(speed[2].model, "kept");
  EXPECT_EQ(speed[3].decode_tok_per_s, 4.0);
}

TEST(RecordsSamples, SpeedSampleOnlyForRealSpeeds) {
  struct Case {
    double speed;
    std::optional<double> decode;
    std::string line;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {12.5, 30.0, "{\"ts\":7,\"model\":\"m\",\"tok_per_s\":12.5,\"decode_tok_per_s\":30.0}\n"},
      {12.5, 0.0, "{\"ts\":7,\"model\":\"m\",\"tok_per_s\":12.5}\n"},
      {12.0, std::nullopt, "{\"ts\":7,\"model\":\"m\",\"tok_per_s\":12.0}\n"},
      {0.0, 5.0, ""},
      {-1.0, 5.0, ""},
      {inf, 5.0, ""},
      {std::nan(""), 5.0, ""},
  };
  for (const Case& c : cases) {
    const auto sample = make_speed_sample(7, "m", c.speed, c.decode);
    EXPECT_EQ(sample ? write_record_line(*sample) : std::string(), c.line);
  }
}

TEST(RecordsSamples, AppendRotatesAtTheLimit) {
  test::TempDir dir;
  const auto log = dir.path() / "logs" / "speedstat.jsonl";
  ASSERT_TRUE(append_jsonl_line(log, "0123456789\n", 22));  // creates the folder
  ASSERT_TRUE(append_jsonl_line(log, "abcdefghi\n", 22));   // 21 bytes: one short of the limit
  EXPECT_FALSE(std::filesystem::exists(older_part_of(log)));
  ASSERT_TRUE(append_jsonl_line(log, "x\n", 22));  // 23 bytes now: rotates before the next line
  EXPECT_FALSE(std::filesystem::exists(older_part_of(log)));
  ASSERT_TRUE(append_jsonl_line(log, "y\n", 22));
  EXPECT_EQ(older_part_of(log).filename(), "speedstat.1.jsonl");
  EXPECT_EQ(test::read_all(older_part_of(log)), "0123456789\nabcdefghi\nx\n");
  EXPECT_EQ(test::read_all(log), "y\n");

  append_sample(dir.path() / "logs", MemSample{1, "m", 2, 3});
  EXPECT_EQ(test::read_all(dir.path() / "logs" / "memstat.jsonl"),
            "{\"ts\":1,\"model\":\"m\",\"rss\":2,\"avail\":3}\n");
}

TEST(RecordsSamples, PidFile) {
  const PidInfo info{4242, 65535, "00112233445566778899aabbccddeeff", 1700000000};
  const std::string text = write_record_pretty(info);
  EXPECT_EQ(text,
            "{\n  \"pid\": 4242,\n  \"port\": 65535,\n  \"token\": \"00112233445566778899aabbccddeeff\",\n"
            "  \"started_at\": 1700000000\n}");
  EXPECT_EQ(*parse_pid_info_json(text), info);
  EXPECT_EQ(parse_pid_info_json(R"({"pid":1,"port":65536,"token":"t","started_at":0})").error().context,
            "invalid value: integer `65536`, expected u16 at line 1 column 21");
  EXPECT_EQ(parse_pid_info_json(R"([1,2,"t"])").error().context,
            "invalid length 3, expected struct PidInfo with 4 elements at line 1 column 9");
}

}  // namespace
}  // namespace ardvex::records
