// The reader of the model's answer to vocab build: JSON only, then a
// vocabulary document, plain or snapshot.
#include <cstddef>
#include <cstdint>

#include "core/tooling/build.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)corvane::tooling::parse_model_vocabulary(corvane::fuzz::as_text(data, size));
  return 0;
}
