// `recordings list`: one HogQL query per page, the page written as a
// recording_page artifact with the cursor of the next page.
#include <bit>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/artifact/artifact.h"
#include "core/remote/remote.h"

namespace corvane::remote {
namespace {

// How far around the window the query looks for pieces of a recording that
// would make it cross the window's edges.
constexpr int look_around_days = 7;

// The window and position a page starts from: the cursor's, with every flag
// given beside it equal to the cursor's, or the flags alone.
struct Start {
  Window window;
  std::optional<Position> after;
};

Result<Start> start_of(const RecordingsListOptions& options) {
  if (options.cursor) {
    Result<Cursor> cursor = decode_cursor(*options.cursor);
    // A decoding failure is returned unchanged, with its own message and no added context.
    if (!cursor.ok()) return std::move(cursor.error());
    const Window& window = cursor->window;
    // Strings compare byte for byte: "X/" and "X" reach one URL, but they
    // are different windows.
    if ((options.host && *options.host != window.host) ||
        (options.project && *options.project != window.project) ||
        (options.since && *options.since != window.since) ||
        (options.until && *options.until != window.until)) {
      return Error::plain(
          "the cursor belongs to a different discovery window than the flags given");
    }
    // A decoded cursor always carries a position, so every page after the first adds the
    // strictly-after clause to its query.
    return Start{std::move(cursor->window), std::move(cursor->after)};
  }
  Start start;
  // The host is the only part that falls back to a default. Project, since and until are checked
  // in that order, so a call missing all three reports only --project.
  start.window.host = options.host ? *options.host : options.default_host;
  if (!options.project) return Error::plain("--project is required without --cursor");
  if (!options.since) return Error::plain("--since is required without --cursor");
  if (!options.until) return Error::plain("--until is required without --cursor");
  start.window.project = *options.project;
  start.window.since = *options.since;
  start.window.until = *options.until;
  return start;
}

std::string query_url(const Window& window) {
  std::string_view host = window.host;
  while (!host.empty() && host.back() == '/') host.remove_suffix(1);
  return std::string(host) + "/api/projects/" + std::to_string(window.project) + "/query/";
}

}  // namespace

// The inner WHERE collects pieces that start within 24 hours on either side of the window. HAVING
// then keeps sessions whose whole span lies inside the window, that started more than a day ago
// and that have no deleted piece. The NOT IN subquery drops any session with a piece starting
// between 24 hours and 7 days outside either edge.
std::string recordings_query_text(std::size_t limit, bool after_position) {
  const std::string days = std::to_string(look_around_days);
  std::string text =
      "SELECT session_id, any(distinct_id) AS distinct_id, min(min_first_timestamp) AS "
      "start_time, max(max_last_timestamp) AS end_time, sum(active_milliseconds) / 1000 AS "
      "active_s, sum(click_count) AS clicks, sum(keypress_count) AS keypresses, "
      "sum(console_error_count) AS console_errors, argMinMerge(first_url) AS first_url, "
      "sum(size) AS bytes, argMinMerge(snapshot_source) AS snapshot_source, "
      "argMinMerge(snapshot_library) AS snapshot_library, any(retention_period_days) AS "
      "retention_period_days FROM raw_session_replay_events WHERE min_first_timestamp >= "
      "parseDateTimeBestEffort({since}) - INTERVAL 24 HOUR AND min_first_timestamp <= "
      "parseDateTimeBestEffort({until}) + INTERVAL 24 HOUR GROUP BY session_id HAVING "
      "start_time >= parseDateTimeBestEffort({since}) AND end_time <= "
      "parseDateTimeBestEffort({until}) AND start_time < now() - INTERVAL 24 HOUR AND "
      "max(is_deleted) = 0 AND session_id NOT IN (SELECT session_id FROM "
      "raw_session_replay_events WHERE (min_first_timestamp >= "
      "parseDateTimeBestEffort({since}) - INTERVAL ";
  // With look_around_days at 7, this and the later splice give "INTERVAL 7 DAY" on both edges.
  text += days;
  text +=
      " DAY AND min_first_timestamp < parseDateTimeBestEffort({since}) - INTERVAL 24 HOUR) OR "
      "(min_first_timestamp > parseDateTimeBestEffort({until}) + INTERVAL 24 HOUR AND "
      "min_first_timestamp <= parseDateTimeBestEffort({until}) + INTERVAL ";
  text += days;
  text += " DAY))";
  // Ties on start_time are broken by session_id, the same way the ORDER BY sorts. A row equal to
  // the position in both fields is therefore the last row already shown, and it is skipped.
  if (after_position) {
    text +=
        " AND (start_time > parseDateTimeBestEffort({cursor_start}) OR (start_time = "
        "parseDateTimeBestEffort({cursor_start}) AND session_id > {cursor_id}))";
  }
  // For example, limit 100 asks for 101 rows. Pages can neither repeat nor skip a row only because
  // this order matches the strictly-after clause.
  text += " ORDER BY start_time ASC, session_id ASC LIMIT ";
  // One row more than the page shows tells whether another page follows.
  text += std::to_string(limit + 1);
  return text;
}

std::string recordings_query_body(const Window& window, const std::optional<Position>& after,
                                  std::size_t limit) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("name");
  w.string("corvane recordings list");
  w.key("query");
  w.begin_object();
  w.key("kind");
  w.string("HogQLQuery");
  w.key("query");
  // One test, after.has_value(), decides both whether the text holds the cursor placeholders and
  // whether the values below supply them, so the two always agree.
  w.string(recordings_query_text(limit, after.has_value()));
  // Outside text reaches the query only as values the server binds to its
  // placeholders, never spliced into the query text.
  w.key("values");
  w.begin_object();
  w.key("since");
  w.string(window.since);
  w.key("until");
  w.string(window.until);
  if (after) {
    w.key("cursor_start");
    w.string(after->start_time);
    w.key("cursor_id");
    w.string(after->session_id);
  }
  w.end_object();
  w.end_object();
  w.end_object();
  (void)w.finish();  // writing into memory cannot fail
  return out;
}

