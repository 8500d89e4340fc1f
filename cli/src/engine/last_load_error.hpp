// The process-wide record of the latest failed model load, so that a status
// query can say why no model is resident. The inference worker fills and
// empties it; status readers get a copy. Empty at process start, never persisted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ardvex::cli {

struct LastLoadError {
  std::string model;        // id of the model whose load failed
  std::string error;        // the failure as the user sees it
  std::uint64_t at_ms = 0;  // Unix time in milliseconds when it was recorded

  bool operator==(const LastLoadError&) const = default;
};

// Replaces any earlier record with one stamped now.
void set_last_load_error(std::string model, std::string error);
void clear_last_load_error();
std::optional<LastLoadError> get_last_load_error();

}  // namespace ardvex::cli
