#include "ardvex/common/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ardvex/common/platform.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace fs = std::filesystem;
using ardvex::Config;
using ardvex::ConfigErrc;
using ardvex::DownloadSource;

namespace {

fs::path config_path(const ardvex::testing::TempHome& home) {
  return home.data_root() / "profiles" / "default" / "config.toml";
}

void write_config(const ardvex::testing::TempHome& home, std::string_view text) {
  fs::create_directories(config_path(home).parent_path());
  std::ofstream(config_path(home), std::ios::binary) << text;
}

}  // namespace

TEST(CommonConfig, LoadsEveryKeyType) {
  ardvex::testing::TempHome home;
  struct Case {
    std::string toml;
    std::function<void(Config&)> expect;  // applied to the defaults
  };
  const Case cases[] = {
      {"", [](Config&) {}},
      {"serve_port = 8080\n", [](Config& c) { c.serve_port = 8080; }},
      {"serve_port = 65535\nimage_max_px = 4294967295\n",
       [](Config& c) {
         c.serve_port = 65535;
         c.image_max_px = 4294967295u;
       }},
      {"memory_guard_max_gb = 8\n", [](Config& c) { c.memory_guard_max_gb = 8.0; }},
      {"memory_guard_max_gb = 2.5\n", [](Config& c) { c.memory_guard_max_gb = 2.5; }},
      {"unknown_key = [1, 2]\n[other]\nx = 1\n", [](Config&) {}},
      {"download_source = \"modelscope\"\ncloud_url = \"https://c.example\"\nmemory_guard = \"strict\"\n"
       "api_key = \"sk-1\"\nidle_unload_minutes = 0\nartifacts_copy_input = true\nmodels_dir = \"/m\"\n"
       "allow_local_access = false\nexpose_lan = true\naccel_mode = \"aggressive\"\n",
       [](Config& c) {
         c.download_source = "modelscope";
         c.cloud_url = "https://c.example";
         c.memory_guard = "strict";
         c.api_key = "sk-1";
         c.idle_unload_minutes = 0;
         c.artifacts_copy_input = true;
         c.models_dir = "/m";
         c.allow_local_access = false;
         c.expose_lan = true;
         c.accel_mode = "aggressive";
       }},
      {"[default_models]\nchat = \"qwen:7b\"\nembed = \"bge:m3\"\n",
       [](Config& c) {
         c.default_models = {{"chat", "qwen:7b"}, {"embed", "bge:m3"}};
       }},
      {"default_models = { ocr = \"x:y\" }\n",
       [](Config& c) {
         c.default_models = {{"ocr", "x:y"}};
       }},
  };
  for (const auto& c : cases) {
    write_config(home, c.toml);
    auto loaded = ardvex::load_config();
    ASSERT_TRUE(loaded.has_value()) << c.toml << loaded.error().context;
    Config expected = ardvex::default_config();
    c.expect(expected);
    EXPECT_EQ(*loaded, expected) << c.toml;
  }
}

TEST(CommonConfig, RefusesWrongTypesWholeWithTheParseMessage) {
  ardvex::testing::TempHome home;
  struct Case {
    std::string toml;
    std::string key;  // the reader's description names the key
  };
  const Case cases[] = {
      {"serve_port = 70000\n", "serve_port"},
      {"serve_port = -1\n", "serve_port"},
      {"serve_port = \"8080\"\n", "serve_port"},
      {"idle_unload_minutes = -5\n", "idle_unload_minutes"},
      {"image_max_px = 1.5\n", "image_max_px"},
      {"memory_guard_max_gb = \"8\"\n", "memory_guard_max_gb"},
      {"api_key = 5\n", "api_key"},
      {"models_dir = true\n", "models_dir"},
      {"expose_lan = \"true\"\n", "expose_lan"},
      {"accel_mode = 1979-05-27\n", "accel_mode"},
      {"default_models = \"chat\"\n", "default_models"},
      {"[default_models]\nchat = 3\n", "default_models.chat"},
      {"serve_port = 8080\nexpose_lan = 1\n", "expose_lan"},
      {"serve_port = \n", "line 1"},  // syntax error
      {"a = 1\na = 2\n", "line 2"},   // duplicate key
  };
  const std::string prefix = "配置解析失败: " + config_path(home).string() + "（请修复或删除该文件）: ";
  for (const auto& c : cases) {
    write_config(home, c.toml);
    auto loaded = ardvex::load_config();
    ASSERT_FALSE(loaded.has_value()) << c.toml;
    EXPECT_EQ(loaded.error().kind, ConfigErrc::Parse) << c.toml;
    EXPECT_TRUE(loaded.error().context.starts_with(prefix)) << loaded.error().context;
    EXPECT_NE(loaded.error().context.find(c.key, prefix.size()), std::string::npos) << loaded.error().context;
  }
}

