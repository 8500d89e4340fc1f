// `log open`, `log reveal` and `log export`: the logs folder shown in the
// system file manager (`xdg-open` here), and the whole folder plus an
// environment report written into one zip archive for feedback. Opening and
// revealing never fail because the file manager is missing: they say where
// to look instead. An export that had to leave log files out names them and
// fails, so a script sees that the archive is incomplete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "ardvex/records/sample_records.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli::log_cmd {

// The program that stands in for the file manager.
inline constexpr std::string_view kFileManager = "xdg-open";

CommandResult<> run_log_open(std::ostream& out);
CommandResult<> run_log_reveal(const std::string& path, std::ostream& out);
CommandResult<> run_log_export(const std::optional<std::filesystem::path>& dest, std::ostream& out,
                               uint64_t now_ms);

// What the environment report (env.txt) says.
struct EnvFacts {
  std::string engine;
  uint64_t exported_at_ms = 0;
  std::string cpu;
  unsigned cpu_logical_cores = 0;
  double ram_total_gb = 0.0;
  std::string os_version;
  std::string kernel;
  std::string gpu_last_load;
};

std::string render_env_report(const EnvFacts& facts);
// "running (port N)", "port N occupied by other process", "down", or the
// unreadable-configuration text.
std::string engine_state_line();
std::string gpu_last_load_line(const std::optional<records::GpuStatSample>& sample);
EnvFacts gather_env_facts(uint64_t now_ms);

}  // namespace ardvex::cli::log_cmd
