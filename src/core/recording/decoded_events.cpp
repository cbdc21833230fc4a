// Decoded events: the record of one event of a recording artifact or of a
// list of decoded events, read over the pull reader with fast paths for a
// plain type, time and window id; the loader's readers of decoded-event
// lines and of an array of decoded events, which read each event in place;
// and the public reads of one decoded event and of its "win" key.
#include "core/recording/decoded_events.h"

#include <limits>
#include <utility>

#include "core/artifact/artifact.h"
#include "core/json/record.h"
#include "core/recording/loader.h"
#include "core/recording/loader_reading.h"
#include "core/text/text.h"

namespace corvane::recording {

namespace loading {

namespace {

// A decoded event being read, with the buffer an escaped window id is
// unescaped into.
struct DecodedEventRead {
  DecodedEvent event;
  std::string& win_scratch;
};

Status read_decoded_type(json::Reader& reader, DecodedEventRead& out) {
  // Fast path: a plain non-negative integer.
  if (reader.peek() >= '0' && reader.peek() <= '9') {
    const std::size_t at = reader.offset();
    Result<json::Number> n = reader.read_number();
    if (n.ok() && n.value().type == json::NumberType::u64 &&
        n.value().u <= std::numeric_limits<std::uint32_t>::max()) {
      out.event.type = static_cast<std::uint32_t>(n.value().u);
      return ok_status();
    }
    reader.seek(at);
  }
  return convert_next(reader, &json::read_u32, out.event.type);
}

Status read_decoded_timestamp(json::Reader& reader, DecodedEventRead& out) {
  const char c = reader.peek();
  if (c == '-' || (c >= '0' && c <= '9')) {
    Result<json::Number> n = reader.read_number();
    if (!n.ok()) return std::move(n.error());
    out.event.timestamp = number_as_double(n.value());
    return ok_status();
  }
  return convert_next(reader, &json::read_f64, out.event.timestamp);
}

Status read_decoded_data(json::Reader& reader, DecodedEventRead& out) {
  Result<std::optional<std::string_view>> data = read_optional_raw(reader);
  if (!data.ok()) return std::move(data.error());
  out.event.data = data.value();
  return ok_status();
}

Status read_decoded_win(json::Reader& reader, DecodedEventRead& out) {
  if (reader.peek() == '"') {
    Result<std::string_view> win = reader.read_string(out.win_scratch);
    if (!win.ok()) return std::move(win.error());
    out.event.win = win.value();
    return ok_status();
  }
  std::string unreachable;  // a value that is not a string fails to convert
  return convert_next(reader, &json::read_string, unreachable);
}

constexpr json::PullField<DecodedEventRead> decoded_event_fields[] = {
    {"type", read_decoded_type},
    {"timestamp", read_decoded_timestamp},
    {"data", read_decoded_data, json::Need::optional},
    {"win", read_decoded_win},
};
constexpr json::PullRecord<DecodedEventRead> decoded_event_record{
    "DecodedEvent", decoded_event_fields, pull_options};

}  // namespace

Result<DecodedEvent> read_decoded_event_at(json::Reader& reader, std::string& win_scratch) {
  DecodedEventRead read{{}, win_scratch};
  Status status = json::read_record(reader, decoded_event_record, read);
  if (!status.ok()) return std::move(status.error());
  return read.event;
}

std::optional<std::size_t> count_object_key(std::string_view text, std::string_view wanted) {
  if (text::first_after_unicode_space(text) != '{') return std::nullopt;
  json::Reader reader(text, json::ReadOptions::unlimited_depth());
  if (reader.peek() != '{' || !reader.begin_object().ok()) return std::nullopt;
  std::size_t count = 0;
  std::string_view key;
  std::string scratch;
  for (;;) {
    Result<bool> more = reader.next_member(key, scratch);
    if (!more.ok()) return std::nullopt;
    if (!more.value()) break;
    if (key == wanted) ++count;
    if (!reader.skip_value().ok()) return std::nullopt;
  }
  if (!reader.finish().ok()) return std::nullopt;
  return count;
}

Status read_decoded_lines(Builder& builder, std::string_view body) {
  builder.reserve_events(count_lines(body));
  std::size_t number = 0;
  std::string scratch;
  Status status = ok_status();
  for_each_line(body, [&](std::string_view line) {
    ++number;
    if (!status.ok() || !first_character(line)) return;
    Result<DecodedEvent> event = read_decoded_event(line, scratch);
    if (!event.ok()) {
      status = artifact::invalid_json_error("event on line " + std::to_string(number),
                                            std::move(event.error()));
      return;
    }
    const DecodedEvent& e = event.value();
    builder.push_event(e.type, e.win, e.timestamp, e.data, false);
  });
  return status;
}

// Reads the array body's elements as decoded events into the builder until
// the first that does not read, whose error is kept in `failed`; the rest is
// only checked. Each element is read as read_decoded_event reads a text of
// its own (an error's position is within the element), but in place, without
// first finding where it ends. False when the body is not one JSON array.
bool read_decoded_event_array(Builder& builder, std::string_view body,
                              std::optional<Error>& failed) {
  json::Reader reader(body, loaded_text());
  if (!reader.begin_array().ok()) return false;
  std::string scratch;
  for (;;) {
    Result<bool> more = reader.next_element();
    if (!more.ok()) return false;
    if (!more.value()) break;
    if (!failed) {
      reader.peek();
      const std::size_t at = reader.offset();
      json::Reader element(body.substr(at), json::ReadOptions::unlimited_depth());
      Result<DecodedEvent> event = read_decoded_event_at(element, scratch);
      if (event.ok()) {
        const DecodedEvent& e = event.value();
        builder.push_event(e.type, e.win, e.timestamp, e.data, false);
        reader.seek(at + element.offset());
        continue;
      }
      failed = std::move(event.error());
    }
    if (!reader.skip_value().ok()) return false;
  }
  return reader.finish().ok();
}

}  // namespace loading

using namespace loading;

bool has_decoded_window_key(std::string_view text) { return count_object_key(text, "win") == 1; }

Result<DecodedEvent> read_decoded_event(std::string_view text, std::string& win_scratch) {
  json::Reader reader(text, json::ReadOptions::unlimited_depth());
  Result<DecodedEvent> event = read_decoded_event_at(reader, win_scratch);
  if (!event.ok()) return event;
  Status finished = reader.finish();
  if (!finished.ok()) return std::move(finished.error());
  return event;
}

}  // namespace corvane::recording
