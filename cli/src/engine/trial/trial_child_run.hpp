// The parent's side of one trial child: its log in the trials folder (locked
// while the child lives, so stale logs of killed parents can be swept), its
// time limit, and what its ending says about the files.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ardvex/common/file_stamp.hpp"

namespace ardvex::cli {

struct TrialRequest {
  std::filesystem::path model;
  std::optional<std::filesystem::path> projector;
  // The versions the child must find: the model's, then the projector's.
  std::vector<platform::FileStamp> stamps;
};

struct TrialEnd {
  enum class Kind {
    Ran,
    Refused,      // the files end or fail the engine (or the time ran out)
    FileChanged,  // another version lies under a path: judge that one
    CouldNotRun,  // nothing is known of the files
  };
  Kind kind = Kind::Ran;
  std::string reason;
  bool keep = false;  // whether the refusal holds for these versions
};

TrialEnd run_trial_child(const TrialRequest& request, const std::filesystem::path& program,
                         const std::filesystem::path& dir, std::chrono::milliseconds time_limit,
                         std::chrono::milliseconds poll_interval);

}  // namespace ardvex::cli
