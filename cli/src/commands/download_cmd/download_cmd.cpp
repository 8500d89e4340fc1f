#include "commands/download_cmd/download_cmd.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <iostream>
#include <utility>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/common/volumes.hpp"
#include "ardvex/models/download_target.hpp"
#include "ardvex/models/fetch.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/models/root_report.hpp"
#include "ardvex/records/record_io.hpp"
#include "common/download_progress.hpp"
#include "common/error_context.hpp"
#include "engine/expected_size.hpp"
#include "engine/memguard.hpp"
#include "engine/resolution/fetch_display.hpp"
#include "engine/resolution/store_directory.hpp"

namespace ardvex::cli::download_cmd {
namespace {

constexpr std::string_view kExperimentalPrompt =
    "⚠ 「{}」是实验版超大模型：80–400GB · 效果不如完整版 · 运行可能较慢、发热时会降速 · "
    "需要高性能电脑，建议准备一块合适的外置盘。\n知晓上述风险并继续下载？[Y/n] ";
constexpr std::string_view kFrontierPrompt =
    "⚠ 「{}」是超大模型：数十 GB 级 · 下载耗时长 · 运行可能较慢、发热时会降速 · "
    "需要大内存电脑，建议准备一块合适的外置盘。\n知晓上述风险并继续下载？[Y/n] ";
constexpr std::string_view kCancelled = "已取消下载。";
constexpr std::string_view kCheckHeader =
    "前沿模型「{}」下载前检查（外置盘相关项仅供参考，不影响能否下载）：\n";
constexpr std::string_view kRiskLine = "  [○] 风险确认 — 下载时需确认风险（`-y` 跳过）\n";
constexpr std::string_view kFits = "✓ 当前可用内存可加载 {}\n";
constexpr std::string_view kPlaced = "⬇ 落位：{}（{}）\n";
constexpr std::string_view kDownloadedTo = "✓ 已下载到 {}\n";

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kLabels{{
    {"memory", resolution::kMemoryPrecheckLabel},
    {"risk_ack", "风险确认"},
    {"volume_not_system", "外置盘"},
    {"volume_fs", "磁盘格式"},
    {"volume_space", "磁盘空间"},
    {"download_eligible", "写入速度"},
    {"runtime_profile", "读取速度"},
}};

std::optional<std::string> memory_verdict(std::string_view name, const models::CatalogModel* entry) {
  const std::uint64_t bytes = entry ? expected_blobs_total_bytes(entry->expected_blobs) : 0;
  return memory_guard_precheck_with(name, bytes, current_memory_guard_inputs());
}

CommandResult<bool> ask_yes_no(std::string_view question, const DownloadIo& io) {
  *io.err << question;
  io.err->flush();
  std::string answer;
  if (!io.in || !std::getline(*io.in, answer))
    return std::unexpected(CommandError(std::string(ctx::kReadConfirmationFailed)));
  const std::string word = ascii_lower(trim_unicode_ws(answer));
  return word.empty() || word == "y" || word == "yes";
}

std::string volume_label(std::string_view code) {
  for (const auto& v : load_volume_registry().volumes)
    if (v.nonce == code) return v.label.empty() ? v.nonce : v.label;
  return std::string(code);
}

}  // namespace

DownloadIo standard_download_io() {
  return {&std::cin, &std::cout, &std::cerr, ::isatty(STDIN_FILENO) == 1, ::isatty(STDERR_FILENO) == 1};
}

std::string_view precheck_label(std::string_view key) {
  for (const auto& [k, label] : kLabels)
    if (k == key) return label;
  return "其他检查";
}

bool is_frontier_model(std::string_view id) {
  const models::CatalogModel* entry = models::find_catalog_model(id);
  return entry && entry->frontier;
}

std::vector<records::PrecheckItem> memory_prechecks(const models::CatalogModel& entry) {
  const auto verdict = memory_verdict(entry.id, &entry);
  return {records::PrecheckItem{false, "memory", verdict.value_or(""), !verdict, false}};
}

records::DiskProbeOutcome volume_probe(const std::optional<std::string>& probe_path) {
  records::DiskProbeOutcome outcome;
  if (!probe_path) return outcome;
  auto probed = models::probe_external_disk(*probe_path);
  if (!probed) {
    switch (probed.error().kind) {
      case models::VolumeProbeError::Kind::unsupported:
        outcome.state = records::DiskProbeState::Unsupported;
        break;
      case models::VolumeProbeError::Kind::no_existing_directory:
        outcome.state = records::DiskProbeState::NoExistingFolder;
        break;
      case models::VolumeProbeError::Kind::io:
        outcome.state = records::DiskProbeState::Failed;
        outcome.cause = probed.error().io_error;
        break;
    }
    return outcome;
  }
  // Only the disk's kind is known from the probe; the other four wait for it.
  outcome.state = records::DiskProbeState::Probed;
  outcome.verdicts[0] = {*probed, *probed ? "" : "不是外置盘"};
  for (std::size_t i = 1; i < outcome.verdicts.size(); ++i) outcome.verdicts[i] = {false, "未测"};
  return outcome;
}

CommandResult<> confirm_frontier_model_download(std::string_view id, bool yes, const DownloadIo& io) {
  const models::CatalogModel* entry = models::find_catalog_model(id);
  if (!entry) return {};
  const models::EngineCheck check = models::catalog_engine_requirement(entry->id);
  if (!check.known || !check.frontier || !check.ready) return {};
  for (const auto& item : memory_prechecks(*entry)) {
    if (!item.ok)
      return std::unexpected(CommandError(fmt::format(fmt::runtime(resolution::kFrontierPrecheckRefused), id,
                                                      precheck_label(item.id), item.message)));
  }
  if (yes) return {};
  if (!io.in_is_terminal)
    return std::unexpected(
        CommandError(fmt::format(fmt::runtime(resolution::kFrontierNeedsConsent), id, id)));
  auto answer = ask_yes_no(
      fmt::format(fmt::runtime(entry->experimental ? kExperimentalPrompt : kFrontierPrompt), id), io);
  if (!answer) return std::unexpected(answer.error());
  if (!*answer) return std::unexpected(CommandError(std::string(kCancelled)));
  return {};
}

CommandResult<> report_download_check(std::string_view id, const std::optional<std::string>& probe_path,
                                     bool json, std::ostream& out) {
  // What `download` would refuse has nothing to check.
  auto downloadable = models::find_downloadable_model(id);
  if (!downloadable) return std::unexpected(CommandError(downloadable.error()));
  const models::CatalogModel* entry = *downloadable;
  const auto verdict = memory_verdict(entry->id, entry);
  const bool frontier = entry->frontier;
  std::optional<std::vector<records::PrecheckItem>> checks;
  if (frontier) {
    const auto memory = memory_prechecks(*entry);
    checks = records::frontier_checks(memory.front().ok, memory.front().message, volume_probe(probe_path));
  }
  if (json) {
    out << records::write_record_line(
        records::download_check_document(!verdict, verdict.value_or(""), checks));
  } else if (checks) {
    out << fmt::format(fmt::runtime(kCheckHeader), id);
    for (const auto& item : *checks) {
      if (item.id == "risk_ack") continue;
      const std::string_view mark = item.pending ? "○" : item.ok ? "✓" : "✗";
      out << fmt::format("  [{}] {}{}\n", mark, precheck_label(item.id),
                         item.message.empty() ? std::string() : " — " + item.message);
    }
    out << kRiskLine;
  } else if (!verdict) {
    out << fmt::format(fmt::runtime(kFits), id);
  } else {
    out << *verdict << '\n';
  }
  out.flush();
  return {};
}

CommandResult<> run_download_command(const DownloadRequest& request, const DownloadIo& io) {
  if (auto gate = confirm_frontier_model_download(request.id, request.yes, io); !gate)
    return std::unexpected(gate.error());
  std::ostream& err = *io.err;
  // Into a file, whole lines at each percent: the desktop follows a
  // download by the newest line of its log.
  ProgressDisplay display(err, progress_mode_for(io.err_is_terminal), kDownloadingLabel,
                          std::chrono::steady_clock::now(), ProgressDisplay::kPercentStep);
  models::FetchReporter reporter = resolution::fetch_display_on(display, !request.json).reporter;
  reporter.placed = [&](const std::filesystem::path& root, std::string_view code) {
    if (code != models::kBuiltinRootCode)
      err << fmt::format(fmt::runtime(kPlaced), volume_label(code), models::path_display_text(root));
  };
  auto installed = models::fetch_model(request.id, models::FetchOptions{request.to}, reporter);
  display.finish();
  if (!installed) return std::unexpected(CommandError(installed.error()));
  *io.out << fmt::format(fmt::runtime(kDownloadedTo), models::path_display_text(*installed));
  io.out->flush();
  return {};
}

}  // namespace ardvex::cli::download_cmd
