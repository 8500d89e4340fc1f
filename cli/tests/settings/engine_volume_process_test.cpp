// `ardvex engine` and `ardvex volume` as real processes in a private HOME
// (access switches against a running server, the storage places), and the
// removal race and list lines of `volume` tested in this process.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <streambuf>

#include "../child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/endpoint.hpp"
#include "ardvex/common/volumes.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "commands/volume_cmd/volume_cmd.hpp"
#include "serve_test_support.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;
using ardvex::testing::ChildResult;

class CliSettingsProcess : public ::testing::Test {
 protected:
  ChildResult ardvex(const std::vector<std::string>& args) const {
    return ardvex::testing::run_child(serve::testing::ardvex_program(), args,
                                      {{"HOME", home_.path().string()},
                                       {"ARDVEX_PARENT_PID", std::nullopt},
                                       {"ARDVEX_MODELS_DIR", std::nullopt},
                                       {"USER", "tester"}});
  }
  fs::path endpoint_path() const { return home_.data_root() / "endpoint.json"; }

  ardvex::testing::TempHome home_;
};

TEST_F(CliSettingsProcess, AllowOffWithdrawsTheEndpointOfARunningServerAtOnce) {
  serve::testing::ServeProcess server(home_.path());
  ASSERT_TRUE(server.wait_serving()) << server.stderr_text();
  ASSERT_TRUE(serve::testing::eventually([&] { return fs::exists(endpoint_path()); }));

  ChildResult status = ardvex({"--json", "engine", "status"});
  ASSERT_EQ(status.status, 0) << status.err;
  nlohmann::json doc = nlohmann::json::parse(status.out);
  EXPECT_EQ(doc["allow_local_access"], true);
  EXPECT_EQ(doc["serve_running"], true);
  EXPECT_EQ(doc["endpoint"]["base_url"], "http://127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(doc["endpoint"]["running"], true);
  EXPECT_FALSE(doc["endpoint"].contains("api_key"));
  EXPECT_NE(status.out.find("\n  \""), std::string::npos) << "pretty-printed";

  const ChildResult off = ardvex({"engine", "allow", "off"});
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.out, "🚫 已禁止本机应用接入，并立即撤销握手端点（mirelle 将无法发现本地引擎）。\n");
  EXPECT_FALSE(fs::exists(endpoint_path()));
  EXPECT_FALSE(load_config()->allow_local_access);
  status = ardvex({"engine", "status"});
  EXPECT_EQ(status.out,
            "本地引擎接入授权（运行 ≠ 授权）\n  本机接入：🚫 禁止（mirelle 无法发现接入）\n"
            "  局域网暴露：仅本机（绑 127.0.0.1）\n  握手端点：无（本机接入已禁止）\n");

  const ChildResult on = ardvex({"engine", "allow", "on"});
  ASSERT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(on.out, "✅ 已允许本机应用接入本地引擎。\n   已即时广播接入端点（供 mirelle 零配置发现）。\n");
  EXPECT_TRUE(fs::exists(endpoint_path()));

  const ChildResult expose = ardvex({"engine", "expose", "on"});
  ASSERT_EQ(expose.status, 0);
  EXPECT_EQ(
      expose.out,
      "✅ 已开启局域网暴露：serve 将绑定 0.0.0.0（同网段设备可访问）。\n"
      "   ⚠️ 暴露到网络有风险，请确保处于可信网络、并已设置专属 api_key。\n"
      "   serve 正在运行：改动需 `ardvex serve restart` 重新绑定后生效。\n");
  EXPECT_TRUE(load_config()->expose_lan);
}

