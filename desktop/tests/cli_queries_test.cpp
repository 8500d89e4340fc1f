#include <gtest/gtest.h>

#include <fstream>

#include "ardvex/cloud/auth_store.hpp"
#include "ardvex/common/cloud_url.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/testing/fake_cloud.hpp"
#include "ardvex/testing/loopback_port.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/account_queries.hpp"
#include "serve/catalog_queries.hpp"
#include "serve/cli_reply.hpp"
#include "serve/cli_runners.hpp"
#include "serve/config_queries.hpp"
#include "serve/engine_queries.hpp"
#include "serve/library_queries.hpp"
#include "serve/log_readers.hpp"

namespace ardvex::desktop {
namespace {

namespace fs = std::filesystem;

nlohmann::json json_of(std::string_view text) {
  auto parsed = parse_cli_reply(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(nlohmann::json());
}

TEST(DesktopCliReply, ParsesOneDocumentOnly) {
  EXPECT_TRUE(parse_cli_reply(" {\"a\":1}\n").has_value());
  for (const char* bad : {"", "{\"a\":1} {}", "{\"a\":1} x", "{\"a\":}", "[1,]"}) {
    const auto parsed = parse_cli_reply(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_NE(parsed.error().context.find("line"), std::string::npos) << parsed.error().context;
  }
}

TEST(DesktopCliReply, ReadsEachKindByItsForm) {
  const auto j = json_of(
      R"({"t":"x","n":null,"num":5,"neg":-1,"fl":2.0,"big":18446744073709551615,"yes":true,"s":"true",)"
      R"("list":["a",1,"b",null],"notlist":"a"})");
  EXPECT_EQ(read_text(j, "t"), "x");
  EXPECT_EQ(read_text(j, "num"), std::nullopt);
  EXPECT_EQ(read_text(j, "n"), std::nullopt);
  EXPECT_EQ(read_count(j, "num"), 5u);
  EXPECT_EQ(read_count(j, "neg"), std::nullopt);
  EXPECT_EQ(read_count(j, "fl"), std::nullopt);
  EXPECT_EQ(read_count(j, "big"), UINT64_MAX);
  EXPECT_EQ(read_signed(j, "neg"), -1);
  EXPECT_EQ(read_signed(j, "big"), std::nullopt);
  EXPECT_EQ(read_signed(j, "fl"), std::nullopt);
  EXPECT_EQ(read_real(j, "fl"), 2.0);
  EXPECT_EQ(read_real(j, "neg"), -1.0);
  EXPECT_EQ(read_flag(j, "yes"), true);
  EXPECT_EQ(read_flag(j, "s"), std::nullopt);
  EXPECT_EQ(read_flag(j, "num"), std::nullopt);
  EXPECT_EQ(read_text_list(j, "list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(read_text_list(j, "notlist").empty());
  EXPECT_EQ(read_text(json_of("[1]"), "t"), std::nullopt);
}

TEST(DesktopCliReply, ReadsRecordsAndImportSelections) {
  const auto reply = json_of(R"({"candidates":[
    {"ggufPath":"/a","sizeBytes":10},
    {"ggufPath":"/b","ignored":true},
    {"ggufPath":"/c","importable":false,"ignored":true,"rejectReason":"bad"},
    {"ggufPath":"/d","alreadyImported":true},
    {"ggufPath":"/e","rejectReason":7}]})");
  const auto candidates = read_record_list(reply, "candidates", read_import_candidate);
  ASSERT_EQ(candidates.size(), 5u);
  EXPECT_TRUE(candidates[0].importable);
  EXPECT_EQ(candidates[2].reject_reason, "bad");
  EXPECT_EQ(candidates[4].reject_reason, std::nullopt);
  EXPECT_EQ(offered_import_paths(candidates), (std::vector<std::string>{"/a", "/e"}));
  ASSERT_EQ(dismissed_import_candidates(candidates).size(), 1u);
  EXPECT_EQ(dismissed_import_candidates(candidates)[0].gguf_path, "/b");
  ASSERT_EQ(rejected_import_candidates(candidates).size(), 1u);
  EXPECT_EQ(importable_selected_paths({"/a", "/b", "/c", "/d", "/zz"}, candidates),
            (std::vector<std::string>{"/a", "/b"}));
  EXPECT_TRUE(read_record_list(json_of(R"({"candidates":{}})"), "candidates", read_import_candidate).empty());

  const auto tuned =
      read_finetuned_model(json_of(R"({"id":"m","baseId":"b","path":"/p","bytes":3,"source":"x"})"));
  EXPECT_EQ(tuned.base, "b");
  EXPECT_EQ(tuned.path, "/p");
  EXPECT_EQ(tuned.bytes, 3u);
  const auto imported =
      read_imported_model(json_of(R"({"id":"m","source":"ollama","ggufPath":"/g","sizeBytes":4})"));
  EXPECT_EQ(imported.base, "ollama");
  EXPECT_EQ(imported.path, "/g");
  EXPECT_EQ(imported.bytes, 4u);
  const auto recipe = read_finetune_recipe(json_of(R"({"id":"r","input":"x","estimatedMc":1.5})"));
  EXPECT_EQ(recipe.input_kind, "");
  EXPECT_EQ(recipe.estimated_mc, 0u);
  EXPECT_EQ(
      collect_installed_model_ids(json_of(
          R"([{"id":"a","installed":true},{"id":"b","installed":"true"},{"id":1,"installed":true},{"id":"c"}])")),
      (std::vector<std::string>{"a"}));
}

TEST(DesktopCliReply, ReadsEngineAndConfigReplies) {
  struct StatusCase {
    const char* reply;
    std::optional<std::string> loaded;
    std::optional<bool> on_cpu;
    std::optional<std::string> error_model;
  };
  const std::vector<StatusCase> statuses = {
      {R"({"running":true,"loaded":"m"})", "m", false, std::nullopt},
      {R"({"running":false})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"running":false,"on_cpu":true,"load_error":{"model":"x"}})", std::nullopt, true, "x"},
      {R"({"load_error":"x"})", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : statuses) {
    const auto view = read_serve_status(json_of(c.reply));
    EXPECT_EQ(view.loaded, c.loaded) << c.reply;
    EXPECT_EQ(view.on_cpu, c.on_cpu) << c.reply;
    EXPECT_EQ(view.load_error_model, c.error_model) << c.reply;
  }
  const auto sched = read_engine_sched(json_of(R"({"queue_len":-1,"loading":"m","running":true})"));
  EXPECT_EQ(sched.queue_len, std::nullopt);
  EXPECT_EQ(sched.loading, "m");
  EXPECT_EQ(sched.current_ability, std::nullopt);
  EXPECT_TRUE(read_memory_stats(json_of(R"({"label":"a","median":1})")).empty());
  EXPECT_EQ(read_memory_stats(json_of(R"([{"label":"a","median":1},{"label":"a","median":2.5}])")).at("a"),
            2.5);
  EXPECT_EQ(read_model_speed(json_of(R"([{"label":"m","mean":0},{"label":"m","mean":9}])"), "m"),
            std::nullopt);
  EXPECT_EQ(read_model_speed(json_of(R"([{"label":"x","mean":3},{"label":"m","mean":9}])"), "m"), 9.0);

  EXPECT_EQ(normalise_download_source(json_of(R"({"download_source":"modelscope,huggingface,modelscope"})")),
            "modelscope,huggingface");
  EXPECT_EQ(normalise_download_source(json_of(R"({"download_source":"auto"})")), "auto");
  EXPECT_EQ(normalise_download_source(json_of(R"({"download_source":"ftp"})")), "ftp");
  EXPECT_EQ(read_api_key(json_of(R"({"api_key":"  sk-1 "})")).key, "sk-1");
  EXPECT_EQ(read_api_key(json_of(R"({"api_key":"a b"})")).key, std::nullopt);
  EXPECT_TRUE(read_api_key(json_of(R"({"api_key":"a b"})")).known);
  // 2^32 minutes must not wrap to 0, which means "never unload".
  EXPECT_EQ(read_idle_unload_minutes(json_of(R"({"idle_unload_minutes":4294967296})")), 4294967296u);
  EXPECT_EQ(read_idle_unload_minutes(json_of(R"({"idle_unload_minutes":0})")), 0u);
  EXPECT_EQ(read_idle_unload_minutes(json_of(R"({"idle_unload_minutes":-1})")), std::nullopt);
  EXPECT_EQ(read_idle_unload_minutes(json_of(R"({"idle_unload_minutes":2.5})")), std::nullopt);
  EXPECT_EQ(read_default_models(json_of(R"({"default_models":{"chat":"m","asr":3}})")),
            (std::map<std::string, std::string>{{"chat", "m"}}));
  const auto estimate = read_migration_estimate(json_of(R"({"models":1,"bytes":9})"));
  ASSERT_TRUE(estimate.has_value());
  EXPECT_EQ(estimate->needed, 9u);
  EXPECT_EQ(estimate->avail, std::nullopt);
  EXPECT_EQ(read_migration_estimate(json_of(R"({"bytes":9})")), std::nullopt);
  EXPECT_EQ(read_models_dir_setting(json_of(R"({"models_dir_effective":"/m"})"))->source, "default");
}

TEST(DesktopCliReply, ReadsCatalogEntriesAndVerdicts) {
  const auto entries = parse_model_list(R"({"models":[
    {"id":"a","min_mac_gb":70000,"fit":{"level":"Good","estTps":0},"memoryTier":"MAIN",
     "translation":{"promptZh":"p","langs":[{"code":"ja","zh":"日语"}]}},
    {"family":"no id"},
    {"id":"b","min_mac_gb":1.5,"fit":{"level":"strained","estTps":12.5},"memoryTier":"high","tasks":["chat",2],
     "translation":{"promptZh":"p","langs":[{"code":"ja","zh":"日语","en":"Japanese"},{"code":"x"}]},
     "biasing":true,"derived":"true"}]})");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].min_mac_gb, 65535);
  EXPECT_EQ(entries[0].fit_level, FitLevel::Unknown);
  EXPECT_EQ(entries[0].est_tps, std::nullopt);
  EXPECT_EQ(entries[0].memory_tier, kMemoryTierUnknown);
  EXPECT_FALSE(entries[0].translation.has_value());
  EXPECT_EQ(entries[1].min_mac_gb, 0);
  EXPECT_EQ(entries[1].fit_level, FitLevel::Strained);
  EXPECT_EQ(entries[1].est_tps, 12.5);
  EXPECT_EQ(entries[1].memory_tier, 2);
  EXPECT_EQ(entries[1].tasks, (std::vector<std::string>{"chat"}));
  ASSERT_TRUE(entries[1].translation.has_value());
  EXPECT_EQ(entries[1].translation->langs.size(), 1u);
  EXPECT_TRUE(entries[1].biasing);
  EXPECT_FALSE(entries[1].derived);
  for (const char* empty : {"", "{}", R"({"models":{}})"}) EXPECT_TRUE(parse_model_list(empty).empty());

  EXPECT_EQ(catalog_discover_args({.sort = "fit"}),
            (std::vector<std::string>{"list", "--json", "--view", "discover", "--sort=fit"}));
  EXPECT_EQ(catalog_discover_args({.sort = "-x", .task = "chat", .installed = "no", .runnable = true}),
            (std::vector<std::string>{"list", "--json", "--view", "discover", "--sort=-x", "--task=chat",
                                      "--installed=no", "--runnable"}));

  const auto frontier = read_download_check(json_of(R"({"frontier":true,"checks":[
    {"id":"memory","ok":true},{"id":"risk_ack","ok":false},{"id":"speed","advisory":true},{"ok":false}]})"));
  ASSERT_TRUE(std::holds_alternative<FrontierChecks>(frontier));
  EXPECT_EQ(std::get<FrontierChecks>(frontier).items.size(), 3u);
  EXPECT_TRUE(std::get<FrontierChecks>(frontier).ready);
  const auto only_advisory =
      read_download_check(json_of(R"({"frontier":true,"checks":[{"id":"a","advisory":true}]})"));
  EXPECT_FALSE(std::get<FrontierChecks>(only_advisory).ready);
  EXPECT_TRUE(
      std::holds_alternative<NotFitting>(read_download_check(json_of(R"({"fits":false,"message":"m"})"))));
  EXPECT_TRUE(
      std::holds_alternative<NoObjection>(read_download_check(json_of(R"({"fits":false,"message":""})"))));

  const auto search = read_kb_search_reply(json_of(R"({"hits":[
    {"kb":2,"file":"/a","score":0.5,"vectorScore":0.25},{"snippet":"no file"},{"file":"/b","matchedVector":false}],
    "timings":{"elapsed_ms":12,"load_ms":3}})"));
  ASSERT_TRUE(search.has_value());
  const auto& hits = search->hits;
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].kb, 2);
  EXPECT_EQ(hits[0].vector_score, 0.25f);
  EXPECT_TRUE(hits[0].matched_vector);
  EXPECT_FALSE(hits[1].matched_vector);
  EXPECT_EQ(hits[1].vector_score, std::nullopt);
  ASSERT_TRUE(search->timings.has_value());
  EXPECT_EQ(search->timings->elapsed_ms, 12u);
  EXPECT_EQ(search->timings->load_ms, 3u);
  EXPECT_FALSE(read_kb_search_reply(json_of(R"({"hits":[]})"))->timings.has_value());
  EXPECT_FALSE(read_kb_search_reply(json_of(R"({"hits":{}})")).has_value());

  const auto volumes = read_volume_list(json_of(R"({"defaultFrontier":"v2","roots":[
    {"id":"builtin","role":"general"},{"id":"v1","role":"frontier"},{"id":"v2","role":"frontier","status":"online"}]})"));
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].status, "unavailable");
  EXPECT_FALSE(volumes[0].is_default_frontier);
  EXPECT_TRUE(volumes[1].is_default_frontier);
}

