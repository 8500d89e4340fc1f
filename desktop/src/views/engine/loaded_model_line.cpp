#include "views/engine/loaded_model_line.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "app/desktop.hpp"
#include "app/model_routing.hpp"
#include "ui/qt_text.hpp"
#include "views/capability/capability_names.hpp"

namespace ardvex::desktop {
namespace {

std::int64_t saturated_round(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

LoadedLine loaded_model_line(const Desktop& desktop) {
  const EngineState& engine = desktop.engine;
  const auto display_name = [&](const std::string& id) {
    return QString::fromStdString(desktop_model_display_name(desktop, id));
  };
  if (engine.loaded_model) {
    const auto kind = static_cast<std::uint8_t>(engine.loaded_model->kind);
    if (kind <= 5)
      return {tr_key(tab_texts(static_cast<CapabilityTab>(kind)).name),
              display_name(engine.loaded_model->model_id)};
    return {display_name(engine.loaded_model->model_id), {}};
  }
  if (engine.load_error_model && engine.engine_reachable)
    return {tr_key("engine.load_failed"), display_name(*engine.load_error_model)};
  return {tr_key("engine.loaded_none"), {}};
}

QString average_speed_text(std::optional<double> tokens_per_second) {
  if (!tokens_per_second) return {};
  return tr_key("engine.stat.avg_speed", {{"v", std::to_string(saturated_round(*tokens_per_second))}});
}

}  // namespace ardvex::desktop
