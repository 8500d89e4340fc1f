#include "engine/backends/backend_packages.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>

#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/gpu_discovery.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/llamacpp/model_cell.hpp"
#include "ardvex/models/backend_packages.hpp"
#include "ardvex/records/record_io.hpp"
#include "common/program.hpp"
#include "common/text_format.hpp"
#include "common/yes_answer.hpp"
#include "engine/backends/cuda_choice.hpp"

namespace ardvex::cli::backends {
namespace {

constexpr std::string_view kNoDiscovery =
    "还没有 GPU 硬件检测结果——先启动引擎（`ardvex serve`·会自动检测硬件），或直接指定加速后端名：`backends "
    "download "
    "<加速后端名>`（如 cuda_v12）";
constexpr std::string_view kUnknownDriver =
    "无法从驱动 {} 自动判断该用哪个 CUDA 加速后端——请直接指定加速后端名（如 cuda_v12）";
constexpr std::string_view kNoHeavyBackend =
    "本机选中后端={}——无需下载重后端（metal/vulkan/cpu 已随安装包；仅 CUDA/ROCm 独显才按硬件下载）";
constexpr std::string_view kNotConfirmed =
    "未确认下载加速后端 {}（可达 GB 级）。加 `-y` 自动下载，或在交互终端确认。";
constexpr std::string_view kConfirmPrompt = "下载并安装 GPU 加速后端 {}（可达 GB 级）？[Y/n] ";
constexpr std::string_view kReadAnswerFailed = "读取确认输入失败";
constexpr std::string_view kDownloadFailed = "下载加速后端 {} 失败";
constexpr std::string_view kInstalled = "✓ 已安装加速后端 {} → {}";
constexpr std::string_view kRestartHint = "  重启引擎（`ardvex serve restart`）后加载生效。";
constexpr std::string_view kListRoot = "加速后端安装位置：{}";
constexpr std::string_view kListNone =
    "（未下载任何 GPU 加速后端；有 NVIDIA/AMD 独显时 `backends download` 按硬件下载加速后端）";
constexpr std::string_view kListSuggestion =
    "💡 检测到 NVIDIA CUDA 显卡但未装 CUDA 加速后端，建议 `ardvex backends download {}`（更快）";
constexpr std::string_view kRemoved = "✓ 已删除加速后端 {}（重启引擎生效）";
constexpr std::string_view kMarkerWriteFailed = "写 CUDA 提示拒绝标记失败";
constexpr std::string_view kOfferFound =
    "💡 检测到 NVIDIA CUDA 显卡，但未安装 CUDA 加速后端（当前用 Vulkan/CPU）。";
constexpr std::string_view kOfferPrompt = "现在下载安装 {}（免费 CDN 拉取，可达 GB 级）？[Y/n] ";
constexpr std::string_view kOfferFailed = "下载加速后端失败：{}（本次继续用现有后端）";
constexpr std::string_view kOfferDone = "  （下次 `run` 或 `serve restart` 后 CUDA 加速生效）";

// The package named by the discovery cache's selected backend.
CommandResult<std::string> name_from_hardware() {
  const auto discovery = load_gpu_discovery_cache();
  if (!discovery) return std::unexpected(CommandError(std::string(kNoDiscovery)));
  switch (discovery->selected) {
    case GpuBackendKind::Cuda: {
      auto name = cuda_backend_for_driver(discovery->driver);
      if (!name) return std::unexpected(CommandError(format_text(kUnknownDriver, discovery->driver)));
      return *name;
    }
    case GpuBackendKind::Rocm:
      return std::string("rocm_v7");
    default:
      return std::unexpected(CommandError(format_text(kNoHeavyBackend, gpu_backend_kind_name(discovery->selected))));
  }
}

// Yes, no, or the read error.
CommandResult<bool> ask(const Console& console, const std::string& prompt) {
  *console.err << prompt;
  console.err->flush();
  std::string answer;
  if (!console.in || !std::getline(*console.in, answer))
    return std::unexpected(CommandError(std::string(kReadAnswerFailed)));
  return is_yes_answer(answer);
}

}  // namespace

std::string download_progress_line(std::string_view name, std::uint64_t done, std::uint64_t total,
                                   std::chrono::duration<double> elapsed) {
  if (total == 0) return {};
  // done × 100 / total in integers; only absurd sizes take the coarser path.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t percent =
      done <= kMax / 100 ? done * 100 / total : done / std::max<std::uint64_t>(total / 100, 1);
  const double done_mb = static_cast<double>(done) / 1'000'000.0;
  const double total_mb = static_cast<double>(total) / 1'000'000.0;
  const double speed = elapsed.count() > 0 ? done_mb / elapsed.count() : 0.0;
  return fmt::format("\r⬇ 下载加速后端 {} {}% · {:.0f}/{:.0f} MB · {:.1f} MB/s    ", name, percent, done_mb,
                     total_mb, speed);
}

CommandResult<> download_backend_command(const std::optional<std::string>& given, bool yes,
                                         const Console& console) {
  std::string name;
  if (given) {
    name = *given;
  } else {
    auto chosen = name_from_hardware();
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    name = std::move(*chosen);
  }
  if (!yes) {
    if (!console.in_is_terminal) return std::unexpected(CommandError(format_text(kNotConfirmed, name)));
    auto answer = ask(console, format_text(kConfirmPrompt, name));
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!*answer) return std::unexpected(CommandError(format_text(kNotConfirmed, name)));
  }
  const auto started = std::chrono::steady_clock::now();
  auto installed = models::install_backend(kEngineVersion, name, [&](const models::TransferProgress& at) {
    const auto line =
        download_progress_line(name, at.done, at.total, std::chrono::steady_clock::now() - started);
    if (line.empty()) return;
    *console.err << line;
    console.err->flush();
  });
  *console.err << "\n";
  if (!installed) return std::unexpected(CommandError(installed.error()).wrap(format_text(kDownloadFailed, name)));
  *console.err << format_text(kInstalled, name, installed->string()) << "\n" << kRestartHint << "\n";
  return {};
}