TEST(DesktopCliReply, PutsTheWebAppBesideTheConfiguredCloud) {
  EXPECT_EQ(web_app_url_beside_cloud("https://cloud.x.example/v1//", "cloud.x.example", "app.x.example"),
            "https://app.x.example/v1");
  EXPECT_EQ(web_app_url_beside_cloud("https://eu.cloud.x.example", "cloud.x.example", "app.x.example"),
            "https://eu.app.x.example");
  EXPECT_EQ(web_app_url_beside_cloud("https://other.example", "cloud.x.example", "app.x.example"),
            std::nullopt);
}

TEST(DesktopCliReply, ReadsEngineHttpErrors) {
  EXPECT_EQ(engine_http_error(401, R"({"error":{"message":"x"}})").code, "unauthorized");
  const auto own = engine_http_error(400, R"({"error":{"code":"bad","message":"too long"}})");
  EXPECT_EQ(own.code, "bad");
  EXPECT_EQ(own.message, UiNotice::verbatim("too long")) << "the engine's words, as it gave them";
  const auto plain = engine_http_error(503, "<html>");
  EXPECT_EQ(plain.code, std::nullopt);
  EXPECT_EQ(plain.message, (UiNotice{"serve.err.status", {{"code", "503"}}, {}, {}}));
  EXPECT_EQ(engine_http_error(500, R"({"error":{"code":"c","message":""}})").code, "c");
}

