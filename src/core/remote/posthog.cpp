// The PostHog snapshot fetch: the listing of a recording's snapshot sources,
// the blob ranges within the request, wait and byte budgets, and the decoded
// recording they make.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/artifact/input.h"
#include "core/json/json.h"
#include "core/recording/loader.h"
#include "core/remote/remote.h"
#include "core/support/support.h"

namespace corvane::remote {
namespace {

constexpr std::string_view posthog_key_variable = "POSTHOG_API_KEY";

// The id is spliced into the URL path without encoding, so only letters, digits, "-" and "_" are
// allowed, and empty is refused.
bool is_recording_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// application/x-www-form-urlencoded: letters, digits and *-._ stay, a space
// becomes "+", every other byte "%XX".
void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      // E.g. "=" becomes "%3D" and "/" becomes "%2F"; hex digits are upper case.
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
}

using QueryPairs = std::vector<std::pair<std::string_view, std::string_view>>;

// The base URL of the recording's snapshots, every trailing "/" of the host
// left out, with `pairs` appended to its query in order.
Result<std::string> snapshot_url(const SnapshotFetch& request, const QueryPairs& pairs) {
  std::string_view host = request.host;
  while (!host.empty() && host.back() == '/') host.remove_suffix(1);
  const std::string base = std::string(host) + "/api/environments/" +
                           std::to_string(request.project) + "/session_recordings/" +
                           request.session_id + "/snapshots";
  std::string reason;
  std::optional<support::Url> url = support::parse_url(base, nullptr, &reason);
  if (!url) return Error::plain(reason);
  // Any query already on the parsed base is kept, and each pair is added after an "&".
  std::string query = url->query.value_or("");
  for (const auto& [name, value] : pairs) {
    if (!query.empty()) query += '&';
    append_form_encoded(query, name);
    query += '=';
    append_form_encoded(query, value);
  }
  url->query = std::move(query);
  return url->href();
}

// Counters shared by every request of one fetch.
struct FetchState {
  const SnapshotFetch& request;
  const Sleeper& sleep;
  HttpClient& client;
  std::string token;
  WaitTime waited;
};

// One GET under the 429 rule: a 429 with a usable Retry-After is repeated
// after its wait (raised to 100 ms) while the total waited stays within
// max_wait; anything else is returned as it came.
template <class Send>
auto send_with_retries(FetchState& state, const Send& send) -> decltype(send()) {
  const WaitTime max_wait = WaitTime::of_seconds(state.request.max_wait);
  while (true) {
    auto answer = send();
    // A max_wait of 0 turns retrying off entirely.
    if (answer.ok() || state.request.max_wait == 0) return answer;
    const auto* upstream = answer.error().template find<UpstreamError>();
    // Only a 429 whose own link is the outermost typed one is worth waiting
    // for: that is the answer, not something a later step wrapped.
    if (upstream == nullptr || upstream->status != 429 || !upstream->retry_after) return answer;
    // A Retry-After that parse_retry_after cannot read ends the retries with the 429 error.
    std::optional<WaitTime> wait = parse_retry_after(*upstream->retry_after);
    if (!wait) return answer;
    *wait = std::max(*wait, WaitTime::of_millis(min_retry_wait_ms));
    // Saturating subtraction gives zero rather than wrapping when waited already exceeds max_wait.
    const WaitTime left = saturating_sub(max_wait, state.waited);
    // E.g. max_wait 10 s with 8 s already waited leaves 2 s, so a 3 s wait returns the 429 instead
    // of sleeping.
    if (*wait > left) return answer;
    state.sleep(*wait);
    state.waited = saturating_add(state.waited, *wait);
  }
}

}  // namespace

// The listing must be an object with a "sources" array, and every entry must have source "blob_v2"
// and a string blob_key; a single other entry fails the whole listing, keys keep listing order,
// and an empty array gives no keys.
Result<std::vector<std::string>> read_blob_keys(std::string_view listing) {
  Result<json::Value> parsed = json::parse(listing);
  if (!parsed.ok()) {
    return json_error_context(std::move(parsed.error()), "snapshot source listing is not JSON");
  }
  const json::Value* sources = parsed->is_object() ? parsed->find("sources") : nullptr;
  if (sources == nullptr || !sources->is_array()) return Error::plain("no snapshot sources");
  std::vector<std::string> keys;
  for (const json::Value& source : sources->items()) {
    const json::Value* kind = source.is_object() ? source.find("source") : nullptr;
    if (kind == nullptr || !kind->is_string() || kind->as_string() != "blob_v2") {
      // The offending kind is shown as its JSON text, or "null" when the key is absent.
      return Error::plain("unsupported snapshot source " +
                          (kind == nullptr ? std::string("null") : json::to_string(*kind)));
    }
    // A non-null kind means the source is an object, so find is used on an object here.
    const json::Value* key = source.find("blob_key");
    if (key == nullptr || !key->is_string()) return Error::plain("snapshot source has no blob key");
    keys.emplace_back(key->as_string());
  }
  return keys;
}

Result<std::string> snapshot_listing_url(const SnapshotFetch& request) {
  return snapshot_url(request, {{"blob_v2", "true"}});
}

