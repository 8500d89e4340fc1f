// `ardvex log` as a real process in a private HOME: the file manager (a
// stand-in `xdg-open` on PATH that records its arguments), the export read
// back from its zip, and the samples a real `ardvex serve` leaves behind
// after two chats read back by `log stats`.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "../child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/files.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "engine/resolution/resolved_model.hpp"
#include "engine/sample_logs.hpp"
#include "serve/runner.hpp"
#include "serve_test_support.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;
using ardvex::testing::ChildResult;
using ardvex::testing::read_file;

void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Entry name → content, in archive order.
std::vector<std::pair<std::string, std::string>> read_archive(const fs::path& p) {
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &err);
  if (!z) return {};
  std::vector<std::pair<std::string, std::string>> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string content(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, content.data(), st.size);
    zip_fclose(f);
    out.emplace_back(st.name, content);
  }
  zip_close(z);
  return out;
}

class CliLogProcess : public ::testing::Test {
 protected:
  ChildResult ardvex(const std::vector<std::string>& args,
                     std::map<std::string, std::optional<std::string>> env = {}) const {
    env["HOME"] = home_.path().string();
    env["ARDVEX_PARENT_PID"] = std::nullopt;
    return ardvex::testing::run_child(serve::testing::ardvex_program(), args, env);
  }
  // A PATH whose only program is an `xdg-open` that writes its arguments to `record`.
  std::string path_with_file_manager() const {
    const fs::path script = tools_.path() / "xdg-open";
    write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record().string() + "'\nexit 3\n");
    ::chmod(script.c_str(), 0755);
    return tools_.path().string();
  }
  fs::path record() const { return tools_.path() / "args.txt"; }
  fs::path logs() const { return home_.data_root() / "logs"; }

  ardvex::testing::TempHome home_;
  ardvex::testing::TempDir tools_;
  ardvex::testing::TempDir empty_;
};

TEST_F(CliLogProcess, OpenShowsTheLogsFolder) {
  const ChildResult opened = ardvex({"log", "open"}, {{"PATH", path_with_file_manager()}});
  ASSERT_EQ(opened.status, 0) << opened.err;  // the file manager's own status is not looked at
  EXPECT_EQ(opened.out, "已打开日志目录：" + logs().string() + "\n");
  EXPECT_TRUE(fs::is_directory(logs()));
  EXPECT_EQ(read_file(record()), logs().string() + "\n");

  const ChildResult missing = ardvex({"log", "open"}, {{"PATH", empty_.path().string()}});
  ASSERT_EQ(missing.status, 0) << missing.err;
  EXPECT_EQ(missing.out,
            "日志目录：" + logs().string() + "（未能自动打开：No such file or directory，请手动打开）\n");
}

TEST_F(CliLogProcess, RevealShowsTheFolderOfAnAbsolutePath) {
  const fs::path absolute = fs::current_path() / "exports" / "a.zip";
  write_text(absolute, "zip");
  const ChildResult shown = ardvex({"log", "reveal", "exports/a.zip"}, {{"PATH", path_with_file_manager()}});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, "已在文件管理器中选中：" + absolute.string() + "\n");
  EXPECT_EQ(read_file(record()), absolute.parent_path().string() + "\n");

  const ChildResult no_manager =
      ardvex({"log", "reveal", absolute.string()}, {{"PATH", empty_.path().string()}});
  ASSERT_EQ(no_manager.status, 0) << no_manager.err;
  EXPECT_EQ(no_manager.out,
            "文件：" + absolute.string() + "（未能自动打开：No such file or directory，请手动打开）\n");
  fs::remove_all(absolute.parent_path());
}

