// The engine page's motion while the engine runs, as pure functions of the
// time in seconds: two rings growing out of the sphere half a period apart,
// a glow that breathes, and seven dots whose brightness runs as a wave
// from left to right. Each repeats with a linear progress over its period.
#pragma once

#include <cmath>

namespace ardvex::desktop {

inline constexpr double kRipplePeriodS = 2.8;
inline constexpr double kGlowPeriodS = 2.6;
inline constexpr double kFlowDotPeriodS = 1.4;
inline constexpr double kRipplePhases[] = {0.0, 0.5};
inline constexpr double kFlowDotPhases[] = {0.0, 0.14, 0.28, 0.42, 0.56, 0.70, 0.84};

// Progress 0..1 of a repeating animation at `seconds`, shifted by `phase`.
inline double animation_progress(double seconds, double period_s, double phase) {
  const double t = seconds / period_s + phase;
  return t - std::floor(t);
}

struct RippleFrame {
  double size_px;
  double opacity;
};
inline RippleFrame ripple_frame(double seconds, double phase) {
  const double b = animation_progress(seconds, kRipplePeriodS, phase);
  return {104.0 * b + 118.0, (1.0 - b) * 0.6};
}

inline double glow_opacity(double seconds) {
  const double t = animation_progress(seconds, kGlowPeriodS, 0.0);
  return 0.12 + 0.34 * (1.0 - std::abs(2.0 * t - 1.0));
}

inline double flow_dot_opacity(double seconds, double phase) {
  const double b = animation_progress(seconds, kFlowDotPeriodS, phase);
  return 0.12 + 0.85 * std::pow(1.0 - std::abs(2.0 * b - 1.0), 2.2);
}

}  // namespace ardvex::desktop
