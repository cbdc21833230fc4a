#include "core/utf8/utf8.h"

#include <algorithm>

#include <simdjson.h>

#include "core/system/cpu.h"

namespace corvane::utf8 {
namespace {

// simdjson's validator (the lookup algorithm of Keiser and Lemire,
// "Validating UTF-8 In Less Than One Instruction Per Byte", 2021) in the
// variant of the path system::simd_path() picks: its AVX2 kernel, or its
// scalar one on the portable path.
const simdjson::implementation* validator() {
  static const simdjson::implementation* const scalar =
      simdjson::get_available_implementations()["fallback"];
  static const simdjson::implementation* const avx2 = [] {
    const simdjson::implementation* haswell = simdjson::get_available_implementations()["haswell"];
    return haswell != nullptr && haswell->supported_by_runtime_system() ? haswell : scalar;
  }();
  return system::simd_path() == system::SimdPath::avx2 ? avx2 : scalar;
}

// Large texts are checked and copied in stretches of this size, each copied
// while it is still in the cache.
constexpr std::size_t stretch = std::size_t{1} << 16;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool is_valid(std::string_view bytes) {
  return validator()->validate_utf8(bytes.data(), bytes.size());
}

std::size_t first_fault(std::string_view bytes) {
  if (is_valid(bytes)) return std::string_view::npos;
  for (std::size_t at = 0; at < bytes.size();) {
    const Step s = step(bytes, at);
    if (!s.valid) return at;
    at += s.length;
  }
  return std::string_view::npos;  // not reached
}

std::string lossy(std::string_view bytes) {
  if (is_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  for (std::size_t at = 0; at < bytes.size();) {
    const Step s = step(bytes, at);
    if (s.valid) {
      out.append(bytes.substr(at, s.length));
    } else {
      out += replacement_bytes;
    }
    at += s.length;
  }
  return out;
}

bool append_valid(std::string& out, std::string_view input) {
  out.reserve(out.size() + input.size());
  const simdjson::implementation* const check = validator();
  while (!input.empty()) {
    // Each stretch ends before a byte that starts a sequence, so no valid
    // sequence spans two stretches; four continuation bytes in a row are
    // invalid however they are cut.
    std::size_t length = std::min(stretch, input.size());
    for (std::size_t back = 0; back < 3 && length < input.size() && is_continuation(input[length]);
         ++back) {
      --length;
    }
    if (!check->validate_utf8(input.data(), length)) return false;
    out.append(input.substr(0, length));
    input.remove_prefix(length);
  }
  return true;
}

}  // namespace corvane::utf8
