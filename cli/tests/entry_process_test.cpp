// The built `ardvex` run as a child process: exit statuses, which stream
// carries what, and the error of commands that this build cannot run yet.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "ardvex/testing/loopback_port.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "child_process.hpp"
#include "common/command_error.hpp"
#include "front/command_def.hpp"
#include "front/dispatch.hpp"
#include "front/help_render.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;
using ardvex::testing::ChildResult;

class CliEntryProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    home_ = fs::temp_directory_path() / ("ardvex-cli-home-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(home_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  ChildResult run_ardvex(const std::vector<std::string>& args) const {
    return ardvex::testing::run_child(ardvex::testing::test_bin_dir() / "ardvex", args,
                                      {{"HOME", home_.string()}, {"ARDVEX_PARENT_PID", std::nullopt}});
  }

  fs::path home_;
};

struct ProcessCase {
  std::vector<std::string> args;
  int status;
  std::string out;  // exact standard output
  std::string err_contains;
  bool err_empty = false;
};

TEST_F(CliEntryProcess, ExitStatusesAndStreams) {
  const std::string top_help = render_help({}, HelpMode::Short);
  const std::vector<ProcessCase> cases = {
      {{}, 2, "", top_help},
      {{"--help"}, 0, render_help({}, HelpMode::Long), "", true},
      {{"-V"}, 0, "ardvex 0.4.9\n", "", true},
      {{"--version"}, 0, "ardvex 0.4.9\n", "", true},
      {{"import"}, 2, "", render_help(std::vector<std::string>{"import"}, HelpMode::Short)},
      {{"config", "profile"}, 2, "", "Usage: ardvex config profile [OPTIONS] <COMMAND>"},
      {{"engine", "allow", "ON"}, 2, "", "[possible values: on, off]"},
      {{"serve", "--port", "70000"}, 2, "", "70000"},
      {{"serve", "stop", "--port", "1"}, 2, "", "--port"},
      {{"bench", "list", "m1"}, 2, "", "m1"},
      {{"kb", "search", "q", "-k", "-1"}, 2, "", "-1"},
      {{"mv", "m", "--to", "internal"}, 1, "", "Error: `mv` 跨盘迁移即将开放——当前版本暂不可用\n"},
      // Under --json a failure also reaches standard output, as a document.
      {{"--json", "-y", "mv", "m", "--to", "D"},
       1,
       "{\"error\":\"`mv` 跨盘迁移即将开放——当前版本暂不可用\"}\n",
       "Error: `mv` 跨盘迁移即将开放——当前版本暂不可用\n"},
      {{"--json", "import", "set-capability", "gone", "chat"},
       1,
       "{\"error\":\"未找到导入模型: gone（`ardvex import list` 查已导入模型）\"}\n",
       "Error: 未找到导入模型: gone"},
      {{"--json", "rm", "m"}, 2, "", "`ardvex rm` 没有 JSON 输出"},
      {{"--json", "--version"}, 2, "", "`--version` 没有 JSON 输出"},
      {{"serve", "--port", "1", "sleep"}, 1, "", "Error: 引擎"},
      {{"help", "kb", "search"},
       0,
       render_help(std::vector<std::string>{"kb", "search"}, HelpMode::Long),
       "",
       true},
  };
  // No engine of this profile, and nothing can listen on its port.
  const ardvex::testing::DeadPort no_engine;
  ASSERT_EQ(run_ardvex({"config", "set", "serve-port", std::to_string(no_engine.port())}).status, 0);
  for (const ProcessCase& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.args));
    const ChildResult r = run_ardvex(tc.args);
    EXPECT_EQ(r.status, tc.status) << r.err;
    EXPECT_EQ(r.out, tc.out);
    if (tc.err_empty) {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_NE(r.err.find(tc.err_contains), std::string::npos) << r.err;
  }
  // The whole report of a failing command is exactly the error line.
  EXPECT_EQ(run_ardvex({"mv", "m", "--to", "internal"}).err,
            "Error: `mv` 跨盘迁移即将开放——当前版本暂不可用\n");
}

TEST_F(CliEntryProcess, EveryCommandPrintsItsHelp) {
  for (const std::vector<std::string>& path : all_command_paths()) {
    for (const auto& [flag, mode] : {std::pair{"-h", HelpMode::Short}, std::pair{"--help", HelpMode::Long}}) {
      std::vector<std::string> args = path;
      args.push_back(flag);
      SCOPED_TRACE(::testing::PrintToString(args));
      const ChildResult r = run_ardvex(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, render_help(path, mode));
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
}  // namespace ardvex::cli
