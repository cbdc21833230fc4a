#include "core/recording/mutation.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/record.h"
#include "core/recording/decode_text.h"
#include "core/recording/decompress.h"
#include "core/recording/event.h"
#include "core/recording/mobile/events.h"
#include "core/recording/mutation_one_pass.h"
#include "core/recording/record_scanner.h"
#include "core/text/text.h"

namespace corvane::recording {

namespace {

// The key of a pattern written as the key in quotes followed by a colon.
constexpr std::string_view key_name(std::string_view pattern) {
  return pattern.substr(1, pattern.size() - 3);
}

// Walks the members of an entry object: `on_field(index)` reads the value of
// the key at `index` of `keys`, each written as the key in quotes followed by
// a colon; other keys are skipped; a named key given twice fails.
template <std::size_t N, class F>
bool scan_entry_object(RecordScanner& scanner, const std::array<std::string_view, N>& keys,
                       F&& on_field) {
  if (!scanner.consume('{')) return scanner.fail("invalid type, expected a map");
  std::array<bool, N> seen{};
  bool first = true;
  while (true) {
    const RecordScanner::Next next = scanner.close_or_comma(first, '}');
    if (next == RecordScanner::Next::failed) return false;
    if (next == RecordScanner::Next::close) return true;
    if (scanner.peek() != '"') return scanner.fail("key must be a string");
    const std::size_t key_at = scanner.offset();
    // Keys are nearly always written plainly: match them whole first.
    std::size_t index = N;
    const int known = scanner.known_key(keys.data(), N);
    if (known >= 0) {
      index = static_cast<std::size_t>(known);
    } else {
      std::string_view key;
      if (!scanner.key(key)) return false;
      for (std::size_t i = 0; i < N; ++i) {
        if (key_name(keys[i]) == key) {
          index = i;
          break;
        }
      }
    }
    if (index == N) {
      if (!scanner.skip_value()) return false;
      continue;
    }
    if (seen[index]) {
      return scanner.fail_at(json::duplicate_field_message(key_name(keys[index])), key_at);
    }
    seen[index] = true;
    if (!on_field(index)) return false;
  }
}

bool scan_add_entry(RecordScanner& scanner, Add& out) {
  static constexpr std::array<std::string_view, 3> keys = {
      "\"parentId\":", "\"nextId\":", "\"node\":"};
  bool have_node = false;
  const bool read = scan_entry_object(scanner, keys, [&](std::size_t index) {
    switch (index) {
      case 0:
        return scanner.lenient_id(out.parent_id);
      case 1: {
        std::int64_t next = -1;
        const bool id = scanner.lenient_id(next);
        // -1 is what rrweb writes for "no next sibling".
        if (next == -1) {
          out.next_id.reset();
        } else {
          out.next_id = next;
        }
        return id;
      }
      default:
        have_node = true;
        return scan_node(scanner, out.node, true);
    }
  });
  if (!read) return false;
  if (!have_node) return scanner.fail(json::missing_field_message("node"));
  return true;
}

bool scan_remove_entry(RecordScanner& scanner, Remove& out) {
  static constexpr std::array<std::string_view, 2> keys = {"\"parentId\":", "\"id\":"};
  return scan_entry_object(scanner, keys, [&](std::size_t index) {
    return scanner.lenient_id(index == 0 ? out.parent_id : out.id);
  });
}

bool scan_text_change_entry(RecordScanner& scanner, TextChange& out) {
  static constexpr std::array<std::string_view, 2> keys = {"\"id\":", "\"value\":"};
  return scan_entry_object(scanner, keys, [&](std::size_t index) {
    if (index == 0) return scanner.lenient_id(out.id);
    out.value.clear();
    return scanner.text_field(out.value);
  });
}

bool scan_attribute_change_entry(RecordScanner& scanner, AttributeChange& out) {
  static constexpr std::array<std::string_view, 2> keys = {"\"id\":", "\"attributes\":"};
  return scan_entry_object(scanner, keys, [&](std::size_t index) {
    if (index == 0) return scanner.lenient_id(out.id);
    return scan_attribute_map(scanner, out.attributes);
  });
}

// A public entry reader over a JSON reader positioned at the entry.
template <class T>
Status read_with_scanner(json::Reader& reader, T& out, bool (*scan)(RecordScanner&, T&)) {
  reader.peek();
  RecordScanner scanner(reader.text(), reader.offset());
  const bool read = scan(scanner, out);
  reader.seek(scanner.offset());
  return scanner.status(read);
}

}  // namespace

Status read_add_entry(json::Reader& reader, Add& out) {
  return read_with_scanner(reader, out, &scan_add_entry);
}

Status read_remove_entry(json::Reader& reader, Remove& out) {
  return read_with_scanner(reader, out, &scan_remove_entry);
}

Status read_text_change_entry(json::Reader& reader, TextChange& out) {
  return read_with_scanner(reader, out, &scan_text_change_entry);
}

Status read_attribute_change_entry(json::Reader& reader, AttributeChange& out) {
  return read_with_scanner(reader, out, &scan_attribute_change_entry);
}

// ---------------------------------------------------------------------------
// decode_mutation

namespace {

enum class ListKind { absent, items, packed, not_list };

// What one of the four keys held. Items are read straight into the batch.
struct ListField {
  ListKind kind = ListKind::absent;
  std::string packed;  // the string's text, for `packed`
};

template <class T>
using EntryScanner = bool (*)(RecordScanner&, T&);

// The elements of an array at the scanner's position: objects are entries,
// everything else is passed over.
template <class T>
bool scan_entry_list(RecordScanner& scanner, std::vector<T>& out, EntryScanner<T> scan_entry) {
  if (!scanner.consume('[')) return scanner.fail("invalid type, expected a sequence");
  bool first = true;
  while (true) {
    const RecordScanner::Next next = scanner.close_or_comma(first, ']');
    if (next == RecordScanner::Next::failed) return false;
    if (next == RecordScanner::Next::close) return true;
    if (scanner.peek() != '{') {
      if (!scanner.skip_value()) return false;
      continue;
    }
    out.emplace_back();
    if (!scan_entry(scanner, out.back())) return false;
  }
}

// A list field's value at the scanner's position. The first character
// decides its kind; objects and scalars are read through for validity.
template <class T>
bool scan_list_field(RecordScanner& scanner, ListField& field, std::vector<T>& out,
                     EntryScanner<T> scan_entry, std::string& scratch) {
  const char c = scanner.peek();
  if (c == '"') {
    std::string_view text;
    if (!scanner.string(text, scratch)) return false;
    field.kind = ListKind::packed;
    field.packed.assign(text);
    return true;
  }
  if (c == '[') {
    field.kind = ListKind::items;
    return scan_entry_list(scanner, out, scan_entry);
  }
  if (c == '{' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
    field.kind = ListKind::not_list;
    return scanner.skip_value();
  }
  return scanner.fail("expected a list, a string or a value");
}

// A packed list's inflated text: an array gives its entries, any other
// single value none. False when the text does not read.
template <class T>
bool read_packed_entries(std::string_view text, std::vector<T>& out, EntryScanner<T> scan_entry) {
  RecordScanner scanner(text, 0);
  const bool read =
      scanner.peek() == '[' ? scan_entry_list(scanner, out, scan_entry) : scanner.skip_value();
  return read && scanner.at_end();
}

DecodedRecordingEvent malformed_mutation() { return DecodedRecordingEvent::malformed("mutation"); }

}  // namespace

namespace {

// The mutation data as read, before its packed lists are resolved.
struct MutationRead {
  MutationBatch batch;
  std::array<ListField, 4> fields;
};

// Reads the whole data text as one MutationData object. With
// `source_named`, a "source" key counts as one of the record's keys, so a
// second one fails the read; otherwise it is skipped like any other.
bool read_mutation_data(std::string_view data, MutationRead& out, bool source_named) {
  RecordScanner scanner(data, 0);
  static constexpr std::array<std::string_view, 5> keys = {
      "\"adds\":", "\"removes\":", "\"texts\":", "\"attributes\":", "\"source\":"};
  static constexpr std::array<std::string_view, 4> list_keys = {
      "\"adds\":", "\"removes\":", "\"texts\":", "\"attributes\":"};
  std::string scratch;
  const auto on_field = [&](std::size_t index) {
    switch (index) {
      case 0:
        return scan_list_field(scanner, out.fields[0], out.batch.adds, &scan_add_entry, scratch);
      case 1:
        return scan_list_field(scanner, out.fields[1], out.batch.removes, &scan_remove_entry,
                               scratch);
      case 2:
        return scan_list_field(scanner, out.fields[2], out.batch.texts, &scan_text_change_entry,
                               scratch);
      case 3:
        return scan_list_field(scanner, out.fields[3], out.batch.attributes,
                               &scan_attribute_change_entry, scratch);
      default:
        return scanner.skip_value();
    }
  };
  const bool read = source_named ? scan_entry_object(scanner, keys, on_field)
                                 : scan_entry_object(scanner, list_keys, on_field);
  return read && scanner.at_end();
}

DecodedRecordingEvent resolve_mutation(const LoadedRecording& recording, const EventView& view,
                                       MutationRead& mutation);

}  // namespace

DecodedRecordingEvent decode_mutation(const LoadedRecording& recording, const EventView& view) {
  const std::string_view data = view.data;
  if (text::first_after_unicode_space(data) != '{') return malformed_mutation();

  if (view.geometry.mobile_window && data.find("\"wireframe\"") != std::string_view::npos) {
    if (mobile::is_mobile_mutation(data)) return mobile::convert_mobile_mutation(recording, view);
  }

  MutationRead mutation;
  if (!read_mutation_data(data, mutation, false)) return malformed_mutation();
  return resolve_mutation(recording, view, mutation);
}

std::optional<DecodedRecordingEvent> decode_leading_source_mutation(
    const LoadedRecording& recording, const EventView& view) {
  // rrweb writes the source first. Data in that form that reads completely
  // is one valid object whose only source is 0, so the separate look at its
  // source can be skipped; anything else takes the general way.
  constexpr std::string_view leading = R"({"source":0,)";
  const std::string_view data = view.data;
  if (data.substr(0, leading.size()) != leading) return std::nullopt;
  if (view.geometry.mobile_window && data.find("\"wireframe\"") != std::string_view::npos) {
    return std::nullopt;
  }
  MutationRead mutation;
  if (!read_mutation_data(data, mutation, true)) return std::nullopt;
  return resolve_mutation(recording, view, mutation);
}

namespace {

DecodedRecordingEvent resolve_mutation(const LoadedRecording& recording, const EventView& view,
                                       MutationRead& mutation) {
  MutationBatch& batch = mutation.batch;
  std::array<ListField, 4>& fields = mutation.fields;

  // Resolve the fields in order. An unusable field makes the event malformed
  // only once all are resolved, so that a later packed list that exhausts the
  // byte budget still ends the compilation.
  bool unusable = false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    ListField& field = fields[i];
    if (field.kind == ListKind::not_list || (field.kind == ListKind::packed && !view.compressed)) {
      unusable = true;
      continue;
    }
    if (field.kind != ListKind::packed) continue;
    Result<std::string> inflated = decode_compressed_field(recording, field.packed);
    if (!inflated.ok()) {
      if (is_too_large(inflated.error())) {
        return DecodedRecordingEvent::failure(std::move(inflated).error());
      }
      return malformed_mutation();
    }
    const std::string& text = *inflated;
    // Bytes that are not UTF-8 cannot be valid JSON text, inside a string or out.
    if (!is_utf8(text)) return malformed_mutation();
    bool read = false;
    switch (i) {
      case 0:
        read = read_packed_entries(text, batch.adds, &scan_add_entry);
        break;
      case 1:
        read = read_packed_entries(text, batch.removes, &scan_remove_entry);
        break;
      case 2:
        read = read_packed_entries(text, batch.texts, &scan_text_change_entry);
        break;
      default:
        read = read_packed_entries(text, batch.attributes, &scan_attribute_change_entry);
        break;
    }
    if (!read) return malformed_mutation();
  }
  if (unusable) return malformed_mutation();

  if (view.geometry.mobile_window) {
    // A screenshot added at the root of a mobile screen belongs in the body
    // of the synthetic document, whose id is fixed.
    constexpr std::int64_t mobile_body_id = 5;
    for (Add& add : batch.adds) {
      if (add.parent_id != 0 || add.node.tag_name != "img") continue;
      const AttributeValue* marker = add.node.find_attribute("data-posthog-screenshot");
      if (marker != nullptr && !marker->is_null()) add.parent_id = mobile_body_id;
    }
  }
  return DecodedRecordingEvent::mutation_of(std::move(batch));
}

}  // namespace

}  // namespace corvane::recording