TEST(DesktopLogReaders, ReadsPercentStageAndLandingFolder) {
  ardvex::testing::TempDir dir;
  const auto log = [&](const std::string& text) {
    static int n = 0;
    const auto path = dir.path() / ("l" + std::to_string(n++));
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  struct PercentCase {
    std::string text;
    std::optional<unsigned> percent;
  };
  const std::vector<PercentCase> percents = {
      {"\r 10%\r 37%\n", 37},
      {"\r 37%\r done %\n", std::nullopt},
      {"\r100%", 100},
      {"\r101%", std::nullopt},
      {"\r255%", std::nullopt},
      {"no percent", std::nullopt},
      {"\xff 10%", std::nullopt},
  };
  for (const auto& c : percents) EXPECT_EQ(read_log_last_percent(log(c.text)), c.percent) << c.text;
  EXPECT_EQ(read_log_last_percent(dir.path() / "missing"), std::nullopt);

  EXPECT_EQ(read_migration_progress_line(log("\r 12% 模型 · 复制 · 校验\n\n")),
            (std::pair<std::string, std::string>{"12", "复制 · 校验"}));
  EXPECT_EQ(read_migration_progress_line(log("\r 12% 模型 · a\r 30% done\n")), std::nullopt);
  EXPECT_EQ(read_migration_progress_line(log("\r 12% 模型")),
            (std::pair<std::string, std::string>{"12", ""}));
  EXPECT_EQ(read_migration_progress_line(log("\r 120% 模型")), std::nullopt);

  EXPECT_EQ(read_download_landing_path("x\n  ⬇ 落位：   \n⬇ 落位：/m/a（/m/b（/x/y）\n"), "/m/a（/m/b");
  EXPECT_EQ(read_download_landing_path("⬇ 落位：/a（注）\n⬇ 落位： /b \n"), "/b");
  EXPECT_EQ(read_download_landing_path("⬇ 落位 /a\n"), std::nullopt);
}

// Every query against the real ardvex in a private HOME.
class DesktopCliQueriesProcess : public ::testing::Test {
 protected:
  ardvex::testing::TempHome home_;
};

TEST_F(DesktopCliQueriesProcess, ReadsTheEngineAndSettings) {
  // The profile's own port, where nothing can listen: no engine runs.
  const ardvex::testing::DeadPort no_engine;
  ASSERT_TRUE(set_serve_port_cli(no_engine.port()).has_value());
  const ServeStatusView status = query_serve_status_json();
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.loaded, std::nullopt);
  const auto sched = query_engine_sched_json();
  ASSERT_TRUE(sched.has_value());
  EXPECT_FALSE(sched->running);
  EXPECT_TRUE(query_memory_stats_json().empty());
  EXPECT_EQ(query_log_stats_json("-x"), std::nullopt);
  EXPECT_EQ(query_recommended_backend_json(), std::nullopt);
  const auto no_record = export_bench_record_file("-1");
  ASSERT_FALSE(no_record.has_value());
  EXPECT_EQ(no_record.error().kind, BenchExportErrc::Failed);

  ASSERT_TRUE(set_serve_port_cli(8080).has_value());
  EXPECT_EQ(query_serve_port_json(), 8080);
  const auto refused = set_serve_port_cli(80);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().context, "serve-port 须为 1024..=65535 的端口（<1024 需 root，禁用）: 80");
  EXPECT_EQ(query_serve_port_json(), 8080);

  ASSERT_TRUE(set_idle_unload_minutes_cli(45).has_value());
  EXPECT_EQ(query_idle_unload_minutes_json(), 45u);
  ASSERT_TRUE(set_default_model_cli("chat", std::nullopt).has_value());
  EXPECT_TRUE(query_default_models_json().empty());
  EXPECT_EQ(query_download_source_json(), "auto");
  EXPECT_EQ(query_memory_guard_json(), "balanced");
  EXPECT_EQ(query_artifacts_copy_input_json(), false);
  EXPECT_TRUE(query_config_show_json().known);
  EXPECT_EQ(query_config_show_json().key, std::nullopt);
  const auto dir = query_models_dir_setting_json();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->source, "default");
  const auto estimate = estimate_models_dir_migration_json((home_.path() / "-moved").string());
  ASSERT_TRUE(estimate.has_value());
  EXPECT_EQ(estimate->models, 0u);
  const auto unknown = query_model_params_json("-0.5");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, ConfigCallErrc::Failed);
  const auto reset = reset_model_params_cli("-0.5", std::nullopt);
  ASSERT_FALSE(reset.has_value());
  EXPECT_NE(reset.error().context.find("-0.5"), std::string::npos) << reset.error().context;
}

