/*
 * Detects the CPU's widest vector path once and returns it lowered to a cap that tests can set,
 * taking the narrower of the two by enum order.
 */
#include "core/system/cpu.h"

#include <atomic>

namespace corvane::system {
namespace {

SimdPath detect() {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return SimdPath::avx2;
#endif
  return SimdPath::portable;
}

// Starts at the widest path, so nothing is lowered until limit_simd_path is called.
std::atomic<SimdPath> cap{SimdPath::avx2};

}  // namespace

SimdPath simd_path() {
  static const SimdPath detected = detect();
  const SimdPath limit = cap.load(std::memory_order_relaxed);
  return limit < detected ? limit : detected;
}

SimdPath limit_simd_path(SimdPath limit) { return cap.exchange(limit, std::memory_order_relaxed); }

}  // namespace corvane::system
