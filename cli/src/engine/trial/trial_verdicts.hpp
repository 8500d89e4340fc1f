// The verdicts of first runs, kept per version of a model file (or of a model
// and its projector together) in the data root, so each file pays for its
// trial once: a file is known by its stamp (device, inode, size, modification
// and change time), the engine version that ran it and the rules of the
// trial, so a replaced file, a new engine or a stricter trial runs it again.
// Invariant: one small file per verdict, written whole (atomic rename), so
// processes that judge the same file at once never see half a verdict.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "ardvex/common/file_stamp.hpp"

namespace ardvex::cli {

struct TrialVerdict {
  bool runs = true;
  std::string reason;  // why not, when it does not run
};

// `<data root>/model-trials`.
std::filesystem::path trial_verdicts_dir(const std::filesystem::path& data_root);

// `stamps`: the model file's, then its projector's when the two were tried
// together.
std::optional<TrialVerdict> read_trial_verdict(const std::filesystem::path& dir,
                                               std::span<const platform::FileStamp> stamps);
// A verdict that cannot be written is only lost: the next load tries again.
void write_trial_verdict(const std::filesystem::path& dir, std::span<const platform::FileStamp> stamps,
                         const TrialVerdict& verdict);

}  // namespace ardvex::cli
