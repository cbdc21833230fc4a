// Style-sheet rule events are not interpreted; their adds and removes are
// only checked for shape, inflating PostHog-compressed lists to check them too.

#include <optional>
#include <string>
#include <string_view>

#include "core/recording/decode_text.h"
#include "core/recording/decompress.h"
#include "core/recording/event.h"
#include "core/utf8/utf8.h"

namespace corvane::recording {

namespace {

using Decoded = DecodedRecordingEvent;

// The raw texts of the adds and removes members; null counts as absent.
struct RuleFields {
  std::optional<std::string_view> adds;
  std::optional<std::string_view> removes;
};

bool keep_member(std::optional<std::string_view>& slot, json::Reader& reader) {
  Result<std::string_view> raw = reader.raw_value();
  if (!raw.ok()) return false;
  if (*raw != "null") slot = *raw;
  return true;
}

// Reads the object form {adds, removes} or the array form [adds, removes].
std::optional<RuleFields> read_rule_fields(std::string_view data) {
  json::Reader reader(data, json::ReadOptions::unlimited_depth());
  RuleFields fields;
  const char first = reader.peek();
  if (first == '{') {
    if (!reader.begin_object().ok()) return std::nullopt;
    bool seen_adds = false;
    bool seen_removes = false;
    std::string scratch;
    while (true) {
      std::string_view key;
      Result<bool> more = reader.next_member(key, scratch);
      if (!more.ok()) return std::nullopt;
      if (!*more) break;
      bool* seen = key == "adds" ? &seen_adds : key == "removes" ? &seen_removes : nullptr;
      if (seen == nullptr) {
        if (!reader.skip_value().ok()) return std::nullopt;
        continue;
      }
      if (*seen) return std::nullopt;
      *seen = true;
      if (!keep_member(seen == &seen_adds ? fields.adds : fields.removes, reader)) {
        return std::nullopt;
      }
    }
  } else if (first == '[') {
    if (!reader.begin_array().ok()) return std::nullopt;
    for (std::size_t position = 0;; ++position) {
      Result<bool> more = reader.next_element();
      if (!more.ok()) return std::nullopt;
      if (!*more) break;
      if (position >= 2) return std::nullopt;
      if (!keep_member(position == 0 ? fields.adds : fields.removes, reader)) {
        return std::nullopt;
      }
    }
  } else {
    return std::nullopt;
  }
  if (!reader.finish().ok()) return std::nullopt;
  return fields;
}

// A compressed event's member: an array passes as it is; a string must
// inflate to one JSON array. Nothing when it passes.
std::optional<Decoded> check_compressed_member(const LoadedRecording& recording,
                                               std::optional<std::string_view> member) {
  if (!member || member->front() == '[') return std::nullopt;
  if (member->front() != '"') return Decoded::malformed("style_sheet_rule");
  json::Reader string_reader(*member);
  std::string scratch;
  Result<std::string_view> packed = string_reader.read_string(scratch);
  if (!packed.ok()) return Decoded::malformed("style_sheet_rule");
  Result<std::string> inflated = decode_compressed_field(recording, *packed);
  if (!inflated.ok()) {
    if (is_too_large(inflated.error())) return Decoded::failure(std::move(inflated).error());
    return Decoded::malformed("style_sheet_rule");
  }
  const std::string& text = *inflated;
  json::Reader reader(text, json::ReadOptions::unlimited_depth());
  if (!utf8::is_valid(text) || reader.peek() != '[' || !reader.skip_value().ok() ||
      !reader.finish().ok()) {
    return Decoded::malformed("style_sheet_rule");
  }
  return std::nullopt;
}

}  // namespace

DecodedRecordingEvent decode_style_sheet_rule(const LoadedRecording& recording,
                                              const EventView& view) {
  const std::optional<RuleFields> fields = read_rule_fields(view.data);
  if (!fields) return Decoded::malformed("style_sheet_rule");
  if (view.compressed) {
    // Members are checked in turn; the first that fails decides.
    if (std::optional<Decoded> failed = check_compressed_member(recording, fields->adds)) {
      return std::move(*failed);
    }
    if (std::optional<Decoded> failed = check_compressed_member(recording, fields->removes)) {
      return std::move(*failed);
    }
    return Decoded::uninterpreted("style_sheet_rule");
  }
  for (const std::optional<std::string_view>& member : {fields->adds, fields->removes}) {
    if (member && member->front() != '[') return Decoded::malformed("style_sheet_rule");
  }
  return Decoded::uninterpreted("style_sheet_rule");
}

}  // namespace corvane::recording
