// The page cursor decoder and its strict base64url. Text that decodes as
// base64url is canonical, so encoding the bytes again gives the same text;
// a cursor that decodes encodes to a token that decodes to the same cursor,
// and that token is stable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/remote/recordings.h"
#include "fuzz_support.h"

namespace remote = corvane::remote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = corvane::fuzz::as_text(data, size);

  // The input read as the base64url part of a token and as a whole token.
  std::string_view body = text;
  if (body.starts_with("v1.")) body.remove_prefix(3);
  corvane::Result<std::string> bytes = remote::decode_base64url(body);
  if (bytes.ok() && remote::encode_base64url(*bytes) != body)
    corvane::fuzz::fail("base64url text that decodes is not what its bytes encode to");

  corvane::Result<remote::Cursor> cursor = remote::decode_cursor(text);
  if (!cursor.ok()) return 0;
  const std::string token = remote::encode_cursor(*cursor);
  corvane::Result<remote::Cursor> again = remote::decode_cursor(token);
  if (!again.ok())
    corvane::fuzz::fail("an encoded cursor does not decode: " + again.error().chain_text());
  if (!(*again == *cursor)) corvane::fuzz::fail("an encoded cursor decodes to another cursor");
  if (remote::encode_cursor(*again) != token) corvane::fuzz::fail("a cursor's token is not stable");
  return 0;
}
