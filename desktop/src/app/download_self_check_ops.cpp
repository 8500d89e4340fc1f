#include "app/download_self_check_ops.hpp"

#include <algorithm>

#include "app/background.hpp"
#include "app/update_frame.hpp"
#include "ardvex/common/ascii.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

DownloadSelfCheck* open_check(Desktop& desktop) {
  auto& check = desktop.library.download_check;
  return check ? &*check : nullptr;
}

const VolumeRootView* chosen_volume(const DownloadSelfCheck& check) {
  if (!check.chosen_volume_id) return nullptr;
  const auto it = std::ranges::find(check.volumes, *check.chosen_volume_id, &VolumeRootView::id);
  return it == check.volumes.end() ? nullptr : &*it;
}

const DownloadCheckItem* find_item(const DownloadSelfCheck& check, std::string_view id) {
  const auto it = std::ranges::find(check.items, id, &DownloadCheckItem::id);
  return it == check.items.end() ? nullptr : &*it;
}

bool same_target(const Desktop& desktop, const std::string& model_id, const std::optional<std::string>& volume_id) {
  const auto& check = desktop.library.download_check;
  return check && check->model_id == model_id && check->chosen_volume_id == volume_id;
}

std::string no_response_text() { return std::string(translate_ui_key("models.selfcheck.recheck_no_response")); }

}  // namespace

bool volume_checks_all_ok(const std::vector<DownloadCheckItem>& items) {
  bool any = false;
  for (const DownloadCheckItem& item : items) {
    if (!item.id.starts_with("volume_")) continue;
    any = true;
    if (!item.ok || item.pending) return false;
  }
  return any;
}

std::optional<std::string> default_frontier_volume(const std::vector<VolumeRootView>& volumes) {
  const auto online = [](const VolumeRootView& v) { return v.status == "online"; };
  for (const VolumeRootView& v : volumes)
    if (v.is_default_frontier && online(v)) return v.id;
  for (const VolumeRootView& v : volumes)
    if (online(v)) return v.id;
  return std::nullopt;
}

bool selfcheck_memory_ok(const DownloadSelfCheck& check) {
  const DownloadCheckItem* memory = find_item(check, "memory");
  return memory && memory->ok;
}

bool selfcheck_slow_drive(const DownloadSelfCheck& check) {
  const DownloadCheckItem* eligible = find_item(check, "download_eligible");
  return eligible && !eligible->pending && !eligible->ok;
}

bool selfcheck_can_download(const DownloadSelfCheck& check) {
  return check.all_required_ok && check.risk_acknowledged && check.volume_checks_ok &&
         (!selfcheck_slow_drive(check) || check.slow_speed_acknowledged) && !check.speed_probe_running;
}

std::vector<std::string_view> selfcheck_blocked_reasons(const DownloadSelfCheck& check) {
  if (!selfcheck_memory_ok(check)) return {"models.selfcheck.blocked_memory"};
  if (!check.volume_checks_ok) return {"models.selfcheck.need_volume"};
  std::vector<std::string_view> reasons;
  if (!check.risk_acknowledged) reasons.push_back("models.selfcheck.need_ack");
  if (selfcheck_slow_drive(check) && !check.slow_speed_acknowledged)
    reasons.push_back("models.selfcheck.blocked_slow_speed");
  return reasons;
}

std::optional<FrontierDownloadRequest> frontier_download_request(const Desktop& desktop) {
  const auto& check = desktop.library.download_check;
  if (!check || !selfcheck_can_download(*check)) return std::nullopt;
  return FrontierDownloadRequest{check->model_id, check->chosen_volume_id};
}

void close_download_selfcheck(Frame& frame) {
  frame.state().library.download_check.reset();
  frame.rerender();
}

void choose_download_volume(Frame& frame, const std::string& volume_id) {
  DownloadSelfCheck* check = open_check(frame.state());
  if (!check || check->check_running || check->speed_probe_running) return;
  const auto it = std::ranges::find(check->volumes, volume_id, &VolumeRootView::id);
  if (it == check->volumes.end() || it->status != "online" || check->chosen_volume_id == volume_id) return;
  check->chosen_volume_id = volume_id;
  spawn_download_check(frame);
}