TEST_F(CliSettingsProcess, StatusWithoutServerAndWithADamagedConfiguration) {
  const ChildResult on = ardvex({"engine", "allow", "on"});
  EXPECT_EQ(on.out, "✅ 已允许本机应用接入本地引擎。\n   下次 `ardvex serve` 启动时自动广播接入端点。\n");
  // A handshake file whose server is gone is no endpoint.
  ASSERT_TRUE(write_endpoint_file(4321, "k", false, "default"));
  std::string text = nlohmann::json::parse(std::ifstream(endpoint_path())).dump();
  auto stale = nlohmann::json::parse(text);
  stale["running"] = false;
  std::ofstream(endpoint_path()) << stale.dump(2);
  EXPECT_NE(
      ardvex({"engine", "status"}).out.find("  握手端点：无（serve 未运行 · `ardvex serve` 启动后广播）\n"),
      std::string::npos);

  std::ofstream(home_.data_root() / "profiles" / "default" / "config.toml") << "serve_port = \"x\"\n";
  const ChildResult json = ardvex({"--json", "engine", "status"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["allow_local_access"], true);
  EXPECT_EQ(doc["expose_lan"], false);
  EXPECT_EQ(doc["serve_running"], false);
  const ChildResult shown = ardvex({"engine", "status"});
  EXPECT_TRUE(shown.out.starts_with("⚠️ 配置读取失败：配置解析失败: ")) << shown.out;
  EXPECT_NE(shown.out.find("\n  （下方按默认值展示；请修复或删除 config.toml 后重试）\n本地引擎接入授权"),
            std::string::npos);
  EXPECT_EQ(ardvex({"engine", "expose", "on"}).status, 1);
}

// One registered data disk beside the built-in root.
void register_disk(const fs::path& data_root, const fs::path& mount, const std::string& nonce,
                   VolumeRole role, const std::string& label) {
  VolumeRegistry registry = load_volume_registry_at(data_root);
  registry.volumes.push_back(RegisteredVolume{nonce, std::nullopt, "tester", role, label, mount.string(),
                                              "ext4", std::nullopt, std::nullopt, 1});
  ASSERT_TRUE(save_volume_registry(data_root, registry));
  fs::create_directories(mount);
  std::ofstream(mount / ".ardvex-volume")
      << R"({"schema":1,"nonce":")" << nonce << R"(","uuid":null,"owner":"tester"})";
}

TEST_F(CliSettingsProcess, VolumeListShowsTheBuiltInRootAndOneDataDisk) {
  ChildResult only = ardvex({"volume", "list"});
  ASSERT_EQ(only.status, 0) << only.err;
  EXPECT_EQ(only.out,
            "模型存储位置（共 1 处）\n  [✓] 内置  内置  " + (home_.data_root() / "models").string() + "\n");

  ardvex::testing::TempDir disk;
  register_disk(home_.data_root(), disk.path(), "nonce-data-1", VolumeRole::General, "data");
  const ChildResult listed = ardvex({"--json", "volume", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const nlohmann::json doc = nlohmann::json::parse(listed.out);
  EXPECT_TRUE(doc["generation"].is_number_unsigned());
  EXPECT_TRUE(doc["defaultFrontier"].is_null());
  ASSERT_EQ(doc["roots"].size(), 2u);
  EXPECT_EQ(doc["roots"][0]["id"], "builtin");
  EXPECT_EQ(doc["roots"][0]["builtin"], true);
  EXPECT_EQ(doc["roots"][1], (nlohmann::json{{"builtin", false},
                                             {"id", "nonce-data-1"},
                                             {"label", "data"},
                                             {"mountPoint", disk.path().string()},
                                             {"role", "general"},
                                             {"status", "online"},
                                             {"storePath", (disk.path() / "ardvex" / "models").string()}}));
  EXPECT_NE(listed.out.find("\n  \"roots\": ["), std::string::npos) << "pretty-printed";

  const ChildResult text = ardvex({"volume", "list"});
  EXPECT_NE(text.out.find("  [✓] data  普通模型盘  " + (disk.path() / "ardvex" / "models").string() +
                          "\n        编号：nonce-data-1 · 状态：可用 · 位置：" + disk.path().string() + "\n"),
            std::string::npos)
      << text.out;

  const ChildResult general_default = ardvex({"volume", "default", "data"});
  EXPECT_EQ(general_default.status, 1);
  EXPECT_EQ(general_default.err,
            "Error: 「data」不是超大模型盘·不能设为默认（请用 `--frontier` 重新注册为超大模型盘）\n");
}

TEST_F(CliSettingsProcess, VolumeDefaultAndRemoval) {
  ardvex::testing::TempDir a;
  ardvex::testing::TempDir b;
  register_disk(home_.data_root(), a.path(), "nonce-a", VolumeRole::Frontier, "big");
  register_disk(home_.data_root(), b.path(), "nonce-b", VolumeRole::Frontier, "big");

  const ChildResult by_label = ardvex({"--json", "volume", "default", "big"});
  ASSERT_EQ(by_label.status, 0) << by_label.err;
  EXPECT_EQ(by_label.out, "{\"defaultFrontier\":\"nonce-a\",\"label\":\"big\",\"ok\":true}\n");
  const ChildResult by_nonce = ardvex({"volume", "default", "nonce-b"});
  EXPECT_EQ(by_nonce.out,
            "✅ 已设默认超大模型盘「big」。下载这类模型时用 `--to nonce-b` 存到这块盘（`--to` "
            "可用编号或名字·随时可改）。\n");
  EXPECT_NE(ardvex({"volume", "list"}).out.find("  ★默认超大模型盘\n        编号：nonce-b"),
            std::string::npos);
  EXPECT_EQ(ardvex({"volume", "default", "nope"}).err,
            "Error: 未找到「nope」——用 `ardvex volume list` 查看已注册的盘\n");

  const ChildResult unconfirmed = ardvex({"volume", "rm", "nonce-b"});
  EXPECT_EQ(unconfirmed.status, 1);
  EXPECT_EQ(unconfirmed.err, "Error: 未确认注销「big」。加 `-y` 或在交互终端确认。\n");
  const ChildResult removed = ardvex({"--json", "-y", "volume", "rm", "nonce-b"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "{\"nonce\":\"nonce-b\",\"ok\":true,\"removed\":true}\n");
  const VolumeRegistry registry = load_volume_registry_at(home_.data_root());
  ASSERT_EQ(registry.volumes.size(), 1u);
  EXPECT_EQ(registry.volumes[0].nonce, "nonce-a");
  EXPECT_FALSE(registry.default_frontier);
  EXPECT_TRUE(fs::exists(b.path() / ".ardvex-volume")) << "nothing on the disk is touched";
  EXPECT_EQ(
      ardvex({"-y", "volume", "rm", "nonce-b"}).err,
      "Error: 未找到「nonce-b」——用 `ardvex volume list` 查看已注册的盘（含编号；编号唯一，名字可能重复）\n");
  EXPECT_EQ(ardvex({"-y", "volume", "rm", "big"}).out,
            "✅ 已注销「big」（盘上模型未删；重新 `volume register` 可再纳入）。\n");

  EXPECT_EQ(ardvex({"volume", "register", a.path().string(), "--frontier", "--general"}).err,
            "Error: --frontier 与 --general 互斥，只能选一个\n");
  EXPECT_EQ(ardvex({"volume", "register", a.path().string()}).err,
            "Error: 检测这块盘失败（" + a.path().string() +
                "）：当前平台暂不支持外置盘检测（目前仅 macOS 支持）\n");
}

}  // namespace
}  // namespace ardvex::cli

namespace ardvex::cli::volume_cmd {
namespace {

// Answers "y" to the prompt, but lets another remover go first.
class RacingAnswer : public std::streambuf {
 public:
  explicit RacingAnswer(std::function<void()> before) : before_(std::move(before)) {}

 protected:
  int_type underflow() override {
    if (before_) {
      before_();
      before_ = nullptr;
      setg(answer_, answer_, answer_ + 2);
    }
    return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
  }

 private:
  std::function<void()> before_;
  char answer_[2] = {'y', '\n'};
};

TEST(CliVolume, RemovalThatAnotherProcessFinishedFirstStillSucceeds) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir disk;
  VolumeRegistry registry;
  registry.volumes.push_back(RegisteredVolume{"n1", std::nullopt, "u", VolumeRole::General, "data",
                                              disk.path().string(), "ext4", std::nullopt, std::nullopt, 1});
  ASSERT_TRUE(save_volume_registry(home.data_root(), registry));
  RacingAnswer answer([&] {
    VolumeRegistry gone = load_volume_registry_at(home.data_root());
    remove_volume(gone, "n1");
    ASSERT_TRUE(save_volume_registry(home.data_root(), gone));
  });
  std::istream answers(&answer);
  std::ostringstream prompt;
  std::ostringstream out;
  const Confirmation confirm{.yes = false, .interactive = true, .answers = &answers, .prompt = &prompt};
  ASSERT_TRUE(run_volume_rm("data", false, confirm, out));
  EXPECT_EQ(prompt.str(), "注销「data」？不会删除盘上已装的模型，只是从库里移除这处存储位置。[Y/n] ");
  EXPECT_EQ(out.str(), "ℹ️ 「data」已不在已注册列表里（可能已被注销）。\n");

  std::istringstream no("n\n");
  registry.volumes[0].nonce = "n2";
  ASSERT_TRUE(save_volume_registry(home.data_root(), registry));
  const Confirmation refuse{.yes = false, .interactive = true, .answers = &no, .prompt = &prompt};
  auto refused = run_volume_rm("n2", false, refuse, out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "未确认注销「data」。加 `-y` 或在交互终端确认。");
  EXPECT_EQ(load_volume_registry_at(home.data_root()).volumes.size(), 1u);
}

TEST(CliVolume, ListLinesShowEachState) {
  using models::RootState;
  const auto root = [](std::string id, RootState state) {
    return models::StoreRoot{models::VolumeRef{id, models::VolumeRole::frontier},
                             "/m/" + id + "/ardvex/models", "/m/" + id, id, state};
  };
  const std::vector<models::StoreRoot> roots = {
      models::StoreRoot{std::nullopt, "/home/u/.ardvex/models", "/", "内置", RootState::online},
      root("r", RootState::read_only), root("x", RootState::unavailable),
      root("c", RootState::identity_conflict)};
  EXPECT_EQ(render_volume_list(roots, std::string("x")),
            "模型存储位置（共 4 处）\n"
            "  [✓] 内置  内置  /home/u/.ardvex/models\n"
            "  [R] r  超大模型盘  /m/r/ardvex/models\n"
            "        编号：r · 状态：只读 · 位置：/m/r\n"
            "  [✗] x  超大模型盘  /m/x/ardvex/models  ★默认超大模型盘\n"
            "        编号：x · 状态：未连接 · 位置：/m/x\n"
            "  [!] c  超大模型盘  /m/c/ardvex/models\n"
            "        编号：c · 状态：盘对不上（疑似换盘） · 位置：/m/c");
}

}  // namespace
}  // namespace ardvex::cli::volume_cmd
