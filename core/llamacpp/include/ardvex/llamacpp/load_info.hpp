// Load facts that llama.cpp reports only in its log: layers placed on the GPU
// and the device used with its free memory. One process-wide record behind a
// mutex; model loading clears it before a load and copies it afterwards. The
// engine's log callback also echoes every llama.cpp message to standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ardvex::llamacpp {

struct LoadInfo {
  std::optional<uint64_t> free_mib;
  std::optional<std::string> device;
  std::optional<uint32_t> offloaded_layers;
  std::optional<uint32_t> total_layers;
  // The first error llama.cpp logged: the cause of a load it refuses.
  std::optional<std::string> first_error;

  bool operator==(const LoadInfo&) const = default;
};

// Registers the callback with llama.cpp; later calls do nothing.
void install_log_callback();
void reset_load_info();
LoadInfo snapshot_load_info();

// What the callback does with one message after echoing it.
void record_log_message(std::string_view message);
void record_log_error(std::string_view message);

}  // namespace ardvex::llamacpp
