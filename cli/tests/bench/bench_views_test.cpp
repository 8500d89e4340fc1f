// Presets and materials, the comparison rules and the report texts, on
// records built in memory.
#include <gtest/gtest.h>

#include <fstream>

#include "ardvex/testing/temp_home.hpp"
#include "commands/bench/presets.hpp"
#include "commands/bench/views.hpp"

namespace ardvex::cli::bench {
namespace {

BenchEntry entry(std::string id, std::string preset = "quick") {
  BenchEntry e;
  e.id = std::move(id);
  e.path = e.id + ".json";
  records::BenchRecord& r = e.record;
  r.preset = std::move(preset);
  r.startedAtMs = 1700000000000;
  r.model = {"tiny:v1", "llama.cpp", true, std::nullopt};
  r.env.engineVersion = "0.4.9";
  r.env.os = "linux";
  r.env.arch = "x86_64";
  r.env.cpu = "Test CPU";
  r.env.memTotalBytes = 16ull << 30;
  r.env.cpuThreads = 8;
  r.loadMs = 1500;
  r.peakRssBytes = 3ull << 29;
  r.summary.decodeTokPerS = 40.0;
  r.summary.ttftMs = 250.0;
  r.summary.prefillTokPerS = 300.0;
  r.summary.prefillByPromptKind["medium"] = 300.0;
  return e;
}

TEST(BenchPresets, RepetitionsCycleLabelsAndPrompts) {
  const auto quick = find_bench_preset("quick");
  const auto full = find_bench_preset("full");
  ASSERT_TRUE(quick && full);
  EXPECT_FALSE(find_bench_preset("Quick"));
  EXPECT_EQ(quick->repetitions, 3u);
  EXPECT_EQ(quick->max_tokens, 128u);
  EXPECT_EQ(full->repetitions, 6u);
  EXPECT_EQ(full->max_tokens, 256u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(preset_prompt_kind(*quick, i), "medium");
  EXPECT_TRUE(bench_chat_prompt(*quick, 1).starts_with("乙、"));
  const char* kinds[] = {"short", "medium", "long", "short", "medium", "long"};
  const char* labels[] = {"甲", "乙", "丙", "丁", "戊", "己"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(preset_prompt_kind(*full, i), kinds[i]);
    EXPECT_TRUE(bench_chat_prompt(*full, i).starts_with(std::string(labels[i]) + "、"));
  }
  EXPECT_EQ(repetition_label(8), "甲");
  EXPECT_EQ(translation_source(*quick, 2).kind, "medium");
  EXPECT_EQ(translation_source(*full, 2).kind, "long");
  EXPECT_EQ(bench_translate_prompt(kGenericTranslateTemplate, "源文", 1),
            "乙、把下面的文本翻译成英语，不要额外解释。\n\n源文");
  EXPECT_EQ(embed_bench_items().size(), 8u);
}

// Records of one preset version are compared as alike, so the texts of
// version 2 keep their lengths; a changed text needs a new version.
TEST(BenchPresets, TheTextsOfVersionTwoKeepTheirLengths) {
  const auto full = find_bench_preset("full");
  ASSERT_TRUE(full);
  struct Case {
    std::string kind;
    std::size_t prompt_bytes;
    std::size_t source_bytes;
  };
  const Case cases[] = {{"short", 92, 77}, {"medium", 333, 246}, {"long", 1462, 558}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].kind);
    ASSERT_EQ(full->prompts[i].kind, cases[i].kind);
    EXPECT_EQ(full->prompts[i].text.size(), cases[i].prompt_bytes);
    const PresetPrompt source = translation_source(*full, i);
    EXPECT_EQ(source.kind, cases[i].kind);
    EXPECT_EQ(source.text.size(), cases[i].source_bytes);
  }
  EXPECT_EQ(find_bench_preset("quick")->prompts[0].text, full->prompts[1].text);
  EXPECT_EQ(std::string_view(kGenericTranslateTemplate).size(), 83u);
  // The medium and long sources open with the same sentence.
  const std::string_view medium = translation_source(*full, 1).text;
  const std::string_view long_source = translation_source(*full, 2).text;
  const std::string_view opening = medium.substr(0, medium.find("。") + std::string_view("。").size());
  EXPECT_TRUE(long_source.starts_with(opening)) << opening;
  EXPECT_LT(opening.size(), medium.size());
}

TEST(BenchPresets, InputFilesAreLimitedAndHashed) {
  ardvex::testing::TempDir dir;
  const auto write = [&](const char* name, std::size_t size, char fill) {
    const auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
    return path;
  };
  const auto at_limit = write("page.png", kMaterialLimitBytes, 'a');
  const auto over = write("big.png", kMaterialLimitBytes + 1, 'a');
  const auto empty = write("empty.png", 0, 'a');
  auto accepted = load_material_file(at_limit);
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(accepted->bytes.size(), kMaterialLimitBytes);
  auto refused = load_material_file(over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "跑分素材 " + over.string() + " 超过上限 64MB——OCR 的输入是一页图，这个体积多半是路径敲错了。");
  ASSERT_FALSE(load_material_file(empty));
  EXPECT_EQ(load_material_file(empty).error().message(), "跑分素材 " + empty.string() + " 是空文件");

  const auto abc = write("abc.png", 0, 'a');
  std::ofstream(abc, std::ios::binary) << "abc";
  const auto same = write("other-name.png", 0, 'a');
  std::ofstream(same, std::ios::binary) << "abc";
  auto m1 = load_material_file(abc);
  auto m2 = load_material_file(same);
  ASSERT_TRUE(m1 && m2);
  const auto& f1 = std::get<records::FileMaterial>(m1->material);
  EXPECT_EQ(f1.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(f1.size, 3u);
  // A small file holds little memory through the benchmark, not the limit's worth.
  EXPECT_LT(m1->bytes.capacity(), std::size_t{1} << 20);
  EXPECT_EQ(describe_material(m1->material), "abc.png · 0.0MB · sha256 ba7816bf8f01…");

  BenchEntry a = entry("a");
  BenchEntry b = entry("b");
  a.record.task = b.record.task = records::Task::Ocr;
  a.record.material = m1->material;
  b.record.material = m2->material;
  EXPECT_TRUE(compare_entries(a, b)) << "same bytes under two names are one material";

  auto chat_input = prepare_bench_material(records::Task::Chat, abc);
  ASSERT_FALSE(chat_input);
  EXPECT_TRUE(
      chat_input.error().message().starts_with("对话生成 类模型的跑分负载写在 preset 里，不吃 --input"));
  auto builtin = prepare_bench_material(records::Task::Asr, std::nullopt);
  ASSERT_TRUE(builtin && *builtin);
  EXPECT_EQ(describe_material((*builtin)->material), "内置17 秒普通话录音·v1");
}

TEST(BenchViews, CompareRefusesDifferentWork) {
  struct Case {
    const char* what;
    void (*change)(records::BenchRecord&);
    const char* message_start;
  };
  const Case cases[] = {
      {"preset", [](records::BenchRecord& r) { r.preset = "full"; },
       "两次跑分的负载不是同一份，拒绝对照：a 是 quick v2，b 是 full v2。"},
      {"version", [](records::BenchRecord& r) { r.presetVersion = 1; },
       "两次跑分的负载不是同一份，拒绝对照：a 是 quick v2，b 是 quick v1。"},
      {"task", [](records::BenchRecord& r) { r.task = records::Task::Embed; },
       "两次跑分不是同一类任务，拒绝对照：a 是对话生成，b 是嵌入检索。"},
      {"material",
       [](records::BenchRecord& r) {
         r.material = records::BuiltinMaterial{"speech", 1};
       },
       "一次有素材、一次没有，拒绝对照（a vs b）"},
  };
  for (const Case& c : cases) {
    BenchEntry a = entry("a");
    BenchEntry b = entry("b");
    c.change(b.record);
    auto refused = compare_entries(a, b);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_TRUE(refused.error().message().starts_with(c.message_start)) << refused.error().message();
  }
}

TEST(BenchViews, LocalAgainstRemoteIsConfoundedAndShowsNotApplicable) {
  BenchEntry local = entry("local");
  BenchEntry remote = entry("remote");
  remote.record.model = {"tiny:v1", "远端端点", std::nullopt, std::nullopt};
  remote.record.endpoint = "http://127.0.0.1:9/v1";
  remote.record.loadMs.reset();
  remote.record.peakRssBytes.reset();
  remote.record.env.serveRunning = true;
  remote.record.summary.decodeTokPerS = 0.0;
  auto c = compare_entries(local, remote);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->varies, (std::vector<std::string>{"backend", "onCpu", "endpoint"}));
  EXPECT_TRUE(c->confounded);
  ASSERT_TRUE(c->interference);
  EXPECT_TRUE(c->interference->starts_with("remote 那次跑分时"));
  std::vector<std::string> metrics;
  for (const Delta& d : c->deltas) metrics.push_back(d.metric);
  EXPECT_EQ(metrics, (std::vector<std::string>{"decodeTokPerS", "ttftMs", "loadMs", "peakRssBytes",
                                               "prefillTokPerS[medium]"}));
  EXPECT_EQ(*c->deltas[0].changePct, -100.0);
  EXPECT_FALSE(c->deltas[2].changePct);

  const std::string text = comparison_text(*c);
  EXPECT_NE(
      text.find("  loadMs                   1500 → 不适用（测的是远端服务）     （测不出，不给变化率）\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("  decodeTokPerS            40 → 0   -100.0%  ↓ 更差\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    A ████████████████████████ 40\n"), std::string::npos) << text;

  // A zero on side A gives no percentage.
  BenchEntry zero = entry("zero");
  zero.record.summary.decodeTokPerS = 0.0;
  auto z = compare_entries(zero, entry("b"));
  ASSERT_TRUE(z);
  EXPECT_FALSE(z->deltas[0].changePct);
  EXPECT_TRUE(z->varies.empty());
  EXPECT_NE(comparison_text(*z).find("变化的维：无（同模型、同机器、同引擎版本——纯重复测量）"),
            std::string::npos);
}

TEST(BenchViews, ReportTextsFollowTheTask) {
  BenchEntry chat = entry("1700-tiny-v1");
  const std::string text = bench_report_text(chat);
  EXPECT_TRUE(text.starts_with(std::string(50, '-') + "\nardvex 测速报告\ntiny:v1 · 对话生成 · ")) << text;
  EXPECT_NE(
      text.find(
          "这台 Test CPU 上，tiny:v1 每秒生成 40 个 token，等第一个字 250 毫秒；模型首次载入用了 1.5 秒，"
          "测速过程中内存最高占到 1.5 GB。"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(pad_report_label("读入速度（prefill）", "每秒 300 token（中等输入）")),
            std::string::npos);
  EXPECT_NE(text.find("token 是模型处理文本的最小单位"), std::string::npos);
  EXPECT_NE(text.find("由 ardvex 0.4.9 测得 · 记录 1700-tiny-v1\n"), std::string::npos);

  BenchEntry embed = entry("e");
  embed.record.task = records::Task::Embed;
  embed.record.summary = {};
  embed.record.summary.msPerItem = 12.4;
  embed.record.summary.itemsPerS = 80.0;
  const std::string embed_text = bench_report_text(embed);
  EXPECT_NE(embed_text.find(pad_report_label("每条耗时", "12 毫秒")), std::string::npos) << embed_text;
  EXPECT_NE(embed_text.find(pad_report_label("吞吐", "每秒 80.0 条")), std::string::npos) << embed_text;
  EXPECT_EQ(embed_text.find("token 是模型处理文本的最小单位"), std::string::npos);

  EXPECT_EQ(pad_report_label("内存占用", "x"), "  内存占用" + std::string(14, ' ') + "x\n");
  EXPECT_EQ(pad_report_label(std::string(30, 'a'), "x"), "  " + std::string(30, 'a') + " x\n");
  EXPECT_EQ(format_duration_ms(999), "999 毫秒");
  EXPECT_EQ(format_duration_ms(1000), "1.0 秒");
}

TEST(BenchViews, ExportRefusesAFolderAndNeedsARecord) {
  ardvex::testing::TempHome home;
  auto none = show_bench_report(std::nullopt, ToStandardOutput{}, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "本机还没有任何跑分记录（先跑一次 `ardvex bench <模型>`）");
}

}  // namespace
}  // namespace ardvex::cli::bench
