// Window times on the trace's clock.
#pragma once

#include <limits>

namespace corvane::trace::window {

// t - origin, kept finite like every time the trace shows: a difference past
// the range of doubles saturates at the largest finite value of its sign.
inline double trace_time(double t, double origin) {
  constexpr double max_finite = std::numeric_limits<double>::max();
  const double value = t - origin;
  if (value > max_finite) return max_finite;
  if (value < -max_finite) return -max_finite;
  return value;
}

}  // namespace corvane::trace::window
