// Which CUDA backend package suits this machine, and whether `run` should
// offer it. The CUDA table starts with the built-in entry (CUDA 12 from
// driver 12.4) and takes the download server's index on top; a driver picks
// the first entry whose driver floor it reaches, or a higher CUDA major
// listed after it that the driver also reaches. The offer stays silent once
// the user declined it for this engine version, when no NVIDIA card was
// found, or when any CUDA package is already installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/models/backend_index.hpp"
#include "ardvex/records/command_helpers.hpp"

namespace ardvex::cli::backends {

using CudaTableEntry = records::CudaVariant;

inline constexpr std::string_view kDeclinedMarkerName = ".cuda-prompt-declined";

// The built-in entry merged with the index: a major already present keeps
// the higher floor, others are appended in index order.
std::vector<CudaTableEntry> cuda_table(std::span<const models::CudaIndexEntry> index);
// "cuda-<major>.<minor>" to "cuda_v<N>", or none.
std::optional<std::string> cuda_backend_for_driver(std::string_view driver,
                                                   std::span<const CudaTableEntry> table);
// The same with the table built from the cached or fetched index.
std::optional<std::string> cuda_backend_for_driver(std::string_view driver);

std::filesystem::path declined_marker_path();
// The backend to offer, or none (see the header comment).
std::optional<std::string> cuda_prompt_suggestion();

}  // namespace ardvex::cli::backends
