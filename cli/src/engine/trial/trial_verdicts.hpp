// The verdicts of first runs, kept per version of a model file in the data
// root, so each file pays for its trial once: a file is known by its stamp
// (device, inode, size, modification and change time) and the engine version
// that ran it, so a replaced file or a new engine runs it again.
// Invariant: one small file per verdict, written whole (atomic rename), so
// processes that judge the same file at once never see half a verdict.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ardvex/common/file_stamp.hpp"

namespace ardvex::cli {

struct TrialVerdict {
  bool runs = true;
  std::string reason;  // why not, when it does not run
};

// `<data root>/model-trials`.
std::filesystem::path trial_verdicts_dir(const std::filesystem::path& data_root);

std::optional<TrialVerdict> read_trial_verdict(const std::filesystem::path& dir, const platform::FileStamp& stamp);
// A verdict that cannot be written is only lost: the next load tries again.
void write_trial_verdict(const std::filesystem::path& dir, const platform::FileStamp& stamp,
                         const TrialVerdict& verdict);

}  // namespace ardvex::cli