// name_at is always a valid index into `names`, because rows_from_query_result sets it from that
// array's own positions.
std::string_view RecordingRows::name(const Column& column) const {
  return names.items()[column.name_at].as_string();
}

// Columns come out in first-seen order and each takes its last value. For example, columns
// ["a","b","a"] with row [1,2,3] give {"a":3,"b":2}.
json::Value RecordingRows::object(std::size_t i) const {
  json::Value record = json::Value::object();
  record.reserve_items(columns.size());
  std::span<const json::Value> values = rows[i].items();
  // Each name is there once already: appended without a search.
  for (const Column& column : columns) record.append(name(column), values[column.value_at]);
  return record;
}

// This writes the same keys, in the same order, as object(i), without copying any value.
void RecordingRows::write_object(std::size_t i, json::Writer& w) const {
  std::span<const json::Value> values = rows[i].items();
  w.begin_object();
  for (const Column& column : columns) {
    w.key(name(column));
    w.value(values[column.value_at]);
  }
  w.end_object();
}

// A linear scan over the distinct columns. The pointer refers into `rows` and stays valid only
// while `rows` is not resized.
const json::Value* RecordingRows::find(std::size_t i, std::string_view column) const {
  for (const Column& c : columns) {
    if (name(c) == column) return &rows[i].items()[c.value_at];
  }
  return nullptr;
}

