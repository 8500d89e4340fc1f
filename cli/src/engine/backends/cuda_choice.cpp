#include "engine/backends/cuda_choice.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ardvex/common/data_root.hpp"
#include "ardvex/common/gpu_discovery.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/models/backend_packages.hpp"
#include "ardvex/records/command_helpers.hpp"
#include "common/program.hpp"

namespace ardvex::cli::backends {

std::vector<CudaTableEntry> cuda_table(std::span<const models::CudaIndexEntry> index) {
  std::vector<records::CudaVariant> entries;
  entries.reserve(index.size());
  for (const auto& entry : index) entries.push_back({entry.major, entry.floor_major, entry.floor_minor});
  return records::cuda_variant_table(entries);
}

std::optional<std::string> cuda_backend_for_driver(std::string_view driver,
                                                   std::span<const CudaTableEntry> table) {
  return records::choose_cuda_build(std::vector<CudaTableEntry>(table.begin(), table.end()), driver);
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
