// The product config of vocab build: read as YAML or JSON, its apps read,
// and the config written into the model's message as vocab build does.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/tooling/build.h"
#include "fuzz_support.h"

namespace tooling = corvane::tooling;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvane::Result<corvane::json::Value> config =
      tooling::parse_product_config(corvane::fuzz::as_text(data, size));
  if (!config.ok()) return 0;
  (void)tooling::read_config_apps(config.value());
  (void)tooling::vocabulary_user_message(config.value(), std::span<const tooling::ReadSource>());
  return 0;
}
