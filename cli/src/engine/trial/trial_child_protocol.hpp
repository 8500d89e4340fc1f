// What the parent and the trial child (`ardvex __trial-load`) agree on: the
// command and its options, how a file's stamp is written on the command line,
// and the exit statuses by which the child tells how its trial ended. A child
// killed by a signal says so by the signal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ardvex/common/file_stamp.hpp"

namespace ardvex::cli {

inline constexpr std::string_view kTrialLoadCommand = "__trial-load";
inline constexpr std::string_view kTrialProjectorOption = "--mmproj";
inline constexpr std::string_view kTrialModelStampOption = "--stamp";
inline constexpr std::string_view kTrialProjectorStampOption = "--mmproj-stamp";

// The file ran.
inline constexpr int kTrialRanExit = 0;
// The engine refused the file without dying; the last line says why.
inline constexpr int kTrialRefusedExit = 1;
// The command line was refused: the program does not know the trial.
inline constexpr int kTrialCommandRefusedExit = 2;
// The trial could not run (no parent left, no engine backend): nothing is
// known of the file.
inline constexpr int kTrialCouldNotRunExit = 3;
// The file found under the path is not the version the parent stamped.
inline constexpr int kTrialFileChangedExit = 4;
// llama.cpp does not know the file's kind at all; its own load says so, and
// the trial has nothing to add.
inline constexpr int kTrialUnknownToEngineExit = 5;

// "<device>:<inode>:<size>:<modified>:<changed>".
std::string trial_stamp_text(const platform::FileStamp& stamp);
std::optional<platform::FileStamp> parse_trial_stamp_text(std::string_view text);

// The engine names a file by the name it opened (an open file's name); the
// user knows it by its path.
std::string name_opened_file(std::string text, const std::filesystem::path& opened_as,
                             const std::filesystem::path& path);

}  // namespace ardvex::cli
