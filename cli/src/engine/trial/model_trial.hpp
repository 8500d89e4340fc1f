// The first load of a model file, in a short-lived child (`ardvex
// __trial-load`) instead of the process that wants it: llama.cpp ends the
// whole process on header values it asserts on, and no list of bounds can
// name them all. A child that dies names the file as unusable; the verdict is
// kept by the file's stamp, so every version of a file is tried once.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ardvex::cli {

inline constexpr std::string_view kTrialLoadCommand = "__trial-load";
inline constexpr std::string_view kModelFileCannotRun = "模型文件 {} 的参数无法运行：{}";

struct TrialLaunch {
  // The program that knows `__trial-load`; by default `ardvex` as it runs
  // (or beside the running program, for the test programs).
  std::optional<std::filesystem::path> program;
  // Reading the weights of a large model from a slow disk is what takes long.
  std::chrono::milliseconds time_limit = std::chrono::minutes(5);
  std::chrono::milliseconds poll_interval = std::chrono::milliseconds(20);
  // By default the data root of this HOME.
  std::optional<std::filesystem::path> data_root;
};

// The refusal when the file is known, or now found, to end the engine that
// runs it; absent when it ran, when llama.cpp refused it without dying (the
// load then says why) and for what is not a main model or was refused by
// its header already.
std::optional<std::string> refuse_model_failing_trial(const std::filesystem::path& gguf,
                                                      const TrialLaunch& launch = {});

// A copy of a tried file (an imported model's stored weights) keeps the
// verdict of the file it was copied from, when that one has a verdict and
// the same size.
void carry_trial_verdict(const std::filesystem::path& from, const std::filesystem::path& to,
                         const std::optional<std::filesystem::path>& data_root = std::nullopt);

}  // namespace ardvex::cli
