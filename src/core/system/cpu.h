// The one place that decides which vector path the hand-written SIMD code
// takes. Every kernel with a wider variant than the x86-64 baseline asks
// simd_path() instead of probing the CPU itself, so a test can force the
// portable path on any machine and check that both paths agree.
#pragma once

namespace corvane::system {

// `portable` runs everywhere: the x86-64 baseline (SSE2) or plain C++
// elsewhere, and the scalar UTF-8 check. `avx2` needs a CPU that has it.
enum class SimdPath { portable, avx2 };

// The widest path this CPU runs, lowered by limit_simd_path.
SimdPath simd_path();

// Test seam: no path wider than `cap` is taken from now on, in this
// process. Returns the previous cap. Not for use while other threads run
// vector code.
SimdPath limit_simd_path(SimdPath cap);

}  // namespace corvane::system
