// The first run of a model file as its parent judges it, with stand-in
// programs for the child (a script that aborts, is killed, hangs or ends
// well) so that each ending is certain: what is refused, by which words, and
// which verdicts are kept for the file's next load.
#include "engine/trial/model_trial.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <vector>

#include "ardvex/testing/files.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;
using ardvex::testing::read_file;
using ardvex::testing::write_file;

class CliModelTrial : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = home_.path() / "model.gguf";
    fs::copy_file(ardvex::testing::tiny_chat_model(), model_);
  }

  // A child that notes each start in `starts` and then runs `body`.
  TrialLaunch launch_of(const std::string& body) {
    const fs::path script = home_.path() / "child.sh";
    write_file(script, "#!/bin/sh\necho started >> '" + starts().string() + "'\n" + body + "\n");
    ::chmod(script.c_str(), 0755);
    TrialLaunch launch;
    launch.program = script;
    launch.data_root = home_.data_root();
    return launch;
  }
  fs::path starts() const { return home_.path() / "starts"; }
  size_t start_count() const {
    const std::string text = read_file(starts());
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  ardvex::testing::TempHome home_;
  fs::path model_;
};

TEST_F(CliModelTrial, AnAbortNamesTheFileAndTheEngineLineAndIsKeptForTheFile) {
  const auto launch = launch_of(
      "echo 'llama: loading' >&2\n"
      "echo '/deps/llama.cpp/src/models/qwen2.cpp:57: GGML_ASSERT(n_embd_head == n_rot) failed' >&2\n"
      "kill -ABRT $$");
  const std::string expected =
      "模型文件 " + model_.string() + " 的参数无法运行：qwen2.cpp:57: GGML_ASSERT(n_embd_head == n_rot) failed";
  EXPECT_EQ(refuse_model_failing_trial(model_, launch), expected);
  EXPECT_EQ(refuse_model_failing_trial(model_, launch), expected);
  EXPECT_EQ(start_count(), 1u) << "the verdict was not kept";

  // Another version of the file (same bytes written again) is tried again.
  fs::remove(model_);
  fs::copy_file(ardvex::testing::tiny_chat_model(), model_);
  EXPECT_EQ(refuse_model_failing_trial(model_, launch), expected);
  EXPECT_EQ(start_count(), 2u);
}

TEST_F(CliModelTrial, ASilentFaultIsNamedByItsSignal) {
  const auto launch = launch_of("kill -SEGV $$");
  const auto refused = refuse_model_failing_trial(model_, launch);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("的参数无法运行：引擎被信号 11（"), std::string::npos) << *refused;
}

TEST_F(CliModelTrial, AFileThatRunsPassesOnce) {
  const auto launch = launch_of("exit 0");
  EXPECT_EQ(refuse_model_failing_trial(model_, launch), std::nullopt);
  EXPECT_EQ(refuse_model_failing_trial(model_, launch), std::nullopt);
  EXPECT_EQ(start_count(), 1u);
}

// The engine saw the file fail without dying: the same file fails every
// load, so it is refused with the trial's own last line, and kept.
TEST_F(CliModelTrial, ACalmFailureIsRefusedWithTheTrialsLastLineAndKept) {
  const auto launch =
      launch_of("echo 'llama: unknown architecture' >&2; echo 'llama.cpp 未能加载 x' >&2; exit 1");
  const std::string expected = "模型文件 " + model_.string() + " 的参数无法运行：llama.cpp 未能加载 x";
  EXPECT_EQ(refuse_model_failing_trial(model_, launch), expected);
  EXPECT_EQ(refuse_model_failing_trial(model_, launch), expected);
  EXPECT_EQ(start_count(), 1u);
}

