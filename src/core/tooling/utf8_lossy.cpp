#include "core/tooling/utf8_lossy.h"

#include <cstddef>

#include "core/artifact/utf8.h"

namespace corvane::tooling {

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    // An invalid sequence's maximal prefix becomes one replacement character.
    const artifact::detail::Utf8Step step = artifact::detail::utf8_step(bytes, at);
    if (step.valid) {
      out.append(bytes.substr(at, step.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    at += step.length;
  }
  return out;
}

}  // namespace corvane::tooling
