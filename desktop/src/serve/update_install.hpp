// Installs a verified update archive (update_archive.hpp) over the running
// program's folder and starts the new version. The running files are never
// written: the archive is unpacked beside the folder, the two are swapped by
// renames (the running program keeps its open files), and the previous
// folder stays until the new program says it has started; a new version
// that ends or stays silent is killed and the previous folder put back.
//
// Beside the program folder <dir>/<name>, and gone again when the install ends:
//   <dir>/.<name>.update    the archive unpacked, later the failed version
//   <dir>/.<name>.previous  the version that ran before
//   <dir>/.<name>.started   written by the new version once its window runs
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "ardvex/common/result.hpp"
#include "serve/update_check.hpp"

namespace ardvex::desktop {

// Set for the new version only; it confirms its start when it sees it.
inline constexpr const char* kUpdateStartEnv = "ARDVEX_UPDATE_START";
// How long the new version may take to open its window.
inline constexpr std::chrono::seconds kNewVersionStartLimit{90};
// How long the new window must have run before it counts as started.
inline constexpr std::chrono::milliseconds kUpdateConfirmDelay{1000};

struct UpdateSwapPaths {
  std::filesystem::path folder, unpacked, previous, started;
};
// The paths an install of `program` (the running executable) uses.
UpdateSwapPaths update_swap_paths(const std::filesystem::path& program);

enum class InstallErrc {
  Checksum,  // the stored archive is not the verified one
  Failed,    // refused, unwritable, or the new version did not start
};

// Installs and starts the new version; its process id once it runs, which
// is when the caller must end at once.
Result<int, InstallErrc> install_update(const VerifiedInstaller& installer, const std::filesystem::path& program,
                                        std::chrono::milliseconds start_limit = kNewVersionStartLimit);

// The same with the failure as the user's text; nothing once the new
// version runs.
std::optional<std::string> run_update_installer(const VerifiedInstaller& installer,
                                                const std::filesystem::path& program);

// Whether an install started this process; read once, before threads start.
bool take_update_start_request();
// Tells the install that started this process that it runs.
void confirm_update_start();

}  // namespace ardvex::desktop
