// The reader of a PostHog snapshot source listing. The keys it accepts,
// written back as a listing, must read again to the same keys.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/remote/remote.h"
#include "fuzz_support.h"

namespace remote = corvane::remote;

namespace {

std::string listing_of(const std::vector<std::string>& keys) {
  std::string text;
  corvane::json::Writer out(text);
  out.begin_object();
  out.key("sources");
  out.begin_array();
  for (const std::string& key : keys) {
    out.begin_object();
    out.key("source");
    out.string("blob_v2");
    out.key("blob_key");
    out.string(key);
    out.end_object();
  }
  out.end_array();
  out.end_object();
  if (!out.finish().ok()) corvane::fuzz::fail("writing a listing to memory failed");
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvane::Result<std::vector<std::string>> keys =
      remote::read_blob_keys(corvane::fuzz::as_text(data, size));
  if (!keys.ok()) return 0;
  corvane::Result<std::vector<std::string>> again = remote::read_blob_keys(listing_of(*keys));
  if (!again.ok())
    corvane::fuzz::fail("a written listing does not read back: " + again.error().chain_text());
  if (*again != *keys) corvane::fuzz::fail("a written listing reads back other keys");
  return 0;
}