// A kill from outside, or a child stopped or starved past our time limit,
// says nothing about the file: refused this time, tried again at the next
// load, and a good file then passes.
TEST_F(CliModelTrial, AKillFromOutsideOrATimeOutIsNotKept) {
  auto killed = launch_of("kill -KILL $$");
  EXPECT_NE(refuse_model_failing_trial(model_, killed).value_or("").find("引擎被信号 9（"), std::string::npos);
  EXPECT_TRUE(refuse_model_failing_trial(model_, killed));
  EXPECT_EQ(start_count(), 2u);

  fs::remove(starts());
  auto hung = launch_of("exec sleep 600");
  hung.time_limit = std::chrono::milliseconds(300);
  const auto refused = refuse_model_failing_trial(model_, hung);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("首次试运行超过"), std::string::npos) << *refused;
  EXPECT_NE(refused->find("下次加载时重试"), std::string::npos) << *refused;
  EXPECT_EQ(refused->find("不再重试"), std::string::npos) << *refused;
  EXPECT_TRUE(refuse_model_failing_trial(model_, hung));
  EXPECT_EQ(start_count(), 2u) << "the time-out was kept as a verdict";

  // Stalled once, then the same version runs: it passes.
  fs::remove(starts());
  const fs::path stalled_once = home_.path() / "stalled-once";
  auto slow_then_well = launch_of("if [ -e '" + stalled_once.string() + "' ]; then exit 0; fi\ntouch '" +
                                  stalled_once.string() + "'\nexec sleep 600");
  slow_then_well.time_limit = std::chrono::milliseconds(2000);
  EXPECT_TRUE(refuse_model_failing_trial(model_, slow_then_well));
  EXPECT_EQ(refuse_model_failing_trial(model_, slow_then_well), std::nullopt);
  EXPECT_EQ(refuse_model_failing_trial(model_, slow_then_well), std::nullopt);
  EXPECT_EQ(start_count(), 2u) << "the run was not kept";
}

TEST(CliModelTrialLimit, GrowsWithTheFilesSize) {
  using std::chrono::seconds;
  EXPECT_EQ(trial_time_limit(0), seconds(30));
  EXPECT_EQ(trial_time_limit(4096), seconds(50));
  EXPECT_EQ(trial_time_limit(1ull << 30), seconds(50));
  EXPECT_EQ(trial_time_limit((40ull << 30) + 1), seconds(30 + 41 * 20));
}

// A trial that cannot run is no verdict on the file, and no licence to load
// it untried: the file is refused with the reason, and nothing is kept.
TEST_F(CliModelTrial, ATrialThatCannotRunRefusesTheFileAndKeepsNothing) {
  struct Case {
    std::string name;
    std::function<TrialLaunch()> launch;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"the program does not start",
       [&] {
         auto launch = launch_of("exit 0");
         launch.program = home_.path() / "no-such-program";
         return launch;
       },
       "试运行子进程无法启动"},
      {"the trials folder is a plain file",
       [&] {
         fs::create_directories(home_.data_root());
         write_file(home_.data_root() / "model-trials", "");
         return launch_of("exit 0");
       },
       "无法创建试运行目录"},
      {"the program does not know the trial", [&] { return launch_of("echo 'unknown command' >&2; exit 2"); },
       "unknown command"},
      {"the engine does not start", [&] { return launch_of("echo 'no backend' >&2; exit 3"); }, "no backend"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(home_.data_root() / "model-trials", ec);
    const auto launch = c.launch();
    const std::string expected_start = "无法试运行模型文件 " + model_.string() + "：";
    for (int i = 0; i < 2; ++i) {
      const auto refused = refuse_model_failing_trial(model_, launch);
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->rfind(expected_start, 0), 0u) << *refused;
      EXPECT_NE(refused->find(c.reason), std::string::npos) << *refused;
    }
  }
  std::error_code ec;
  fs::remove_all(home_.data_root() / "model-trials", ec);
  // Nothing kept: a trial that can run now decides.
  EXPECT_EQ(refuse_model_failing_trial(model_, launch_of("exit 0")), std::nullopt);
}

// The child finds another version under the path than the one stamped: the
// parent judges the version it now holds open, not the old verdict.
TEST_F(CliModelTrial, AFileReplacedDuringItsTrialIsJudgedAgain) {
  const fs::path flag = home_.path() / "replaced-once";
  const auto launch = launch_of("if [ ! -e '" + flag.string() + "' ]; then touch '" + flag.string() +
                                "'; exit 4; fi\nexit 0");
  EXPECT_EQ(refuse_model_failing_trial(model_, launch), std::nullopt);
  EXPECT_EQ(start_count(), 2u);
  const auto always = launch_of("exit 4");
  fs::remove(model_);
  fs::copy_file(ardvex::testing::tiny_chat_model(), model_);
  const auto refused = refuse_model_failing_trial(model_, always);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("试运行期间文件一再被替换"), std::string::npos) << *refused;
}

