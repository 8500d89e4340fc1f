#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "ardvex/common/env_duration.hpp"
#include "ardvex/common/env_take.hpp"
#include "ardvex/common/platform.hpp"

namespace ardvex::platform {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_nonempty(const char* name) {
  auto v = env_value(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

std::optional<std::string> take_env_value(const char* name) {
  auto v = env_value(name);
  if (v) ::unsetenv(name);
  return v;
}

std::chrono::milliseconds env_milliseconds(const char* name, std::chrono::milliseconds fallback,
                                           std::chrono::milliseconds minimum) {
  const auto text = env_nonempty(name);
  if (!text) return fallback;
  std::uint32_t ms = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), ms);
  if (ec != std::errc() || end != text->data() + text->size()) return fallback;
  const std::chrono::milliseconds value(ms);
  return value < minimum ? fallback : value;
}

std::chrono::milliseconds env_scaled(const char* name, std::chrono::milliseconds interval) {
  double factor = 1.0;
  if (const auto text = env_nonempty(name)) {
    double read = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), read);
    if (ec == std::errc() && end == text->data() + text->size() && std::isfinite(read) && read > 0)
      factor = std::max(read, 0.001);
  }
  const double scaled = static_cast<double>(interval.count()) * factor;
  return std::chrono::milliseconds(std::max<long long>(1, std::llround(scaled)));
}

void set_env_if_unset(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 0);
}

}  // namespace ardvex::platform
