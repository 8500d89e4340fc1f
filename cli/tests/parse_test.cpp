// Parsing by the command tree: which command is chosen, with which values,
// and which command lines are turned away with which status.
#include "front/parse.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "commands/bench/bench_route.hpp"
#include "front/dispatch.hpp"

namespace ardvex::cli {
namespace {

struct ParseCase {
  std::vector<std::string> args;
  std::vector<std::string> path;
  bool json = false;
  bool yes = false;
  std::function<void(const CliCommand&)> check = nullptr;
};

TEST(CliTree, ParsesCommandsWithTheirValues) {
  const std::vector<ParseCase> cases = {
      {.args = {"--json", "list"}, .path = {"list"}, .json = true},
      {.args = {"--json", "download", "m", "--check"}, .path = {"download"}, .json = true},
      {.args = {"auth", "login", "--device", "--json"}, .path = {"auth", "login"}, .json = true},
      {.args = {"config", "set", "models-dir", "/m", "--migrate", "--dry-run", "--json"},
       .path = {"config", "set"},
       .json = true},
      {.args = {"rm", "--", "--json"},
       .path = {"rm"},
       .check = [](const CliCommand& c) { EXPECT_EQ(c.text("id"), "--json"); }},
      {.args = {"list", "--json"}, .path = {"list"}, .json = true},
      {.args = {"-y", "run", "m"},
       .path = {"run"},
       .yes = true,
       .check =
           [](const CliCommand& c) {
             EXPECT_EQ(c.text("target"), "m");
             EXPECT_EQ(c.text("input"), std::nullopt);
           }},
      {.args = {"run", "m", "-y"}, .path = {"run"}, .yes = true},
      {.args = {"run", "m", "list"},
       .path = {"run"},
       .check = [](const CliCommand& c) { EXPECT_EQ(c.text("input"), "list"); }},
      {.args = {"serve", "--port", "0"},
       .path = {"serve"},
       .check =
           [](const CliCommand& c) {
             EXPECT_EQ(c.unsigned_int("port"), 0u);
             EXPECT_EQ(c.text("model"), std::nullopt);
           }},
      {.args = {"serve", "--port", "+65535", "--model", "qwen"},
       .path = {"serve"},
       .check =
           [](const CliCommand& c) {
             EXPECT_EQ(c.unsigned_int("port"), 65535u);
             EXPECT_EQ(c.text("model"), "qwen");
           }},
      // Options of `serve` before a control subcommand are accepted and dropped.
      {.args = {"serve", "--port", "1", "stop"},
       .path = {"serve", "stop"},
       .check = [](const CliCommand& c) { EXPECT_EQ(c.unsigned_int("port"), std::nullopt); }},
      {.args = {"serve", "--model", "x", "status"},
       .path = {"serve", "status"},
       .check =
           [](const CliCommand& c) {
             EXPECT_FALSE(c.flag("json"));
             EXPECT_EQ(c.text("model"), std::nullopt);
           }},
      {.args = {"serve", "status", "--json"},
       .path = {"serve", "status"},
       .json = true,
       .check = [](const CliCommand& c) { EXPECT_TRUE(c.flag("json")); }},
      {.args = {"--json", "serve", "sched"},
       .path = {"serve", "sched"},
       .json = true,
       .check = [](const CliCommand& c) { EXPECT_TRUE(c.flag("json")); }},
      {.args = {"serve", "load", "m"},
       .path = {"serve", "load"},
       .check = [](const CliCommand& c) { EXPECT_EQ(c.text("model"), "m"); }},
      {.args = {"download", "m", "--to", "D", "--check"},
       .path = {"download"},
       .check =
           [](const CliCommand& c) {
             EXPECT_TRUE(c.flag("check"));
             EXPECT_EQ(c.text("to"), "D");
             EXPECT_FALSE(c.flag("speed_probe"));
           }},
      {.args = {"bench", "m1", "m2"},
       .path = {"bench"},
       .check =
           [](const CliCommand& c) {
             EXPECT_EQ(c.texts("targets"), (std::vector<std::string>{"m1", "m2"}));
             EXPECT_EQ(c.text("preset"), "quick");
           }},
      // After an argument of `bench`, a subcommand name is one more model.
      {.args = {"bench", "m1", "list"},
       .path = {"bench"},
       .check =
           [](const CliCommand& c) {
             EXPECT_EQ(c.texts("targets"), (std::vector<std::string>{"m1", "list"}));
           }},
      {.args = {"bench", "--preset", "full", "export"},
       .path = {"bench"},
       .check =
           [](const CliCommand& c) {
             EXPECT_EQ(c.texts("targets"), (std::vector<std::string>{"export"}));
             EXPECT_EQ(c.text("preset"), "full");
           }},
      {.args = {"bench", "m1", "help"},
       .path = {"bench"},
       .check =
           [](const CliCommand& c) {
             EXPECT_EQ(c.texts("targets"), (std::vector<std::string>{"m1", "help"}));
           }},
      {.args = {"bench", "list"}, .path = {"bench", "list"}},
      {.args = {"bench", "export"},
       .path = {"bench", "export"},
       .check =
           [](const CliCommand& c) {
             EXPECT_EQ(c.text("out"), std::nullopt);
             EXPECT_EQ(bench_export_target(c), BenchExportTarget(ToStdout{}));
           }},
      {.args = {"bench", "export", "--out"},
       .path = {"bench", "export"},
       .check =
           [](const CliCommand& c) {
             EXPECT_EQ(c.text("out"), "");
             EXPECT_EQ(bench_export_target(c), BenchExportTarget(ToDesktop{}));
           }},
      {.args = {"bench", "export", "--out="},
       .path = {"bench", "export"},
       .check =
           [](const CliCommand& c) { EXPECT_EQ(bench_export_target(c), BenchExportTarget(ToDesktop{})); }},
      {.args = {"bench", "export", "r1", "--out", "a.txt"},
       .path = {"bench", "export"},
       .check =
           [](const CliCommand& c) {
             EXPECT_EQ(c.text("record"), "r1");
             EXPECT_EQ(bench_export_target(c), BenchExportTarget(std::string("a.txt")));
           }},
      {.args = {"bench", "compare", "a", "b"},
       .path = {"bench", "compare"},
       .check =
           [](const CliCommand& c) {
             EXPECT_EQ(c.text("a"), "a");
             EXPECT_EQ(c.text("b"), "b");
           }},
      {.args = {"import", "ignore"},
       .path = {"import", "ignore"},
       .check = [](const CliCommand& c) { EXPECT_TRUE(c.texts("paths").empty()); }},
      {.args = {"import", "ignore", "/a.gguf", "/b.gguf", "--undo"},
       .path = {"import", "ignore"},
       .check =
           [](const CliCommand& c) {
             EXPECT_EQ(c.texts("paths"), (std::vector<std::string>{"/a.gguf", "/b.gguf"}));
             EXPECT_TRUE(c.flag("undo"));
           }},
      {.args = {"import", "add", "/m.gguf", "--move", "-y"},
       .path = {"import", "add"},
       .yes = true,
       .check =
           [](const CliCommand& c) {
             EXPECT_EQ(c.text("path"), "/m.gguf");
             EXPECT_TRUE(c.flag("move_source"));
             EXPECT_TRUE(c.flag("yes"));
           }},
      {.args = {"mv", "m", "--to", "internal"},
       .path = {"mv"},
       .check = [](const CliCommand& c) { EXPECT_EQ(c.text("to"), "internal"); }},
      {.args = {"__runner"}, .path = {"__runner"}},
      {.args = {"__gen-backend-manifest", "d", "cuda_v12"},
       .path = {"__gen-backend-manifest"},
       .check =
           [](const CliCommand& c) {
             EXPECT_EQ(c.text("llama_version"), "");
             EXPECT_EQ(c.text("files_base"), "");
           }},
      {.args = {"engine", "allow", "on"},
       .path = {"engine", "allow"},
       .check = [](const CliCommand& c) { EXPECT_EQ(c.text("toggle"), "on"); }},
      {.args = {"engine", "expose", "off"},
       .path = {"engine", "expose"},
       .check = [](const CliCommand& c) { EXPECT_EQ(c.text("toggle"), "off"); }},
      {.args = {"kb", "search", "关键词"},
       .path = {"kb", "search"},
       .check =
           [](const CliCommand& c) {
             EXPECT_EQ(c.text("query"), "关键词");
             EXPECT_EQ(c.unsigned_int("k"), 5u);
             EXPECT_EQ(c.signed_int("kb"), std::nullopt);
           }},
      {.args = {"kb", "search", "q", "-k", "10", "--kb", "-3"},
       .path = {"kb", "search"},
       .check =
           [](const CliCommand& c) {
             EXPECT_EQ(c.unsigned_int("k"), 10u);
             EXPECT_EQ(c.signed_int("kb"), -3);
           }},
      {.args = {"kb", "search", "q", "--k", "10"},
       .path = {"kb", "search"},
       .check = [](const CliCommand& c) { EXPECT_EQ(c.unsigned_int("k"), 10u); }},
      {.args = {"kb", "index"},
       .path = {"kb", "index"},
       .check = [](const CliCommand& c) { EXPECT_EQ(c.signed_int("id"), std::nullopt); }},
      {.args = {"kb", "rm", "-9223372036854775808"},
       .path = {"kb", "rm"},
       .check = [](const CliCommand& c) { EXPECT_EQ(c.signed_int("id"), INT64_MIN); }},
      {.args = {"config", "model", "reset", "m"},
       .path = {"config", "model", "reset"},
       .check = [](const CliCommand& c) { EXPECT_EQ(c.text("key"), std::nullopt); }},
      {.args = {"config", "set", "models-dir", "/x", "--migrate", "--yes"},
       .path = {"config", "set"},
       .yes = true,
       .check =
           [](const CliCommand& c) {
             EXPECT_TRUE(c.flag("migrate"));
             EXPECT_TRUE(c.flag("yes"));
             EXPECT_FALSE(c.flag("dry_run"));
           }},
      {.args = {"log", "stats", "memory", "--json"},
       .path = {"log", "stats", "memory"},
       .json = true,
       .check = [](const CliCommand& c) { EXPECT_TRUE(c.flag("json")); }},
      {.args = {"finetune", "create", "r", "d.tsv", "-y", "--confirmed-mc", "120"},
       .path = {"finetune", "create"},
       .yes = true,
       .check =
           [](const CliCommand& c) {
             EXPECT_TRUE(c.flag("yes"));
             EXPECT_EQ(c.unsigned_int("confirmed_mc"), 120u);
           }},
      {.args = {"finetune", "create", "r", "d", "--confirmed-mc", "18446744073709551615"},
       .path = {"finetune", "create"},
       .check = [](const CliCommand& c) { EXPECT_EQ(c.unsigned_int("confirmed_mc"), UINT64_MAX); }},
  };
  for (const ParseCase& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.args));
    const ParseOutcome outcome = parse_command_line(tc.args);
    const Cli* cli = std::get_if<Cli>(&outcome);
    if (cli == nullptr) {
      const ParseExit& exit = std::get<ParseExit>(outcome);
      ADD_FAILURE() << "rejected with " << exit.status << ":\n" << exit.err << exit.out;
      continue;
    }
    EXPECT_EQ(cli->command.path, tc.path);
    EXPECT_EQ(cli->json, tc.json);
    EXPECT_EQ(cli->yes, tc.yes);
    if (tc.check) tc.check(cli->command);
  }
}

