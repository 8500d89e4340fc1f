// The `finetune` commands in this process against the fake cloud in a
// private HOME: the data check with its messages, the charge prompt and
// what a submission sends, job status and list, the model id rules of a
// download, and the listing and removal of fine-tuned models.
#include "commands/finetune_cmd/finetune_cmd.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>

#include "ardvex/cloud/auth_store.hpp"
#include "ardvex/cloud/custom_models.hpp"
#include "ardvex/common/cloud_url.hpp"
#include "ardvex/common/file_lock.hpp"
#include "ardvex/common/http_client.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/testing/fake_cloud.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tls_file_server.hpp"

namespace ardvex::cli::finetune_cmd {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Outcome {
  CommandResult<> result;
  std::string out;
  std::string err;
  std::string error() const { return result ? std::string() : result.error().message(); }
};

constexpr const char* kRecipes = R"([
  {"id":"mt","title":"术语翻译","capability":"translate","baseId":"qwen-base:1b","mcBase":200,"mcPerKChar":3,
   "estimatedMc":100},
  {"id":"style","title":"对话风格","capability":"chat","input":{"kind":"chat_samples"},"estimatedMc":0},
  {"id":"fixed","title":"固定价","capability":"chat","input":{"kind":"chat_samples"},"estimatedMc":800}
])";

std::string glossary(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "术语" + std::to_string(i) + "\tTerm number " + std::to_string(i) + "\n";
  return out;
}

std::string dialogue(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += R"({"messages":[{"role":"user","content":"问题)" + std::to_string(i) +
           R"("},{"role":"assistant","content":"一个足够长的回答内容在这里)" + std::to_string(i) + R"("}]})" +
           "\n";
  }
  return out;
}

class CliFinetune : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(kCloudUrlEnv.data(), cloud_.base_url().c_str(), 1);
    ASSERT_TRUE(cloud::write_auth_in(*resolve_active_profile_dir(),
                                     {"me@x.io", cloud_.issue_api_key("me@x.io"), "k"}));
    cloud_.set_recipes(kRecipes);
  }
  fs::path data_file(const std::string& name, const std::string& text) const {
    const fs::path p = files_.path() / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  template <class F>
  Outcome run(F&& command, const std::string& input = "", bool terminal = false) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    FinetuneIo io{&in, &out, &err};
    io.in_is_terminal = terminal;
    io.retry_wait = std::chrono::milliseconds(0);
    io.transfer.retry_unit = std::chrono::milliseconds(1);
    Outcome r{command(io), {}, {}};
    r.out = out.str();
    r.err = err.str();
    return r;
  }
  Outcome validate(const std::string& recipe, const fs::path& file, bool as_json) {
    return run(
        [&](const FinetuneIo& io) { return run_finetune_validate(recipe, file.string(), as_json, io); });
  }
  Outcome create(const std::string& recipe, const fs::path& file, const CreateOptions& options,
                 const std::string& input = "", bool terminal = true) {
    return run(
        [&](const FinetuneIo& io) { return run_finetune_create(recipe, file.string(), options, false, io); },
        input, terminal);
  }
  std::vector<json> submissions() const {
    std::vector<json> out;
    for (const auto& r : cloud_.requests_to("/v1/finetune")) {
      if (r.method == "POST") out.push_back(json::parse(r.body));
    }
    return out;
  }

  ardvex::testing::TempHome home_;
  ardvex::testing::TempDir files_;
  ardvex::testing::FakeCloud cloud_;
};