void spawn_download_check(Frame& frame) {
  DownloadSelfCheck* check = open_check(frame.state());
  if (!check || check->speed_probe_running) return;
  const VolumeRootView* volume = chosen_volume(*check);
  if (!volume) return;
  check->volume_checks_ok = false;
  check->check_running = true;
  check->slow_speed_acknowledged = false;
  check->notice.reset();
  frame.rerender();
  const std::string model_id = check->model_id;
  const std::optional<std::string> volume_id = check->chosen_volume_id;
  run_in_background(
      frame.owner(), [model_id, folder = volume->mount_point] { return check_download_json(model_id, folder, false); },
      [model_id, volume_id](Frame& f, DownloadCheckVerdict verdict) {
        if (!same_target(f.state(), model_id, volume_id)) return;
        DownloadSelfCheck& current = *f.state().library.download_check;
        current.check_running = false;
        if (auto* frontier = std::get_if<FrontierChecks>(&verdict)) {
          current.all_required_ok = frontier->ready;
          current.items = std::move(frontier->items);
          current.volume_checks_ok = volume_checks_all_ok(current.items);
        } else {
          current.notice = no_response_text();
        }
        f.rerender();
      });
}

void spawn_download_speed_probe(Frame& frame) {
  DownloadSelfCheck* check = open_check(frame.state());
  if (!check || check->speed_probe_running || check->check_running) return;
  const VolumeRootView* volume = chosen_volume(*check);
  if (!volume) return;
  check->speed_probe_running = true;
  check->slow_speed_acknowledged = false;
  check->notice.reset();
  frame.rerender();
  const std::string model_id = check->model_id;
  const std::optional<std::string> volume_id = check->chosen_volume_id;
  run_in_background(
      frame.owner(), [model_id, folder = volume->mount_point] { return check_download_json(model_id, folder, true); },
      [model_id, volume_id](Frame& f, DownloadCheckVerdict verdict) {
        DownloadSelfCheck* current = open_check(f.state());
        if (!current || current->model_id != model_id) return;
        current->speed_probe_running = false;
        if (current->chosen_volume_id != volume_id) return;
        // A probe measures the drive; only a full check may turn the verdict ready.
        if (auto* frontier = std::get_if<FrontierChecks>(&verdict)) {
          current->items = std::move(frontier->items);
          current->volume_checks_ok = volume_checks_all_ok(current->items);
        } else {
          current->notice = no_response_text();
        }
        f.rerender();
      });
}

void spawn_register_frontier_volume(Frame& frame) {
  DownloadSelfCheck* check = open_check(frame.state());
  if (!check || check->check_running || check->speed_probe_running) return;
  DialogRequest request;
  request.kind = DialogRequest::Kind::OpenFolder;
  request_dialog(frame, request, [model_id = check->model_id](Frame& f, DialogChoice folders) {
    if (folders.empty()) return;
    begin_volume_registration(f, model_id, folders.front().string());
  });
}

void begin_volume_registration(Frame& frame, const std::string& model_id, const std::string& folder) {
  DownloadSelfCheck* check = open_check(frame.state());
  if (!check || check->model_id != model_id || check->check_running || check->speed_probe_running) return;
  const bool checks_ok_before = check->volume_checks_ok;
  check->volume_checks_ok = false;
  check->check_running = true;
  check->notice.reset();
  frame.rerender();
  struct Registration {
    LibraryResult<VolumeRootView> registered;
    std::vector<VolumeRootView> volumes;
  };
  run_in_background(
      frame.owner(),
      [folder] {
        Registration r{register_frontier_volume_cli(folder), {}};
        if (r.registered) r.volumes = query_volume_list_json();
        return r;
      },
      [model_id, checks_ok_before](Frame& f, Registration r) {
        apply_volume_registration(f, model_id, checks_ok_before, std::move(r.registered), std::move(r.volumes));
      });
}

void apply_volume_registration(Frame& frame, const std::string& model_id, bool checks_ok_before,
                               LibraryResult<VolumeRootView> registered, std::vector<VolumeRootView> volumes) {
  DownloadSelfCheck* check = open_check(frame.state());
  if (!check || check->model_id != model_id) return;
  const auto fail = [&](std::string message) {
    check->check_running = false;
    check->notice = std::move(message);
    check->volume_checks_ok = checks_ok_before;
    frame.rerender();
  };
  if (!registered) return fail(registered.error().context);
  if (volumes.empty()) volumes.push_back(*registered);
  // A list that lacks the new drive leaves nothing to check against; the
  // check ends here instead of waiting for ever.
  if (std::ranges::find(volumes, registered->id, &VolumeRootView::id) == volumes.end())
    return fail(std::string(translate_ui_key("models.selfcheck.vol_missing")));
  check->volumes = std::move(volumes);
  check->chosen_volume_id = registered->id;
  check->check_running = false;
  spawn_download_check(frame);
}

void toggle_selfcheck_risk_ack(Frame& frame) {
  if (DownloadSelfCheck* check = open_check(frame.state())) check->risk_acknowledged = !check->risk_acknowledged;
  frame.rerender();
}

void toggle_selfcheck_slow_speed_ack(Frame& frame) {
  if (DownloadSelfCheck* check = open_check(frame.state()))
    check->slow_speed_acknowledged = !check->slow_speed_acknowledged;
  frame.rerender();
}

}  // namespace ardvex::desktop
