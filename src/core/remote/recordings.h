// Listing a PostHog project's recordings one page at a time: the HogQL
// query of one page, the recording_page artifact, and the self-describing
// cursor that resumes after the last recording of a page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/result.h"

namespace corvane::remote {

// The most rows one page may ask for.
inline constexpr std::size_t max_page_limit = 1000;

// The discovery window a chain of pages walks; it never changes along one.
struct Window {
  std::string host;  // as given or defaulted, a trailing "/" kept
  std::uint64_t project = 0;
  std::string since;  // verbatim: the server parses both
  std::string until;
  friend bool operator==(const Window&, const Window&) = default;
};

// The last delivered recording, as the server wrote it.
struct Position {
  std::string start_time;
  std::string session_id;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Cursor {
  Window window;
  Position after;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// "v1." and the unpadded base64url of the cursor's compact JSON (keys
// window{host, project, since, until}, then after{start_time, session_id}).
std::string encode_cursor(const Cursor& cursor);

// Reads a token made by encode_cursor. Fails with "not a corvane v1 cursor",
// "the cursor is not valid base64url" over the decoder's reason, or "the
// cursor's contents are malformed" over the JSON reader's description.
Result<Cursor> decode_cursor(std::string_view token);

// Strict unpadded base64url: only the 64 URL-safe characters, no "=", no
// lone trailing character, zero unused bits in the last one. Fails with the
// reason (no context).
Result<std::string> decode_base64url(std::string_view text);
std::string encode_base64url(std::string_view bytes);

// The HogQL text of one page: the window's recordings in (start_time,
// session_id) order, strictly after the position when there is one, at most
// limit + 1 rows. The window's values are placeholders the server fills.
std::string recordings_query_text(std::size_t limit, bool after_position);

// The query request body: {"name", "query": {"kind", "query", "values"}}.
std::string recordings_query_body(const Window& window, const std::optional<Position>& after,
                                  std::size_t limit);

// The rows of a query answer, each read as an object keyed by column: a
// repeated column keeps its first position and takes the later value. The
// column names are held once for all rows, so a row costs what its values
// cost, however many or long the names.
struct RecordingRows {
  // A member of a row object: where its name is among the answer's columns
  // (the first occurrence) and where its value is in a row (the last).
  struct Column {
    std::size_t name_at = 0;
    std::size_t value_at = 0;
  };
  json::Value names;              // the answer's columns as sent (strings)
  std::vector<Column> columns;    // in first-seen order
  std::vector<json::Value> rows;  // as the server sent them (arrays)

  std::string_view name(const Column& column) const;
  // Row `i` as an object keyed by column.
  json::Value object(std::size_t i) const;
  // Writes row `i` as that object, without building it.
  void write_object(std::size_t i, json::Writer& w) const;
  // The value of `column` in row `i`, or nullptr when there is no such column.
  const json::Value* find(std::size_t i, std::string_view column) const;
};

// The rows of a query answer, paired with the answer's column names (an
// array of strings). Fails with "query row is not an array" or "query row
// width does not match its columns".
Result<RecordingRows> rows_from_query_result(std::span<json::Value> rows, json::Value names);

// One page as the artifact holds it.
struct RecordingPage {
  RecordingRows recordings;  // in the server's order
  std::optional<std::string> next_cursor;
};

// Reads a query answer into the page: the first `limit` rows, and the cursor
// after the last of them when the server returned more. Fails with the
// answer-shape messages ("query response is not JSON", "... has no columns",
// "query column is not a string", "... has no results", the row errors,
// "row has no start_time", "row has no session_id").
Result<RecordingPage> read_query_page(std::string_view text, std::size_t limit,
                                      const Window& window);

// The recording_page artifact (header, "recordings", "next_cursor") to
// `out`, or standard output without one, published like every artifact.
Status write_recording_page(const RecordingPage& page, std::optional<std::string_view> out);

// What `recordings list` is given.
struct RecordingsListOptions {
  std::optional<std::uint64_t> project;
  std::optional<std::string> host;
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::size_t limit = 100;
  std::optional<std::string> cursor;
  std::uint64_t timeout_seconds = 120;
  std::optional<std::string> out;
  // The host when neither a flag nor a cursor names one.
  std::string default_host;
};

// One page of recordings: the window from the cursor or the flags, one query
// with POSTHOG_API_KEY (read after every local check), the page written.
// Failures, in the order they can arise: the cursor errors, "the cursor
// belongs to a different discovery window than the flags given", "--project
// / --since / --until is required without --cursor", "timeout must be
// positive", the HTTP client's error, "limit must be between 1 and 1000",
// "set POSTHOG_API_KEY", the call's errors, the answer's, the output's.
Status recordings_list(const RecordingsListOptions& options);

}  // namespace corvane::remote