TEST(CommonConfig, MissingAndUnreadableFiles) {
  ardvex::testing::TempHome home;
  auto loaded = ardvex::load_config();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, ardvex::default_config());
  EXPECT_FALSE(fs::exists(config_path(home)));  // reading never creates the file
  EXPECT_TRUE(fs::is_directory(config_path(home).parent_path()));

  write_config(home, "cloud_url = \"\xFF\"\n");
  auto bad_utf8 = ardvex::load_config();
  ASSERT_FALSE(bad_utf8.has_value());
  EXPECT_EQ(bad_utf8.error().kind, ConfigErrc::Read);
  EXPECT_TRUE(bad_utf8.error().context.starts_with("读取配置失败: " + config_path(home).string()));

  fs::remove(config_path(home));
  fs::create_directory(config_path(home));  // a folder cannot be read as the file
  auto folder = ardvex::load_config();
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, ConfigErrc::Read);

  std::ofstream(home.data_root() / "active_profile") << "../x";
  auto profile = ardvex::load_config();
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error().kind, ConfigErrc::Profile);
  EXPECT_TRUE(profile.error().context.starts_with("active_profile 标记内容非法: "));
}

TEST(CommonConfig, SavesInKeyOrderAndRoundTrips) {
  ardvex::testing::TempHome home;
  const Config defaults = ardvex::default_config();
  ASSERT_TRUE(ardvex::save_config(defaults).has_value());
  const std::string text = *ardvex::platform::read_whole_file(config_path(home));
  EXPECT_EQ(text.find("api_key"), std::string::npos);
  EXPECT_EQ(text.find("models_dir"), std::string::npos);
  EXPECT_EQ(text.find("memory_guard_max_gb"), std::string::npos);
  EXPECT_EQ(text, "serve_port = 11520\ndownload_source = \"auto\"\ncloud_url = \"" + defaults.cloud_url +
                      "\"\nmemory_guard = \"balanced\"\nimage_max_px = 2048\nidle_unload_minutes = 20\n"
                      "artifacts_copy_input = false\nallow_local_access = true\nexpose_lan = false\n"
                      "accel_mode = \"stable\"\n\n[default_models]\n");
  EXPECT_EQ(*ardvex::load_config(), defaults);
  struct stat st {};
  ASSERT_EQ(::stat(config_path(home).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // may hold the API key

  Config full = defaults;
  full.memory_guard_max_gb = 8.0;
  full.api_key = "key \"with\" quotes\\";
  full.models_dir = "/mnt/模型/\tx";
  full.default_models = {{"chat", "a:b"}, {"a.b c", "x"}, {"asr", "\n"}};
  full.memory_guard = "custom";
  ASSERT_TRUE(ardvex::save_config(full).has_value());
  auto back = ardvex::load_config();
  ASSERT_TRUE(back.has_value()) << back.error().context;
  EXPECT_EQ(*back, full);
  const std::string full_text = *ardvex::platform::read_whole_file(config_path(home));
  EXPECT_NE(full_text.find("memory_guard_max_gb = 8.0\n"), std::string::npos) << full_text;
  EXPECT_LT(full_text.find("accel_mode"), full_text.find("[default_models]"));
  for (const auto& e : fs::directory_iterator(config_path(home).parent_path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST(CommonConfig, RefusesToSaveTextTomlCannotHold) {
  ardvex::testing::TempHome home;
  Config good = ardvex::default_config();
  good.serve_port = 9000;
  ASSERT_TRUE(ardvex::save_config(good).has_value());
  struct Case {
    std::function<void(Config&)> change;
    std::string key;
  };
  const Case cases[] = {
      {[](Config& c) { c.models_dir = "/mnt/\xFF"; }, "models_dir"},
      {[](Config& c) { c.api_key = "\xC3"; }, "api_key"},
      {[](Config& c) { c.default_models["chat"] = "\xE4\xB8"; }, "default_models"},
  };
  for (const auto& c : cases) {
    Config bad = good;
    c.change(bad);
    auto r = ardvex::save_config(bad);
    ASSERT_FALSE(r.has_value()) << c.key;
    EXPECT_EQ(r.error().kind, ConfigErrc::InvalidText);
    EXPECT_EQ(r.error().context, "配置值不是合法的 UTF-8 文本，未保存: " + c.key);
    EXPECT_EQ(*ardvex::load_config(), good);
  }
}

TEST(CommonConfig, ConcurrentUpdatesLoseNothing) {
  ardvex::testing::TempHome home;
  constexpr int kThreads = 6;
  constexpr int kPerWriter = 10;
  auto writer = [](const std::string& tag) {
    for (int i = 0; i < kPerWriter; ++i) {
      auto r = ardvex::update_config(
          [&](Config& c) { c.default_models[tag + "-" + std::to_string(i)] = "m:" + std::to_string(i); });
      if (!r) return false;
    }
    return true;
  };
  ardvex::testing::ForkedChild p1([&](ardvex::testing::ChildSignals&) { return writer("proc1") ? 0 : 1; });
  ardvex::testing::ForkedChild p2([&](ardvex::testing::ChildSignals&) { return writer("proc2") ? 0 : 1; });
  std::vector<std::thread> threads;
  std::vector<char> ok(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { ok[t] = writer("thread" + std::to_string(t)); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(p1.wait(), 0);
  EXPECT_EQ(p2.wait(), 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(ok[t]) << t;
  auto final_config = ardvex::load_config();
  ASSERT_TRUE(final_config.has_value()) << final_config.error().context;
  EXPECT_EQ(final_config->default_models.size(), static_cast<size_t>((kThreads + 2) * kPerWriter));
}

TEST(CommonConfig, ParsesDownloadSource) {
  using Chain = ardvex::DownloadSourceChain;
  struct Case {
    std::string text;
    std::optional<Chain> chain;
    std::string error;
  };
  const Case cases[] = {
      {"", Chain{}, ""},
      {"   ", Chain{}, ""},
      {"auto", Chain{}, ""},
      {" AUTO ", Chain{}, ""},
      {"modelscope", Chain{DownloadSource::ModelScope}, ""},
      {"ModelScope , HuggingFace", Chain{DownloadSource::ModelScope, DownloadSource::HuggingFace}, ""},
      {"huggingface,modelscope,huggingface", Chain{DownloadSource::HuggingFace, DownloadSource::ModelScope},
       ""},
      {"auto,modelscope", std::nullopt,
       "download-source: `auto` 是整体语义（按 catalog "
       "源序），不能与具体来源混写；要回退链就直接写出顺序，如 "
       "`modelscope,huggingface`"},
      {"modelscope,", std::nullopt,
       "download-source: `modelscope,` 里有空的一段（多打了逗号？）；正确写法如 `auto` / `modelscope` / "
       "`modelscope,huggingface`"},
      {" GitHub ", std::nullopt, "download-source: 不认识的来源 `github`（可用 modelscope / huggingface）"},
      {"modelscope,hub,", std::nullopt,
       "download-source: 不认识的来源 `hub`（可用 modelscope / huggingface）"},
  };
  for (const auto& c : cases) {
    auto r = ardvex::parse_download_source(c.text);
    if (c.chain) {
      ASSERT_TRUE(r.has_value()) << c.text << r.error().context;
      EXPECT_EQ(*r, *c.chain) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().kind, ConfigErrc::DownloadSource);
      EXPECT_EQ(r.error().context, c.error);
    }
  }
}

TEST(CommonConfig, InterpretsAccelModeAndApiKey) {
  struct AccelCase {
    std::string mode;
    bool aggressive;
  };
  for (const auto& c :
       {AccelCase{"aggressive", true}, AccelCase{" Aggressive\t", true}, AccelCase{"AGGRESSIVE", true},
        AccelCase{"aggressive!", false}, AccelCase{"stable", false}, AccelCase{"", false}}) {
    Config cfg = ardvex::default_config();
    cfg.accel_mode = c.mode;
    EXPECT_EQ(ardvex::is_aggressive_accel_mode(cfg), c.aggressive) << c.mode;
  }

  const std::string fallback(ardvex::fallback_api_key());
  EXPECT_EQ(fallback, "k7vqtrn");  // the build setting's default
  struct KeyCase {
    std::optional<std::string> configured;
    std::string enforced;
  };
  for (const auto& c :
       {KeyCase{std::nullopt, fallback}, KeyCase{"sk-abc", "sk-abc"}, KeyCase{"  sk-abc \n", "sk-abc"},
        KeyCase{"   ", fallback}, KeyCase{"sk abc", fallback}, KeyCase{"sk-\x01", fallback},
        KeyCase{"sk-\xC3\xA9", fallback}, KeyCase{"~!", "~!"}}) {
    Config cfg = ardvex::default_config();
    cfg.api_key = c.configured;
    EXPECT_EQ(ardvex::resolve_server_api_key(cfg), c.enforced);
  }
}

// A setter killed while writing left its temporary, which holds the API key:
// it stays while its writer lives and goes with the next write after that.
TEST(CommonConfig, TheNextWriteSweepsTheTemporaryOfAKilledWriter) {
  ardvex::testing::TempHome home;
  const fs::path dir = config_path(home).parent_path();
  fs::create_directories(dir);
  fs::path temp;
  ardvex::testing::ForkedChild writer([&](ardvex::testing::ChildSignals& signals) {
    std::ofstream(dir / ("config.toml.tmp." + std::to_string(::getpid()) + ".0")) << "api_key = \"ardx-secret\"\n";
    signals.ready();
    signals.wait_for_release();
    return 0;
  });
  ASSERT_TRUE(writer.wait_ready());
  temp = dir / ("config.toml.tmp." + std::to_string(writer.pid()) + ".0");
  const fs::path unrelated = dir / ("desktop.toml.tmp." + std::to_string(writer.pid()) + ".0");
  std::ofstream(unrelated) << "not ours";

  ASSERT_TRUE(ardvex::update_config([](Config& c) { c.serve_port = 1234; }));
  EXPECT_TRUE(fs::exists(temp)) << "its writer still runs";
  writer.kill();
  writer.wait();
  ASSERT_TRUE(ardvex::update_config([](Config& c) { c.serve_port = 1235; }));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_EQ(ardvex::load_config()->serve_port, 1235);
}
