// The Retry-After reader and the HTTP date parser, against fixed clocks
// around the epoch, the turn of a century and far from both. A date that
// parses names an instant whose IMF-fixdate parses again to that instant; a
// number of seconds reads as itself; a wait is never negative and never
// longer than the distance to the date.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/remote/posthog.h"
#include "fuzz_support.h"

namespace remote = corvane::remote;

namespace {

// The IMF-fixdate of `instant`, or nullopt outside years 0 to 9999.
std::optional<std::string> imf_fixdate(std::int64_t instant) {
  static constexpr std::array<const char*, 7> days = {"Thu", "Fri", "Sat", "Sun",
                                                      "Mon", "Tue", "Wed"};
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::int64_t day_count = instant / 86400;
  std::int64_t second_of_day = instant % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    day_count -= 1;
  }
  // Civil date from a day count (proleptic Gregorian).
  const std::int64_t z = day_count + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  if (year < 0 || year > 9999) return std::nullopt;
  const std::int64_t weekday = ((day_count % 7) + 7) % 7;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[weekday],
                static_cast<int>(day), months[month - 1], static_cast<int>(year),
                static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
                static_cast<int>(second_of_day % 60));
  return std::string(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = corvane::fuzz::as_text(data, size);
  for (std::int64_t seconds : {std::int64_t{0}, std::int64_t{784111777}, std::int64_t{4102444800},
                               std::int64_t{-62135596800}, INT64_MAX / 2}) {
    const remote::WallTime now{seconds, 999999999};
    const std::optional<std::int64_t> date = remote::parse_http_date(text, now);
    if (date) {
      if (std::optional<std::string> written = imf_fixdate(*date)) {
        if (remote::parse_http_date(*written, now) != date)
          corvane::fuzz::fail("the IMF-fixdate of a parsed date names another instant: " +
                              *written);
      }
    }
    const std::optional<remote::WaitTime> wait = remote::parse_retry_after(text, now);
    if (!wait) continue;
    if (wait->nanos >= 1'000'000'000) corvane::fuzz::fail("a wait has a second of nanoseconds");
    if (!text.empty() && (text[0] == '+' || (text[0] >= '0' && text[0] <= '9'))) {
      if (wait->nanos != 0 || remote::parse_retry_after(std::to_string(wait->seconds), now) != wait)
        corvane::fuzz::fail("a number of seconds does not read as itself");
    } else if (!date) {
      corvane::fuzz::fail("a wait was read from neither a number nor a date");
    } else if (*date > seconds && wait->seconds > static_cast<std::uint64_t>(*date - seconds)) {
      corvane::fuzz::fail("a wait runs past the date it was read from");
    } else if (*date <= seconds && *wait != remote::WaitTime{}) {
      corvane::fuzz::fail("a date in the past asks for a wait");
    }
  }
  return 0;
}