TEST_F(CliFinetune, RecipesAreGroupedByAdjacentCapability) {
  cloud_.set_recipes(R"([
    {"id":"a","title":"A","capability":"chat","example":"像你一样说话","outcome":"更像你","inputHint":"对话","dataHint":"50 条"},
    {"id":"b","title":"B","capability":"translate"},
    {"id":"c","title":"C","capability":"chat","mcBase":5}])");
  const Outcome text = run([](const FinetuneIo& io) { return print_finetune_recipes(false, io); });
  ASSERT_TRUE(text.result.has_value()) << text.error();
  EXPECT_EQ(text.out, "  a\tA（像你一样说话）\n  b\tB\n  c\tC\n");
  EXPECT_EQ(text.err,
            "\n让「对话」更懂你\n      更像你\n      要什么料：对话（50 "
            "条）\n\n让「翻译」更懂你\n\n让「对话」更懂你\n");
  const json listed =
      json::parse(run([](const FinetuneIo& io) { return print_finetune_recipes(true, io); }).out);
  ASSERT_EQ(listed["recipes"].size(), 3u);
  EXPECT_FALSE(listed["recipes"][2].contains("mcBase"));
  EXPECT_EQ(listed["recipes"][1]["input"]["kind"], "term_pairs");
  EXPECT_EQ(listed["recipes"][1]["caveat"], nullptr);
}

