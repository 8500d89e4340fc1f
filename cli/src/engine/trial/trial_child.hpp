// The trial child's side (`ardvex __trial-load`): it ends with its parent,
// checks that the files under the paths are the versions its parent stamped,
// runs them through the open files (so a file renamed over them meanwhile is
// not what runs) and tells the outcome by its exit status.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ardvex::cli {

struct TrialLoadRequest {
  std::filesystem::path model;
  std::optional<std::filesystem::path> projector;
  std::optional<std::string> model_stamp;
  std::optional<std::string> projector_stamp;
  // The process whose end ends the trial too.
  std::optional<long> parent;
};

// ARDVEX_PARENT_PID, as the parent sets it for the trial.
inline constexpr const char* kTrialParentPidEnv = "ARDVEX_PARENT_PID";
std::optional<long> trial_parent_pid();

// The exit status (trial_child_protocol.hpp); why, on standard error.
int run_trial_load(const TrialLoadRequest& request);

}  // namespace ardvex::cli
