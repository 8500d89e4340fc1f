// `ardvex config` as a real process in a private HOME: set and show,
// refusals that leave the file alone, the masked key, concurrent setters,
// profiles and per-model parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "../child_process.hpp"
#include "ardvex/common/child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/models/store_ingest.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "serve_test_support.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;
using ardvex::testing::ChildResult;

class CliConfigProcess : public ::testing::Test {
 protected:
  ChildResult ardvex(const std::vector<std::string>& args,
                     std::map<std::string, std::optional<std::string>> env = {}) const {
    env["HOME"] = home_.path().string();
    env["ARDVEX_PARENT_PID"] = std::nullopt;
    env.emplace("ARDVEX_MODELS_DIR", std::nullopt);
    return ardvex::testing::run_child(serve::testing::ardvex_program(), args, env);
  }
  nlohmann::json show_json(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"--json", "config", "show"};
    args.insert(args.end(), extra.begin(), extra.end());
    const ChildResult r = ardvex(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line";
    return nlohmann::json::parse(r.out);
  }
  fs::path config_path() const { return home_.data_root() / "profiles" / "default" / "config.toml"; }
  std::string config_text() const {
    std::ifstream in(config_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ardvex::testing::TempHome home_;
};

TEST_F(CliConfigProcess, SetPortThenShowIt) {
  const ChildResult set = ardvex({"config", "set", "serve-port", "1234"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out,
            "提示：正在运行的引擎需重启（`ardvex serve restart`）后新端口才生效。\n✓ 已设置 serve-port\n");
  const nlohmann::json shown = show_json();
  EXPECT_EQ(shown["serve_port"], 1234);
  EXPECT_EQ(shown["profile"], "default");
  EXPECT_EQ(shown["path"], config_path().string());
  EXPECT_TRUE(shown["api_key"].is_null());
  EXPECT_EQ(shown["models_dir_source"], "default");
  EXPECT_EQ(shown["models_dir_effective"], (home_.data_root() / "models").string());
  for (const char* member :
       {"download_source", "memory_guard", "memory_guard_max_gb", "image_max_px", "idle_unload_minutes",
        "artifacts_copy_input", "default_models", "models_dir", "accel_mode"}) {
    EXPECT_TRUE(shown.contains(member)) << member;
  }
  EXPECT_FALSE(shown.contains("cloud_url"));
  EXPECT_FALSE(shown.contains("allow_local_access"));

  const std::string before = config_text();
  const ChildResult refused = ardvex({"config", "set", "serve-port", "80"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Error: serve-port 须为 1024..=65535 的端口（<1024 需 root，禁用）: 80\n");
  EXPECT_EQ(config_text(), before);

  const ChildResult text = ardvex({"config", "show"});
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("  serve_port      = 1234\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("配置文件: " + config_path().string() + "\n"), std::string::npos);
}

TEST_F(CliConfigProcess, TheApiKeyIsMaskedUnlessAskedFor) {
  const ChildResult generated = ardvex({"config", "set", "api-key", "generate"});
  ASSERT_EQ(generated.status, 0) << generated.err;
  const std::string marker = "✓ API key 已设置：";
  const auto at = generated.out.find(marker);
  ASSERT_NE(at, std::string::npos);
  const std::string key = generated.out.substr(at + marker.size(), 37);
  ASSERT_TRUE(key.starts_with("ardx-"));

  const nlohmann::json masked = show_json();
  EXPECT_EQ(masked["api_key"], "••••" + key.substr(33));
  const nlohmann::json shown = show_json({"--show-api-key"});
  EXPECT_EQ(shown["api_key"], key);

  const ChildResult text = ardvex({"config", "show"});
  EXPECT_EQ(text.out.find(key), std::string::npos);
  EXPECT_NE(text.out.find("  api_key         = ••••" + key.substr(33) + "（/v1/* 强制·专属密钥）"),
            std::string::npos);
  const ChildResult revealed = ardvex({"config", "show", "--show-api-key"});
  EXPECT_NE(revealed.out.find("  api_key         = " + key + "（/v1/* 强制·专属密钥）"), std::string::npos);

  ASSERT_EQ(ardvex({"config", "set", "api-key", "   "}).status, 0);
  EXPECT_TRUE(show_json({"--show-api-key"})["api_key"].is_null());
}

// Every setter is a locked read-modify-write: of many concurrent processes
// that set different keys, none undoes another's change.
TEST_F(CliConfigProcess, ConcurrentSettersOfDifferentKeysAllSurvive) {
  const auto& catalog = models::builtin_catalog_models();
  auto first_of = [&](models::Category category) {
    return std::find_if(catalog.begin(), catalog.end(),
                        [&](const auto& m) { return m.category == category; });
  };
  const auto chat = first_of(models::Category::chat);
  const auto embed = first_of(models::Category::embed);
  ASSERT_NE(chat, catalog.end());
  ASSERT_NE(embed, catalog.end());
  const fs::path models_dir = home_.path() / "models-elsewhere";
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"serve-port", "2345"},
      {"download-source", "huggingface"},
      {"cloud-url", "https://cloud.test"},
      {"memory-guard", "strict"},
      {"memory-guard-max-gb", "7.5"},
      {"api-key", "concurrent-key-1"},
      {"image-max-px", "1024"},
      {"idle-unload-minutes", "5"},
      {"artifacts-copy-input", "on"},
      {"models-dir", models_dir.string()},
      {"accel-mode", "aggressive"},
      {"default-chat-model", chat->id},
      {"default-embed-model", embed->id},
  };
  constexpr int kProcesses = 100;
  std::vector<platform::ChildProcess> children;
  for (int i = 0; i < kProcesses; ++i) {
    const auto& [key, value] = keys[static_cast<std::size_t>(i) % keys.size()];
    platform::SpawnOptions options;
    options.program = serve::testing::ardvex_program();
    options.args = {"config", "set", key, value};
    options.env = {{"HOME", home_.path().string()},
                   {"ARDVEX_PARENT_PID", std::nullopt},
                   {"ARDVEX_MODELS_DIR", std::nullopt}};
    options.stdout_mode = platform::StdStream::Null;
    options.stderr_mode = platform::StdStream::Null;
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child.has_value());
    children.push_back(std::move(*child));
  }
  int failed = 0;
  for (auto& child : children) failed += child.wait() != 0 ? 1 : 0;
  EXPECT_EQ(failed, 0);

  auto config = load_config();
  ASSERT_TRUE(config) << config.error().context;
  EXPECT_EQ(config->serve_port, 2345);
  EXPECT_EQ(config->download_source, "huggingface");
  EXPECT_EQ(config->cloud_url, "https://cloud.test");
  EXPECT_EQ(config->memory_guard, "strict");
  EXPECT_EQ(config->memory_guard_max_gb, 7.5);
  EXPECT_EQ(config->api_key, "concurrent-key-1");
  EXPECT_EQ(config->image_max_px, 1024u);
  EXPECT_EQ(config->idle_unload_minutes, 5u);
  EXPECT_TRUE(config->artifacts_copy_input);
  EXPECT_EQ(config->models_dir, models_dir.string());
  EXPECT_EQ(config->accel_mode, "aggressive");
  EXPECT_EQ(config->default_models.at("chat"), models::format_family_variant_run_id(*chat));
  EXPECT_EQ(config->default_models.at("embed"), models::format_family_variant_run_id(*embed));
}

TEST_F(CliConfigProcess, ModelsDirFollowsTheEnvironmentFirst) {
  const fs::path custom = home_.path() / "custom-models";
  const ChildResult set = ardvex({"config", "set", "models-dir", custom.string()});
  ASSERT_EQ(set.status, 0) << set.err;
  nlohmann::json shown = show_json();
  EXPECT_EQ(shown["models_dir"], custom.string());
  EXPECT_EQ(shown["models_dir_source"], "config");
  EXPECT_EQ(shown["models_dir_effective"], custom.string());

  const fs::path env_dir = home_.path() / "env-models";
  const ChildResult under_env =
      ardvex({"config", "set", "models-dir", "default"}, {{"ARDVEX_MODELS_DIR", env_dir.string()}});
  ASSERT_EQ(under_env.status, 0) << under_env.err;
  EXPECT_EQ(under_env.err,
            "⚠ 环境变量 ARDVEX_MODELS_DIR=" + env_dir.string() +
                " 已生效、优先级高于 config——本次 config 改动暂不生效，请先 unset 该环境变量。\n");
  const ChildResult env_show =
      ardvex({"--json", "config", "show"}, {{"ARDVEX_MODELS_DIR", env_dir.string()}});
  shown = nlohmann::json::parse(env_show.out);
  EXPECT_EQ(shown["models_dir_source"], "env");
  EXPECT_TRUE(shown["models_dir"].is_null());
  EXPECT_EQ(shown["models_dir_effective"], env_dir.string());

  const ChildResult migrate =
      ardvex({"config", "set", "models-dir", (home_.path() / "elsewhere").string(), "--migrate", "-y"},
             {{"ARDVEX_MODELS_DIR", env_dir.string()}});
  EXPECT_EQ(migrate.status, 1);
  EXPECT_EQ(migrate.err,
            "Error: 环境变量 ARDVEX_MODELS_DIR=" + env_dir.string() +
                " 已生效、优先级高于 config——迁移不会改变实际位置；请先 unset 该环境变量再迁移。\n");
  EXPECT_FALSE(fs::exists(home_.path() / "elsewhere"));
  const ChildResult wrong_key = ardvex({"config", "set", "serve-port", "2000", "--migrate"});
  EXPECT_EQ(wrong_key.status, 1);
  EXPECT_EQ(wrong_key.err, "Error: --migrate 仅用于 models-dir\n");
}

// Two models that share a blob move with the store: the new root is
// complete, the old one holds no store file, the pointer has switched.
TEST_F(CliConfigProcess, MigrateMovesTheStoreAndSwitchesThePointer) {
  const fs::path old_root = home_.data_root() / "models";
  const fs::path new_root = home_.path() / "new-disk" / "models";
  const std::string shared(8192, 's');
  for (const auto& [id, own] : {std::pair{"fam:a", "weights a"}, std::pair{"fam:b", "weights b"}}) {
    ardvex::testing::TempDir staging;
    std::vector<models::ExpectedBlob> blobs;
    for (const auto& [name, content] : {std::pair{std::string("w.gguf"), std::string(own)},
                                        std::pair{std::string("mmproj.gguf"), shared}}) {
      std::ofstream(staging.path() / name, std::ios::binary) << content;
      models::ExpectedBlob blob;
      blob.path = name;
      blob.sha256 = models::sha256_file(staging.path() / name)->sha256;
      blob.size = content.size();
      blobs.push_back(blob);
    }
    ASSERT_TRUE(models::ingest_model_into_store(old_root, id, staging.path(), blobs,
                                                [] { return std::expected<void, std::string>(); }));
  }

  const ChildResult estimate =
      ardvex({"--json", "config", "set", "models-dir", new_root.string(), "--migrate", "--dry-run"});
  ASSERT_EQ(estimate.status, 0) << estimate.err;
  const nlohmann::json doc = nlohmann::json::parse(estimate.out);
  EXPECT_EQ(doc["models"], 2);
  EXPECT_EQ(doc["old"], old_root.string());
  EXPECT_EQ(doc["new"], new_root.string());
  EXPECT_FALSE(fs::exists(new_root));

  // A target inside the models folder is refused before it is created.
  const fs::path inner = old_root / "inner";
  const ChildResult nested = ardvex({"config", "set", "models-dir", inner.string(), "--migrate", "-y"});
  EXPECT_EQ(nested.status, 1);
  EXPECT_NE(nested.err.find("新位置与旧位置互相嵌套，拒绝迁移（会拷进自身）"), std::string::npos) << nested.err;
  EXPECT_FALSE(fs::exists(inner));

  const ChildResult refused = ardvex({"config", "set", "models-dir", new_root.string(), "--migrate"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("非交互环境请加 `-y`/`--yes` 明确同意"), std::string::npos) << refused.err;

  const ChildResult moved = ardvex({"config", "set", "models-dir", new_root.string(), "--migrate", "-y"});
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.out, "✓ 已迁移 2 个模型到 " + new_root.string() + "（重启引擎生效）\n");
  EXPECT_NE(moved.err.find("🚚 迁移中 100% · "), std::string::npos) << moved.err;
  EXPECT_EQ(load_config()->models_dir, new_root.string());
  for (const char* stem : {"fam-a", "fam-b"}) {
    EXPECT_TRUE(fs::exists(new_root / ".manifests" / (std::string(stem) + ".json")));
    std::ifstream in(new_root / stem / "mmproj.gguf", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), shared);
    EXPECT_FALSE(fs::exists(old_root / stem));
  }
  EXPECT_FALSE(fs::exists(old_root / ".blobs"));
  EXPECT_FALSE(fs::exists(old_root / ".manifests"));
}

TEST_F(CliConfigProcess, ProfilesAreListedCreatedAndSwitched) {
  EXPECT_EQ(ardvex({"config", "profile", "list"}).out, "● default（尚未显式创建 profile，使用默认）\n");
  const ChildResult created = ardvex({"config", "profile", "new", "work"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out, "✓ 已创建 profile work（`ardvex config profile use work` 切换）\n");
  EXPECT_EQ(ardvex({"config", "profile", "new", "work"}).status, 1);
  EXPECT_EQ(ardvex({"config", "profile", "list"}).out, "  work\n");
  ASSERT_EQ(ardvex({"config", "set", "serve-port", "3456"}).status, 0);
  EXPECT_EQ(ardvex({"config", "profile", "list"}).out, "● default\n  work\n");

  const ChildResult switched = ardvex({"config", "profile", "use", "work"});
  ASSERT_EQ(switched.status, 0) << switched.err;
  EXPECT_EQ(switched.out, "✓ 已切换到 profile work\n");
  EXPECT_EQ(ardvex({"config", "profile", "list"}).out, "  default\n● work\n");
  const nlohmann::json shown = show_json();
  EXPECT_EQ(shown["profile"], "work");
  EXPECT_EQ(shown["serve_port"], 11520);
  const ChildResult bad = ardvex({"config", "profile", "use", "../x"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("profile 名只能含字母/数字/下划线/短横"), std::string::npos) << bad.err;
}

TEST_F(CliConfigProcess, ProfilesDoNotSwitchUnderARunningServer) {
  serve::testing::ServeProcess server(home_.path());
  ASSERT_TRUE(server.wait_serving()) << server.stderr_text();
  ASSERT_EQ(ardvex({"config", "profile", "new", "other"}).status, 0);
  const ChildResult refused = ardvex({"config", "profile", "use", "other"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Error: 当前 profile「default」的引擎正在运行（端口 " + std::to_string(server.port()) +
                "）；\n请先停引擎（`ardvex serve stop`）再切换 profile。若停不下，请重启电脑后再切换。\n");
}

TEST_F(CliConfigProcess, ModelParametersRoundTrip) {
  const auto& catalog = models::builtin_catalog_models();
  const auto ocr = std::find_if(catalog.begin(), catalog.end(),
                                [](const auto& m) { return m.category == models::Category::ocr; });
  ASSERT_NE(ocr, catalog.end());
  const std::string key = models::format_family_variant_run_id(*ocr);

  const ChildResult set = ardvex({"config", "model", "set", ocr->id, "temperature", "0.3"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "✓ 已设置 " + key + " 的 temperature = 0.3\n");
  EXPECT_EQ(
      set.err,
      "⚠ 「temperature」对 Ocr 类模型不生效（该类适用：n-ctx, max-output-tokens）。设置会存但不影响推理。\n");
  ASSERT_EQ(ardvex({"config", "model", "set", ocr->id, "max-out", "777"}).status, 0);
  const ChildResult refused = ardvex({"config", "model", "set", ocr->id, "n-ctx", "511"});
  EXPECT_EQ(refused.err, "Error: 511 超出范围 [512, 4294967295]\n");

  const ChildResult shown = ardvex({"--json", "config", "model", "show", ocr->id});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const nlohmann::json doc = nlohmann::json::parse(shown.out);
  EXPECT_EQ(doc["model"], key);
  ASSERT_EQ(doc["params"].size(), 2u);
  EXPECT_EQ(doc["params"][1],
            (nlohmann::json{
                {"key", "max-output-tokens"}, {"source", "用户覆盖"}, {"src", "user"}, {"value", "777"}}));
  EXPECT_EQ(doc["run_effective"][1]["value"], "777");

  const ChildResult reset = ardvex({"config", "model", "reset", ocr->id, "max_out"});
  EXPECT_EQ(reset.out, "✓ 已重置 " + key + " 的 max_out（回退默认）\n");
  const nlohmann::json after =
      nlohmann::json::parse(ardvex({"--json", "config", "model", "show", ocr->id}).out);
  EXPECT_NE(after["params"][1]["src"], "user");
  EXPECT_EQ(ardvex({"config", "model", "reset", ocr->id}).out,
            "✓ 已清空 " + key + " 的全部覆盖（回退默认）\n");
  EXPECT_EQ(ardvex({"config", "model", "reset", "nobody"}).status, 1);

  const ChildResult text = ardvex({"config", "model", "show", ocr->id});
  EXPECT_TRUE(text.out.starts_with(
      "模型 " + key +
      " 生效推理参数 · serve 口径（来源：用户覆盖 > 出厂默认 > 内置默认）：\n  n-ctx            = "))
      << text.out;
}

}  // namespace
}  // namespace ardvex::cli
