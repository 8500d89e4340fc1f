#include "commands/volume_cmd/volume_cmd.hpp"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "ardvex/common/data_root.hpp"
#include "ardvex/models/root_report.hpp"
#include "ardvex/models/store_roots.hpp"
#include "ardvex/records/library_output.hpp"
#include "ardvex/records/report_records.hpp"
#include "common/command_error.hpp"
#include "common/error_context.hpp"
#include "common/yes_answer.hpp"

namespace ardvex::cli::volume_cmd {

namespace {

constexpr std::string_view kListTitle = "模型存储位置（共 {} 处）";
constexpr std::string_view kDefaultMark = "  ★默认超大模型盘";
constexpr std::string_view kDetail = "        编号：{} · 状态：{} · 位置：{}";
constexpr std::string_view kNotFound = "未找到「{}」——用 `ardvex volume list` 查看已注册的盘";
constexpr std::string_view kNotFoundRm =
    "未找到「{}」——用 `ardvex volume list` 查看已注册的盘（含编号；编号唯一，名字可能重复）";
constexpr std::string_view kNotFrontier =
    "「{}」不是超大模型盘·不能设为默认（请用 `--frontier` 重新注册为超大模型盘）";
constexpr std::string_view kDefaultSet =
    "✅ 已设默认超大模型盘「{}」。下载这类模型时用 `--to {}` 存到这块盘（`--to` 可用编号或名字·随时可改）。";
constexpr std::string_view kRmPrompt =
    "注销「{}」？不会删除盘上已装的模型，只是从库里移除这处存储位置。[Y/n] ";
constexpr std::string_view kRmNotConfirmed = "未确认注销「{}」。加 `-y` 或在交互终端确认。";
constexpr std::string_view kRemoved = "✅ 已注销「{}」（盘上模型未删；重新 `volume register` 可再纳入）。";
constexpr std::string_view kAlreadyGone =
    "ℹ️ 「{}」已不在已注册列表里（可能已被注销）。";
constexpr std::string_view kBothRoles = "--frontier 与 --general 互斥，只能选一个";
constexpr std::string_view kProbeFailed = "检测这块盘失败（{}）：{}";

std::string_view status_symbol(models::RootState state) {
  switch (state) {
    case models::RootState::online:
      return "✓";
    case models::RootState::read_only:
      return "R";
    case models::RootState::unavailable:
      return "✗";
    case models::RootState::identity_conflict:
      break;
  }
  return "!";
}

std::string_view status_word(models::RootState state) {
  switch (state) {
    case models::RootState::online:
      return "可用";
    case models::RootState::read_only:
      return "只读";
    case models::RootState::unavailable:
      return "未连接";
    case models::RootState::identity_conflict:
      break;
  }
  return "盘对不上（疑似换盘）";
}

std::string_view role_text(const models::StoreRoot& root) {
  if (!root.volume) return "内置";
  return root.volume->role == models::VolumeRole::frontier ? "超大模型盘" : "普通模型盘";
}

uint64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

std::string compact(const nlohmann::json& doc) {
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

const RegisteredVolume* find_registered(const VolumeRegistry& registry, std::string_view id) {
  if (const RegisteredVolume* by_nonce = find_volume(registry, id)) return by_nonce;
  for (const RegisteredVolume& v : registry.volumes) {
    if (v.label == id) return &v;
  }
  return nullptr;
}

std::string render_volume_list(const std::vector<models::StoreRoot>& roots,
                               const std::optional<std::string>& default_frontier) {
  std::string text = format_text(kListTitle, roots.size());
  for (const models::StoreRoot& root : roots) {
    const bool is_default = root.volume && default_frontier && root.volume->id == *default_frontier;
    text += fmt::format("\n  [{}] {}  {}  {}{}", status_symbol(root.state), root.label, role_text(root),
                        models::path_display_text(root.store_path), is_default ? kDefaultMark : "");
    if (root.volume) {
      text += '\n';
      text += format_text(kDetail, root.volume->id, status_word(root.state),
                          models::path_display_text(root.mount_point));
    }
  }
  return text;
}

std::string render_volume_list_json(const std::vector<models::StoreRoot>& roots,
                                    const std::optional<std::string>& default_frontier, uint64_t generation) {
  std::vector<records::RootReport> reports;
  reports.reserve(roots.size());
  for (const models::StoreRoot& root : roots) reports.push_back(models::root_report_from(root));
  return records::volume_list_document(default_frontier, generation, reports)
      .dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

CommandResult<> run_volume_list(bool json, std::ostream& out) {
  const uint64_t generation = unix_millis_now();
  const std::vector<models::StoreRoot> roots = models::resolve_roots();
  const VolumeRegistry registry = load_volume_registry();
  out << (json ? render_volume_list_json(roots, registry.default_frontier, generation)
               : render_volume_list(roots, registry.default_frontier))
      << '\n';
  out.flush();
  return {};
}

CommandResult<> run_volume_default(std::string_view id, bool json, std::ostream& out) {
  const auto root = resolve_data_root();
  auto lock = lock_volume_registry(root);
  if (!lock) return std::unexpected(CommandError(lock.error()));
  VolumeRegistry registry = load_volume_registry_at(root);
  const RegisteredVolume* volume = find_registered(registry, id);
  if (!volume) return refuse(kNotFound, id);
  if (volume->role != VolumeRole::Frontier) return refuse(kNotFrontier, volume->label);
  const std::string nonce = volume->nonce;
  const std::string label = volume->label;
  set_default_frontier(registry, nonce);
  if (auto saved = save_volume_registry(root, registry); !saved)
    return std::unexpected(CommandError(saved.error()));
  if (json) {
    out << compact(records::volume_default_document(nonce, label)) << '\n';
  } else {
    out << format_text(kDefaultSet, label, nonce) << '\n';
  }
  out.flush();
  return {};
}

CommandResult<> run_volume_rm(std::string_view id, bool json, const Confirmation& confirm,
                              std::ostream& out) {
  const auto root = resolve_data_root();
  std::string nonce;
  std::string label;
  {
    const VolumeRegistry registry = load_volume_registry_at(root);
    const RegisteredVolume* volume = find_registered(registry, id);
    if (!volume) return refuse(kNotFoundRm, id);
    nonce = volume->nonce;
    label = volume->label;
  }
  if (!confirm.yes) {
    if (!confirm.interactive || !confirm.answers || !confirm.prompt) return refuse(kRmNotConfirmed, label);
    *confirm.prompt << format_text(kRmPrompt, label);
    confirm.prompt->flush();
    std::string answer;
    if (!std::getline(*confirm.answers, answer))
      return std::unexpected(CommandError(std::string(ctx::kReadConfirmationFailed)));
    if (!is_yes_answer(answer)) return refuse(kRmNotConfirmed, label);
  }
  bool removed = false;
  {
    auto lock = lock_volume_registry(root);
    if (!lock) return std::unexpected(CommandError(lock.error()));
    VolumeRegistry registry = load_volume_registry_at(root);
    removed = remove_volume(registry, nonce);
    if (removed) {
      if (auto saved = save_volume_registry(root, registry); !saved) {
        return std::unexpected(CommandError(saved.error()));
      }
    }
  }
  if (json) {
    out << compact(records::volume_remove_document(nonce, removed)) << '\n';
  } else {
    out << format_text(removed ? kRemoved : kAlreadyGone, label) << '\n';
  }
  out.flush();
  return {};
}

CommandResult<> run_volume_register(const RegisterOptions& options) {
  if (options.frontier && options.general) return refuse(kBothRoles);
  // Registering needs the disk identified and measured, which only a
  // platform with external-disk detection can do; here the probe always
  // answers why not.
  auto external = models::probe_external_disk(options.path);
  const models::VolumeProbeError reason = external ? models::VolumeProbeError{} : external.error();
  return refuse(kProbeFailed, options.path, reason.display());
}

}  // namespace ardvex::cli::volume_cmd
