// The byte budget of one recording: how many bytes of decoded JSON it may
// still take in, counting the input text and every inflated field together.
#pragma once

#include <cstdint>

namespace corvane::recording {

struct ByteBudget {
  std::uint64_t remaining = 0;  // never above total
  std::uint64_t total = 0;      // the configured byte count; what TooLarge reports

  static ByteBudget of(std::uint64_t bytes) { return ByteBudget{bytes, bytes}; }
  friend bool operator==(const ByteBudget&, const ByteBudget&) = default;
};

}  // namespace corvane::recording
