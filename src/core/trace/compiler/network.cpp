/*
 * Pulls the product's own back-end requests out of a recorded list of resource timing entries.
 * Each call advances the cursor past every entry it looks at and returns the first usable request.
 * Entries that are not objects, lack a string name, come from extensions, are not XHR or fetch
 * calls, or match a telemetry text are skipped. Extension URLs are counted, when the cursor
 * carries a map for them, before the kind filter applies. The time, duration, normalised path and
 * status are derived with fallbacks for timing fields that are missing or zero.
 */
#include "core/trace/compiler/network.h"

#include <array>
#include <cmath>

#include "core/replay/replay.h"
#include "core/support/support.h"
#include "core/trace/compiler/coverage.h"
#include "core/trace/compiler/tab.h"

namespace corvane::trace::compiler {

namespace {

// Texts in the URLs of analytics, error reporting and CDN housekeeping
// calls: none of them is the product's own back end.
constexpr std::array<std::string_view, 6> builtin_skips = {"posthog",    "sentry",   "/otel/",
                                                           "/envelope/", "cfExtPri", "cdn-cgi"};

// Only JSON numbers count; a numeric string such as "200" reads as absent.
std::optional<double> number_member(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->as_f64();
}

// A case-sensitive substring match anywhere in the URL, trying the built-in texts before the
// configured ones.
bool skipped_as_telemetry(std::string_view url, std::span<const std::string> telemetry) {
  for (std::string_view skip : builtin_skips) {
    if (url.find(skip) != std::string_view::npos) return true;
  }
  for (const std::string& skip : telemetry) {
    if (url.find(skip) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// Successive calls resume where the last one stopped. Once the list is exhausted, every later call
// returns nullopt.
std::optional<NetworkRequest> next_network_request(NetworkRequestCursor& cursor) {
  while (cursor.position < cursor.requests.size()) {
    const json::Value& entry = cursor.requests[cursor.position++];
    if (!entry.is_object()) continue;
    const json::Value* name = entry.find("name");
    if (name == nullptr || !name->is_string()) continue;
    const std::string_view url = name->as_string();
    // Counted whatever their kind: an extension's script or image is as
    // much its footprint as its fetches.
    if (std::optional<std::string_view> extension = replay::is_extension_url(url)) {
      // Without an extensions map, extension entries are still skipped, just not counted.
      if (cursor.extensions != nullptr) count_capped(*cursor.extensions, *extension);
      continue;
    }
    const json::Value* initiator = entry.find("initiatorType");
    // The initiator must be exactly "xmlhttprequest" or "fetch"; scripts, images and other kinds
    // are passed over.
    if (initiator == nullptr || !initiator->is_string() ||
        (initiator->as_string() != "xmlhttprequest" && initiator->as_string() != "fetch")) {
      continue;
    }
    if (skipped_as_telemetry(url, cursor.telemetry)) continue;

    NetworkRequest request;
    const std::optional<double> origin = number_member(entry, "timeOrigin");
    const std::optional<double> start = number_member(entry, "startTime");
    // Sums and differences saturate: recorded timings never make a time
    // the trace cannot write.
    request.at = origin && start ? finite_sum(*origin, *start) : cursor.default_at;
    std::optional<double> duration;
    // A positive duration wins. Otherwise a responseEnd after startTime is used: for example, a
    // duration of 0 with startTime 100 and responseEnd 350.4 gives 250.4.
    if (const std::optional<double> d = number_member(entry, "duration"); d && *d > 0) {
      duration = d;
    } else if (const std::optional<double> end = number_member(entry, "responseEnd");
               end && start && *end > *start) {
      duration = finite_difference(*end, *start);
    }
    // Rounds half up to whole milliseconds: 250.4 becomes 250 and 12.5 becomes 13. With no usable
    // duration, ms stays unset.
    if (duration) request.ms = std::floor(*duration + 0.5);
    request.path = support::normalize_url(url);
    if (const std::optional<double> status = number_member(entry, "responseStatus");
        status && *status >= 1 && *status <= 999) {
      request.status = static_cast<std::uint16_t>(*status);
    }
    return request;
  }
  return std::nullopt;
}

}  // namespace corvane::trace::compiler
