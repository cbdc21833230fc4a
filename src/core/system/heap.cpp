#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/system/system.h"

namespace corvane::system {

namespace {

constexpr const char* tunables_variable = "GLIBC_TUNABLES";

struct Tunable {
  std::string_view name;
  std::string_view value;
};

// Huge pages for what malloc takes from the system, and a heap that grows 64
// MiB at a time: the big blocks of a compilation are then carved from that
// advised top rather than mapped one by one in small pages, and a run faults
// in a few huge pages instead of hundreds of small ones (`corvane compile` on
// two cores, faults while loading and compiling: 10 MB about 560 -> 20, its
// compile stage's median 64 -> 50 ms over 8 alternating runs; 100 MB about
// 2,240 -> 390). Untouched room costs no memory.
constexpr Tunable heap_tunables[] = {
    {"glibc.malloc.hugetlb", "1"},
    {"glibc.malloc.top_pad", "67108864"},
};
// Set for the new start, so that the program starts again at most once even
// where the C library drops the tunable from the environment it hands on.
constexpr const char* restarted_variable = "CORVANE_HEAP_RESTARTED";

}  // namespace

std::optional<std::string> tunables_with_huge_page_heap(std::string_view current) {
  // The variable holds "name=value" entries separated by colons.
  const auto is_set = [current](std::string_view name) {
    std::string_view rest = current;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (entry.substr(0, entry.find('=')) == name) return true;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    return false;
  };
  std::string out(current);
  bool added = false;
  for (const Tunable& tunable : heap_tunables) {
    if (is_set(tunable.name)) continue;
    if (!out.empty()) out += ':';
    out += tunable.name;
    out += '=';
    out += tunable.value;
    added = true;
  }
  if (!added) return std::nullopt;
  return out;
}

void use_huge_page_heap(char** argv) {
  if (argv == nullptr || argv[0] == nullptr || std::getenv(restarted_variable) != nullptr) return;
  // A copy: setenv may free what getenv returned.
  const char* found = std::getenv(tunables_variable);
  const std::optional<std::string> current =
      found != nullptr ? std::optional<std::string>(found) : std::nullopt;
  const std::optional<std::string> wanted = tunables_with_huge_page_heap(current.value_or(""));
  if (!wanted) return;
  if (::setenv(restarted_variable, "1", 1) != 0) return;
  if (::setenv(tunables_variable, wanted->c_str(), 1) == 0) ::execv("/proc/self/exe", argv);
  // Not run again (no /proc, or exec refused): go on as we are, and leave
  // the environment as it was for anything this process starts.
  if (current) {
    ::setenv(tunables_variable, current->c_str(), 1);
  } else {
    ::unsetenv(tunables_variable);
  }
  ::unsetenv(restarted_variable);
}

}  // namespace corvane::system
