#include "engine/last_load_error.hpp"

#include <chrono>
#include <mutex>

namespace ardvex::cli {
namespace {

struct Slot {
  std::mutex mutex;
  std::optional<LastLoadError> value;
};

Slot& slot() {
  static Slot s;
  return s;
}

std::uint64_t now_unix_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace

void set_last_load_error(std::string model, std::string error) {
  LastLoadError record{.model = std::move(model), .error = std::move(error), .at_ms = now_unix_ms()};
  Slot& s = slot();
  const std::lock_guard lock(s.mutex);
  s.value = std::move(record);
}

void clear_last_load_error() {
  Slot& s = slot();
  const std::lock_guard lock(s.mutex);
  s.value.reset();
}

std::optional<LastLoadError> get_last_load_error() {
  Slot& s = slot();
  const std::lock_guard lock(s.mutex);
  return s.value;
}

}  // namespace ardvex::cli
