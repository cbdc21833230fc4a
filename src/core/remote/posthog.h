// The PostHog session-recording snapshot fetch: the listing of a recording's
// snapshot sources, the blob ranges, their length-prefixed Snappy bodies,
// the waits on HTTP 429 answers, and the decoded recording they make.
// Included by remote.h; other areas include that.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/recording/recording_artifact.h"
#include "core/result.h"

namespace corvane::remote {

class HttpClient;

// The most requests one fetch may make (the listing and every range).
inline constexpr std::uint64_t max_snapshot_requests = 59;
// The most blob keys one range request names.
inline constexpr std::size_t blob_keys_per_range = 20;
// The shortest wait on a 429 answer.
inline constexpr std::uint32_t min_retry_wait_ms = 100;

// What one fetch asks for.
struct SnapshotFetch {
  std::string host;  // the API host as given; trailing "/" only trimmed in URLs
  std::string session_id;
  std::uint64_t project = 0;
  std::uint64_t max_requests = 50;
  std::uint64_t max_wait = 60;  // seconds waited in total on 429 answers; 0: never wait
  std::uint64_t max_bytes = 0;  // the byte budget of the download and the decoded text
};

// A span of time as whole seconds and nanoseconds. Sums saturate at the
// largest span and differences at zero, so waits of up to 2^64 - 1 seconds
// never overflow.
struct WaitTime {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;  // below 1e9

  static WaitTime of_seconds(std::uint64_t seconds) { return WaitTime{seconds, 0}; }
  static WaitTime of_millis(std::uint64_t millis) {
    return WaitTime{millis / 1000, static_cast<std::uint32_t>(millis % 1000 * 1'000'000)};
  }
  friend auto operator<=>(const WaitTime&, const WaitTime&) = default;
  friend bool operator==(const WaitTime&, const WaitTime&) = default;
};
WaitTime saturating_add(WaitTime a, WaitTime b);
WaitTime saturating_sub(WaitTime a, WaitTime b);  // zero when b > a

// Blocks the calling thread for `wait` on the monotonic clock; a signal that
// interrupts the sleep does not shorten it.
void sleep_for(WaitTime wait);
using Sleeper = std::function<void(WaitTime)>;

// A wall-clock instant: seconds since the Unix epoch (negative before it)
// and nanoseconds into that second.
struct WallTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
};
WallTime wall_clock_now();

// The instant an HTTP date names, in seconds since the Unix epoch: the
// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete RFC 850 form
// ("Sunday, 06-Nov-94 08:49:37 GMT", its two-digit year taken as the latest
// year that is not more than 50 years after `now`) and the asctime form
// ("Sun Nov  6 08:49:37 1994"). Strict: exact spacing, names and digits, a
// date that exists, and a weekday that is that date's. nullopt otherwise.
std::optional<std::int64_t> parse_http_date(std::string_view text, WallTime now);

// The wait a Retry-After value asks for: an unsigned decimal number of
// seconds (at most one leading "+"), or an HTTP date less `now` (zero when
// not in the future). nullopt for anything else.
std::optional<WaitTime> parse_retry_after(std::string_view text, WallTime now);
std::optional<WaitTime> parse_retry_after(std::string_view text);  // against the wall clock

// The blob keys of a snapshot source listing ({"sources": [{"source":
// "blob_v2", "blob_key": ...}]}), in listing order. Fails with "snapshot
// source listing is not JSON: ", "no snapshot sources", "unsupported
// snapshot source {source}" or "snapshot source has no blob key".
Result<std::vector<std::string>> read_blob_keys(std::string_view listing);

// Decodes one range body (4-byte big-endian block lengths, each followed by
// a raw Snappy block) into the blocks' texts joined by line feeds. The text
// may hold at most `room` bytes, checked from each block's declared size
// before it is decompressed; past it fails with "recording decodes to more
// than {max_bytes} bytes". Other failures: "snapshot body is not valid
// length-prefixed Snappy: " and "empty body", "truncated block header",
// "invalid block length", "invalid block", "corrupt block" or "inconsistent
// block size"; "snapshot body is not UTF-8 JSONL".
Result<std::string> decode_snapshot_body(std::string_view body, std::uint64_t room,
                                         std::uint64_t max_bytes);

// The URL of the snapshot listing, and of the range of blob keys from
// `first` to `last`, for `request`. Fail with the URL parser's reason.
Result<std::string> snapshot_listing_url(const SnapshotFetch& request);
Result<std::string> snapshot_range_url(const SnapshotFetch& request, std::string_view first,
                                       std::string_view last);

// Downloads the recording `request` names and decodes it. The bearer token
// is POSTHOG_API_KEY ("set POSTHOG_API_KEY"). Checks, in order, the request
// budget ("max requests must be between 1 and 59"), the recording id
// ("invalid recording id"), the listing (only "blob_v2" sources with a blob
// key), the number of requests it needs, then fetches the keys in ranges of
// at most 20 within the byte budget. A 429 answer with a usable Retry-After
// is repeated after its wait (at least 100 ms) while the waits total at most
// `max_wait` seconds; any other failure, and the last 429, is returned
// unchanged. The result holds the PostHog source (host as given, blob keys
// in listing order) and the decoded recording.
Result<recording::RecordingArtifact> fetch_snapshots(HttpClient& client,
                                                     const SnapshotFetch& request);
// The same with the waits handed to `sleep` instead of sleeping.
Result<recording::RecordingArtifact> fetch_snapshots(HttpClient& client,
                                                     const SnapshotFetch& request,
                                                     const Sleeper& sleep);

// One snapshot fetch with a client of its own, as `run --session` and
// `recordings fetch` make it, so both write the same recording artifact: the
// time-out must be positive ("timeout must be positive", checked before
// anything else), then one HTTP client lives for the fetch alone.
Result<recording::RecordingArtifact> fetch_recording(const SnapshotFetch& request,
                                                     std::uint64_t timeout_seconds);

}  // namespace corvane::remote
