#include "backends/cuda_choice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "ardvex/common/data_root.hpp"
#include "ardvex/common/gpu_discovery.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/models/backend_packages.hpp"
#include "command_def.hpp"

namespace ardvex::cli::backends {
namespace {

constexpr CudaTableEntry kBuiltinCuda{12, 12, 4};

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<CudaTableEntry> cuda_table(std::span<const models::CudaIndexEntry> index) {
  std::vector<CudaTableEntry> table{kBuiltinCuda};
  for (const auto& entry : index) {
    const auto same = std::find_if(table.begin(), table.end(),
                                   [&](const CudaTableEntry& t) { return t.major == entry.major; });
    if (same == table.end()) {
      table.push_back({entry.major, entry.floor_major, entry.floor_minor});
    } else if (std::pair(entry.floor_major, entry.floor_minor) >
               std::pair(same->floor_major, same->floor_minor)) {
      same->floor_major = entry.floor_major;
      same->floor_minor = entry.floor_minor;
    }
  }
  return table;
}

std::optional<std::string> cuda_backend_for_driver(std::string_view driver,
                                                   std::span<const CudaTableEntry> table) {
  constexpr std::string_view prefix = "cuda-";
  if (!driver.starts_with(prefix)) return std::nullopt;
  const std::string_view version = driver.substr(prefix.size());
  const auto dot = version.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto major = parse_u32(version.substr(0, dot));
  const auto minor = parse_u32(version.substr(dot + 1));
  if (!major || !minor) return std::nullopt;
  for (const CudaTableEntry& entry : table) {
    if (std::pair(entry.floor_major, entry.floor_minor) <= std::pair(*major, *minor))
      return fmt::format("cuda_v{}", entry.major);
  }
  return std::nullopt;
}

std::optional<std::string> cuda_backend_for_driver(std::string_view driver) {
  const auto index = models::backend_index_cuda_table();
  return cuda_backend_for_driver(driver, cuda_table(index));
}

std::filesystem::path declined_marker_path() {
  return resolve_data_root() / std::string(kDeclinedMarkerName);
}

std::optional<std::string> cuda_prompt_suggestion() {
  if (auto marker = platform::read_whole_file(declined_marker_path());
      marker && trim_unicode_ws(*marker) == kEngineVersion) {
    return std::nullopt;
  }
  const auto discovery = load_gpu_discovery_cache();
  if (!discovery || !discovery->cuda_recommended) return std::nullopt;
  auto name = cuda_backend_for_driver(discovery->driver);
  if (!name) return std::nullopt;
  const auto installed = models::scan_installed_backends();
  if (std::any_of(installed.begin(), installed.end(),
                  [](const std::string& n) { return n.starts_with("cuda_"); }))
    return std::nullopt;
  return name;
}

}  // namespace ardvex::cli::backends
