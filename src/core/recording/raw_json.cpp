/*
 * Each reader runs one json::Reader over the whole text with no nesting limit and ends with
 * finish, so anything but whitespace after the value is an error. is_single_json_value only skips
 * the value. parse_raw_value hands back a view of it. parse_raw_array views each element, and for
 * text that is not an array it builds the reader's own type error.
 */
#include "core/recording/raw_json.h"

#include "core/json/json.h"

namespace corvane::recording {

// Recording JSON is read without a nesting limit; skipping and raw spans
// never recurse.

Status is_single_json_value(std::string_view text) {
  json::Reader reader(text, json::ReadOptions::unlimited_depth());
  Status skipped = reader.skip_value();
  if (!skipped.ok()) return skipped;
  return reader.finish();
}

Result<std::string_view> parse_raw_value(std::string_view text) {
  json::Reader reader(text, json::ReadOptions::unlimited_depth());
  Result<std::string_view> raw = reader.raw_value();
  if (!raw.ok()) return raw;
  Status finished = reader.finish();
  if (!finished.ok()) return std::move(finished.error());
  return raw;
}

Result<std::vector<std::string_view>> parse_raw_array(std::string_view text, bool utf8_checked) {
  json::ReadOptions options = json::ReadOptions::unlimited_depth();
  options.utf8_checked = utf8_checked;
  json::Reader reader(text, options);
  // The first byte decides the case. Only '[' goes on to be read as an array.
  const char first = reader.peek();
  if (first != '[') {
    // The reader's own wording for a value that is not a sequence.
    json::Value found;
    // An object is not read here; an empty object stands in for it in the wording, so only its
    // kind matters.
    if (first == '{') {
      found = json::Value::object();
    } else {
      const std::size_t at = reader.offset();
      Result<json::Value> scalar = reader.read_value();
      if (!scalar.ok()) return std::move(scalar.error());
      found = std::move(scalar.value());
      // The reader is put back at the value's start before the error is made from it.
      reader.seek(at);
    }
    return reader.error("invalid type: " + json::unexpected_text(found) + ", expected a sequence");
  }
  Status opened = reader.begin_array();
  if (!opened.ok()) return std::move(opened.error());
  std::vector<std::string_view> elements;
  for (;;) {
    Result<bool> more = reader.next_element();
    if (!more.ok()) return std::move(more.error());
    if (!more.value()) break;
    // Each element is kept as a raw view, in order, and is not built.
    Result<std::string_view> raw = reader.raw_value();
    if (!raw.ok()) return std::move(raw.error());
    elements.push_back(raw.value());
  }
  Status finished = reader.finish();
  if (!finished.ok()) return std::move(finished.error());
  return elements;
}

}  // namespace corvane::recording
