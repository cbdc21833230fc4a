// The reader of a vocabulary_extract artifact. What it accepts writes back
// to a text that reads to the same extract.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/tooling/extract.h"
#include "fuzz_support.h"

namespace tooling = corvane::tooling;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvane::Result<tooling::VocabularyExtract> read =
      tooling::load_vocabulary_extract(corvane::fuzz::as_text(data, size), "input");
  if (!read.ok()) return 0;
  const std::string written = tooling::write_vocabulary_extract(read.value());
  corvane::Result<tooling::VocabularyExtract> again = tooling::read_vocabulary_extract(written);
  if (!again.ok())
    corvane::fuzz::fail("a written extract does not read: " + again.error().chain_text());
  if (!(again.value() == read.value())) corvane::fuzz::fail("a written extract reads differently");
  return 0;
}