// A query the program answers with a failure and its own {"error": …}
// document: the user reads the program's words, not that the engine is
// out of reach.
TEST_F(DesktopCliQueriesProcess, AFailingQueryShowsTheProgramsOwnText) {
  const auto estimate = query_kb_index_estimate_json(99);
  ASSERT_FALSE(estimate.has_value());
  EXPECT_EQ(estimate.error().kind, LibraryQueryErrc::Failed);
  EXPECT_EQ(estimate.error().context, "知识库不存在: id=99");
  const auto params = query_model_params_json("no-such-model");
  ASSERT_FALSE(params.has_value());
  EXPECT_EQ(params.error().kind, ConfigCallErrc::Failed);
  EXPECT_TRUE(params.error().context.starts_with("未知模型 id: no-such-model")) << params.error().context;
  // The checked runner reads the same document under --json.
  const auto removed = run_cli_checked({"--json", "kb", "index", "--estimate", "--", "99"});
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().kind, CliRunErrc::Failed);
  EXPECT_EQ(removed.error().context, "知识库不存在: id=99");
}

TEST_F(DesktopCliQueriesProcess, ReadsTheWholeCatalog) {
  const auto catalog = query_model_list_json();
  ASSERT_TRUE(catalog.has_value()) << catalog.error().context;
  ASSERT_GT(catalog->size(), 10u);
  const auto ids = query_installed_models_json();
  ASSERT_TRUE(ids.has_value());
  EXPECT_TRUE(ids->empty());
  const auto discover = query_catalog_discover_json({.sort = "size"});
  ASSERT_TRUE(discover.has_value()) << discover.error().context;
  EXPECT_EQ(discover->size(), catalog->size());
  const auto bad = query_catalog_discover_json({.sort = "size", .task = "-x"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().context.find("-x"), std::string::npos);
  EXPECT_FALSE(bad.error().context.starts_with("Error"));
}

TEST_F(DesktopCliQueriesProcess, ScansOtherToolsAndChecksDownloads) {
  const fs::path model = ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf";
  const fs::path lmstudio = home_.path() / ".lmstudio/models/pub/Tiny-GGUF/tiny-Q4_K_M.gguf";
  fs::create_directories(lmstudio.parent_path());
  fs::copy_file(model, lmstudio);
  const fs::path broken = home_.path() / ".lmstudio/models/pub/Broken-GGUF/broken.gguf";
  fs::create_directories(broken.parent_path());
  std::ofstream(broken) << "not a model";

  auto scan = query_import_scan_json();
  ASSERT_TRUE(scan.has_value()) << scan.error().context;
  ASSERT_FALSE(scan->empty());
  EXPECT_EQ(offered_import_paths(*scan), (std::vector<std::string>{lmstudio.string()}));
  ASSERT_TRUE(set_import_ignored_cli({lmstudio.string()}, false).has_value());
  scan = query_import_scan_json();
  ASSERT_TRUE(scan.has_value());
  EXPECT_TRUE(offered_import_paths(*scan).empty());
  EXPECT_EQ(dismissed_import_candidates(*scan).size(), 1u);
  const auto imported = query_imported_models_json();
  ASSERT_TRUE(imported.has_value());
  EXPECT_TRUE(imported->empty());

  const auto kbs = query_kb_list_json();
  ASSERT_TRUE(kbs.has_value());
  EXPECT_TRUE(kbs->empty());
  EXPECT_FALSE(remove_kb_cli(-3).has_value());
  const auto none = search_kb_json("-k", 3, std::nullopt);
  ASSERT_TRUE(none.has_value()) << none.error().context;
  EXPECT_TRUE(none->hits.empty());
  const auto missing = search_kb_json("hello", 3, -4);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, LibraryQueryErrc::Failed);
  EXPECT_FALSE(missing.error().context.starts_with("Error"));
  EXPECT_NE(missing.error().context.find("-4"), std::string::npos);
  EXPECT_TRUE(query_volume_list_json().empty());  // only the built-in, general disk

  // A catalog model far larger than any test machine's memory.
  const auto huge = check_download_json("qwen3.5-397b-a17b-q6_k", std::nullopt, false);
  ASSERT_TRUE(std::holds_alternative<FrontierChecks>(huge));
  EXPECT_FALSE(std::get<FrontierChecks>(huge).ready);
  EXPECT_TRUE(std::holds_alternative<NoObjection>(check_download_json("-0.5", std::nullopt, false)));
}

