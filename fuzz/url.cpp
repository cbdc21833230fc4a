// The URL parser: the first line is parsed as an absolute URL and, when it
// is one, the rest relative to it; the page paths the trace shows are taken
// from both. A URL that parses must parse again from its own serialisation
// to the same text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/support/url.h"
#include "fuzz_support.h"

namespace support = corvane::support;

namespace {

void check_round_trip(const support::Url& url) {
  const std::string href = url.href();
  std::optional<support::Url> again = support::parse_url(href);
  if (!again) corvane::fuzz::fail("a serialised URL does not parse: " + href);
  if (again->href() != href) corvane::fuzz::fail("a serialised URL changes on reparsing: " + href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = corvane::fuzz::as_text(data, size);
  const std::size_t newline = text.find('\n');
  const std::string_view first = text.substr(0, newline);
  const std::string_view rest =
      newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

  (void)support::normalize_url(first);
  (void)support::normalize_href(first);
  std::string failure;
  std::optional<support::Url> base = support::parse_url(first, nullptr, &failure);
  if (!base) return 0;
  (void)base->pathname();
  (void)support::url_path_and_query(*base);
  check_round_trip(*base);
  if (std::optional<support::Url> relative = support::parse_url(rest, &*base)) {
    (void)support::url_path_and_query(*relative);
    check_round_trip(*relative);
  }
  return 0;
}
