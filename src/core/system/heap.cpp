#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/system/system.h"

namespace corvane::system {

namespace {

constexpr const char* tunables_variable = "GLIBC_TUNABLES";
constexpr std::string_view huge_page_tunable = "glibc.malloc.hugetlb";
// Set for the new start, so that the program starts again at most once even
// where the C library drops the tunable from the environment it hands on.
constexpr const char* restarted_variable = "CORVANE_HEAP_RESTARTED";

}  // namespace

std::optional<std::string> tunables_with_huge_page_heap(std::string_view current) {
  // The variable holds "name=value" entries separated by colons.
  std::string_view rest = current;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (entry.substr(0, entry.find('=')) == huge_page_tunable) return std::nullopt;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  std::string out(current);
  if (!out.empty()) out += ':';
  out += huge_page_tunable;
  out += "=1";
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
