// `ardvex bench` as a real process in a private HOME: a local run of the
// tiny model stored and read back by list, export and compare; remote runs
// against `ardvex serve` and, when it was built, llama.cpp's llama-server.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "../child_process.hpp"
#include "../support/media_models.hpp"
#include "ardvex/audio/wav.hpp"
#include "ardvex/common/child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/settings/model_settings.hpp"
#include "ardvex/testing/loopback_port.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "commands/bench/presets.hpp"
#include "ocr/render_page.hpp"
#include "serve_test_support.hpp"

namespace ardvex::cli {
namespace {

using ardvex::testing::LibraryFile;
using ardvex::testing::LibraryModel;
using nlohmann::json;

// The middle of three figures, to one decimal (half away from zero).
double median_of_three(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return std::round(values[1] * 10.0) / 10.0;
}

std::string digest_of(const std::filesystem::path& path) {
  auto loaded = bench::load_material_file(path);
  EXPECT_TRUE(loaded) << loaded.error().message();
  return loaded ? std::get<records::FileMaterial>(loaded->material).sha256 : std::string();
}

class BenchProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    Config config = default_config();
    config.memory_guard = "off";  // the machine's free memory is not under test here
    // Whether an engine runs is judged on the profile's port: one of its own,
    // not whatever else on the machine listens on the default one.
    config.serve_port = serve_port_.port();
    ASSERT_TRUE(save_config(config));
    // One thread each: the machine is shared, and spinning threads that
    // outnumber free cores only slow every run down.
    ::setenv("ARDVEX_INFERENCE_THREADS", "1", 1);
  }
  ardvex::testing::ChildResult ardvex(const std::vector<std::string>& args) {
    return ardvex::testing::run_child(serve::testing::ardvex_program(), args,
                                      {{"HOME", home_.path().string()}, {"ARDVEX_PARENT_PID", std::nullopt}});
  }
  std::vector<std::filesystem::path> record_files() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(home_.data_root() / "bench", ec))
      out.push_back(e.path());
    return out;
  }
  ardvex::testing::TempHome home_;
  ardvex::testing::DeadPort serve_port_;
  // Answers with one token and stops: the runs stay short.
  const std::string model_ = (ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf").string();
};