TEST_F(CliFinetune, ValidateTableOfFiles) {
  struct Case {
    std::string recipe;
    std::string name;
    std::string text;
    std::string out;
    std::string err;
  };
  std::string csv;
  for (int i = 0; i < 8; ++i) csv += "词条" + std::to_string(i) + ",Entry " + std::to_string(i) + ", extra\n";
  const Case cases[] = {
      {"mt", "good.tsv", glossary(10), "数据校验：10 条术语 · 通过 · 预计消耗 ~0.20 小时算力\n", ""},
      {"mt", "good.csv", csv, "数据校验：8 条术语 · 通过 · 预计消耗 ~0.20 小时算力\n", ""},
      {"mt", "few.tsv", glossary(3), "数据校验：3 条术语 · 未通过\n",
       "  ✗ 术语太少（仅 3 条，本方案至少需 8 条才炼得出有意义的模型，否则白花算力）\n"},
      {"mt", "swapped.csv",
       "Apple,苹果\nPear,梨\nPlum,李子\nFig,无花果\nLime,青柠\nKiwi,猕猴桃\nDate,椰枣\nYam,山药\n",
       "数据校验：8 条术语 · 未通过\n",
       "  ✗ 英文列疑似不是英文（8/8 条含中文）——请确认是「中文→英文」对照、列顺序没反\n"},
      {"mt", "blank.tsv", "# only a comment\n\n", "数据校验：0 条术语 · 未通过\n",
       "  ✗ 文件没有任何数据行\n"},
      {"style", "good.jsonl", dialogue(8), "数据校验：8 条样例 · 通过\n", ""},
      {"style", "skipped.jsonl",
       dialogue(9) + "{\"messages\":[{\"role\":\"user\",\"content\":\"只有提问\"}]}\n",
       "数据校验：9 条样例 · 通过\n", "  ⚠ 1 行格式不符、已跳过\n"},
      {"style", "broken.jsonl", dialogue(2) + "{oops\n[1]\n", "数据校验：2 条样例 · 未通过\n",
       "  ✗ 格式不对：4 行里有 2 行不符合要求（每行一条 JSON：{\"messages\":[{\"role\":\"user\",…},{\"role\":"
       "\"assistant\",…}]}，末条须是 assistant）\n"
       "  ✗ 样例太少（仅 2 条，本方案至少需 8 条才炼得出有意义的模型，否则白花算力）\n"},
      {"fixed", "pairs.tsv",
       "问一\t答一答一答一答一答一\n问二\t答\n问三\t答\n问四\t答\n问五\t答二答二答二答二答二\n问六\t好的好的"
       "好的好的好的\n问七\t行行行行行行行行行行\n问八\t嗯嗯嗯嗯嗯嗯嗯嗯嗯嗯\n",
       "数据校验：8 条样例 · 通过 · 预计消耗 ~0.80 小时算力\n",
       "  ⚠ 3 条回答过短（不足 10 字），风格信号弱、效果可能不明显\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = validate(c.recipe, data_file(c.name, c.text), false);
    ASSERT_TRUE(r.result.has_value()) << r.error();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(submissions().empty()) << "validation never submits";
}

TEST_F(CliFinetune, ValidateJsonRecord) {
  const Outcome good = validate("mt", data_file("g.tsv", glossary(10)), true);
  ASSERT_TRUE(good.result.has_value()) << good.error();
  EXPECT_EQ(
      good.out,
      R"({"count":10,"errors":[],"estimatedMc":203,"inputKind":"term_pairs","minRows":8,"ok":true,"recipeId":"mt","warnings":[]})"
      "\n");
  const Outcome bad = validate("mt", data_file("b.tsv", glossary(2)), true);
  ASSERT_TRUE(bad.result.has_value());
  const json record = json::parse(bad.out);
  EXPECT_EQ(record["ok"], false);
  EXPECT_EQ(record["estimatedMc"], 0);
  EXPECT_EQ(record["errors"].size(), 1u);

  EXPECT_EQ(validate("nope", data_file("n.tsv", glossary(10)), false).error(),
            "没有这个微调方案：nope——用 `ardvex finetune recipes` 查看可用方案");
  EXPECT_TRUE(validate("mt", files_.path() / "missing.tsv", false).error().starts_with("读不到数据文件 "));
}

TEST_F(CliFinetune, CreateRefusesDataWithErrors) {
  const fs::path file = data_file("few.tsv", glossary(3));
  const Outcome r = create("mt", file, {.yes = true});
  EXPECT_EQ(r.error(), "数据集未通过校验（1 项问题）——先用 `ardvex finetune validate mt " + file.string() +
                           "` 查看并修正后再提交");
  EXPECT_NE(r.err.find("  ✗ 术语太少"), std::string::npos) << r.err;
  EXPECT_TRUE(submissions().empty());
}

TEST_F(CliFinetune, CreateWithYesSendsWhatTheCallerConfirmed) {
  const fs::path file = data_file("g.tsv", glossary(10));
  const Outcome confirmed = create("mt", file, {.request_id = "desk-1", .yes = true, .confirmed_mc = 1500});
  ASSERT_TRUE(confirmed.result.has_value()) << confirmed.error();
  const Outcome plain = create("mt", file, {.yes = true});
  ASSERT_TRUE(plain.result.has_value()) << plain.error();
  const auto sent = submissions();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["confirmedMc"], 1500);
  EXPECT_EQ(sent[0]["requestId"], "desk-1");
  EXPECT_EQ(sent[0]["terms"], sent[0]["dataset"]["rows"]);
  EXPECT_EQ(sent[0]["terms"].size(), 10u);
  EXPECT_FALSE(sent[1].contains("confirmedMc"));
  EXPECT_TRUE(sent[1]["requestId"].get<std::string>().starts_with("cli-"));
  EXPECT_TRUE(confirmed.out.starts_with("ftjob-")) << confirmed.out;
  EXPECT_NE(confirmed.err.find("提交微调：方案 mt · 10 条术语 · requestId=desk-1\n"), std::string::npos);
  EXPECT_NE(confirmed.err.find("已提交（状态 queued）。轮询：ardvex finetune status ftjob-"),
            std::string::npos);
  EXPECT_NE(generate_request_id(), generate_request_id());
}

TEST_F(CliFinetune, ChargePrompt) {
  const fs::path priced = data_file("g.tsv", glossary(10));
  const fs::path unpriced = data_file("d.jsonl", dialogue(8));
  const std::string priced_prompt =
      "微调「mt」· 10 条术语 · 预计消耗 ~0.20 小时算力（实际按用量多退少补、封顶此额）。继续？[Y/n] ";
  const std::string unpriced_prompt =
      "微调「style」· 8 条样例 · ⚠ 暂无法获取预估额，将按实际用量扣费。继续？[y/N] ";
  struct Case {
    std::string recipe;
    fs::path file;
    std::string input;
    bool submitted;
    std::string prompt;
    std::string tail;
  };
  const Case cases[] = {
      {"mt", priced, "Y\n", true, priced_prompt, "提交微调"},
      {"mt", priced, "\n", true, priced_prompt, "提交微调"},
      {"mt", priced, "yes please\n", false, priced_prompt, "已取消，未扣费。\n"},
      {"mt", priced, "", false, priced_prompt, "已取消（无输入）。\n已取消，未扣费。\n"},
      {"style", unpriced, "\n", false, unpriced_prompt, "已取消，未扣费。\n"},
      {"style", unpriced, " yes \n", true, unpriced_prompt, "提交微调"},
  };
  std::size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipe + " " + c.input);
    const Outcome r = create(c.recipe, c.file, {}, c.input);
    ASSERT_TRUE(r.result.has_value()) << r.error();
    EXPECT_TRUE(r.err.starts_with(c.prompt)) << r.err;
    EXPECT_NE(r.err.find(c.tail, c.prompt.size()), std::string::npos) << r.err;
    expected += c.submitted ? 1 : 0;
    EXPECT_EQ(submissions().size(), expected);
  }
  const auto sent = submissions();
  EXPECT_EQ(sent[0]["confirmedMc"], 203) << "the amount shown is the ceiling";
  EXPECT_FALSE(sent.back().contains("confirmedMc")) << "no estimate: no ceiling of 0";
}