// A path that names nothing fails instead of showing its folder as done;
// a control character in it is shown escaped.
TEST_F(CliLogProcess, RevealOfAMissingPathFails) {
  const fs::path gone = empty_.path() / "gone\x1b[31m.zip";
  const ChildResult missing = ardvex({"log", "reveal", gone.string()}, {{"PATH", path_with_file_manager()}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "Error: 要选中的文件不存在：" + (empty_.path() / "gone\\x1b[31m.zip").string() + "\n");
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(CliLogProcess, ExportWritesTheLogsAndTheReport) {
  const std::string speed = R"({"ts":1,"model":"m","tok_per_s":3.0})"
                            "\n";
  write_text(logs() / "speedstat.jsonl", speed);
  write_text(logs() / "gpustat.jsonl",
             R"({"ts":7,"model":"tiny","device":null,"offloaded_layers":null,"total_layers":null,)"
             R"("free_vram_mib":null,"on_cpu":true,"requested_on_cpu":true})"
             "\n");
  write_text(home_.data_root() / "profiles" / "default" / "config.toml", "serve_port = [broken");
  const fs::path dest = home_.path() / "out.zip";

  const ChildResult exported = ardvex({"log", "export", dest.string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const auto entries = read_archive(dest);
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(exported.out, "✓ 已导出 " + std::to_string(entries.size()) + " 个文件到 " + dest.string() + "\n");
  EXPECT_FALSE(fs::exists(home_.path() / "out.zip.tmp"));

  EXPECT_EQ(entries[0].first, "env.txt");
  const std::string& env = entries[0].second;
  static const std::regex form(
      "ardvex cli v0\\.4\\.9\nos=linux arch=x86_64\nengine=unknown \\(config 读取失败\\)\n"
      "exported_at_unix_ms=[0-9]{13}\ncpu=[^\n]+\ncpu_logical_cores=[1-9][0-9]*\nram_total_gb=[0-9]+\\.[0-9]"
      "\n"
      "os_version=[^\n]+\nkernel=[^\n]+\n"
      "gpu_last_load=\\(未解析\\) offloaded=\\?/\\? vram_unknown on_cpu=true requested_on_cpu=true "
      "\\(model=tiny\\)\n");
  EXPECT_TRUE(std::regex_match(env, form)) << env;
  bool found_speed = false;
  for (const auto& [name, content] : entries) {
    if (name == "logs/speedstat.jsonl") found_speed = content == speed;
  }
  EXPECT_TRUE(found_speed);

  // Without a destination: the Desktop folder, named by the time; the
  // engine line now comes from a probe of the configured port.
  fs::create_directories(home_.path() / "Desktop");
  serve::testing::DeadPort dead;
  write_text(home_.data_root() / "profiles" / "default" / "config.toml",
             "serve_port = " + std::to_string(dead.port()) + "\n");
  const ChildResult to_desktop = ardvex({"log", "export"});
  ASSERT_EQ(to_desktop.status, 0) << to_desktop.err;
  std::smatch m;
  const std::regex line("✓ 已导出 ([0-9]+) 个文件到 (.*/Desktop/ardvex-logs-[0-9]{13}\\.zip)\n");
  ASSERT_TRUE(std::regex_match(to_desktop.out, m, line)) << to_desktop.out;
  const auto desktop_entries = read_archive(m[2].str());
  EXPECT_EQ(std::to_string(desktop_entries.size()), m[1].str());
  ASSERT_FALSE(desktop_entries.empty());
  EXPECT_NE(desktop_entries[0].second.find("\nengine=down\n"), std::string::npos)
      << desktop_entries[0].second;

  // An archive that cannot be written fails the command.
  const ChildResult failed = ardvex({"log", "export", (home_.path() / "no" / "such" / "x.zip").string()});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.err.starts_with("Error: ")) << failed.err;
}

// A log file that cannot be read (write-only, even for root) is named, the
// rest are archived, and the exit status says the archive is incomplete.
TEST_F(CliLogProcess, ExportNamesTheFilesItCouldNotReadAndFails) {
  write_text(logs() / "cli.log.2026-12-16", "kept\n");
  fs::create_directories(logs());
  fs::create_symlink("/proc/sys/vm/drop_caches", logs() / "serve.log.2026-12-16");
  const fs::path dest = home_.path() / "part.zip";

  const ChildResult exported = ardvex({"log", "export", dest.string()});
  EXPECT_EQ(exported.status, 1) << exported.out;
  const auto entries = read_archive(dest);
  EXPECT_TRUE(exported.out.starts_with("⚠ 已导出 " + std::to_string(entries.size()) + " 个文件到 " +
                                       dest.string() +
                                       "，另有 1 个日志文件读不出、未打包：\n  serve.log.2026-12-16（"))
      << exported.out;
  EXPECT_NE(exported.err.find("日志包不完整：1 个日志文件未能打包"), std::string::npos) << exported.err;
  const std::pair<std::string, std::string> kept{"logs/cli.log.2026-12-16", "kept\n"};
  EXPECT_NE(std::find(entries.begin(), entries.end(), kept), entries.end());
  for (const auto& [name, content] : entries) EXPECT_NE(name, "logs/serve.log.2026-12-16");
}

TEST_F(CliLogProcess, StatsReadWhatTheRunnerWroteAfterTwoChats) {
  // The runner samples its memory every 200 ms instead of every 30 s.
  const ardvex::testing::EnvSetting memory_samples("ARDVEX_MEMORY_SAMPLE_MS", "200");
  const std::string model = ardvex::testing::tiny_chat_model().string();
  serve::testing::ServeProcess serve(home_.path(), 0, model);
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  const httplib::Headers key = {{"Authorization", "Bearer " + std::string(fallback_api_key())}};
  std::vector<double> rates;
  for (const char* prompt : {"Hello", "Tell me more"}) {
    const nlohmann::json body = {
        {"messages", {{{"role", "user"}, {"content", prompt}}}}, {"max_tokens", 8}, {"temperature", 0}};
    auto res = client.Post("/v1/chat/completions", key, body.dump(), "application/json");
    ASSERT_TRUE(res) << serve.stderr_text();
    ASSERT_EQ(res->status, 200) << res->body;
    const auto timings = nlohmann::json::parse(res->body)["timings"];
    rates.push_back(timings["decode_tok_per_s"].is_number() ? timings["decode_tok_per_s"].get<double>()
                                                            : timings["tok_per_s"].get<double>());
  }
  const std::string label = "tiny-qwen2.gguf";  // the file, not its folder

  // The worker writes the samples once it has been idle a moment: wait for both lines.
  ASSERT_TRUE(serve::testing::eventually(
      [&] { return cli::sample_logs::read_speed_samples(logs() / "speedstat.jsonl").size() == 2; }));
  const ChildResult json = ardvex({"log", "stats", "speed", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto rows = nlohmann::json::parse(json.out);
  ASSERT_EQ(rows.size(), 1u) << json.out;
  EXPECT_EQ(rows[0]["label"], label);
  EXPECT_EQ(rows[0]["count"], 2);
  EXPECT_DOUBLE_EQ(rows[0]["mean"].get<double>(), (rates[0] + rates[1]) / 2);
  EXPECT_DOUBLE_EQ(rows[0]["min"].get<double>(), std::min(rates[0], rates[1]));
  EXPECT_DOUBLE_EQ(rows[0]["max"].get<double>(), std::max(rates[0], rates[1]));
  const ChildResult text = ardvex({"log", "stats", "speed", "--model", model});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(text.out.starts_with("生成速度统计（tok/s，共 2 次生成）：\n模型")) << text.out;
  EXPECT_NE(text.out.find("\n" + label + " "), std::string::npos) << text.out;

  // One llama.cpp load (the start model) landed on the CPU of this build.
  const ChildResult gpu = ardvex({"log", "stats", "gpu", "--json"});
  ASSERT_EQ(gpu.status, 0) << gpu.err;
  const auto summary = nlohmann::json::parse(gpu.out);
  EXPECT_EQ(summary["total"], 1) << gpu.out;
  ASSERT_EQ(summary["devices"].size(), 1u) << gpu.out;
  EXPECT_EQ(summary["devices"][0]["landed_cpu"], 1) << gpu.out;
  // This build has no GPU to offload to, so the CPU load was what it asked for.
  EXPECT_EQ(summary["cpu_requested"], 1) << gpu.out;
  EXPECT_EQ(summary["silent_cpu_fallback"], 0) << gpu.out;
  const ChildResult gpu_text = ardvex({"log", "stats", "gpu"});
  ASSERT_EQ(gpu_text.status, 0) << gpu_text.err;
  EXPECT_NE(gpu_text.out.find("✓ 静默退 CPU：0 次"), std::string::npos) << gpu_text.out;
  EXPECT_NE(gpu_text.out.find("纯 CPU 请求：1 次"), std::string::npos) << gpu_text.out;

  // The memory sampler reads the runner at its interval while the model is loaded.
  ASSERT_TRUE(serve::testing::eventually(
      [&] { return !cli::sample_logs::read_memory_samples(logs() / "memstat.jsonl").empty(); },
      std::chrono::seconds(90)));
  const ChildResult memory = ardvex({"log", "stats", "memory", "--json"});
  ASSERT_EQ(memory.status, 0) << memory.err;
  const auto memory_rows = nlohmann::json::parse(memory.out);
  ASSERT_EQ(memory_rows.size(), 1u) << memory.out;
  EXPECT_EQ(memory_rows[0]["label"], label);
  EXPECT_GT(memory_rows[0]["min"].get<double>(), 1.0);  // more than 1 MB resident

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

}  // namespace
}  // namespace ardvex::cli
