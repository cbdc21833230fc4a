#include "core/system/allocator.h"

#if defined(CORVANE_MIMALLOC)
#include <mimalloc.h>
#endif

namespace corvane::system {

void configure_allocator() {
#if defined(CORVANE_MIMALLOC)
  // Freed memory goes back to the system at once rather than after a delay:
  // a bounded read that outgrows its buffer then peaks at the new buffer
  // (the byte budget plus one read chunk), not at both. Guarded by the
  // budget test of tests/cli/faults_test.cpp and the compile benchmark.
  mi_option_set(mi_option_decommit_delay, 0);
  mi_option_set(mi_option_segment_decommit_delay, 0);
#endif
}

}  // namespace corvane::system