TEST_F(CliFinetune, NonTerminalNeedsYesBeforeAnyPrompt) {
  const Outcome r = create("mt", data_file("g.tsv", glossary(10)), {}, "y\n", false);
  EXPECT_EQ(r.error(), "非交互终端下执行扣费操作需显式 -y / --yes 跳过确认（防脚本误扣额度）");
  EXPECT_EQ(r.err.find("继续？"), std::string::npos);
  EXPECT_TRUE(submissions().empty());
}

TEST_F(CliFinetune, YesWithoutConfirmationIsCappedByTheStaticEstimate) {
  // 10 pairs of 16 characters: ceil(200 + 5 × 160 × 3 / 1000) = 203 mc, within 4 × 100.
  ASSERT_TRUE(create("mt", data_file("g.tsv", glossary(10)), {.yes = true}).result.has_value());
  std::string big;
  for (int i = 0; i < 400; ++i)
    big += "很长的术语条目编号" + std::to_string(i) + "\tA rather long English term number " +
           std::to_string(i) + "\n";
  const Outcome r = create("mt", data_file("big.tsv", big), {.yes = true});
  ASSERT_FALSE(r.result.has_value());
  EXPECT_TRUE(r.error().starts_with("数据集过大：预计消耗 ")) << r.error();
  EXPECT_NE(r.error().find("mc，超出未报确认额时的口径上限\n请显式带 --confirmed-mc "), std::string::npos);
  EXPECT_EQ(submissions().size(), 1u);
  // No estimate at all (0) passes the cap.
  EXPECT_TRUE(create("style", data_file("d.jsonl", dialogue(8)), {.yes = true}).result.has_value());
}

TEST_F(CliFinetune, StatusListAndCancel) {
  for (const char* bad : {"a/b", "a b", "", "x?y"}) {
    EXPECT_EQ(run([&](const FinetuneIo& io) { return run_finetune_status(bad, false, io); }).error(),
              std::string("非法任务 id：") + bad);
  }
  EXPECT_TRUE(cloud_.requests_to("/v1/finetune").empty());

  const Outcome empty = run([](const FinetuneIo& io) { return run_finetune_list(false, io); });
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "（暂无微调任务）\n");
  EXPECT_EQ(run([](const FinetuneIo& io) { return run_finetune_list(true, io); }).out, "{\"jobs\":[]}\n");

  cloud_.put_job(R"({"id":"job_1","recipeId":"mt","status":"failed","error":"显存不足","artifactBytes":12})");
  const Outcome status = run([](const FinetuneIo& io) { return run_finetune_status("job_1", false, io); });
  EXPECT_EQ(status.out, "任务 job_1  状态 failed  食谱 mt\n  错误: 显存不足\n  产物: 12 字节\n");
  EXPECT_EQ(
      run([](const FinetuneIo& io) { return run_finetune_status("job_1", true, io); }).out,
      R"({"artifactBytes":12,"completedAt":null,"createdAt":null,"error":"显存不足","id":"job_1","phase":null,"recipeId":"mt","startedAt":null,"status":"failed"})"
      "\n");
  EXPECT_EQ(run([](const FinetuneIo& io) { return run_finetune_list(false, io); }).out,
            "job_1\tfailed\tmt\n");
  const Outcome cancel = run([](const FinetuneIo& io) { return run_finetune_cancel("job_1", false, io); });
  EXPECT_EQ(cancel.err, "已取消（状态 canceled）\n");
}

