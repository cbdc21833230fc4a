// The source collector of vocab extract on module text: imports, literals,
// product events and the default export, whatever the parser makes of the
// text. vocab extract refuses a module that is not UTF-8 before parsing it,
// so the collector is given valid UTF-8 alone: the input with every invalid
// sequence replaced.
#include <cstddef>
#include <cstdint>

#include <string>

#include "core/tooling/collector.h"
#include "core/utf8/utf8.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One parser for every input, as one extraction uses one for every module.
  static corvane::tooling::ModuleCollector collector;
  const std::string text = corvane::utf8::lossy(corvane::fuzz::as_text(data, size));
  (void)collector.collect(text);
  return 0;
}
