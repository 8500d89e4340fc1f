// The first run of a model file as its parent judges it, with stand-in
// programs for the child (a script that aborts, is killed, hangs or ends
// well) so that each ending is certain: what is refused, by which words, and
// which verdicts are kept for the file's next load.
#include "engine/trial/model_trial.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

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

TEST_F(CliModelTrial, AFileThatRunsOrIsRefusedCalmlyPassesOnce) {
  struct Case {
    std::string body;
  };
  for (const Case& c : {Case{"exit 0"}, Case{"echo 'unknown architecture' >&2; exit 1"}}) {
    SCOPED_TRACE(c.body);
    fs::remove(model_);
    fs::copy_file(ardvex::testing::tiny_chat_model(), model_);
    fs::remove(starts());
    const auto launch = launch_of(c.body);
    EXPECT_EQ(refuse_model_failing_trial(model_, launch), std::nullopt);
    EXPECT_EQ(refuse_model_failing_trial(model_, launch), std::nullopt);
    EXPECT_EQ(start_count(), 1u);
  }
}

// A kill from outside or our own time limit says nothing about the file:
// refused this time, tried again at the next load.
TEST_F(CliModelTrial, AKillFromOutsideOrATimeOutIsRefusedButNotKept) {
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
  EXPECT_TRUE(refuse_model_failing_trial(model_, hung));
  EXPECT_EQ(start_count(), 2u);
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