struct ExitCase {
  std::vector<std::string> args;
  int status;
  bool to_stdout;  // else standard error
  std::vector<std::string> contains;
};

TEST(CliTree, TurnsAwayOrAnswersWithoutACommand) {
  const std::vector<ExitCase> cases = {
      {{}, 2, false, {"Lumeri模型 ardvex — 你的 AI 模型引擎", "引擎 · 运行模型:", "-V, --version"}},
      {{"import"}, 2, false, {"Usage: ardvex import [OPTIONS] <COMMAND>", "set-capability"}},
      {{"config", "profile"}, 2, false, {"Usage: ardvex config profile [OPTIONS] <COMMAND>"}},
      {{"log", "stats"}, 2, false, {"Usage: ardvex log stats [OPTIONS] <COMMAND>"}},
      {{"--json"}, 2, false, {"用法: ardvex run <模型> [输入]"}},
      {{"bench"}, 2, false, {"<模型>... is required", "ardvex bench <COMMAND>"}},
      {{"bench", "list", "m1"}, 2, false, {"m1", "Usage: ardvex bench list [OPTIONS]"}},
      {{"engine", "allow", "ON"}, 2, false, {"possible values: on, off", "Usage: ardvex engine allow"}},
      {{"engine", "allow", "yes"}, 2, false, {"possible values: on, off"}},
      {{"serve", "--port", "70000"}, 2, false, {"70000", "Usage: ardvex serve [OPTIONS] [COMMAND]"}},
      {{"serve", "--port", "abc"}, 2, false, {"abc"}},
      {{"serve", "--port", "-1"}, 2, false, {"-1"}},
      {{"serve", "stop", "--port", "1"}, 2, false, {"not expected: --port 1\n", "Usage: ardvex serve stop"}},
      {{"kb", "search", "q", "-k", "-1"}, 2, false, {"-1"}},
      {{"kb", "search", "q", "-k", "0x10"}, 2, false, {"0x10"}},
      {{"kb", "rm", "1.5"}, 2, false, {"1.5"}},
      {{"kb", "rm", "9223372036854775808"}, 2, false, {"9223372036854775808"}},
      {{"finetune", "create", "r", "d", "--confirmed-mc", "18446744073709551616"},
       2,
       false,
       {"18446744073709551616"}},
      {{"run"}, 2, false, {"<模型> is required"}},
      {{"mv", "m"}, 2, false, {"--to"}},
      {{"nosuch"}, 2, false, {"nosuch"}},
      {{"list", "run"}, 2, false, {"run"}},
      {{"list", "--json=false"}, 2, false, {"json"}},
      {{"run", "m", "-V"}, 2, false, {"-V"}},
      {{"help", "nosuch"}, 2, false, {"unrecognized subcommand 'nosuch'"}},
      {{"-V"}, 0, true, {"ardvex 0.4.9\n"}},
      {{"--version"}, 0, true, {"ardvex 0.4.9\n"}},
      {{"-h"}, 0, true, {"辅助 · 协助:", "  -h, --help     Print help"}},
      {{"run", "-h"},
       0,
       true,
       {"运行：把模型跑一次性推理（自己用）。\n\nUsage: ardvex run [OPTIONS] <模型> [输入]"}},
      {{"run", "--help"}, 0, true, {"for m in glm-ocr:1b-q8_0", "Print help (see a summary with '-h')"}},
      {{"help", "run"}, 0, true, {"for m in glm-ocr:1b-q8_0"}},
      {{"help"}, 0, true, {"引擎 · 运行模型:"}},
      {{"bench", "help", "compare"}, 0, true, {"**负载档或其版本不同会被拒绝**"}},
      {{"serve", "help", "status"}, 0, true, {"Usage: ardvex serve status [OPTIONS]"}},
      {{"help", "mv"}, 0, true, {"**暂未对用户开放**"}},
      {{"bench", "list", "-h"}, 0, true, {"Usage: ardvex bench list [OPTIONS]"}},
      // `--json` where the command has no document for it.
      {{"--json", "--version"}, 2, false, {"`--version` 没有 JSON 输出，不接受 --json"}},
      {{"--version", "--json"}, 2, false, {"`--version` 没有 JSON 输出"}},
      {{"--json", "rm", "m"}, 2, false, {"`ardvex rm` 没有 JSON 输出，不接受 --json", "Usage: ardvex rm"}},
      {{"serve", "stop", "--json"}, 2, false, {"`ardvex serve stop` 没有 JSON 输出"}},
      {{"--json", "serve", "restart"}, 2, false, {"`ardvex serve restart` 没有 JSON 输出"}},
      {{"--json", "config", "profile", "list"}, 2, false, {"`ardvex config profile list` 没有 JSON 输出"}},
      {{"config", "profile", "new", "p", "--json"}, 2, false, {"`ardvex config profile new`"}},
      {{"config", "profile", "use", "p", "--json"}, 2, false, {"`ardvex config profile use`"}},
      {{"--json", "config", "model", "set", "m", "temperature", "1"},
       2,
       false,
       {"`ardvex config model set`"}},
      {{"--json", "config", "model", "reset", "m"}, 2, false, {"`ardvex config model reset`"}},
      {{"--json", "engine", "allow", "on"}, 2, false, {"`ardvex engine allow` 没有 JSON 输出"}},
      {{"--json", "kb", "add", "/d"}, 2, false, {"`ardvex kb add` 没有 JSON 输出"}},
      {{"--json", "log", "export"}, 2, false, {"`ardvex log export` 没有 JSON 输出"}},
      {{"--json", "download", "m"},
       2,
       false,
       {"`ardvex download` 只有加 --check 时才有 JSON 输出，不接受单独的 --json"}},
      {{"--json", "config", "set", "serve-port", "12000"},
       2,
       false,
       {"`ardvex config set` 只有加 --migrate --dry-run 时才有 JSON 输出"}},
      {{"config", "set", "models-dir", "/m", "--migrate", "--json"}, 2, false, {"--migrate --dry-run"}},
      {{"--json", "auth", "logout"}, 2, false, {"`ardvex auth logout` 没有 JSON 输出"}},
      {{"--json", "auth", "login"}, 2, false, {"`ardvex auth login` 只有加 --device 时才有 JSON 输出"}},
      {{"--json", "backends", "rm", "cuda12"}, 2, false, {"`ardvex backends rm` 没有 JSON 输出"}},
  };
  for (const ExitCase& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.args));
    const ParseOutcome outcome = parse_command_line(tc.args);
    const ParseExit* exit = std::get_if<ParseExit>(&outcome);
    ASSERT_NE(exit, nullptr) << "parsed as a command";
    EXPECT_EQ(exit->status, tc.status);
    const std::string& shown = tc.to_stdout ? exit->out : exit->err;
    const std::string& silent = tc.to_stdout ? exit->err : exit->out;
    EXPECT_TRUE(silent.empty()) << silent;
    for (const std::string& part : tc.contains)
      EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
  }
}

}  // namespace
}  // namespace ardvex::cli
