#include "ardvex/common/crash_record.hpp"

#include <string>
#include <system_error>

#include "ardvex/common/data_root.hpp"
#include "ardvex/common/platform.hpp"

namespace ardvex::log {

std::filesystem::path crash_record_path(std::string_view role) {
  return resolve_data_root() / "logs" / (std::string(role) + "-panic.log");
}

void write_crash_record(std::string_view role, std::string_view message) noexcept {
  try {
    const auto path = crash_record_path(role);
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    auto fd = platform::open_append(path);
    if (!fd) return;
    std::string line(message);
    line += '\n';
    (void)platform::write_all(*fd, line);
  } catch (...) {
  }
}

}  // namespace ardvex::log
