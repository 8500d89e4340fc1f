#include "ardvex/records/bench_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ardvex/records/record_io.hpp"
#include "temp_dir.hpp"

namespace ardvex::records {
namespace {

constexpr const char* kMinimal =
    R"({"schema":4,"preset":"quick","presetVersion":2,"startedAtMs":1,)"
    R"("model":{"id":"m","backend":"llama.cpp"},"env":{"engineVersion":"0.1.0","os":"linux","arch":"x86_64",)"
    R"("serveRunning":false},"summary":{}})";

TEST(RecordsBench, MinimalRecordGainsTaskAndRuns) {
  const auto rec = parse_bench_record_json(kMinimal);
  ASSERT_TRUE(rec) << rec.error().context;
  EXPECT_EQ(rec->task, Task::Chat);
  EXPECT_EQ(
      write_record_compact(*rec),
      R"({"schema":4,"preset":"quick","presetVersion":2,"startedAtMs":1,"task":"chat",)"
      R"("model":{"id":"m","backend":"llama.cpp"},"env":{"engineVersion":"0.1.0","os":"linux","arch":"x86_64",)"
      R"("serveRunning":false},"runs":[],"summary":{}})");
  EXPECT_EQ(bench_record_file_text(*rec).back(), '\n');
  EXPECT_EQ(bench_record_file_text(*rec).substr(0, 16), "{\n  \"schema\": 4,");
}

TEST(RecordsBench, ReadingRules) {
  auto with = [](std::string extra) {
    std::string text = kMinimal;
    text.insert(1, extra);
    return text;
  };
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"({"schema":4,"preset":"quick","presetVersion":2,"startedAtMs":1,"model":{"id":"m","backend":"b"},)"
       R"("env":{"engineVersion":"v","os":"o","arch":"a","serveRunning":true}})",
       "missing field `summary` at line 1 column 164"},
      {with(R"("loadMs":null,)"), "ok"},
      {with(R"("task":{"asr":null},)"), "ok"},
      {with(R"("task":"tts",)"),
       "unknown variant `tts`, expected one of `chat`, `ocr`, `embed`, `asr`, `translate` at line 1 column "
       "13"},
      {with(R"("runs":null,)"), "invalid type: null, expected a sequence at line 1 column 12"},
      {with(R"("material":{"name":"speech","version":1,"source":"builtin"},)"), "ok"},
      {with(R"("material":{"name":"speech","version":1},)"), "missing field `source` at line 1 column 41"},
      {with(R"("material":{"source":"web"},)"),
       "unknown variant `web`, expected `builtin` or `file` at line 1 column 27"},
      {with(R"("material":["builtin","speech",1],)"), "ok"},
      {with(R"("material":{"source":"file","name":"a.wav","size":3},)"),
       "missing field `sha256` at line 1 column 53"},
      {with(R"("runs":[{"promptTokens":1,"completionTokens":2,"totalMs":3,"ttftMs":250.5}],)"),
       "invalid type: floating point `250.5`, expected u64 at line 1 column 74"},
      {with(R"("runs":[["short",1,2,null,3]],"pageRuns":[{"totalMs":1}],)"),
       "missing field `completionTokens` at line 1 column 56"},
      {with(R"("runs":[["short",1,2,null]],)"),
       "invalid length 4, expected struct RunRecord with 8 elements at line 1 column 27"},
      {R"([4,"quick",2,1,"chat",null,{"id":"m","backend":"b"},null,["v","o","a",null,null,null,null,false],)"
       R"(null,null,null,null,[],[],[],[]])",
       "invalid length 17, expected struct BenchRecord with 18 elements at line 1 column 129"},
      {R"([4,"quick",2,1,"chat",null,{"id":"m","backend":"b"},null,["v","o","a",null,null,null,null,false],)"
       R"(null,null,null,null,[],[],[],[],[]])",
       "ok"},
  };
  for (const Case& c : cases) {
    const auto r = parse_record_text<BenchRecord>(c.input);
    EXPECT_EQ(r ? std::string("ok") : r.error().context, c.expected) << c.input;
  }
  const auto decode = parse_record_text<RunRecord>(
      R"({"promptTokens":1,"completionTokens":2,"totalMs":3,"decodeTokPerS":42})");
  ASSERT_TRUE(decode);
  EXPECT_EQ(decode->decodeTokPerS, 42.0);
  EXPECT_EQ(decode->promptKind, "");
}

