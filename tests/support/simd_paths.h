// Runs a check once on each vector path (system::simd_path), so that the
// portable fallback of every SIMD kernel is tested on machines that would
// never take it.
#pragma once

#include <gtest/gtest.h>

#include "core/system/cpu.h"

namespace corvane::test_support {

// Calls `check()` with the portable path forced, then on the widest path
// this machine has; failures name the path.
template <class Check>
void on_each_simd_path(Check&& check) {
  const system::SimdPath paths[] = {system::SimdPath::portable, system::SimdPath::avx2};
  for (system::SimdPath path : paths) {
    const system::SimdPath before = system::limit_simd_path(path);
    SCOPED_TRACE(path == system::SimdPath::portable ? "portable path" : "widest path");
    check();
    system::limit_simd_path(before);
  }
}

}  // namespace corvane::test_support