TEST_F(BenchProcess, LocalRunIsStoredAndReadBack) {
  const auto run = ardvex({"bench", model_, "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json record = json::parse(run.out);
  ASSERT_TRUE(record.is_object()) << run.out;
  const std::string id = record["recordId"];
  EXPECT_EQ(record["schema"], 4);
  EXPECT_EQ(record["preset"], "quick");
  EXPECT_EQ(record["presetVersion"], 2);
  EXPECT_EQ(record["task"], "chat");
  EXPECT_EQ(record["model"]["id"], model_);
  EXPECT_EQ(record["model"]["backend"], "llama.cpp");
  EXPECT_EQ(record["model"]["onCpu"], true);
  EXPECT_FALSE(record.contains("endpoint"));
  EXPECT_TRUE(record["loadMs"].is_number_unsigned());
  EXPECT_GT(record["peakRssBytes"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(record.contains("peakRssNote"));
  EXPECT_EQ(record["env"]["serveRunning"], false);
  EXPECT_EQ(record["env"]["os"], "linux");
  // The processor the program runs on, as the kernel names it.
  utsname machine{};
  ASSERT_EQ(::uname(&machine), 0);
  EXPECT_EQ(record["env"]["arch"], machine.machine);
  ASSERT_EQ(record["runs"].size(), 3u);
  EXPECT_EQ(record["runs"][0]["prefixReusedTokens"], 0);
  for (const json& r : record["runs"]) {
    EXPECT_EQ(r["promptKind"], "medium");
    EXPECT_GT(r["promptTokens"].get<int>(), 50);
    EXPECT_LE(r["completionTokens"].get<int>(), 128);
    // Only the template's fixed head may come from the cache: the label defeats the rest.
    EXPECT_LT(r["prefixReusedTokens"].get<int>() * 4, r["promptTokens"].get<int>());
  }
  EXPECT_TRUE(record["summary"].contains("prefillTokPerS"));
  EXPECT_EQ(record["summary"]["prefillByPromptKind"].size(), 1u);
  // Members sorted by name in the --json form.
  std::vector<std::string> keys;
  for (const auto& [k, v] : record.items()) keys.push_back(k);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(run.out.find("\"asrRuns\""), std::string::npos);

  const auto files = record_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string(), id + ".json");
  std::ifstream in(files[0]);
  const std::string file_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(file_text.starts_with("{\n  \"schema\": 4,\n  \"preset\": \"quick\",")) << file_text;

  const auto listed = ardvex({"bench", "list", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const json list = json::parse(listed.out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["recordId"], id);
  EXPECT_EQ(list[0]["summary"], record["summary"]);
  const auto text_list = ardvex({"bench", "list"});
  EXPECT_NE(text_list.out.find("跑分记录（1 条，新的在前）：\n\n  " + id + "\n"), std::string::npos)
      << text_list.out;

  const auto exported = ardvex({"bench", "export", id + ".json"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_NE(exported.out.find("ardvex 测速报告"), std::string::npos);
  EXPECT_NE(exported.out.find("· 记录 " + id + "\n"), std::string::npos) << exported.out;
  const auto to_desktop = ardvex({"bench", "export", "--out", "--json"});
  ASSERT_EQ(to_desktop.status, 0) << to_desktop.err;
  const json desktop = json::parse(to_desktop.out);
  const std::string written = desktop["path"];
  EXPECT_TRUE(written.starts_with((home_.path() / "ardvex-bench-").string())) << written;
  EXPECT_TRUE(std::filesystem::exists(written));
  const auto to_folder = ardvex({"bench", "export", "--out", home_.path().string()});
  EXPECT_EQ(to_folder.status, 1);
  EXPECT_EQ(to_folder.err, "Error: " + home_.path().string() + " 是一个目录，--out 要给文件名\n");

  const auto compared = ardvex({"bench", "compare", id, files[0].string(), "--json"});
  ASSERT_EQ(compared.status, 0) << compared.err;
  const json comparison = json::parse(compared.out);
  EXPECT_TRUE(comparison["varies"].empty());
  bool ttft_seen = false;
  for (const json& d : comparison["deltas"]) {
    if (d["metric"] != "ttftMs") continue;
    ttft_seen = true;
    EXPECT_EQ(d["changePct"], 0.0);
  }
  EXPECT_TRUE(ttft_seen) << compared.out;
}

// A model file in a folder whose name is not UTF-8: the record is written
// with the stray byte escaped, so it reads back whole and is listed.
TEST_F(BenchProcess, ARecordOfAModelPathThatIsNotUtf8ReadsBack) {
  const std::filesystem::path odd = home_.path() / "mod\xff" / "brief.gguf";
  std::filesystem::create_directories(odd.parent_path());
  std::filesystem::copy_file(model_, odd);
  const auto run = ardvex({"bench", odd.string(), "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json record = json::parse(run.out, nullptr, false);
  ASSERT_TRUE(record.is_object()) << run.out;
  const std::string shown = (home_.path() / "mod").string() + "\\xff/brief.gguf";
  EXPECT_EQ(record["model"]["id"], shown) << run.out;
  EXPECT_EQ(record["runs"].size(), 3u) << run.out;
  EXPECT_TRUE(record["summary"].contains("prefillTokPerS")) << run.out;

  const auto listed = ardvex({"bench", "list", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const json list = json::parse(listed.out);
  ASSERT_EQ(list.size(), 1u) << listed.out;
  EXPECT_EQ(list[0]["recordId"], record["recordId"]);
  EXPECT_EQ(list[0]["model"], shown) << listed.out;
}

// Only this data root's engine competes in the record: another profile's
// engine on the configured port is not it, this profile's own engine is.
TEST_F(BenchProcess, OnlyThisProfilesEngineCountsAsServeRunning) {
  const uint16_t port = serve::testing::unused_port();
  ASSERT_NE(port, 0);
  Config config = *load_config();
  config.serve_port = port;
  ASSERT_TRUE(save_config(config));
  constexpr std::string_view kHint = "提示：本机 serve 守护正在运行";
  // The flag of the one record the run added.
  std::set<std::filesystem::path> seen;
  const auto serve_running_of = [&](const ardvex::testing::ChildResult& run) {
    EXPECT_EQ(run.status, 0) << run.err;
    json flag;
    for (const auto& file : record_files()) {
      if (!seen.insert(file).second) continue;
      std::ifstream in(file);
      flag = json::parse(in)["env"]["serveRunning"];
    }
    return flag;
  };
  {
    ardvex::testing::TempDir other_home("ardvex-other-home");
    serve::testing::ServeProcess other(other_home.path(), port);
    ASSERT_TRUE(other.wait_serving()) << other.stderr_text();
    const auto run = ardvex({"bench", model_});
    EXPECT_EQ(run.err.find(kHint), std::string::npos) << run.err;
    EXPECT_EQ(serve_running_of(run), false);
  }
  serve::testing::ServeProcess ours(home_.path());
  ASSERT_TRUE(ours.wait_serving()) << ours.stderr_text();
  const auto run = ardvex({"bench", model_});
  EXPECT_NE(run.err.find(kHint), std::string::npos) << run.err;
  EXPECT_EQ(serve_running_of(run), true);
}

TEST_F(BenchProcess, RefusalsBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"bench", model_, "--preset", "huge"}, "Error: 未知负载档 huge（可选：quick / full）\n"},
      {{"bench", model_, "--api-key", "k"},
       "Error: --api-key 只在配 --base-url 打远端端点时有意义（本机进程内跑用不上）\n"},
      {{"bench", "m", "--base-url", "http://u:p@h/v1"},
       "Error: --base-url "
       "里不要带用户名密码——这个地址会原样写进跑分记录，而记录是要拿去贴给别人比对的。凭据请用 "
       "--api-key 传。\n"},
      {{"bench", "m", "--base-url", "http://example.invalid/v1", "--api-key", "k"},
       "Error: --api-key 不会经明文 http:// 发往本机以外的 example.invalid——密钥会在网络上裸奔。请改用 "
       "https:// "
       "地址；确认这条链路可信时加 --allow-insecure-key\n"},
      {{"bench", "no-such-model"},
       "Error: 我们不认识 "
       "no-such-model：精选库里没有它（可能已下架），本地的导入与专属模型记录里也没有。判不出它是哪类"
       "模型，按对话档量出来的数不代表任何东西，所以不测。若确实想测某个模型文件，直接给 .gguf 路径。\n"},
      {{"bench", model_, "--input", model_},
       "Error: 对话生成 类模型的跑分负载写在 preset 里，不吃 --input（你给的是 " + model_ +
           "）。要换负载请改 preset 并 bump 版本号，否则两次跑分的数不可比。\n"},
      {{"bench", "compare", "x", "y"},
       "Error: 找不到跑分记录「x」（不是记录 id，也不是一个存在的 .json "
       "路径）。本机还没有任何跑分记录（先跑一次 "
       "`ardvex bench <模型>`）\n"},
  };
  for (const Case& c : cases) {
    const auto r = ardvex(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(record_files().empty());
  const auto empty_list = ardvex({"bench", "list", "--json"});
  EXPECT_EQ(empty_list.out, "[]\n");
  EXPECT_EQ(ardvex({"bench", "list"}).out, "还没有跑分记录。先跑一次：ardvex bench <模型>\n");
}

// An imported model whose registry got damaged is not "unknown": the
// refusal says the registry could not be read.
TEST_F(BenchProcess, ADamagedImportRegistryIsNamedNotAnUnknownModel) {
  const auto added = ardvex({"import", "add", model_, "--id", "imp", "-y"});
  ASSERT_EQ(added.status, 0) << added.err;
  auto profile = resolve_active_profile_dir();
  ASSERT_TRUE(profile);
  std::ofstream(*profile / "imported-models.json", std::ios::trunc) << "{ damaged";

  const auto r = ardvex({"bench", "imp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: 读导入模型注册表失败（导入模型注册表损坏"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("）——判不出 imp 是哪类模型，不敢按对话档跑分"), std::string::npos) << r.err;
  EXPECT_TRUE(record_files().empty());
}

TEST_F(BenchProcess, CatalogTranslationModelsRunWithTheirOwnTemplate) {
  models::TranslationMeta meta;
  meta.langs = {{"en", "英语", "English"}, {"zh", "中文", "Chinese"}};
  meta.prompt_zh = "请把下面的文本翻译成<target_language>：\n\n<source_text>";
  const std::vector<LibraryModel> library = {
      {"tinytrans", "v1", {}, models::Category::translate, {{model_}}, true, false, true, "0.01B", 8, meta},
      {"tinybare", "v1", {}, models::Category::translate, {{model_}}},
  };
  auto installed = ardvex::testing::install_model_library(library);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  const auto listed = ardvex({"list", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("请把下面的文本翻译成<target_language>"), std::string::npos);

  const auto run = ardvex({"bench", "tinytrans:v1", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json record = json::parse(run.out);
  EXPECT_EQ(record["task"], "translate");
  ASSERT_EQ(record["runs"].size(), 3u);
  for (const json& r : record["runs"]) EXPECT_GT(r["promptTokens"].get<int>(), 20);

  // A catalog translation model without a template has no honest workload.
  const auto bare = ardvex({"bench", "tinybare:v1"});
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err,
            "Error: tinybare:v1 "
            "是翻译模型，但精选库里没有它的翻译模板（translation.promptZh）——按它真实的调用方式无从跑分\n");
  EXPECT_EQ(record_files().size(), 1u);
}

TEST_F(BenchProcess, RemoteRunsAgainstServeAndLlamaServerCompare) {
  using ardvex::testing::LibraryModel;
  const std::vector<LibraryModel> library = {
      {"tinychat", "v1", {"tiny-chat"}, models::Category::chat, {{model_}}},
  };
  auto installed = ardvex::testing::install_model_library(library);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  serve::testing::ServeProcess serve(home_.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  const std::string base = "http://127.0.0.1:" + std::to_string(serve.port()) + "/v1/";
  const auto ours = ardvex(
      {"bench", "tiny-chat", "--base-url", base, "--api-key", std::string(fallback_api_key()), "--json"});
  ASSERT_EQ(ours.status, 0) << ours.err << serve.stderr_text();
  const json a = json::parse(ours.out);
  EXPECT_EQ(a["endpoint"], base.substr(0, base.size() - 1));
  EXPECT_EQ(a["model"], json({{"backend", "远端端点"}, {"id", "tiny-chat"}}));
  EXPECT_FALSE(a.contains("loadMs"));
  EXPECT_FALSE(a.contains("peakRssBytes"));
  ASSERT_EQ(a["runs"].size(), 3u);
  for (const json& r : a["runs"]) {
    EXPECT_GT(r["promptTokens"].get<int>(), 50);
    EXPECT_GT(r["completionTokens"].get<int>(), 0);
    EXPECT_TRUE(r.contains("ttftMs"));
  }
  EXPECT_EQ(std::string(ours.out).find(std::string(fallback_api_key())), std::string::npos);

  const auto wrong_key = ardvex({"bench", "tiny-chat", "--base-url", base, "--api-key", "wrong"});
  EXPECT_EQ(wrong_key.status, 1);
  // After the hint that this profile's own engine runs.
  EXPECT_NE(wrong_key.err.find("\nError: " + base.substr(0, base.size() - 1) + " 返回 401："),
            std::string::npos)
      << wrong_key.err;

  const std::filesystem::path llama_server =
      std::filesystem::path(ARDVEX_DEPS_DIR) / "llama-server-build" / "bin" / "llama-server";
  if (!std::filesystem::exists(llama_server)) {
    GTEST_SKIP() << "llama-server is not built (scripts/bootstrap --bench)";
  }
  const uint16_t port = serve::testing::unused_port();
  ASSERT_NE(port, 0);
  platform::SpawnOptions options;
  options.program = llama_server;
  options.args = {"-m",  model_, "--host", "127.0.0.1", "--port", std::to_string(port),
                  "-np", "1",    "-c",     "4096"};
  options.stdout_mode = platform::StdStream::Null;
  options.stderr_mode = platform::StdStream::File;
  options.stderr_path = home_.path() / "llama-server.log";
  auto child = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  const std::string llama_base = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  ASSERT_TRUE(serve::testing::eventually(
      [&] {
        httplib::Client c("127.0.0.1", port);
        auto res = c.Get("/health");
        return res && res->status == 200;
      },
      std::chrono::seconds(60)));
  const auto theirs = ardvex({"bench", "tiny", "--base-url", llama_base, "--json"});
  child->kill();
  child->wait();
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  const json b = json::parse(theirs.out);
  EXPECT_EQ(b["runs"].size(), 3u);

  const auto side_by_side = ardvex({"bench", "compare", a["recordId"], b["recordId"]});
  ASSERT_EQ(side_by_side.status, 0) << side_by_side.err;
  EXPECT_NE(side_by_side.out.find("变化的维：model + endpoint\n"), std::string::npos) << side_by_side.out;
  EXPECT_EQ(side_by_side.out.find("  loadMs"), std::string::npos) << "neither side has a load time: no line";
  EXPECT_NE(side_by_side.out.find("  ttftMs "), std::string::npos) << side_by_side.out;
}

TEST_F(BenchProcess, MeasuresPagesWithTheOnnxOcrModels) {
  const std::vector<LibraryModel> library = {ardvex::testing::onnx_ocr_library_model(ARDVEX_OCR_MODELS_DIR)};
  auto installed = ardvex::testing::install_model_library(library);
  ASSERT_TRUE(installed.has_value()) << installed.error();

  // The built-in page, reported as text.
  const auto builtin = ardvex({"bench", "tinyrapid:v1"});
  ASSERT_EQ(builtin.status, 0) << builtin.err;
  EXPECT_NE(builtin.out.find("\ntinyrapid:v1（ort · CPU）\n  负载        quick v2 · 文档识别（3 次取中位）\n"
                             "  素材        内置一页中英混排文档（含标题、表格）·v1\n  加载        "),
            std::string::npos)
      << builtin.out;
  EXPECT_NE(builtin.out.find(" ms\n  出字速度    "), std::string::npos) << builtin.out;
  const auto files_now = record_files();
  ASSERT_EQ(files_now.size(), 1u);
  std::ifstream in(files_now[0]);
  const json record = json::parse(in);
  EXPECT_EQ(record["task"], "ocr");
  EXPECT_EQ(record["material"], json({{"name", "ocr-page"}, {"source", "builtin"}, {"version", 1}}));
  EXPECT_EQ(record["model"]["id"], "tinyrapid:v1");
  EXPECT_EQ(record["model"]["backend"], "ort");
  EXPECT_TRUE(record["loadMs"].is_number_unsigned());
  EXPECT_TRUE(record["runs"].empty());
  ASSERT_EQ(record["pageRuns"].size(), 3u);
  std::vector<double> page_ms;
  for (const json& page : record["pageRuns"]) {
    EXPECT_GT(page["totalMs"].get<std::uint64_t>(), 0u) << "a full page takes time to read";
    page_ms.push_back(page["totalMs"].get<double>());
  }
  EXPECT_EQ(record["summary"]["msPerPage"].get<double>(), median_of_three(page_ms));
  EXPECT_NE(builtin.out.find(fmt::format("  每页耗时    {:.0f} ms\n", median_of_three(page_ms))),
            std::string::npos)
      << builtin.out;
  EXPECT_FALSE(record["summary"].contains("decodeTokPerS"));

  // A page of the user's own: the record names the file by its digest.
  const auto page = home_.path() / "scan.png";
  const auto png = onnx::ocr_pages::encode_png(onnx::ocr_pages::render_page(
      {900, 300}, {{"识别这一行文字", {40, 40}, 44}, {"第二行", {40, 160}, 44}}));
  std::ofstream(page, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  const auto own = ardvex({"bench", "tinyrapid:v1", "--input", page.string(), "--json"});
  ASSERT_EQ(own.status, 0) << own.err;
  const json mine = json::parse(own.out);
  EXPECT_EQ(
      mine["material"],
      json({{"name", "scan.png"}, {"sha256", digest_of(page)}, {"size", png.size()}, {"source", "file"}}));
  EXPECT_EQ(mine["pageRuns"].size(), 3u);

  // Different pages are different work.
  const auto compared = ardvex({"bench", "compare", record["startedAtMs"].dump() + "-tinyrapid-v1",
                                mine["recordId"].get<std::string>()});
  EXPECT_EQ(compared.status, 1) << compared.out;
  EXPECT_TRUE(compared.err.starts_with("Error: 两次跑分用的不是同一份素材，拒绝对照：")) << compared.err;
}

TEST_F(BenchProcess, MeasuresSpeechWithTheOnnxSpeechModels) {
  const std::filesystem::path asr = ARDVEX_ASR_TEST_DATA;
  const std::vector<LibraryModel> library = {
      {"tinyasr", "v1", {}, models::Category::asr, ardvex::testing::onnx_asr_library_files(asr)}};
  auto installed = ardvex::testing::install_model_library(library);
  ASSERT_TRUE(installed.has_value()) << installed.error();

  // The built-in recording: about 17 seconds.
  const auto builtin = ardvex({"bench", "tinyasr:v1", "--json"});
  ASSERT_EQ(builtin.status, 0) << builtin.err;
  const json record = json::parse(builtin.out);
  EXPECT_EQ(record["task"], "asr");
  EXPECT_EQ(record["material"], json({{"name", "speech"}, {"source", "builtin"}, {"version", 1}}));
  ASSERT_EQ(record["asrRuns"].size(), 3u);
  const auto audio_ms = record["asrRuns"][0]["audioMs"].get<std::uint64_t>();
  EXPECT_GT(audio_ms, 16'500u);
  EXPECT_LT(audio_ms, 18'500u);
  std::vector<double> per_minute;
  for (const json& run : record["asrRuns"]) {
    EXPECT_EQ(run["audioMs"], audio_ms);
    per_minute.push_back(run["totalMs"].get<double>() * 60000.0 / static_cast<double>(audio_ms));
  }
  EXPECT_EQ(record["summary"]["msPerAudioMin"].get<double>(), median_of_three(per_minute));

  // A recording of the user's own, of exactly 1.5 s.
  const std::vector<std::int16_t> tone = [] {
    std::vector<std::int16_t> samples(24'000);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::int16_t>(8000.0 * std::sin(static_cast<double>(i) * 0.12));
    return samples;
  }();
  const auto talk = home_.path() / "talk.wav";
  std::ofstream(talk, std::ios::binary) << audio::pcm16_to_wav_bytes(tone, 16'000);
  const auto own = ardvex({"bench", "tinyasr:v1", "--input", talk.string(), "--json"});
  ASSERT_EQ(own.status, 0) << own.err;
  const json mine = json::parse(own.out);
  EXPECT_EQ(mine["material"], json({{"name", "talk.wav"},
                                    {"sha256", digest_of(talk)},
                                    {"size", std::filesystem::file_size(talk)},
                                    {"source", "file"}}));
  for (const json& run : mine["asrRuns"]) EXPECT_EQ(run["audioMs"], 1500);

  // Audio that cannot be decoded stops the benchmark before any repetition.
  const auto noise = home_.path() / "noise.mp3";
  std::ofstream(noise, std::ios::binary) << "not an mp3 at all";
  const auto refused = ardvex({"bench", "tinyasr:v1", "--input", noise.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("Error: 解不开这段音频（无从得知它有多长，也就算不出速度）："))
      << refused.err;
  EXPECT_EQ(record_files().size(), 2u) << "no record for the refused run";

  // Speech work is not a prompt: a remote endpoint cannot measure it.
  const auto remote = ardvex({"bench", "tinyasr:v1", "--base-url", "http://127.0.0.1:9/v1"});
  EXPECT_EQ(remote.status, 1);
  EXPECT_TRUE(
      remote.err.starts_with("Error: 远端跑分（--base-url）目前只测对话生成，tinyasr:v1 是语音识别模型"))
      << remote.err;
}

TEST_F(BenchProcess, MeasuresPagesWithAVisionModelAndItsProjector) {
  const std::string chat = ardvex::testing::tiny_chat_model().string();
  std::vector<LibraryModel> library = ardvex::testing::vision_ocr_library_models(chat);
  library.push_back({"tinydeaf", "v1", {}, models::Category::asr, {{chat}}});
  auto installed = ardvex::testing::install_model_library(library);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  auto store = settings::open_model_settings_store();
  ASSERT_TRUE(store);
  ASSERT_TRUE(settings::set_model_setting(*store, "tinyocr:v1", settings::ModelSettingKey::MaxOutputTokens,
                                          uint32_t{6}));

  const auto run = ardvex({"bench", "tinyocr:v1", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json record = json::parse(run.out);
  EXPECT_EQ(record["task"], "ocr");
  EXPECT_EQ(record["material"], json({{"name", "ocr-page"}, {"source", "builtin"}, {"version", 1}}));
  EXPECT_EQ(record["model"]["backend"], "llama.cpp");
  ASSERT_EQ(record["pageRuns"].size(), 3u);
  for (const json& page : record["pageRuns"]) {
    EXPECT_GT(page["completionTokens"].get<int>(), 0);
    EXPECT_LE(page["completionTokens"].get<int>(), 6) << "the model's own output limit holds";
  }

  struct Case {
    std::string model;
    std::string err;
  };
  const Case missing[] = {
      {"tinyblind:v1", "Error: tinyblind:v1 缺视觉编码器，请先 `ardvex download tinyblind:v1` 取回底模\n"},
      {"tinydeaf:v1", "Error: tinydeaf:v1 缺音频编码器，请先 `ardvex download tinydeaf:v1` 取回底模\n"},
  };
  for (const Case& c : missing) {
    const auto refused = ardvex({"bench", c.model});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, c.err);
  }
  EXPECT_EQ(record_files().size(), 1u);
}

}  // namespace
}  // namespace ardvex::cli
