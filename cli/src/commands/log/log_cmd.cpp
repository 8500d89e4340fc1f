#include "commands/log/log_cmd.hpp"

#include <fmt/format.h>

#include "ardvex/common/child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/log_text.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/system_info.hpp"
#include "ardvex/common/system_memory.hpp"
#include "common/program.hpp"
#include "engine/sample_logs.hpp"
#include "serve/pidfile.hpp"
#include "serve/serve_client.hpp"

namespace ardvex::cli::log_cmd {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOpened = "已打开日志目录：{}";
constexpr std::string_view kOpenFailed = "日志目录：{}（未能自动打开：{}，请手动打开）";
constexpr std::string_view kRevealed = "已在文件管理器中选中：{}";
constexpr std::string_view kRevealFailed = "文件：{}（未能自动打开：{}，请手动打开）";
constexpr std::string_view kRevealMissing = "要选中的文件不存在：{}";
constexpr std::string_view kExported = "✓ 已导出 {} 个文件到 {}";
constexpr std::string_view kExportedIncomplete = "⚠ 已导出 {} 个文件到 {}，另有 {} 个日志文件读不出、未打包：";
constexpr std::string_view kUnreadableLogLine = "  {}（{}）";
constexpr std::string_view kArchiveIncomplete = "日志包不完整：{} 个日志文件未能打包";
constexpr std::string_view kConfigUnreadable = "unknown (config 读取失败)";
constexpr std::string_view kNoGpuSample = "unknown (serve 未装载过模型 / 无 gpustat 记录)";

// Runs the file manager on `target` and waits for it; its exit status is
// not looked at. The error text when it cannot be started.
std::optional<std::string> show_in_file_manager(const fs::path& target) {
  auto program = platform::find_program_on_path(kFileManager);
  if (!program) return program.error().message();
  platform::SpawnOptions options;
  options.program = *program;
  options.args = {target.string()};
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return child.error().message();
  child->wait();
  return std::nullopt;
}

std::string text_or_unknown(const std::optional<std::string>& text) {
  return text && !text->empty() ? *text : std::string("unknown");
}

}  // namespace

CommandResult<> run_log_open(std::ostream& out) {
  const fs::path dir = log::resolve_logs_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(CommandError(fmt::format("{}: {}", dir.string(), ec.message())));
  if (auto failed = show_in_file_manager(dir)) {
    out << fmt::format(fmt::runtime(kOpenFailed), dir.string(), *failed) << '\n';
  } else {
    out << fmt::format(fmt::runtime(kOpened), dir.string()) << '\n';
  }
  return {};
}

CommandResult<> run_log_reveal(const std::string& path, std::ostream& out) {
  fs::path shown(path);
  if (!path.empty()) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(shown, ec);
    if (!ec) shown = absolute;
  }
  // Showing the folder of a file that is not there would pass for success.
  std::error_code exists_ec;
  if (!fs::exists(shown, exists_ec)) return refuse(kRevealMissing, log::shown_name(shown.string()));
  // No file manager here can select one file: it opens the folder holding it.
  const fs::path folder = shown.has_parent_path() ? shown.parent_path() : shown;
  if (auto failed = show_in_file_manager(folder)) {
    out << fmt::format(fmt::runtime(kRevealFailed), shown.string(), *failed) << '\n';
  } else {
    out << fmt::format(fmt::runtime(kRevealed), shown.string()) << '\n';
  }
  return {};
}

std::string engine_state_line() {
  const auto config = load_config();
  if (!config) return std::string(kConfigUnreadable);
  // Only this data root's live pid file makes an answer on the port ours.
  if (const auto info = serve::read_live_pidfile()) return fmt::format("running (port {})", info->port);
  const uint16_t port = config->serve_port;
  if (probe_local_engine_port(port) != EngineProbeResult::NothingListening)
    return fmt::format("port {} occupied by other process", port);
  return "down";
}

std::string gpu_last_load_line(const std::optional<records::GpuStatSample>& sample) {
  if (!sample) return std::string(kNoGpuSample);
  const std::string layers = sample->offloaded_layers && sample->total_layers
                                 ? fmt::format("{}/{}", *sample->offloaded_layers, *sample->total_layers)
                                 : std::string("?/?");
  const std::string vram =
      sample->free_vram_mib ? fmt::format("{}MiB_free", *sample->free_vram_mib) : std::string("vram_unknown");
  return fmt::format("{} offloaded={} {} on_cpu={} requested_on_cpu={} (model={})",
                     sample->device.value_or("(未解析)"), layers, vram, sample->on_cpu,
                     sample->requested_on_cpu, sample->model);
}

EnvFacts gather_env_facts(uint64_t now_ms) {
  EnvFacts facts;
  facts.engine = engine_state_line();
  facts.exported_at_ms = now_ms;
  facts.cpu = text_or_unknown(platform::cpu_brand());
  facts.cpu_logical_cores = platform::logical_cpu_count();
  if (const auto memory = platform::read_system_memory()) {
    facts.ram_total_gb = static_cast<double>(memory->total_bytes) / 1073741824.0;
  }
  facts.os_version = text_or_unknown(platform::os_long_name());
  facts.kernel = text_or_unknown(platform::kernel_release());
  facts.gpu_last_load = gpu_last_load_line(sample_logs::last_gpu_stat_sample());
  return facts;
}

std::string render_env_report(const EnvFacts& facts) {
  return fmt::format(
      "ardvex cli v{}\nos={} arch={}\nengine={}\nexported_at_unix_ms={}\ncpu={}\ncpu_logical_cores={}\n"
      "ram_total_gb={:.1f}\nos_version={}\nkernel={}\ngpu_last_load={}\n",
      kEngineVersion, platform::build_os_name(), platform::build_arch_name(), facts.engine,
      facts.exported_at_ms, facts.cpu, facts.cpu_logical_cores, facts.ram_total_gb, facts.os_version,
      facts.kernel, facts.gpu_last_load);
}

CommandResult<> run_log_export(const std::optional<fs::path>& dest, std::ostream& out, uint64_t now_ms) {
  const std::string report = render_env_report(gather_env_facts(now_ms));
  const fs::path target = dest ? *dest : log::default_logs_archive_path(now_ms);
  auto summary = log::export_logs(target, report);
  if (!summary) return std::unexpected(CommandError(summary.error()));
  if (summary->unreadable.empty()) {
    out << fmt::format(fmt::runtime(kExported), summary->entries, target.string()) << '\n';
    return {};
  }
  out << fmt::format(fmt::runtime(kExportedIncomplete), summary->entries, target.string(),
                     summary->unreadable.size())
      << '\n';
  for (const auto& file : summary->unreadable)
    out << fmt::format(fmt::runtime(kUnreadableLogLine), file.name, file.reason) << '\n';
  out.flush();
  return refuse(kArchiveIncomplete, summary->unreadable.size());
}

}  // namespace ardvex::cli::log_cmd
