#include "core/recording/mutation.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "core/recording/event.h"
#include "core/recording/mobile_bridge.h"
#include "core/recording/decompress.h"
#include "core/recording/decode_text.h"

namespace corvane::recording {

namespace {

// Walks the members of an entry object: `on_field(index)` reads the value of
// the named key at `index` of `names`; other keys are skipped; a named key
// given twice fails.
template <std::size_t N, class F>
Status read_entry_object(json::Reader& reader, const std::array<std::string_view, N>& names,
                         F&& on_field) {
  Status begun = reader.begin_object();
  if (!begun.ok()) return begun;
  std::array<bool, N> seen{};
  std::string key_scratch;
  while (true) {
    std::string_view key;
    const std::size_t key_at = reader.offset();
    Result<bool> more = reader.next_member(key, key_scratch);
    if (!more.ok()) return std::move(more.error());
    if (!*more) return Done{};
    std::size_t index = N;
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == key) {
        index = i;
        break;
      }
    }
    if (index == N) {
      Status skipped = reader.skip_value();
      if (!skipped.ok()) return skipped;
      continue;
    }
    if (seen[index]) {
      return reader.error_at("duplicate field `" + std::string(key) + "`", key_at);
    }
    seen[index] = true;
    Status read = on_field(index);
    if (!read.ok()) return read;
  }
}

Status read_id_into(json::Reader& reader, std::int64_t& out) {
  Result<std::int64_t> id = read_lenient_id(reader);
  if (!id.ok()) return std::move(id.error());
  out = *id;
  return Done{};
}

}  // namespace

Status read_add_entry(json::Reader& reader, Add& out) {
  static constexpr std::array<std::string_view, 3> names = {"parentId", "nextId", "node"};
  bool have_node = false;
  Status read = read_entry_object(reader, names, [&](std::size_t index) -> Status {
    switch (index) {
      case 0:
        return read_id_into(reader, out.parent_id);
      case 1: {
        Result<std::int64_t> next = read_lenient_id(reader);
        if (!next.ok()) return std::move(next.error());
        if (*next == -1) {
          out.next_id.reset();
        } else {
          out.next_id = *next;
        }
        return Done{};
      }
      default:
        have_node = true;
        return read_node(reader, out.node, true);
    }
  });
  if (!read.ok()) return read;
  if (!have_node) return reader.error("missing field `node`");
  return Done{};
}

Status read_remove_entry(json::Reader& reader, Remove& out) {
  static constexpr std::array<std::string_view, 2> names = {"parentId", "id"};
  return read_entry_object(reader, names, [&](std::size_t index) -> Status {
    return read_id_into(reader, index == 0 ? out.parent_id : out.id);
  });
}

Status read_text_change_entry(json::Reader& reader, TextChange& out) {
  static constexpr std::array<std::string_view, 2> names = {"id", "value"};
  std::string scratch;
  return read_entry_object(reader, names, [&](std::size_t index) -> Status {
    if (index == 0) return read_id_into(reader, out.id);
    if (reader.peek() != '"') {
      out.value.clear();
      return reader.skip_value();
    }
    Result<std::string_view> s = reader.read_string(scratch);
    if (!s.ok()) return std::move(s.error());
    out.value.assign(*s);
    return Done{};
  });
}

Status read_attribute_change_entry(json::Reader& reader, AttributeChange& out) {
  static constexpr std::array<std::string_view, 2> names = {"id", "attributes"};
  return read_entry_object(reader, names, [&](std::size_t index) -> Status {
    if (index == 0) return read_id_into(reader, out.id);
    return read_attribute_map(reader, out.attributes);
  });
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
using EntryReader = Status (*)(json::Reader&, T&);

// The elements of an array at the reader's position: objects are entries,
// everything else is passed over.
template <class T>
Status read_entry_list(json::Reader& reader, std::vector<T>& out, EntryReader<T> read_entry) {
  Status begun = reader.begin_array();
  if (!begun.ok()) return begun;
  while (true) {
    Result<bool> more = reader.next_element();
    if (!more.ok()) return std::move(more.error());
    if (!*more) return Done{};
    if (reader.peek() != '{') {
      Status skipped = reader.skip_value();
      if (!skipped.ok()) return skipped;
      continue;
    }
    out.emplace_back();
    Status read = read_entry(reader, out.back());
    if (!read.ok()) return read;
  }
}

// A list field's value at the reader's position. The first character
// decides its kind; objects and scalars are read through for validity.
template <class T>
Status read_list_field(json::Reader& reader, ListField& field, std::vector<T>& out,
                       EntryReader<T> read_entry, std::string& scratch) {
  const char c = reader.peek();
  if (c == '"') {
    Result<std::string_view> s = reader.read_string(scratch);
    if (!s.ok()) return std::move(s.error());
    field.kind = ListKind::packed;
    field.packed.assign(*s);
    return Done{};
  }
  if (c == '[') {
    field.kind = ListKind::items;
    return read_entry_list(reader, out, read_entry);
  }
  if (c == '{' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
    field.kind = ListKind::not_list;
    return reader.skip_value();
  }
  return reader.error("expected a list, a string or a value");
}

json::ReadOptions unlimited_depth() {
  json::ReadOptions options;
  options.max_depth = 0;
  return options;
}

// A packed list's inflated text: an array gives its entries, any other
// single value none. False when the text does not read.
template <class T>
bool read_packed_entries(std::string_view text, std::vector<T>& out, EntryReader<T> read_entry) {
  json::Reader reader(text, unlimited_depth());
  Status read = reader.peek() == '[' ? read_entry_list(reader, out, read_entry)
                                     : reader.skip_value();
  return read.ok() && reader.finish().ok();
}

DecodedRecordingEvent malformed_mutation() {
  return DecodedRecordingEvent::malformed("mutation");
}

}  // namespace

DecodedRecordingEvent decode_mutation(const LoadedRecording& recording, const EventView& view) {
  const std::string_view data = view.data;
  if (first_after_unicode_space(data) != '{') return malformed_mutation();

  if (view.geometry.mobile_window && data.find("\"wireframe\"") != std::string_view::npos) {
    if (std::optional<DecodedRecordingEvent> mobile = decode_mobile_mutation(recording, view)) {
      return std::move(*mobile);
    }
  }

  MutationBatch batch;
  std::array<ListField, 4> fields;
  {
    json::Reader reader(data, unlimited_depth());
    static constexpr std::array<std::string_view, 4> names = {"adds", "removes", "texts",
                                                              "attributes"};
    std::string scratch;
    Status read = read_entry_object(reader, names, [&](std::size_t index) -> Status {
      switch (index) {
        case 0:
          return read_list_field(reader, fields[0], batch.adds, &read_add_entry, scratch);
        case 1:
          return read_list_field(reader, fields[1], batch.removes, &read_remove_entry, scratch);
        case 2:
          return read_list_field(reader, fields[2], batch.texts, &read_text_change_entry,
                                 scratch);
        default:
          return read_list_field(reader, fields[3], batch.attributes,
                                 &read_attribute_change_entry, scratch);
      }
    });
    if (!read.ok() || !reader.finish().ok()) return malformed_mutation();
  }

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
        read = read_packed_entries(text, batch.adds, &read_add_entry);
        break;
      case 1:
        read = read_packed_entries(text, batch.removes, &read_remove_entry);
        break;
      case 2:
        read = read_packed_entries(text, batch.texts, &read_text_change_entry);
        break;
      default:
        read = read_packed_entries(text, batch.attributes, &read_attribute_change_entry);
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

}  // namespace corvane::recording
