// What the engine page says about the loaded model, in the sphere and on
// the loaded-now card: a label (the capability, the model, "Load failed" or
// "Not loaded") and an optional value under it; and the loaded model's
// average speed line.
#pragma once

#include <QString>
#include <optional>

namespace ardvex::desktop {

struct Desktop;

struct LoadedLine {
  QString label;
  QString value;  // empty: nothing under the label
};

LoadedLine loaded_model_line(const Desktop& desktop);

// The average rounded half away from zero and saturated to 64 bits (NaN
// reads 0), in `engine.stat.avg_speed`; empty without an average.
QString average_speed_text(std::optional<double> tokens_per_second);

}  // namespace ardvex::desktop
