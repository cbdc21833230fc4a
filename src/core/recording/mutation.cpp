#include "core/recording/mutation.h"

#include <array>
#include <iterator>
#include <span>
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
#include "core/utf8/utf8.h"

namespace corvane::recording {

namespace {

// A field of an entry record: its key pattern and the reader of its value,
// which may share `State` with the record's other fields.
template <class T, class State>
struct EntryField {
  std::string_view pattern;
  bool (*read)(RecordScanner& scanner, T& out, State& state);
};

struct NoState {};

// Walks the members of an entry object: a key named by one of the first
// `Count` entries of `Fields` has its value read by that entry's reader;
// other keys are skipped; a named key given twice fails.
template <const auto& Fields, std::size_t Count = std::size(Fields), class T, class State>
bool scan_entry_object(RecordScanner& scanner, T& out, State& state) {
  static constexpr auto patterns = field_patterns(Fields);
  static_assert(fit_key_words(patterns));
  static_assert(Count <= patterns.size());
  if (!scanner.consume('{')) return scanner.fail("invalid type, expected a map");
  std::array<bool, Count> seen{};
  bool first = true;
  while (true) {
    const RecordScanner::Next next = scanner.close_or_comma(first, '}');
    if (next == RecordScanner::Next::failed) return false;
    if (next == RecordScanner::Next::close) return true;
    if (scanner.peek() != '"') return scanner.fail("key must be a string");
    const std::size_t key_at = scanner.offset();
    std::size_t index = Count;
    if (!scan_field_key(scanner, std::span(patterns.data(), Count), index)) return false;
    if (index == Count) {
      if (!scanner.skip_value()) return false;
      continue;
    }
    if (seen[index]) {
      return scanner.fail_at(json::duplicate_field_message(field_key(patterns[index].text)),
                             key_at);
    }
    seen[index] = true;
    if (!read_field<Fields>(index, scanner, out, state)) return false;
  }
}

struct AddState {
  bool have_node = false;
};

constexpr EntryField<Add, AddState> add_fields[] = {
    {"\"parentId\":",
     [](RecordScanner& scanner, Add& out, AddState&) { return scanner.lenient_id(out.parent_id); }},
    {"\"nextId\":",
     [](RecordScanner& scanner, Add& out, AddState&) {
       std::int64_t next = -1;
       const bool id = scanner.lenient_id(next);
       // -1 is what rrweb writes for "no next sibling".
       if (next == -1) {
         out.next_id.reset();
       } else {
         out.next_id = next;
       }
       return id;
     }},
    {"\"node\":",
     [](RecordScanner& scanner, Add& out, AddState& state) {
       state.have_node = true;
       return scan_node(scanner, out.node, true);
     }},
};

bool scan_add_entry(RecordScanner& scanner, Add& out) {
  AddState state;
  if (!scan_entry_object<add_fields>(scanner, out, state)) return false;
  if (!state.have_node) return scanner.fail(json::missing_field_message("node"));
  return true;
}

constexpr EntryField<Remove, NoState> remove_fields[] = {
    {"\"parentId\":", [](RecordScanner& scanner, Remove& out,
                         NoState&) { return scanner.lenient_id(out.parent_id); }},
    {"\"id\":",
     [](RecordScanner& scanner, Remove& out, NoState&) { return scanner.lenient_id(out.id); }},
};

bool scan_remove_entry(RecordScanner& scanner, Remove& out) {
  NoState state;
  return scan_entry_object<remove_fields>(scanner, out, state);
}

constexpr EntryField<TextChange, NoState> text_change_fields[] = {
    {"\"id\":",
     [](RecordScanner& scanner, TextChange& out, NoState&) { return scanner.lenient_id(out.id); }},
    {"\"value\":",
     [](RecordScanner& scanner, TextChange& out, NoState&) {
       out.value.clear();
       return scanner.text_field(out.value);
     }},
};

bool scan_text_change_entry(RecordScanner& scanner, TextChange& out) {
  NoState state;
  return scan_entry_object<text_change_fields>(scanner, out, state);
}

constexpr EntryField<AttributeChange, NoState> attribute_change_fields[] = {
    {"\"id\":", [](RecordScanner& scanner, AttributeChange& out,
                   NoState&) { return scanner.lenient_id(out.id); }},
    {"\"attributes\":", [](RecordScanner& scanner, AttributeChange& out,
                           NoState&) { return scan_attribute_map(scanner, out.attributes); }},
};

bool scan_attribute_change_entry(RecordScanner& scanner, AttributeChange& out) {
  NoState state;
  return scan_entry_object<attribute_change_fields>(scanner, out, state);
}

}  // namespace

Status read_remove_entry(json::Reader& reader, Remove& out) {
  reader.peek();
  RecordScanner scanner(reader.text(), reader.offset());
  const bool read = scan_remove_entry(scanner, out);
  reader.seek(scanner.offset());
  return scanner.status(read);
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
    // Lists are mostly short: room for a few entries at once spares the
    // first growth steps.
    if (out.empty()) out.reserve(4);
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
  ListField adds;
  ListField removes;
  ListField texts;
  ListField attributes;
};

// A field of the mutation data: its key pattern, the reader of its value in
// the data, and for a list, what the key held and the reader of the entries
// of its packed form.
struct MutationField {
  std::string_view pattern;
  bool (*read)(RecordScanner& scanner, MutationRead& out, std::string& scratch);
  ListField MutationRead::*list = nullptr;
  bool (*read_packed)(std::string_view text, MutationBatch& batch) = nullptr;
};

// The field of the list `Entries` of the batch, whose entries `Scan` reads
// and whose form the data gave is kept in `List`.
template <auto Entries, ListField MutationRead::*List, auto Scan>
constexpr MutationField list_field(std::string_view pattern) {
  return {pattern,
          [](RecordScanner& scanner, MutationRead& out, std::string& scratch) {
            return scan_list_field(scanner, out.*List, out.batch.*Entries, Scan, scratch);
          },
          List,
          [](std::string_view text, MutationBatch& batch) {
            return read_packed_entries(text, batch.*Entries, Scan);
          }};
}

// The lists first, in the order they are resolved; then "source", a key of
// the record only when the data is read as a whole record.
constexpr MutationField mutation_fields[] = {
    list_field<&MutationBatch::adds, &MutationRead::adds, &scan_add_entry>("\"adds\":"),
    list_field<&MutationBatch::removes, &MutationRead::removes, &scan_remove_entry>("\"removes\":"),
    list_field<&MutationBatch::texts, &MutationRead::texts, &scan_text_change_entry>("\"texts\":"),
    list_field<&MutationBatch::attributes, &MutationRead::attributes, &scan_attribute_change_entry>(
        "\"attributes\":"),
    {"\"source\":",
     [](RecordScanner& scanner, MutationRead&, std::string&) { return scanner.skip_value(); }},
};
constexpr std::size_t mutation_list_count = 4;

// Reads the whole data text as one MutationData object. With
// `source_named`, a "source" key counts as one of the record's keys, so a
// second one fails the read; otherwise it is skipped like any other.
bool read_mutation_data(std::string_view data, MutationRead& out, bool source_named) {
  RecordScanner scanner(data, 0);
  std::string scratch;
  const bool read =
      source_named ? scan_entry_object<mutation_fields>(scanner, out, scratch)
                   : scan_entry_object<mutation_fields, mutation_list_count>(scanner, out, scratch);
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

  // Resolve the fields in order. An unusable field makes the event malformed
  // only once all are resolved, so that a later packed list that exhausts the
  // byte budget still ends the compilation.
  bool unusable = false;
  for (const MutationField& list : std::span(mutation_fields).first(mutation_list_count)) {
    ListField& field = mutation.*list.list;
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
    if (!utf8::is_valid(text)) return malformed_mutation();
    if (!list.read_packed(text, batch)) return malformed_mutation();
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
