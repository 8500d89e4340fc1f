// Facts about this machine and its processes that diagnostics report: the
// resident memory of a process, the processor's brand and count, the
// system's product name and kernel release, and where a program named
// without a folder is found on PATH. Every reader answers "nothing" when
// the fact cannot be read; none of them fails.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace ardvex::platform {

// Resident memory of process `pid` in bytes (/proc/<pid>/status, VmRSS);
// nothing when the process is gone or the figure is missing.
std::optional<uint64_t> process_resident_bytes(unsigned pid);
// The VmRSS line of a /proc/<pid>/status text, in bytes.
std::optional<uint64_t> parse_status_resident_bytes(std::string_view status_text);

// The "model name" of the first processor in /proc/cpuinfo, trimmed.
std::optional<std::string> cpu_brand();
std::optional<std::string> parse_cpu_brand(std::string_view cpuinfo_text);
// Logical processors online; at least 1.
unsigned logical_cpu_count();
// Processors this process may run on (its affinity mask); at least 1.
unsigned usable_cpu_count();

// The operating system ("windows", "macos" or "linux") and the processor
// ("x86_64", "aarch64", else "unknown") this program was built for.
constexpr std::string_view build_os_name() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}
constexpr std::string_view build_arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#else
  return "unknown";
#endif
}

// PRETTY_NAME of /etc/os-release (quotes removed).
std::optional<std::string> os_long_name();
std::optional<std::string> parse_os_pretty_name(std::string_view os_release_text);
// The kernel's release text (uname).
std::optional<std::string> kernel_release();

// `name` itself when it holds a '/', else the first executable regular file
// of that name in the folders of PATH; ENOENT when there is none.
std::expected<std::filesystem::path, std::error_code> find_program_on_path(std::string_view name);

}  // namespace ardvex::platform
