// The reader of an OpenRouter chat completion body and of its content.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/remote/remote.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvane::Result<corvane::remote::Completion> completion =
      corvane::remote::parse_completion(corvane::fuzz::as_text(data, size));
  if (completion.ok()) (void)corvane::remote::completion_content(std::move(completion.value()));
  return 0;
}
