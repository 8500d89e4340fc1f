#include "front/startup_seams.hpp"

#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "engine/backends/backend_packages.hpp"

namespace ardvex::cli {

void init_logging(std::string_view role) {
  log::init_logging(role);
}

std::optional<std::filesystem::path> executable_dir() {
  return platform::executable_dir();
}

void set_process_env(const char* name, const std::filesystem::path& value) {
  platform::set_env_if_unset(name, value.string());
}

void register_gpu_backends() {
  backends::register_installed_backends();
}

}  // namespace ardvex::cli
