// The self-update state machine around the manifest, download and install
// steps: a manual check, download and install under one busy flag, and the
// automatic loop that, while auto-update is on, checks every 4 hours (30
// minutes after a pending-platform answer, four times in a row) and stages
// a downloaded installer for the next restart.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "serve/update_check.hpp"

namespace ardvex::desktop {

class Frame;
struct SignInState;

inline constexpr std::chrono::seconds kAutoUpdateInterval{4 * 3600};
inline constexpr std::chrono::seconds kPendingPlatformRetry{1800};
inline constexpr std::uint32_t kPendingPlatformRetries = 4;

// What one pass of the automatic loop brought back.
struct AutoUpdateOutcome {
  enum class Kind { Nothing, PendingPlatform, Downloaded };
  Kind kind = Kind::Nothing;
  std::string version;
  VerifiedInstaller installer;
};

// The consecutive pending-platform count after `outcome` (saturating), and
// the wait before the next pass.
struct AutoUpdateWait {
  std::uint32_t pending_count = 0;
  std::chrono::seconds wait{kAutoUpdateInterval};
};
AutoUpdateWait next_auto_update_wait(AutoUpdateOutcome::Kind outcome, std::uint32_t pending_count);

void spawn_check_for_update(Frame& frame);
void spawn_download_update(Frame& frame);
void spawn_install_update(Frame& frame);
// Installs the staged update and restarts into it; refused while another
// update step runs.
void apply_staged_update(Frame& frame);
// The step the tray's update item stands for, the first that fits: none
// while busy, restart into a staged update, install a downloaded one, or
// check. A found update is downloaded from the Settings page, which the
// item opens.
enum class TrayUpdateStep { None, RestartStaged, InstallDownloaded, Check };
TrayUpdateStep tray_update_step(const SignInState& update);
void run_tray_update_step(Frame& frame);
// The pill's ✕: forgets the staged installer; nothing on disk changes.
void dismiss_update_pill(Frame& frame);
// Starts the automatic loop when auto-update is on.
void spawn_auto_update(Frame& frame);

// The loop's two handlers: take the busy flag for one pass (false when
// something else holds it), and release it with the pass's outcome, staging
// a downloaded installer; true when it staged.
bool claim_update_busy(Frame& frame);
bool apply_auto_update_outcome(Frame& frame, const AutoUpdateOutcome& outcome);

}  // namespace ardvex::desktop
