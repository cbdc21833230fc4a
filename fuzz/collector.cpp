// The source collector of vocab extract on arbitrary module text: imports,
// literals, product events and the default export, whatever the parser makes
// of the text.
#include <cstddef>
#include <cstdint>

#include "core/tooling/collector.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One parser for every input, as one extraction uses one for every module.
  static corvane::tooling::ModuleCollector collector;
  (void)collector.collect(corvane::fuzz::as_text(data, size));
  return 0;
}
