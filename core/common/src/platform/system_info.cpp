#include "ardvex/common/system_info.hpp"

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"

namespace ardvex::platform {
namespace {

// Each line of `text` in turn, without its line feed.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    if (!f(text.substr(pos, end - pos))) return;
    pos = end + 1;
  }
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<uint64_t> parse_status_resident_bytes(std::string_view status_text) {
  std::optional<uint64_t> found;
  for_each_line(status_text, [&](std::string_view line) {
    if (!line.starts_with("VmRSS:")) return true;
    uint64_t kib = 0;
    bool any = false;
    for (const char c : line.substr(6)) {
      if (c >= '0' && c <= '9') {
        kib = kib * 10 + static_cast<uint64_t>(c - '0');
        any = true;
      } else if (any) {
        break;
      }
    }
    if (any) found = kib * 1024;
    return false;
  });
  return found;
}

std::optional<uint64_t> process_resident_bytes(unsigned pid) {
  const auto text = read_whole_file("/proc/" + std::to_string(pid) + "/status");
  if (!text) return std::nullopt;
  return parse_status_resident_bytes(*text);
}

std::optional<std::string> parse_cpu_brand(std::string_view cpuinfo_text) {
  std::optional<std::string> brand;
  for_each_line(cpuinfo_text, [&](std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || trim_ascii(line.substr(0, colon)) != "model name") return true;
    brand = std::string(trim_unicode_ws(line.substr(colon + 1)));
    return false;
  });
  return brand;
}

std::optional<std::string> cpu_brand() {
  const auto text = read_whole_file("/proc/cpuinfo");
  if (!text) return std::nullopt;
  return parse_cpu_brand(*text);
}

unsigned logical_cpu_count() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

unsigned usable_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return logical_cpu_count();
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

std::optional<std::string> parse_os_pretty_name(std::string_view os_release_text) {
  std::optional<std::string> name;
  for_each_line(os_release_text, [&](std::string_view line) {
    line = trim_ascii(line);
    if (!line.starts_with("PRETTY_NAME=")) return true;
    std::string_view value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // Shell-style escapes of the quoted form: a backslash takes the next byte.
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    name = std::move(out);
    return false;
  });
  return name;
}

std::optional<std::string> os_long_name() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (const auto text = read_whole_file(path)) return parse_os_pretty_name(*text);
  }
  return std::nullopt;
}

std::optional<std::string> kernel_release() {
  struct utsname names {};
  if (::uname(&names) != 0) return std::nullopt;
  return std::string(names.release);
}

std::expected<std::filesystem::path, std::error_code> find_program_on_path(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::filesystem::path(name);
  const std::string path = env_value("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const std::size_t end = std::min(path.find(':', pos), path.size());
    const std::string dir = path.substr(pos, end - pos);
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    pos = end + 1;
  }
  return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace ardvex::platform