TEST(CliFinetuneModelId, DefaultIds) {
  struct Case {
    std::string stem;
    std::string job;
    std::optional<std::size_t> tail;
    std::string id;
  };
  const Case cases[] = {
      {"qwen3:1.7b", "ftjob-0123456789abcdef", 6, "qwen3-1.7b-abcdef"},
      {"qwen3:1.7b", "ftjob-0123456789abcdef", 12, "qwen3-1.7b-456789abcdef"},
      {"qwen3:1.7b", "ftjob-0123456789abcdef", std::nullopt, "qwen3-1.7b-ftjob-0123456789abcdef"},
      {"术语翻译", "job_ab12cd", 6, "ab12cd"},
      {"--a..", "x", std::nullopt, "ft-x"},
      {"base.v2", "j", std::nullopt, "base.v2-j"},
      {"..", "..", std::nullopt, "ft-"},
  };
  for (const Case& c : cases) EXPECT_EQ(default_custom_model_id(c.stem, c.job, c.tail), c.id) << c.stem;
  EXPECT_EQ(last_chars("ab术语", 3), "b术语");
  EXPECT_EQ(last_chars("ab", 6), "ab");
}

TEST_F(CliFinetune, DownloadRefusesUnfinishedJobsBeforeAnyGrant) {
  cloud_.put_job(R"({"id":"j1","recipeId":"mt","status":"Done"})");
  const Outcome r =
      run([](const FinetuneIo& io) { return run_finetune_download("j1", std::nullopt, false, io); });
  EXPECT_EQ(r.error(), "任务尚未完成（当前状态 Done），产物未就绪");
  EXPECT_TRUE(cloud_.requests_to("/v1/finetune/j1/download").empty());
  EXPECT_EQ(run([](const FinetuneIo& io) {
              return run_finetune_download("../j", std::nullopt, false, io);
            }).error(),
            "非法任务 id：../j");
}

