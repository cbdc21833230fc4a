// Waits on 429 answers: Retry-After values, HTTP dates, saturating spans.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/remote/remote.h"

namespace corvane::remote {
namespace {

// 2026-12-15 00:00:00 UTC, a Tuesday, and half a second into it.
constexpr WallTime now{1797292800, 500'000'000};

// Accepts a decimal count of seconds with at most one leading '+', or one of three HTTP date
// forms, and returns the wait from `now`. Any other text, including surrounding spaces, yields
// nullopt.
TEST(ParseRetryAfter, ReadsSecondsAndDates) {
  struct Case {
    std::string_view text;
    std::optional<WaitTime> want;
  };
  // The largest 64-bit count is taken whole, and one more is refused rather than wrapped. A date
  // at or before now's second waits zero, never a negative span. The year-9999 case is its epoch
  // second minus now's second, less the half second already gone: the difference minus one seconds
  // plus 500,000,000 ns.
  const Case cases[] = {
      {"7", WaitTime{7, 0}},
      {"+7", WaitTime{7, 0}},
      {"0", WaitTime{}},
      {"18446744073709551615", WaitTime{UINT64_MAX, 0}},
      {"18446744073709551616", std::nullopt},  // past 64 bits
      {"-7", std::nullopt},
      {"++7", std::nullopt},
      {"+", std::nullopt},
      {"1.5", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"", std::nullopt},
      // 30 seconds after the start of `now`'s second: 29.5 s from now.
      {"Tue, 15 Dec 2026 00:00:30 GMT", WaitTime{29, 500'000'000}},
      {"Tuesday, 15-Dec-26 00:00:30 GMT", WaitTime{29, 500'000'000}},
      {"Tue Dec 15 00:00:30 2026", WaitTime{29, 500'000'000}},
      {"Wed Dec  2 00:00:00 2026", WaitTime{}},  // padded day, in the past
      {"Mon, 14 Dec 2026 23:59:59 GMT", WaitTime{}},
      {"Tue, 15 Dec 2026 00:00:00 GMT", WaitTime{}},  // the current second
      {"Thu, 01 Jan 1970 00:00:00 GMT", WaitTime{}},
      {"Fri, 31 Dec 9999 23:59:59 GMT", WaitTime{253402300799 - 1797292800 - 1, 500'000'000}},
      // Impossible or malformed dates are no answer at all.
      {"Wed, 31 Feb 2027 00:00:00 GMT", std::nullopt},
      {"Tue, 15 Dec 2026 24:00:00 GMT", std::nullopt},
      {"Tue, 15 Dec 2026 00:60:00 GMT", std::nullopt},
      {"Wed, 15 Dec 2026 00:00:30 GMT", std::nullopt},  // wrong weekday
      {"Tue, 15 Dec 2026 00:00:30 gmt", std::nullopt},
      {"tue, 15 Dec 2026 00:00:30 GMT", std::nullopt},
      {"Tue, 15 Dec 2026 00:00:30 GMT ", std::nullopt},
      {"Tue,  15 Dec 2026 00:00:30 GMT", std::nullopt},
      {"Tue, 5 Dec 2026 00:00:30 GMT", std::nullopt},
      {"Tue Dec 15 00:00:30 2026 GMT", std::nullopt},
      {"Tue, 15-Dec-26 00:00:30 GMT", std::nullopt},  // RFC 850 needs the long day name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<WaitTime> got = parse_retry_after(c.text, now);
    // Presence is compared first, so `want` is dereferenced only when both sides hold a value.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->seconds, c.want->seconds);
      EXPECT_EQ(got->nanos, c.want->nanos);
    }
  }
}

TEST(ParseHttpDate, TwoDigitYearsStayWithinFiftyYears) {
  // From 2026, "76" is 2076 and "77" is 1977.
  EXPECT_EQ(parse_http_date("Wednesday, 01-Jan-76 00:00:00 GMT", now),
            parse_http_date("Wed, 01 Jan 2076 00:00:00 GMT", now));
  EXPECT_EQ(parse_http_date("Saturday, 01-Jan-77 00:00:00 GMT", now),
            parse_http_date("Sat, 01 Jan 1977 00:00:00 GMT", now));
  // The three date forms of one instant must agree on the epoch second 784111777.
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT", now), 784111777);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994", now), 784111777);
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT", now), 784111777);
}

// Nanoseconds carry into seconds, so 1.6 s plus 2.5 s is 4.1 s. A sum past the largest value
// clamps to UINT64_MAX s and 999,999,999 ns, and a difference below zero clamps to zero.
TEST(WaitTime, SumsAndDifferencesSaturate) {
  const WaitTime max{UINT64_MAX, 999'999'999};
  EXPECT_EQ(saturating_add(WaitTime{1, 600'000'000}, WaitTime{2, 500'000'000}),
            (WaitTime{4, 100'000'000}));
  EXPECT_EQ(saturating_add(WaitTime{UINT64_MAX, 0}, WaitTime{1, 0}), max);
  EXPECT_EQ(saturating_add(WaitTime{UINT64_MAX, 600'000'000}, WaitTime{0, 500'000'000}), max);
  EXPECT_EQ(saturating_add(max, max), max);
  EXPECT_EQ(saturating_sub(WaitTime{3, 0}, WaitTime{1, 500'000'000}), (WaitTime{1, 500'000'000}));
  EXPECT_EQ(saturating_sub(WaitTime{1, 0}, WaitTime{3, 0}), WaitTime{});
  EXPECT_EQ(saturating_sub(WaitTime{1, 0}, WaitTime{1, 0}), WaitTime{});
}

// Only a lower bound is checked, since the sleep can run longer than asked.
TEST(SleepFor, SleepsAtLeastTheWait) {
  const auto start = std::chrono::steady_clock::now();
  sleep_for(WaitTime::of_millis(30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
}  // namespace corvane::remote
