// The real trial child (the ardvex built beside the tests) behind a script
// that plays what bad luck or an attacker does around it: a file renamed
// over the tried one right after its trial, and a parent killed while its
// trial runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "ardvex/common/file_stamp.hpp"
#include "ardvex/llamacpp/model_cell.hpp"
#include "ardvex/testing/files.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "engine/trial/model_trial.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Running, not a zombie waiting to be reaped.
bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  const std::string stat = ardvex::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

class CliTrialChildProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = home_.path() / "model.gguf";
    fs::copy_file(ardvex::testing::tiny_chat_model(), model_);
    hostile_ = home_.path() / "hostile.gguf";
    // Only a trial catches an epsilon below 0: the engine asserts on it.
    ASSERT_EQ(
        ardvex::testing::copy_model_with_header_values(ardvex::testing::tiny_chat_model(), hostile_,
                                                       {{"qwen2.attention.layer_norm_rms_epsilon", -1.0f}}),
        "");
  }
  // The real trial program run by a script with `before` and `after` around
  // it; the script is the trial's parent then.
  TrialLaunch launch_around(const std::string& before, const std::string& after) const {
    const fs::path script = home_.path() / "trial.sh";
    const std::string program = (ardvex::testing::test_bin_dir() / "ardvex").string();
    ardvex::testing::write_file(script, "#!/bin/sh\n" + before + "\nARDVEX_PARENT_PID=$$ '" + program +
                                            "' \"$@\"\nstatus=$?\n" + after + "\nexit $status\n");
    ::chmod(script.c_str(), 0755);
    TrialLaunch launch;
    launch.program = script;
    launch.data_root = home_.data_root();
    return launch;
  }
  std::vector<fs::path> trial_logs() const {
    std::vector<fs::path> logs;
    std::error_code ec;
    for (fs::directory_iterator it(home_.data_root() / "model-trials", ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->path().extension() == ".log") logs.push_back(it->path());
    }
    return logs;
  }

  ardvex::testing::TempHome home_;
  fs::path model_;
  fs::path hostile_;
};

TEST_F(CliTrialChildProcess, AFileRenamedOverATriedOneIsNotWhatLoadsAndIsTriedInItsTurn) {
  const auto tried_stamp = platform::file_stamp(model_);
  ASSERT_TRUE(tried_stamp);
  const auto launch = launch_around("", "mv '" + hostile_.string() + "' '" + model_.string() + "'");
  auto tried = open_tried_model_file(model_, launch);
  ASSERT_TRUE(tried) << tried.error();
  ASSERT_NE(platform::file_stamp(model_).value(), *tried_stamp) << "the script did not rename";
  // What loads is the file that was tried (its change time moved as the
  // rename unlinked it), not what the path leads to now.
  const auto loaded = platform::file_stamp(tried->load_path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->inode, tried_stamp->inode);
  EXPECT_EQ(loaded->device, tried_stamp->device);
  {
    auto cell = llamacpp::load_model_cell_text_only(tried->load_path());
    ASSERT_TRUE(cell) << tried->shown(cell.error().message);
  }
  tried = std::unexpected(std::string());

  TrialLaunch plain;
  plain.data_root = home_.data_root();
  const auto refused = refuse_model_failing_trial(model_, plain);
  ASSERT_TRUE(refused) << "the file renamed over the tried one was not tried";
  EXPECT_NE(refused->find("模型文件 " + model_.string() + " 的参数无法运行："), std::string::npos)
      << *refused;
}

// The trial child is made to wait (its path is a pipe nobody writes by the
// time it opens it); its parent is then killed, as a user ends a `probe` or
// the memory killer a runner. The child ends with it, and the next trial in
// the folder sweeps the log the dead parent left.
TEST_F(CliTrialChildProcess, ATrialOutlivingItsParentIsGoneWithinSeconds) {
  const fs::path pid_file = home_.path() / "trial.pid";
  const fs::path waiting = home_.path() / "waiting.gguf";
  fs::copy_file(ardvex::testing::tiny_chat_model(), waiting);
  const std::string program = (ardvex::testing::test_bin_dir() / "ardvex").string();
  const fs::path script = home_.path() / "trial.sh";
  ardvex::testing::write_file(script, "#!/bin/sh\necho $$ > '" + pid_file.string() + ".tmp'\nmv '" +
                                          pid_file.string() + ".tmp' '" + pid_file.string() + "'\nrm -f '" +
                                          waiting.string() + "'\nmkfifo '" + waiting.string() + "'\nexec '" +
                                          program + "' \"$@\"\n");
  ::chmod(script.c_str(), 0755);
  TrialLaunch launch;
  launch.program = script;
  launch.data_root = home_.data_root();

  ardvex::testing::ForkedChild parent([&](ardvex::testing::ChildSignals&) {
    (void)refuse_model_failing_trial(waiting, launch);
    return 0;
  });
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (!fs::exists(pid_file) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(pid_file)) << "the trial never started";
  const pid_t trial = std::stoi(ardvex::testing::read_file(pid_file));
  // The trial waits on the pipe: still there after its parent's own checks.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(alive(trial)) << "the trial ended by itself";
  ASSERT_EQ(trial_logs().size(), 1u);

  parent.kill();
  parent.wait();
  const auto gone_by = Clock::now() + std::chrono::seconds(10);
  while (alive(trial) && Clock::now() < gone_by) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(alive(trial)) << "the trial outlived its parent";
  if (alive(trial)) ::kill(trial, SIGKILL);

  TrialLaunch plain;
  plain.data_root = home_.data_root();
  EXPECT_EQ(refuse_model_failing_trial(model_, plain), std::nullopt);
  EXPECT_TRUE(trial_logs().empty()) << trial_logs().front();
}

}  // namespace
}  // namespace ardvex::cli