TEST_F(CliFinetune, DownloadGivesUpAfterFiveGrants) {
  cloud_.put_job(R"({"id":"j1","recipeId":"mt","status":"done"})");
  cloud_.set_download_grants(
      "j1", {R"({"url":"http://127.0.0.1:1/f","sha256":")" + std::string(64, 'a') + R"(","bytes":5})"});
  const Outcome r =
      run([](const FinetuneIo& io) { return run_finetune_download("j1", std::nullopt, false, io); });
  EXPECT_EQ(r.error(), "签名 URL 须为 https（拒绝：<signed-url>）");
  EXPECT_EQ(cloud_.requests_to("/v1/finetune/j1/download").size(), 5u);
  for (int n = 1; n <= 4; ++n) {
    EXPECT_NE(r.err.find("下载中断，重取签名 URL 续传（第 " + std::to_string(n) + "/4 次）…\n"),
              std::string::npos);
  }
  EXPECT_TRUE(cloud::load_custom_model_store().value().models.empty());
}

TEST_F(CliFinetune, ModelsListingAndRemoval) {
  records::CustomModel kept{"kept-abc",           "mine", "mt", "(未知底模)", "j1", "model.gguf",
                            std::string(64, 'a'), 4,      ""};
  records::CustomModel lost = kept;
  lost.id = "lost-abc";
  ASSERT_TRUE(cloud::register_custom_model(kept));
  ASSERT_TRUE(cloud::register_custom_model(lost));
  fs::create_directories(cloud::custom_model_dir(kept.id));
  std::ofstream(cloud::custom_model_gguf_path(kept)) << "gguf";

  const Outcome text = run([](const FinetuneIo& io) { return run_finetune_models(false, io); });
  EXPECT_EQ(text.out, "kept-abc\t✓\t(未知底模)\tmine\nlost-abc\t缺文件\t(未知底模)\tmine\n");
  const json listed =
      json::parse(run([](const FinetuneIo& io) { return run_finetune_models(true, io); }).out);
  EXPECT_EQ(listed["models"][0]["installed"], true);
  EXPECT_EQ(listed["models"][1]["installed"], false);
  EXPECT_EQ(listed["models"][0]["baseId"], "");
  EXPECT_EQ(listed["models"][0]["category"], nullptr);

  const Outcome removed = run([](const FinetuneIo& io) { return run_finetune_rm("kept-abc", io); });
  ASSERT_TRUE(removed.result.has_value()) << removed.error();
  EXPECT_EQ(removed.err, "已删除专属模型「kept-abc」\n");
  EXPECT_FALSE(fs::exists(cloud::custom_model_dir("kept-abc")));
  ASSERT_TRUE(run([](const FinetuneIo& io) { return run_finetune_rm("lost-abc", io); }).result.has_value());
  EXPECT_EQ(run([](const FinetuneIo& io) { return run_finetune_models(false, io); }).err,
            "（暂无专属模型——先 finetune create 炼制、done 后 finetune download）\n");
}

// Downloads from an https server whose CA only the setting names.
class CliFinetuneDownload : public CliFinetune {
 protected:
  void SetUp() override {
    CliFinetune::SetUp();
    std::string bytes;
    for (int i = 0; i < 300'000; ++i) bytes += static_cast<char>('a' + i % 26);
    artifact_ = data_file("artifact.gguf", bytes);
    tls_.add_file("/files/model.gguf", artifact_);
    cloud_.put_job(
        R"({"id":"ftjob-0123456789abcdef","recipeId":"mt","status":"done","createdAt":"2026-12-01"})");
    std::string upper = models::sha256_file(artifact_).value().sha256;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    grant_ = [this, upper](const std::string& sig) {
      return json{
          {"url", tls_.base_url() + "/files/model.gguf?sig=" + sig}, {"sha256", upper}, {"bytes", 300'000}}
          .dump();
    };
  }
  void TearDown() override { ::unsetenv(http::kCaBundleEnv); }
  void trust() { ::setenv(http::kCaBundleEnv, tls_.ca_file().c_str(), 1); }
  Outcome download(const std::string& job, bool json_output = false) {
    return run(
        [&](const FinetuneIo& io) { return run_finetune_download(job, std::nullopt, json_output, io); });
  }

  ardvex::testing::TempDir certs_;
  ardvex::testing::TlsFileServer tls_{certs_.path()};
  fs::path artifact_;
  std::function<std::string(const std::string&)> grant_;
};

TEST_F(CliFinetuneDownload, UntrustedServerIsRefused) {
  cloud_.set_download_grants("ftjob-0123456789abcdef", {grant_("1")});
  const Outcome r = download("ftjob-0123456789abcdef");
  EXPECT_TRUE(r.error().starts_with("签名 URL 下载失败：")) << r.error();
  EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("sig="), std::string::npos) << "the signed address stays hidden: " << r.error();
  EXPECT_TRUE(cloud::load_custom_model_store().value().models.empty());
}

TEST_F(CliFinetuneDownload, ExpiredAddressIsRenewedThenTheModelIsRegistered) {
  trust();
  tls_.expire("/files/model.gguf?sig=old");
  cloud_.set_download_grants("ftjob-0123456789abcdef", {grant_("old"), grant_("new")});
  const Outcome r = download("ftjob-0123456789abcdef");
  ASSERT_TRUE(r.result.has_value()) << r.error() << "\n" << r.err;
  EXPECT_EQ(r.out, "qwen-base-1b-abcdef\n");
  const fs::path dir = cloud::custom_model_dir("qwen-base-1b-abcdef");
  EXPECT_NE(r.err.find("下载专属模型产物 → " + dir.string() + "（300000 字节）\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("下载中断，重取签名 URL 续传（第 1/4 次）…\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("下载完成，文件校验通过（100%）\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("已注册为专属模型「qwen-base-1b-abcdef」。运行：ardvex run \"" +
                       (dir / "model.gguf").string() + "\"\n"),
            std::string::npos);
  EXPECT_EQ(cloud_.requests_to("/v1/finetune/ftjob-0123456789abcdef/download").size(), 2u);
  EXPECT_EQ(tls_.targets_seen().front(), "/files/model.gguf?sig=old");

  const auto entry = cloud::lookup_custom_model_entry("qwen-base-1b-abcdef").value();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->name, "qwen-base:1b·abcdef");
  EXPECT_EQ(entry->base_id, "qwen-base:1b");
  EXPECT_EQ(entry->recipe_id, "mt");
  EXPECT_EQ(entry->job_id, "ftjob-0123456789abcdef");
  EXPECT_EQ(entry->sha256, models::sha256_file(artifact_).value().sha256);
  EXPECT_EQ(entry->bytes, 300'000u);
  EXPECT_EQ(entry->created_at, "2026-12-01");
  EXPECT_TRUE(cloud::custom_model_gguf_exists(*entry));
  EXPECT_FALSE(fs::exists(dir / ".model.gguf.downloading"));

  // Again: the same id, the entry replaced.
  const Outcome again = download("ftjob-0123456789abcdef", true);
  ASSERT_TRUE(again.result.has_value()) << again.error();
  EXPECT_EQ(json::parse(again.out),
            (json{{"id", "qwen-base-1b-abcdef"}, {"ok", true}, {"path", (dir / "model.gguf").string()}}));
  EXPECT_EQ(cloud::load_custom_model_store().value().models.size(), 1u);
}

TEST_F(CliFinetuneDownload, IdsHeldByOtherJobsAreSkipped) {
  trust();
  records::CustomModel other{"qwen-base-1b-abcdef", "n", "mt", "qwen-base:1b", "another-job", "model.gguf",
                             std::string(64, 'a'),  1,   ""};
  ASSERT_TRUE(cloud::register_custom_model(other));
  cloud_.set_download_grants("ftjob-0123456789abcdef", {grant_("1")});
  const Outcome r = download("ftjob-0123456789abcdef");
  ASSERT_TRUE(r.result.has_value()) << r.error();
  EXPECT_EQ(r.out, "qwen-base-1b-456789abcdef\n");
  EXPECT_EQ(cloud::lookup_custom_model_entry("qwen-base-1b-abcdef").value()->job_id, "another-job");
}

TEST_F(CliFinetuneDownload, RefusedRegistrationCleansUpAFreshDownload) {
  trust();
  cloud_.set_download_grants("ftjob-0123456789abcdef", {grant_("1")});
  auto held = acquire_exclusive_file_lock(*resolve_active_profile_dir() / "custom-models.json.lock", "held");
  ASSERT_TRUE(held.has_value());
  const Outcome r = download("ftjob-0123456789abcdef");
  EXPECT_EQ(r.error(),
            "注册专属模型失败（已清理本次下载的产物：专属模型注册表正被另一进程修改，请稍后重试）");
  EXPECT_FALSE(fs::exists(cloud::custom_model_dir("qwen-base-1b-abcdef")));
}

TEST_F(CliFinetuneDownload, DamagedRegistryKeepsItsCauseAndTheFileUntouched) {
  trust();
  cloud_.set_download_grants("ftjob-0123456789abcdef", {grant_("1")});
  const fs::path registry = *resolve_active_profile_dir() / "custom-models.json";
  std::ofstream(registry, std::ios::binary) << "{not json";
  const Outcome r = download("ftjob-0123456789abcdef");
  ASSERT_FALSE(r.result.has_value());
  // Unreadable: the id takes the whole job id, and the download counts as fresh.
  EXPECT_EQ(r.error(), "注册专属模型失败（已清理本次下载的产物：自定义模型注册表损坏（请检查或删除）：" +
                           registry.string() + "）");
  EXPECT_FALSE(r.result.error().causes().empty()) << "the parse error is kept";
  EXPECT_FALSE(fs::exists(cloud::custom_model_dir("qwen-base-1b-ftjob-0123456789abcdef")));
  std::ifstream in(registry, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{not json");
}

}  // namespace
}  // namespace ardvex::cli::finetune_cmd
