// Waiting on 429 answers: saturating spans of time, a sleep that survives
// signals, and the Retry-After value with its three HTTP date forms.
#include <time.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "core/remote/posthog.h"

namespace corvane::remote {
namespace {

// WaitTime nanos are kept below this, so the sum of two nanos fields is at most 1,999,999,998 and
// fits a uint32 in saturating_add.
constexpr std::uint32_t nanos_per_second = 1'000'000'000;

// Indices count from Sunday as 0, the numbering that instant() derives from the day count, so a
// parsed weekday index is compared with it directly.
constexpr std::array<std::string_view, 7> short_days = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> long_days = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// name() gives 0 for Jan, and each parser passes index plus 1 as the month number 1 to 12.
constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Counting years from March puts February, and so any leap day, at the end of the year. Example
  // 1970-01-01: year becomes 1969, era 4, year_of_era 369, day_of_year 306, day_of_era 135080, and
  // 4*146097 + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  // Floor division, so negative years fall in the era below; an era is 400 years, 146097 days.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// The civil year of a day count from 1970-01-01.
std::int64_t year_from_days(std::int64_t days) {
  // Moves the origin to day 0 of the March-based era, undoing days_from_civil's final subtraction.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // mp counts months from March (0) to February (11); January and February belong to the civil
  // year after year_of_era, hence the added 1 on return.
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr std::array<unsigned, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12, or the table read goes out of range.
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// A cursor over the date text that only moves on an exact match.
class DateText {
 public:
  explicit DateText(std::string_view text) : text_(text) {}

  // On a mismatch the cursor stays put, which lets name() try each entry from the same place; at_
  // never passes the end, so substr cannot throw.
  bool literal(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }
  // Exactly `count` ASCII digits.
  std::optional<unsigned> digits(std::size_t count) {
    if (text_.size() - at_ < count) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[at_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    at_ += count;
    return value;
  }
  // The index of the name of `names` the text continues with (names are
  // case-sensitive).
  template <std::size_t N>
  std::optional<unsigned> name(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return static_cast<unsigned>(i);
    }
    return std::nullopt;
  }
  // Each parser requires this so trailing text makes the whole date invalid.
  bool done() const { return at_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

struct TimeOfDay {
  unsigned hour = 0, minute = 0, second = 0;
};

std::optional<TimeOfDay> read_time(DateText& text) {
  const auto hour = text.digits(2);
  if (!hour || !text.literal(":")) return std::nullopt;
  const auto minute = text.digits(2);
  if (!minute || !text.literal(":")) return std::nullopt;
  const auto second = text.digits(2);
  // Second 60 is a leap second, which the grammar allows.
  if (!second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return TimeOfDay{*hour, *minute, *second};
}

// The instant, when the date exists and falls on `weekday`.
std::optional<std::int64_t> instant(unsigned weekday, std::int64_t year, unsigned month,
                                    unsigned day, TimeOfDay time) {
  // Rejects day 0 and days past the month's end, such as 30 February or 29 February outside a leap
  // year.
  if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
  const std::int64_t days = days_from_civil(year, month, day);
  // 1970-01-01 was a Thursday.
  const auto actual = static_cast<unsigned>(((days % 7) + 7 + 4) % 7);
  if (actual != weekday) return std::nullopt;
  return days * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
}

// Example: "Thu, 01 Jan 1970 00:00:10 GMT" reads weekday 4, day 1, month 1, year 1970, and
// instant() returns 10.
std::optional<std::int64_t> parse_imf_fixdate(std::string_view input) {
  DateText text(input);
  const auto weekday = text.name(short_days);
  if (!weekday || !text.literal(", ")) return std::nullopt;
  const auto day = text.digits(2);
  if (!day || !text.literal(" ")) return std::nullopt;
  const auto month = text.name(months);
  if (!month || !text.literal(" ")) return std::nullopt;
  const auto year = text.digits(4);
  if (!year || !text.literal(" ")) return std::nullopt;
  const auto time = read_time(text);
  if (!time || !text.literal(" GMT") || !text.done()) return std::nullopt;
  return instant(*weekday, *year, *month + 1, *day, *time);
}

std::optional<std::int64_t> parse_rfc850_date(std::string_view input, WallTime now) {
  DateText text(input);
  const auto weekday = text.name(long_days);
  if (!weekday || !text.literal(", ")) return std::nullopt;
  const auto day = text.digits(2);
  if (!day || !text.literal("-")) return std::nullopt;
  const auto month = text.name(months);
  if (!month || !text.literal("-")) return std::nullopt;
  const auto two_digit_year = text.digits(2);
  if (!two_digit_year || !text.literal(" ")) return std::nullopt;
  const auto time = read_time(text);
  if (!time || !text.literal(" GMT") || !text.done()) return std::nullopt;
  // A two-digit year more than 50 years ahead is the one a century before.
  const std::int64_t now_year =
      year_from_days(now.seconds >= 0 ? now.seconds / 86400 : (now.seconds - 86399) / 86400);
  // With a current year ending in 30, two digits 70 give a year 40 ahead, which stays; 99 gives
  // one 69 ahead, moved back 100 years.
  std::int64_t year = now_year - now_year % 100 + *two_digit_year;
  if (year > now_year + 50) year -= 100;
  return instant(*weekday, year, *month + 1, *day, *time);
}

std::optional<std::int64_t> parse_asctime_date(std::string_view input) {
  DateText text(input);
  const auto weekday = text.name(short_days);
  if (!weekday || !text.literal(" ")) return std::nullopt;
  const auto month = text.name(months);
  if (!month || !text.literal(" ")) return std::nullopt;
  // The day is two digits, or a space and one digit.
  std::optional<unsigned> day = text.literal(" ") ? text.digits(1) : text.digits(2);
  if (!day || !text.literal(" ")) return std::nullopt;
  const auto time = read_time(text);
  if (!time || !text.literal(" ")) return std::nullopt;
  const auto year = text.digits(4);
  if (!year || !text.done()) return std::nullopt;
  return instant(*weekday, *year, *month + 1, *day, *time);
}

}  // namespace

// Both inputs need nanos below one second. The first test catches seconds that wrap on their own,
// the second a carry that pushes the sum past the maximum; either way the result is the largest
// WaitTime.
WaitTime saturating_add(WaitTime a, WaitTime b) {
  std::uint32_t nanos = a.nanos + b.nanos;
  std::uint64_t carry = 0;
  if (nanos >= nanos_per_second) {
    nanos -= nanos_per_second;
    carry = 1;
  }
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  if (a.seconds > max - b.seconds || a.seconds + b.seconds > max - carry) {
    return WaitTime{max, nanos_per_second - 1};
  }
  return WaitTime{a.seconds + b.seconds + carry, nanos};
}

WaitTime saturating_sub(WaitTime a, WaitTime b) {
  // Clamping at zero keeps an earlier deadline from wrapping around to a huge wait.
  if (b >= a) return WaitTime{};
  if (a.nanos >= b.nanos) return WaitTime{a.seconds - b.seconds, a.nanos - b.nanos};
  // Borrows one second: {5, 100} minus {2, 200} gives {2, 999,999,900}.
  return WaitTime{a.seconds - b.seconds - 1, a.nanos + nanos_per_second - b.nanos};
}

void sleep_for(WaitTime wait) {
  // Sleep towards absolute deadlines, so an interrupted sleep resumes for
  // exactly what is left; long waits go in steps that keep time_t far from
  // overflowing.
  constexpr std::uint64_t step_seconds = 86'400;
  while (wait > WaitTime{}) {
    const WaitTime step = wait.seconds >= step_seconds ? WaitTime::of_seconds(step_seconds) : wait;
    timespec deadline{};
    // The monotonic clock is unaffected by changes to the wall clock, so setting it neither
    // shortens nor lengthens a wait.
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(step.seconds);
    deadline.tv_nsec += static_cast<long>(step.nanos);
    if (deadline.tv_nsec >= static_cast<long>(nanos_per_second)) {
      deadline.tv_nsec -= static_cast<long>(nanos_per_second);
      deadline.tv_sec += 1;
    }
    // The loop body is empty; on EINTR the same absolute deadline is passed again.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    wait = saturating_sub(wait, step);
  }
}

WallTime wall_clock_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // tv_nsec lies in 0 to 999,999,999, so it fits a uint32 below nanos_per_second.
  return WallTime{static_cast<std::int64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)};
}

// Each parser needs the whole text to match its form, and the forms are tried in turn.
std::optional<std::int64_t> parse_http_date(std::string_view text, WallTime now) {
  if (auto date = parse_imf_fixdate(text)) return date;
  if (auto date = parse_rfc850_date(text, now)) return date;
  return parse_asctime_date(text);
}

std::optional<WaitTime> parse_retry_after(std::string_view text, WallTime now) {
  std::string_view digits = text;
  // One leading plus sign is accepted; an empty value, or a lone "+", falls through to the date
  // parse, which then fails.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    std::uint64_t seconds = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    // from_chars reports out of range for a count past 2^64 - 1; such a value gives no wait time
    // rather than a saturated one.
    if (error == std::errc() && end == digits.data() + digits.size()) {
      return WaitTime::of_seconds(seconds);
    }
    return std::nullopt;  // too large for 64 bits
  }
  const std::optional<std::int64_t> date = parse_http_date(text, now);
  if (!date) return std::nullopt;
  // A date at or before now means retry at once.
  if (*date <= now.seconds) return WaitTime{};
  const auto whole = static_cast<std::uint64_t>(*date - now.seconds);
  // Subtracting now's fraction makes the wait end at the named whole second: a date 3 seconds
  // ahead with now.nanos 250,000,000 gives {2, 750,000,000}.
  return saturating_sub(WaitTime::of_seconds(whole), WaitTime{0, now.nanos});
}

// Reads the wall clock once; the two-argument form takes now as a parameter so results can be
// reproduced.
std::optional<WaitTime> parse_retry_after(std::string_view text) {
  return parse_retry_after(text, wall_clock_now());
}

}  // namespace corvane::remote