TEST_F(DesktopCliQueriesProcess, ListsRecipesAndLinksTheSubscription) {
  ardvex::testing::FakeCloud cloud;
  ::setenv(std::string(kCloudUrlEnv).c_str(), cloud.base_url().c_str(), 1);
  const auto signed_out = query_finetune_recipes_json();
  ASSERT_FALSE(signed_out.has_value());
  EXPECT_FALSE(signed_out.error().context.starts_with("Error"));
  ::setenv("ARDVEX_WEBAPP_URL", " https://127.0.0.1:9/ ", 1);
  EXPECT_EQ(build_subscription_handoff_url(), "https://127.0.0.1:9/subscription");

  const std::string key = cloud.issue_api_key("me@x.io");
  ASSERT_TRUE(cloud::write_auth_in(*resolve_active_profile_dir(), {"me@x.io", key, "k"}));
  cloud.set_recipes(R"([{"id":"mt","title":"术语翻译","capability":"translate","estimatedMc":100},
                        {"id":"style","title":"对话风格","capability":"chat","input":{"kind":"chat_samples"},"estimatedMc":0}])");
  const auto recipes = query_finetune_recipes_json();
  ASSERT_TRUE(recipes.has_value()) << recipes.error().context;
  ASSERT_EQ(recipes->size(), 2u);
  EXPECT_EQ((*recipes)[0].estimated_mc, 100u);
  EXPECT_EQ((*recipes)[1].input_kind, "chat_samples");
  const auto tuned = query_finetuned_models_json();
  ASSERT_TRUE(tuned.has_value()) << tuned.error().context;
  EXPECT_TRUE(tuned->empty());

  const std::string link = build_subscription_handoff_url();
  const std::string prefix = "https://127.0.0.1:9/handoff?next=/subscription#token=";
  ASSERT_TRUE(link.starts_with(prefix)) << link;
  EXPECT_GT(link.size(), prefix.size());
  EXPECT_EQ(link.find_first_of(" \n"), std::string::npos);

  // A token never goes into a link in the clear.
  ::setenv("ARDVEX_WEBAPP_URL", "http://webapp.example", 1);
  EXPECT_TRUE(web_app_base_url().starts_with("https://")) << web_app_base_url();
  ::unsetenv("ARDVEX_WEBAPP_URL");
}

}  // namespace
}  // namespace ardvex::desktop