Result<std::string> snapshot_range_url(const SnapshotFetch& request, std::string_view first,
                                       std::string_view last) {
  // decompress=false makes the body arrive compressed; decode_snapshot_body decodes it below.
  return snapshot_url(request, {{"source", "blob_v2"},
                                {"start_blob_key", first},
                                {"end_blob_key", last},
                                {"decompress", "false"}});
}

Result<recording::RecordingArtifact> fetch_snapshots(HttpClient& client,
                                                     const SnapshotFetch& request) {
  // Uses the real sleep_for; the three-argument overload lets a caller supply another sleeper.
  return fetch_snapshots(client, request, Sleeper(sleep_for));
}

Result<recording::RecordingArtifact> fetch_recording(const SnapshotFetch& request,
                                                     std::uint64_t timeout_seconds) {
  if (timeout_seconds == 0) return Error::plain("timeout must be positive");
  Result<HttpClient> client = new_http_client(timeout_seconds);
  if (!client.ok()) return std::move(client).error();
  return fetch_snapshots(client.value(), request);
}

Result<recording::RecordingArtifact> fetch_snapshots(HttpClient& client,
                                                     const SnapshotFetch& request,
                                                     const Sleeper& sleep) {
  // The key is read first, before any request settings are checked.
  Result<std::string> token = required_env(posthog_key_variable);
  if (!token.ok()) return std::move(token.error());
  if (request.max_requests == 0 || request.max_requests > max_snapshot_requests) {
    return Error::plain("max requests must be between 1 and " +
                        std::to_string(max_snapshot_requests));
  }
  if (!is_recording_id(request.session_id)) return Error::plain("invalid recording id");
  Result<std::string> listing_url = snapshot_listing_url(request);
  if (!listing_url.ok()) return std::move(listing_url.error());

  FetchState state{request, sleep, client, std::move(token.value()), WaitTime{}};
  Result<std::string> listing = send_with_retries(
      state, [&] { return send_request_text(client, *listing_url, state.token, std::nullopt); });
  if (!listing.ok()) return std::move(listing.error());
  Result<std::vector<std::string>> keys = read_blob_keys(*listing);
  if (!keys.ok()) return std::move(keys.error());

  // Ceiling division: 45 keys at 20 per range would need 3 ranges and, with the listing, 4
  // requests; zero keys need only the listing, and retries are not counted.
  const std::uint64_t ranges = (keys->size() + blob_keys_per_range - 1) / blob_keys_per_range;
  const std::uint64_t requests = ranges + 1;
  if (requests > request.max_requests) {
    return Error::plain("recording needs " + std::to_string(requests) +
                        " snapshot requests (listing and ranges); --max-requests allows " +
                        std::to_string(request.max_requests));
  }

  std::vector<std::string> texts;
  std::uint64_t received = 0;
  std::uint64_t consumed = 0;
  // Each range covers up to blob_keys_per_range consecutive keys and is named by its first and
  // last key.
  for (std::size_t first = 0; first < keys->size(); first += blob_keys_per_range) {
    const std::size_t last = std::min(first + blob_keys_per_range, keys->size()) - 1;
    Result<std::string> range_url = snapshot_range_url(request, (*keys)[first], (*keys)[last]);
    if (!range_url.ok()) return std::move(range_url.error());

    // consumed counts decoded bytes plus one separator byte between texts, and received counts raw
    // response bytes; both are held within max_bytes.
    const std::uint64_t separator = texts.empty() ? 0 : 1;
    // These checks come first so that the subtractions below cannot wrap.
    if (consumed > request.max_bytes || separator > request.max_bytes - consumed ||
        received > request.max_bytes) {
      return artifact::too_large_error(request.max_bytes);
    }
    // E.g. max_bytes 1000, consumed 600 and one earlier text give room 399 for this decoded text,
    // while cap limits the raw response to what max_bytes leaves after received.
    const std::uint64_t room = request.max_bytes - consumed - separator;
    const std::uint64_t cap = request.max_bytes - received;

    Result<std::string> body = send_with_retries(
        state, [&] { return send_request(client, *range_url, state.token, std::nullopt, cap); });
    if (!body.ok()) return std::move(body.error());
    // An empty body is refused before decoding, with the decoder's style of message.
    if (body->empty()) {
      return Error::plain("snapshot body is not valid length-prefixed Snappy: empty body");
    }
    received += body->size();
    Result<std::string> text = decode_snapshot_body(*body, room, request.max_bytes);
    if (!text.ok()) return std::move(text.error());
    consumed += separator + text->size();
    texts.push_back(std::move(text.value()));
  }

  // An empty texts list is possible here when the listing had no keys.
  Result<recording::LoadedRecording> loaded =
      recording::load_recording_from_blobs(texts, request.max_bytes);
  if (!loaded.ok()) return std::move(loaded.error());
  recording::RecordingArtifact artifact;
  // The source records the host, project, session and the blob keys from the listing.
  artifact.source = recording::PosthogSource{request.host, request.project, request.session_id,
                                             std::move(keys.value())};
  artifact.recording = std::move(loaded.value());
  return artifact;
}

}  // namespace corvane::remote
