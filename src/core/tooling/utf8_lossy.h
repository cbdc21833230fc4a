// Bytes made text: file names and paths of the source tree are bytes, and
// only valid UTF-8 may reach an artifact or a message.
#pragma once

#include <string>
#include <string_view>

namespace corvane::tooling {

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD;
// valid UTF-8 comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace corvane::tooling
