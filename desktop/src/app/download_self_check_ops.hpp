// The frontier-download self-check: choosing the drive that will hold the
// model (or registering a new one), the engine's check against it with an
// optional speed probe, the acknowledgements, and the download to that
// drive. Checks and registrations are told apart by their busy flags, not
// generations: a result applies only while the check is still open for the
// same model (and, for checks, the same chosen drive).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/desktop.hpp"

namespace ardvex::desktop {

class Frame;

// Every "volume_" item passed and none is pending; false without any.
bool volume_checks_all_ok(const std::vector<DownloadCheckItem>& items);
// The online default drive, else the first online one.
std::optional<std::string> default_frontier_volume(const std::vector<VolumeRootView>& volumes);

// What the dialog derives at each render.
bool selfcheck_memory_ok(const DownloadSelfCheck& check);
bool selfcheck_slow_drive(const DownloadSelfCheck& check);
bool selfcheck_can_download(const DownloadSelfCheck& check);
// UI text keys of the reasons the download is blocked, in order.
std::vector<std::string_view> selfcheck_blocked_reasons(const DownloadSelfCheck& check);

// What Download starts once everything passed: the model onto the chosen
// drive, without a new pre-download check, answering yes; none while the
// download is still blocked.
struct FrontierDownloadRequest {
  std::string model_id;
  std::optional<std::string> destination;
};
std::optional<FrontierDownloadRequest> frontier_download_request(const Desktop& desktop);

void close_download_selfcheck(Frame& frame);
void choose_download_volume(Frame& frame, const std::string& volume_id);
void spawn_download_check(Frame& frame);
void spawn_download_speed_probe(Frame& frame);
// Asks for a folder and registers it as a frontier drive.
void spawn_register_frontier_volume(Frame& frame);
void toggle_selfcheck_risk_ack(Frame& frame);
void toggle_selfcheck_slow_speed_ack(Frame& frame);

// The two result handlers of a registration.
void begin_volume_registration(Frame& frame, const std::string& model_id, const std::string& folder);
void apply_volume_registration(Frame& frame, const std::string& model_id, bool checks_ok_before,
                               LibraryResult<VolumeRootView> registered, std::vector<VolumeRootView> volumes);

}  // namespace ardvex::desktop
