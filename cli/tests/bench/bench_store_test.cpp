// The record store in a private HOME: ids, exclusive names, listing order,
// skipped bad files and the lookup of what a user typed.
#include <gtest/gtest.h>

#include <fstream>

#include "ardvex/testing/temp_home.hpp"
#include "commands/bench/store.hpp"

namespace ardvex::cli::bench {
namespace {

records::BenchRecord chat_record(std::uint64_t started, std::string model) {
  records::BenchRecord r;
  r.preset = "quick";
  r.startedAtMs = started;
  r.model.id = std::move(model);
  r.model.backend = "llama.cpp";
  r.env.engineVersion = "0.4.9";
  r.env.os = "linux";
  r.env.arch = "x86_64";
  return r;
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(BenchStore, RecordIdsKeepOnlySafeCharacters) {
  struct Case {
    std::string model;
    std::string id;
  };
  const Case cases[] = {
      {"qwen3:8b", "1700-qwen3-8b"},
      {"通义千问", "1700-----"},
      {"D:\\m\\x.gguf", "1700-D--m-x.gguf"},
      {"a_b-c.d", "1700-a_b-c.d"},
  };
  for (const Case& c : cases) EXPECT_EQ(bench_record_id(chat_record(1700, c.model)), c.id) << c.model;
}

TEST(BenchStore, SameMillisecondRunsKeepBothRecords) {
  ardvex::testing::TempHome home;
  auto first = save_bench_record(chat_record(1700, "qwen3:8b"));
  auto second = save_bench_record(chat_record(1700, "qwen3:8b"));
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(first->id, "1700-qwen3-8b");
  EXPECT_NE(second->id, first->id);
  EXPECT_EQ(first->path, home.data_root() / "bench" / "1700-qwen3-8b.json");
  auto listed = list_bench_records([](std::string_view) {});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
  auto found = find_bench_record(second->id);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->id, second->id);
}

TEST(BenchStore, ListsNewestFirstAndSkipsBadFiles) {
  ardvex::testing::TempHome home;
  ASSERT_TRUE(save_bench_record(chat_record(1000, "old")));
  ASSERT_TRUE(save_bench_record(chat_record(3000, "new")));
  const auto dir = home.data_root() / "bench";
  write_text(dir / "broken.json", "{");
  auto newer = records::bench_record_file_text(chat_record(2000, "future"));
  newer.replace(newer.find("\"schema\": 4"), 11, "\"schema\": 5");
  write_text(dir / "future.json", newer);
  write_text(dir / "notes.txt", "not a record");
  std::vector<std::string> warnings;
  auto listed = list_bench_records([&](std::string_view w) { warnings.emplace_back(w); });
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].record.model.id, "new");
  EXPECT_EQ((*listed)[1].record.model.id, "old");
  ASSERT_EQ(warnings.size(), 2u);
  for (const std::string& w : warnings) EXPECT_TRUE(w.starts_with("跳过 ")) << w;

  auto refused = find_bench_record("future");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("的 schema 是 5，本版本只认到 4"), std::string::npos);
}

TEST(BenchStore, FindsByIdWithEndingOrPathAndHintsOtherwise) {
  ardvex::testing::TempHome home;
  auto missing = find_bench_record("nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "找不到跑分记录「nothing」（不是记录 id，也不是一个存在的 .json "
            "路径）。本机还没有任何跑分记录（先跑一次 "
            "`ardvex bench <模型>`）");

  auto saved = save_bench_record(chat_record(1700, "qwen3:8b"));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(find_bench_record("1700-qwen3-8b.json"));
  const auto copy = home.path() / "elsewhere" / "mine.json";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(saved->path, copy);
  auto by_path = find_bench_record(copy.string());
  ASSERT_TRUE(by_path);
  EXPECT_EQ(by_path->id, "mine");

  auto hinted = find_bench_record("nope");
  ASSERT_FALSE(hinted);
  EXPECT_NE(hinted.error().message().find("最近几条记录的 id：\n  1700-qwen3-8b"), std::string::npos);
}

}  // namespace
}  // namespace ardvex::cli::bench