// New bytes written into the very file (same inode) while it is tried, or
// after its trial, are not what was tried: judged again, or not loaded.
// A write moves the modification time by a clock tick at least: the copy
// is dated well before, so the tick of a quick write is never its own.
void date_back(const fs::path& file) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

void overwrite_last_byte(const fs::path& file) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(-1, std::ios::end);
  out.put('\x5a');
}

TEST_F(CliModelTrial, AFileRewrittenInPlaceDuringItsTrialIsJudgedAgain) {
  date_back(model_);
  const fs::path flag = home_.path() / "rewritten-once";
  const auto launch = launch_of("if [ ! -e '" + flag.string() + "' ]; then touch '" + flag.string() +
                                "'; printf Z | dd of='" + model_.string() +
                                "' bs=1 seek=100 conv=notrunc 2>/dev/null; fi\nexit 0");
  const auto tried = open_tried_model_file(model_, launch);
  ASSERT_TRUE(tried) << tried.error();
  EXPECT_EQ(start_count(), 2u) << "the rewritten version was not tried";
}

TEST_F(CliModelTrial, AFileRewrittenInPlaceAfterItsTrialIsNotLoaded) {
  date_back(model_);
  const auto launch = launch_of("exit 0");
  const std::string expected = "模型文件 " + model_.string() + " 在试运行后被改写，未加载";
  {
    // Before the load.
    const auto tried = open_tried_model_file(model_, launch);
    ASSERT_TRUE(tried) << tried.error();
    overwrite_last_byte(model_);
    bool loaded = false;
    const auto cell = tried->load([&](const fs::path& path) {
      loaded = true;
      return llamacpp::load_model_cell_text_only(path);
    });
    ASSERT_FALSE(cell);
    EXPECT_NE(cell.error().message.find(expected), std::string::npos) << cell.error().message;
    EXPECT_FALSE(loaded);
  }
  date_back(model_);
  {
    // While the engine reads it.
    const auto tried = open_tried_model_file(model_, launch);
    ASSERT_TRUE(tried) << tried.error();
    const auto cell = tried->load([&](const fs::path& path) {
      overwrite_last_byte(model_);
      return llamacpp::load_model_cell_text_only(path);
    });
    ASSERT_FALSE(cell);
    EXPECT_NE(cell.error().message.find(expected), std::string::npos) << cell.error().message;
  }
  // Untouched, it loads.
  const auto tried = open_tried_model_file(model_, launch);
  ASSERT_TRUE(tried) << tried.error();
  const auto cell = tried->load(llamacpp::load_model_cell_text_only);
  EXPECT_TRUE(cell) << cell.error().message;
}

// What the header already refuses, and what is not a model, never reaches a
// child: the callers give their own refusal.
TEST_F(CliModelTrial, FilesTheHeaderRefusesAreNotTried) {
  const fs::path out_of_bounds = home_.path() / "layers.gguf";
  ASSERT_EQ(ardvex::testing::copy_model_with_header_value(ardvex::testing::tiny_chat_model(), out_of_bounds,
                                                          "qwen2.block_count", 1'000'000'000),
            "");
  const fs::path projector = home_.path() / "mmproj.gguf";
  fs::copy_file(ardvex::testing::tiny_vision_projector(), projector);
  const auto launch = launch_of("kill -ABRT $$");
  EXPECT_EQ(refuse_model_failing_trial(out_of_bounds, launch), std::nullopt);
  EXPECT_EQ(refuse_model_failing_trial(projector, launch), std::nullopt);
  EXPECT_EQ(refuse_model_failing_trial(home_.path() / "missing.gguf", launch), std::nullopt);
  EXPECT_EQ(start_count(), 0u);
}

// An imported copy of a tried file keeps its verdict instead of paying again.
TEST_F(CliModelTrial, ACopyKeepsTheVerdictOfItsSource) {
  const auto launch = launch_of("kill -ABRT $$");
  ASSERT_TRUE(refuse_model_failing_trial(model_, launch));
  const fs::path copy = home_.path() / "stored.gguf";
  fs::copy_file(model_, copy);
  carry_trial_verdict(model_, copy, home_.data_root());
  EXPECT_TRUE(refuse_model_failing_trial(copy, launch));
  EXPECT_EQ(start_count(), 1u);
}

}  // namespace
}  // namespace ardvex::cli
