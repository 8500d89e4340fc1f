#include "ardvex/common/resource_limits.hpp"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>

namespace ardvex::platform {
namespace {

std::error_code last_errno() {
  return {errno, std::system_category()};
}

std::error_code set_soft_limit(int resource, rlim_t value) {
  rlimit current{};
  if (::getrlimit(resource, &current) != 0) return last_errno();
  current.rlim_cur = current.rlim_max == RLIM_INFINITY ? value : std::min(value, current.rlim_max);
  if (::setrlimit(resource, &current) != 0) return last_errno();
  return {};
}

}  // namespace

std::error_code limit_address_space(std::uint64_t bytes) {
  return set_soft_limit(RLIMIT_AS, static_cast<rlim_t>(bytes));
}

std::error_code limit_processor_time_from_now(std::chrono::seconds more) {
  rusage used{};
  if (::getrusage(RUSAGE_SELF, &used) != 0) return last_errno();
  const auto spent = used.ru_utime.tv_sec + used.ru_stime.tv_sec + 1;
  return set_soft_limit(RLIMIT_CPU, static_cast<rlim_t>(spent + std::max<std::int64_t>(1, more.count())));
}

std::error_code forbid_core_files() {
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return last_errno();
  return {};
}

std::optional<std::uint64_t> address_space_in_use() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t pages = 0;
  if (!(in >> pages)) return std::nullopt;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::optional<std::uint64_t> resident_memory() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  if (!(in >> size >> resident)) return std::nullopt;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

void return_freed_memory() {
  ::malloc_trim(0);
}

}  // namespace ardvex::platform
