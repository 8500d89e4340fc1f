#include "startup_seams.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <system_error>

namespace ardvex::cli {

void init_logging(std::string_view role) {
  if (spdlog::get("ardvex") != nullptr) return;
  auto logger = spdlog::stderr_color_mt("ardvex");
  logger->set_pattern(fmt::format("%Y-%m-%dT%H:%M:%S.%e %l [{}] %v", role));
  logger->set_level(spdlog::level::warn);
  spdlog::set_default_logger(std::move(logger));
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

void set_process_env(const char* name, const std::filesystem::path& value) {
  ::setenv(name, value.c_str(), 1);
}

void register_gpu_backends() {}

}  // namespace ardvex::cli