CommandResult<> list_backends_command(bool json, const Console& console) {
  const auto installed = models::scan_installed_backends();
  const auto root = models::backends_dir();
  const auto suggestion = cuda_prompt_suggestion();
  if (json) {
    nlohmann::json doc = nlohmann::json::object();
    doc["installed"] = installed;
    doc["recommended_download"] = suggestion ? nlohmann::json(*suggestion) : nlohmann::json(nullptr);
    doc["root"] = root.string();
    *console.out << records::write_record_line(doc);
    return {};
  }
  *console.out << format_text(kListRoot, root.string()) << "\n";
  if (installed.empty()) *console.out << kListNone << "\n";
  for (const auto& name : installed) *console.out << "  ✓ " << name << "\n";
  if (suggestion) *console.out << format_text(kListSuggestion, *suggestion) << "\n";
  return {};
}

CommandResult<> remove_backend_command(std::string_view name, const Console& console) {
  if (auto removed = models::remove_backend(name); !removed)
    return std::unexpected(CommandError(removed.error()));
  *console.out << format_text(kRemoved, name) << "\n";
  return {};
}

CommandResult<> dismiss_cuda_prompt() {
  auto written = write_file_atomically(declined_marker_path(), kEngineVersion);
  if (!written) return std::unexpected(CommandError(written.error()).wrap(std::string(kMarkerWriteFailed)));
  return {};
}

CommandResult<> gen_backend_manifest(std::string_view dir, std::string_view variant,
                                     std::string_view llama_version, std::string_view files_base,
                                     const Console& console) {
  auto manifest = models::build_backend_manifest_from_dir(std::filesystem::path(std::string(dir)), variant,
                                                          kEngineVersion, llama_version, files_base);
  if (!manifest) return std::unexpected(CommandError(manifest.error()));
  *console.out << models::backend_manifest_to_json(*manifest) << "\n";
  console.out->flush();
  return {};
}

void offer_cuda_backend_install(const Console& console) {
  const auto name = cuda_prompt_suggestion();
  if (!name) return;
  *console.err << kOfferFound << "\n";
  auto answer = ask(console, format_text(kOfferPrompt, *name));
  if (answer && *answer) {
    auto done = download_backend_command(*name, /*yes=*/true, console);
    if (!done) {
      *console.err << format_text(kOfferFailed, done.error().render()) << "\n";
    } else {
      *console.err << kOfferDone << "\n";
    }
    return;
  }
  if (auto dismissed = dismiss_cuda_prompt(); !dismissed)
    log::debug("ardvex::gpu", dismissed.error().render());
}

Console standard_console() {
  return Console{&std::cin, &std::cout, &std::cerr, ::isatty(STDIN_FILENO) == 1};
}

void register_installed_backends() {
  llamacpp::set_backend_dirs(models::list_installed_backend_dirs());
}

}  // namespace ardvex::cli::backends
