#include "serve/cli_time_limits.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "ardvex/common/platform.hpp"

namespace ardvex::desktop {
namespace {

using std::chrono::milliseconds;

constexpr const char* kTimeScaleVariable = "ARDVEX_DESKTOP_TIME_SCALE";

// The factor, 1 when unset or unreadable; never below a thousandth.
double time_scale() {
  const auto text = platform::env_nonempty(kTimeScaleVariable);
  if (!text) return 1.0;
  double factor = 1.0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), factor);
  if (error != std::errc() || end != text->data() + text->size() || !std::isfinite(factor) || factor <= 0) return 1.0;
  return std::max(factor, 0.001);
}

milliseconds base_limit(CliRunKind kind) {
  switch (kind) {
    case CliRunKind::Query:
      return milliseconds(15'000);
    case CliRunKind::ServeStatus:
      return milliseconds(7'000);
    case CliRunKind::EngineControl:
    case CliRunKind::Scan:
      return milliseconds(120'000);
    case CliRunKind::Upload:
      return milliseconds(30 * 60'000);
  }
  return milliseconds(15'000);
}

}  // namespace

milliseconds cli_time_limit(CliRunKind kind) { return scaled_desktop_interval(base_limit(kind)); }

milliseconds scaled_desktop_interval(milliseconds interval) {
  const double scaled = static_cast<double>(interval.count()) * time_scale();
  return milliseconds(std::max<long long>(1, std::llround(scaled)));
}

}  // namespace ardvex::desktop