// Each name is read with as_string(); read_query_page checks that every name is a string before
// calling. The rows are moved out of the caller's span, so its values are left moved-from.
Result<RecordingRows> rows_from_query_result(std::span<json::Value> rows, json::Value names) {
  RecordingRows out;
  out.names = std::move(names);
  std::span<const json::Value> all = out.names.items();
  // Each name is looked up once, for the whole answer, in an open-addressed
  // table of places in `out.columns` (at most half full): the rows then pair
  // names and values without searching, and the table costs a few words a
  // column.
  constexpr std::size_t empty = static_cast<std::size_t>(-1);
  // For example, 13 names give bit_ceil(27) = 32 slots. A power of two lets the mask stand in for
  // a modulo. Keeping the table at most half full guarantees an empty slot that ends every probe.
  const std::size_t slots = std::bit_ceil(2 * all.size() + 1);
  std::vector<std::size_t> table(slots, empty);
  out.columns.reserve(all.size());
  const std::hash<std::string_view> hash;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string_view name = all[i].as_string();
    std::size_t slot = hash(name) & (slots - 1);
    // Linear probing stops at an empty slot or at the slot of a column already holding this name.
    while (table[slot] != empty && out.name(out.columns[table[slot]]) != name) {
      slot = (slot + 1) & (slots - 1);
    }
    if (table[slot] == empty) {
      table[slot] = out.columns.size();
      // On a first occurrence, the name and the value share one position. A repeat moves only
      // value_at, so the later value wins.
      out.columns.push_back({i, i});
    } else {
      out.columns[table[slot]].value_at = i;
    }
  }
  // The table is released before the rows are copied in, because it is no longer needed.
  table = {};
  out.rows.reserve(rows.size());
  for (json::Value& row : rows) {
    if (!row.is_array()) return Error::plain("query row is not an array");
    // The width is compared against every column name, repeats included, since value_at indexes
    // the raw row.
    if (row.size() != all.size()) {
      return Error::plain("query row width does not match its columns");
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

Result<RecordingPage> read_query_page(std::string_view text, std::size_t limit,
                                      const Window& window) {
  Result<json::Value> parsed = json::parse(text);
  if (!parsed.ok())
    return json_error_context(std::move(parsed.error()), "query response is not JSON");
  json::Value& response = *parsed;
  // `results` is looked up without an object check because a non-null `columns` already proves the
  // response is an object.
  json::Value* columns = response.is_object() ? response.find("columns") : nullptr;
  if (columns == nullptr || !columns->is_array()) {
    return Error::plain("query response has no columns");
  }
  for (const json::Value& column : columns->items()) {
    if (!column.is_string()) return Error::plain("query column is not a string");
  }
  json::Value* results = response.find("results");
  if (results == nullptr || !results->is_array()) {
    return Error::plain("query response has no results");
  }
  // The columns are moved into the result, and the `columns` pointer is not used afterwards.
  Result<RecordingRows> rows = rows_from_query_result(results->items(), std::move(*columns));
  if (!rows.ok()) return std::move(rows.error());

  RecordingPage page;
  page.recordings = std::move(*rows);
  std::vector<json::Value>& kept = page.recordings.rows;
  // Getting at most `limit` rows marks the last page, and next_cursor stays absent. For example,
  // with limit 100 and 101 rows, rows 0 to 99 are kept and the cursor is taken from row 99.
  if (kept.size() <= limit) return page;
  kept.resize(limit);
  // The next page starts after the last row shown, never after the extra one.
  const json::Value* start_time = page.recordings.find(limit - 1, "start_time");
  if (start_time == nullptr || !start_time->is_string())
    return Error::plain("row has no start_time");
  const json::Value* session_id = page.recordings.find(limit - 1, "session_id");
  if (session_id == nullptr || !session_id->is_string())
    return Error::plain("row has no session_id");
  // The cursor carries the window unchanged, so the next call's flag check compares against
  // exactly these strings.
  page.next_cursor = encode_cursor(Cursor{window, Position{std::string(start_time->as_string()),
                                                           std::string(session_id->as_string())}});
  return page;
}

Status write_recording_page(const RecordingPage& page, std::optional<std::string_view> out) {
  return artifact::publish_artifact_unhashed(out, [&](json::Writer& w) -> Status {
    w.begin_object();
    artifact::serialize_header(artifact::header_of(artifact::ArtifactKind::recording_page), w);
    w.key("recordings");
    w.begin_array();
    for (std::size_t i = 0; i < page.recordings.rows.size(); ++i) {
      page.recordings.write_object(i, w);
    }
    w.end_array();
    w.key("next_cursor");
    // The last page writes an explicit null rather than leaving the key out.
    if (page.next_cursor) {
      w.string(*page.next_cursor);
    } else {
      w.null();
    }
    w.end_object();
    return ok_status();
  });
}

// Each step returns its error unchanged at the first failure. Only local checks and building the
// client happen before the key is read.
Status recordings_list(const RecordingsListOptions& options) {
  Result<Start> start = start_of(options);
  if (!start.ok()) return std::move(start.error());
  if (options.timeout_seconds == 0) return Error::plain("timeout must be positive");
  Result<HttpClient> client = new_http_client(options.timeout_seconds);
  if (!client.ok()) return std::move(client.error());
  if (options.limit < 1 || options.limit > max_page_limit) {
    return Error::plain("limit must be between 1 and " + std::to_string(max_page_limit));
  }
  // The URL and body come from the resolved start, so a cursor's host and values override the
  // default host.
  const std::string url = query_url(start->window);
  const std::string body = recordings_query_body(start->window, start->after, options.limit);
  // The key is read last, so every mistake in the flags shows without one.
  Result<std::string> key = required_env("POSTHOG_API_KEY");
  if (!key.ok()) return std::move(key.error());
  Result<std::string> answer = send_request_text(*client, url, *key, body);
  if (!answer.ok()) return std::move(answer.error());
  Result<RecordingPage> page = read_query_page(*answer, options.limit, start->window);
  if (!page.ok()) return std::move(page.error());
  // The view refers into options.out, which outlives the write.
  std::optional<std::string_view> out;
  if (options.out) out = *options.out;
  return write_recording_page(*page, out);
}

}  // namespace corvane::remote