TEST(RecordsBench, FullRecordRoundTripsAndSortsInJsonForm) {
  BenchRecord rec;
  rec.preset = "full";
  rec.startedAtMs = 1765950000123;
  rec.task = Task::Asr;
  rec.material = Material{FileMaterial{"a.wav", std::string(64, 'f'), 1234}};
  rec.model = {"sense", "ort", true, 999};
  rec.endpoint = "http://127.0.0.1:9";
  rec.env = {"0.1.0", "linux", "x86_64", "cpu", 16, 8, 12, true};
  rec.loadMs = 5;
  rec.peakRssBytes = 100;
  rec.baselineRssBytes = 50;
  rec.peakRssNote = std::string(kPeakRssNote);
  rec.asrRuns = {{3400, 17000, 20}};
  rec.summary = summarize(rec.task, rec.runs, rec.pageRuns, rec.embedRuns, rec.asrRuns);
  for (const std::string& text : {bench_record_file_text(rec), write_record_compact(rec)}) {
    const auto back = parse_bench_record_json(text);
    ASSERT_TRUE(back) << back.error().context;
    EXPECT_EQ(*back, rec);
  }
  const std::string compact = write_record_compact(rec);
  EXPECT_NE(compact.find(R"("material":{"source":"file","name":"a.wav","sha256":")"), std::string::npos);
  EXPECT_EQ(compact.find("pageRuns"), std::string::npos);
  EXPECT_NE(compact.find(R"("runs":[])"), std::string::npos);

  const nlohmann::json json = attach_record_id_to_json({"1765950000123-x", "/b/1765950000123-x.json", rec});
  const std::string printed = write_record_compact(json);
  EXPECT_NE(printed.find(R"("material":{"name":"a.wav","sha256":")"), std::string::npos);
  EXPECT_NE(printed.find(R"("size":1234,"source":"file"})"), std::string::npos);
  EXPECT_NE(printed.find(R"("recordId":"1765950000123-x")"), std::string::npos);
  EXPECT_EQ(printed.rfind(R"({"asrRuns":)", 0), 0u);
}

TEST(RecordsBench, FiguresFollowTheRoundingRules) {
  struct MedianCase {
    std::vector<double> values;
    std::optional<double> median;
  };
  const std::vector<MedianCase> medians = {
      {{10.0, 20.0, 40.0}, 20.0}, {{10.0, 20.0}, 15.0}, {{10.04, 10.06}, 10.1}, {{350, 360}, 355.0},
      {{}, std::nullopt},         {{0.25}, 0.3},        {{-0.25}, -0.3},        {{3, 1, 2, 100}, 2.5},
  };
  for (const MedianCase& c : medians) EXPECT_EQ(median_rounded(c.values), c.median);

  struct RunCase {
    RunRecord run;
    std::optional<double> prefill;
    std::optional<double> decode;
  };
  const std::vector<RunCase> runs = {
      {{"medium", 500, 101, 250, 2250, 0}, 2000.0, 50.0},
      {{"medium", 500, 101, 250, 2250, 12}, std::nullopt, 50.0},
      {{"medium", 500, 1, 250, 2250, 0}, 2000.0, std::nullopt},
      {{"medium", 500, 10, std::nullopt, 2250, 0}, std::nullopt, std::nullopt},
      {{"medium", 500, 10, 0, 2250, 0}, std::nullopt, 4.0},
      {{"medium", 0, 10, 300, 300, 0}, std::nullopt, std::nullopt},
      {{"short", 7, 4, 3, 6, 0}, 2333.3, 1000.0},
  };
  for (RunCase c : runs) {
    compute_run_rates(c.run);
    EXPECT_EQ(c.run.prefillTokPerS, c.prefill);
    EXPECT_EQ(c.run.decodeTokPerS, c.decode);
  }
}

TEST(RecordsBench, SummariesPerTask) {
  std::vector<RunRecord> quick = {{"medium", 100, 11, 100, 1100, 0},
                                  {"medium", 100, 11, 50, 1050, 0},
                                  {"medium", 100, 11, 200, 1200, 12}};
  for (auto& r : quick) compute_run_rates(r);
  const Summary q = summarize(Task::Chat, quick, {}, {}, {});
  EXPECT_EQ(q.prefillByPromptKind, (std::map<std::string, double>{{"medium", 1500.0}}));
  EXPECT_EQ(q.prefillTokPerS, 1500.0);
  EXPECT_EQ(q.decodeTokPerS, 10.0);
  EXPECT_EQ(q.ttftMs, 100.0);
  EXPECT_FALSE(q.msPerPage || q.realtimeFactor || q.itemsPerS);

  std::vector<RunRecord> full = {
      {"short", 10, 2, 10, 20, 0}, {"medium", 10, 2, 20, 30, 0}, {"long", 10, 2, 40, 60, 0}};
  for (auto& r : full) compute_run_rates(r);
  const Summary f = summarize(Task::Translate, full, {}, {}, {});
  EXPECT_FALSE(f.prefillTokPerS.has_value());
  EXPECT_EQ(write_record_compact(f.prefillByPromptKind), R"({"long":250.0,"medium":500.0,"short":1000.0})");

  const Summary ocr = summarize(Task::Ocr, {}, {{0, 10}, {2000, 100}, {1000, 0}}, {}, {});
  EXPECT_EQ(ocr.msPerPage, 1000.0);
  EXPECT_EQ(ocr.outputTokPerS, 50.0);
  EXPECT_FALSE(ocr.decodeTokPerS.has_value());

  const Summary emb = summarize(Task::Embed, {}, {}, {{100, 4}, {0, 3}, {30, 0}}, {});
  EXPECT_EQ(emb.msPerItem, 12.5);
  EXPECT_EQ(emb.itemsPerS, 20.0);

  const Summary asr = summarize(Task::Asr, {}, {}, {}, {{3400, 17000, 5}, {100, 0, 1}});
  EXPECT_EQ(asr.realtimeFactor, 5.0);
  EXPECT_EQ(asr.msPerAudioMin, 12000.0);
}

TEST(RecordsBench, LoaderUpgradesAndRefuses) {
  test::TempDir dir;
  std::string newer = kMinimal;
  newer.replace(newer.find("\"schema\":4"), 10, "\"schema\":5");
  const auto newer_path = dir.write("5-new.json", newer);
  EXPECT_EQ(load_bench_record(newer_path).error().context,
            newer_path.string() +
                " 的 schema 是 5，本版本只认到 4——这份记录是更新版本的 ardvex "
                "写的，按旧规则解读它可能把已经改了含义的字段读错。请升级 "
                "ardvex 后再看");

  std::string old = kMinimal;
  old.replace(old.find("\"schema\":4"), 10, "\"schema\":1");
  old.replace(old.find("\"summary\":{}"), 12,
              R"("pageRuns":[{"totalMs":10,"completionTokens":5}],"summary":{"decodeTokPerS":31.5})");
  const auto old_path = dir.write("1-old.json", old);
  const auto loaded = load_bench_record(old_path);
  ASSERT_TRUE(loaded) << loaded.error().context;
  EXPECT_EQ(loaded->id, "1-old");
  EXPECT_EQ(loaded->record.task, Task::Ocr);
  EXPECT_EQ(loaded->record.summary.outputTokPerS, 31.5);
  EXPECT_FALSE(loaded->record.summary.decodeTokPerS.has_value());

  const auto bad_path = dir.write("2-bad.json", "{}");
  EXPECT_EQ(load_bench_record(bad_path).error().context,
            bad_path.string() + " 不是一份合法的跑分记录：missing field `schema` at line 1 column 2");
  EXPECT_EQ(load_bench_record(dir.path() / "none.json").error().kind, RecordErrc::Io);
}

}  // namespace
}  // namespace ardvex::records
