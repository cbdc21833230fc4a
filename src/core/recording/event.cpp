/*
 * Turns one recorded event's data into a single DecodedRecordingEvent. decode_event picks a reader
 * by event type. A full snapshot held as one compressed JSON string is inflated under the
 * recording's byte budget and checked to be UTF-8. It then goes to the mobile wireframe decoder,
 * the screenshot-marked mobile body path or the generic tree parser. Incremental snapshots try the
 * one-pass mutation reader first, then read the "source" member and dispatch on it. Only a
 * TooLarge inflation yields Error; any other data problem becomes a Malformed or Uninterpreted
 * label.
 */
#include "core/recording/event.h"

#include <array>
#include <limits>
#include <string>
#include <utility>

#include "core/recording/decode_text.h"
#include "core/recording/decompress.h"
#include "core/recording/mobile/events.h"
#include "core/recording/mobile/nodes.h"
#include "core/recording/mobile/prepass.h"
#include "core/recording/mutation_one_pass.h"
#include "core/text/text.h"
#include "core/utf8/utf8.h"

namespace corvane::recording {

// Both label-carrying alternatives share the accessor; every other alternative has no label and
// gets an empty view.
std::string_view DecodedRecordingEvent::label() const {
  if (const auto* u = std::get_if<Uninterpreted>(&value)) return u->label;
  if (const auto* m = std::get_if<Malformed>(&value)) return m->label;
  return {};
}

namespace {

using Decoded = DecodedRecordingEvent;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// The bound is 2^63-1, so 2^63 itself is rejected and becomes -1 in numeric_id.
bool fits_int64(std::uint64_t n) { return n <= static_cast<std::uint64_t>(int64_max); }

// A node id given as a JSON number: an integer that fits keeps its value,
// a fraction or a larger integer gives -1.
std::int64_t numeric_id(const json::Value& v) {
  // An unsigned value such as 9223372036854775808 does not fit and gives -1, while a negative
  // integer like -5 is kept as it stands.
  switch (v.number_type()) {
    case json::NumberType::u64:
      return fits_int64(v.as_u64()) ? static_cast<std::int64_t>(v.as_u64()) : -1;
    case json::NumberType::i64:
      return v.as_i64();
    case json::NumberType::f64:
      break;
  }
  return -1;
}

PointerKind pointer_kind(const json::Value& v) {
  // Only an unsigned integer can name an interaction; a negative or fractional type falls to other
  // without consulting the table.
  if (v.number_type() != json::NumberType::u64) return PointerKind::other;
  switch (v.as_u64()) {
    case MouseInteractionType::MouseDown:
      return PointerKind::mousedown;
    case MouseInteractionType::Click:
      return PointerKind::click;
    case MouseInteractionType::ContextMenu:
      return PointerKind::contextmenu;
    case MouseInteractionType::DblClick:
      return PointerKind::dblclick;
    case MouseInteractionType::TouchStart:
      return PointerKind::touchstart;
    case MouseInteractionType::TouchEnd:
      return PointerKind::touchend;
    default:
      return PointerKind::other;
  }
}

// The source of incremental-snapshot data: the "source" member of the one
// JSON object the text is. Nothing when the text is not one object, or the
// source is missing, repeated or not a non-negative integer.
std::optional<std::uint64_t> read_incremental_source(std::string_view data) {
  // Depth is unlimited so that skipping a deeply nested sibling member cannot end the read; only
  // "source" is examined.
  json::Reader reader(data, json::ReadOptions::unlimited_depth());
  if (!reader.begin_object().ok()) return std::nullopt;
  std::optional<std::uint64_t> source;
  bool seen = false;
  std::string scratch;
  while (true) {
    std::string_view key;
    Result<bool> more = reader.next_member(key, scratch);
    if (!more.ok()) return std::nullopt;
    if (!*more) break;
    if (key != "source") {
      if (!reader.skip_value().ok()) return std::nullopt;
      continue;
    }
    // A second "source" key makes the source ambiguous, so the whole read gives nothing rather
    // than picking one.
    if (seen) return std::nullopt;
    seen = true;
    const char c = reader.peek();
    // A value that does not start like a number (string, object, literal) is rejected; a negative
    // or non-u64 number is rejected below.
    if (c == '-' || (c >= '0' && c <= '9')) {
      Result<json::Number> n = reader.read_number();
      if (!n.ok()) return std::nullopt;
      if (n->type != json::NumberType::u64) return std::nullopt;
      source = n->u;
    } else {
      return std::nullopt;
    }
  }
  // finish rejects anything trailing the object, so "{...} x" gives nothing even when the source
  // was read.
  if (!reader.finish().ok()) return std::nullopt;
  return source;
}

// The text of a data value that is exactly one JSON string, else nothing.
std::optional<std::string> single_string_text(std::string_view data) {
  json::Reader reader(data);
  // Peeking first rejects any non-string value before the string reader runs; finish then rejects
  // trailing content.
  if (reader.peek() != '"') return std::nullopt;
  std::string scratch;
  Result<std::string_view> s = reader.read_string(scratch);
  if (!s.ok() || !reader.finish().ok()) return std::nullopt;
  return std::string(*s);
}

Decoded decode_full_snapshot(const LoadedRecording& recording, const EventView& view) {
  // Synthetic screens are built from the recording, not from the event's data.
  if (view.synthetic_screen) return mobile::synthetic_screen_snapshot(recording, view);

  std::string inflated;
  std::string_view text = view.data;
  // A compressed event whose data is not exactly one string is read as plain text from view.data.
  if (view.compressed) {
    if (std::optional<std::string> packed = single_string_text(view.data)) {
      Result<std::string> bytes = decode_compressed_field(recording, *packed);
      if (!bytes.ok()) {
        // An exhausted budget ends the compilation; any other inflation error counts only against
        // this event.
        if (is_too_large(bytes.error())) return Decoded::failure(std::move(bytes).error());
        return Decoded::malformed("full_snapshot");
      }
      // decode_compressed_field repairs lone surrogate escapes but does not check UTF-8, so the
      // check happens here.
      if (!utf8::is_valid(*bytes)) return Decoded::malformed("full_snapshot");
      inflated = std::move(bytes).value();
      text = inflated;
    }
  }

  // This is a plain substring search, so the key anywhere in the text sends a mobile window's
  // snapshot to the wireframe decoder.
  if (view.geometry.mobile_window && text.find("\"wireframes\"") != std::string_view::npos) {
    return mobile::decode_mobile_full_snapshot(recording, view, text);
  }

  // The first character after Unicode whitespace must open an object before any parser is tried.
  if (text::first_after_unicode_space(text) != '{') return Decoded::malformed("full_snapshot");
  // Screenshot-marked mobile snapshots are parsed as one node so the body can be marked before the
  // tree is built.
  if (view.geometry.mobile_window && mobile::has_screenshot_marker(text)) {
    Result<SerializedNode> document = parse_full_snapshot_object(text);
    if (!document.ok()) return Decoded::malformed("full_snapshot");
    mobile::mark_mobile_body(*document);
    return {Decoded::DomSnapshot{NodeTree::from_node(*document)}};
  }
  Result<NodeTree> tree = parse_full_snapshot_tree(text);
  if (!tree.ok()) return Decoded::malformed("full_snapshot");
  return {Decoded::DomSnapshot{std::move(tree).value()}};
}

Decoded decode_incremental_snapshot(const LoadedRecording& recording, const EventView& view) {
  // This cheap shape check spares both readers below from data that cannot be an object.
  if (text::first_after_unicode_space(view.data) != '{')
    return Decoded::malformed("incremental_snapshot");
  // Mutations are most of a recording; rrweb's usual form of them is read in
  // one pass.
  if (std::optional<Decoded> mutation = decode_leading_source_mutation(recording, view)) {
    return std::move(*mutation);
  }
  // The data is read again for its source only when the one-pass mutation reader did not take it.
  const std::optional<std::uint64_t> source = read_incremental_source(view.data);
  if (!source) return Decoded::malformed("incremental_snapshot");
  switch (*source) {
    case IncrementalSource::Mutation:
      return decode_mutation(recording, view);
    case IncrementalSource::MouseInteraction:
      // Each record reader works on a freshly parsed value; a parse failure arrives as null and
      // yields Malformed.
      if (std::optional<MouseInteraction> m =
              read_mouse_interaction(read_event_data_object(view.data))) {
        return {std::move(*m)};
      }
      return Decoded::malformed("mouse_interaction");
    case IncrementalSource::Input:
      if (std::optional<InputEvent> input = read_input_event(read_event_data_object(view.data))) {
        return {std::move(*input)};
      }
      return Decoded::malformed("input");
    case IncrementalSource::StyleSheetRule:
      return decode_style_sheet_rule(recording, view);
    case IncrementalSource::Selection: {
      const json::Value data = read_event_data_object(view.data);
      // Ranges must be an array. Entries lacking numeric fields are dropped, so an array with no
      // usable entry still yields a Selection with no ranges.
      const json::Value* ranges = data.is_object() ? data.find("ranges") : nullptr;
      if (ranges == nullptr || !ranges->is_array()) return Decoded::malformed("selection");
      return {Decoded::Selection{read_selection_ranges(ranges->items())}};
    }
    default:
      // Sources without a decoder are labelled by name: source 3 gives "scroll", source 40 gives
      // "unknown_source".
      return Decoded::uninterpreted(std::string(incremental_source_name(*source)));
  }
}

Decoded decode_meta(const EventView& view) {
  const json::Value data = read_event_data_object(view.data);
  const json::Value* href = data.is_object() ? data.find("href") : nullptr;
  if (href != nullptr && href->is_string()) {
    // An empty href is kept as a Meta on the web. In a mobile window it means no screen yet and is
    // counted as uninterpreted.
    if (!href->as_string().empty() || !view.geometry.mobile_window) {
      return {Decoded::Meta{std::string(href->as_string())}};
    }
    return Decoded::uninterpreted("mobile_meta_without_screen");
  }
  // A missing or non-string href is expected in a mobile window but malformed elsewhere.
  if (view.geometry.mobile_window) return Decoded::uninterpreted("mobile_meta_without_screen");
  return Decoded::malformed("meta");
}

// The "payload" member moved out of an event's data object, or null.
json::Value take_payload(json::Value& data) {
  // The member is moved out, leaving a moved-from value in `data`; callers take the tag or plugin
  // name first.
  json::Value* payload = data.find("payload");
  if (payload == nullptr) return json::Value::null();
  return std::move(*payload);
}

Decoded decode_custom(const LoadedRecording& recording, const EventView& view) {
  json::Value data = read_event_data_object(view.data);
  const json::Value* tag = data.is_object() ? data.find("tag") : nullptr;
  if (tag == nullptr || !tag->is_string()) return Decoded::malformed("custom");
  // Only in a mobile window does the keyboard tag become a mutation; elsewhere it stays an
  // ordinary Custom event.
  if (tag->as_string() == "keyboard" && view.geometry.mobile_window) {
    if (std::optional<MutationBatch> batch =
            mobile::convert_mobile_keyboard(recording, view, data)) {
      return Decoded::mutation_of(std::move(*batch));
    }
    return Decoded::malformed("keyboard");
  }
  // The tag is copied before the payload is moved out of the same data object.
  std::string name(tag->as_string());
  return {Decoded::Custom{std::move(name), take_payload(data)}};
}

Decoded decode_plugin(const EventView& view) {
  json::Value data = read_event_data_object(view.data);
  const json::Value* plugin = data.is_object() ? data.find("plugin") : nullptr;
  if (plugin == nullptr || !plugin->is_string()) return Decoded::malformed("plugin");
  std::string name(plugin->as_string());
  return {Decoded::Plugin{std::move(name), take_payload(data)}};
}

}  // namespace

DecodedRecordingEvent decode_event(const LoadedRecording& recording, const EventView& view) {
  // Unknown type numbers are labelled with their number, for example type 7 gives "event_type_7".
  switch (view.event_type) {
    case EventType::DomContentLoaded:
      return Decoded::uninterpreted("dom_content_loaded");
    case EventType::Load:
      return Decoded::uninterpreted("load");
    case EventType::FullSnapshot:
      return decode_full_snapshot(recording, view);
    case EventType::IncrementalSnapshot:
      return decode_incremental_snapshot(recording, view);
    case EventType::Meta:
      return decode_meta(view);
    case EventType::Custom:
      return decode_custom(recording, view);
    case EventType::Plugin:
      return decode_plugin(view);
    default:
      return Decoded::uninterpreted("event_type_" + std::to_string(view.event_type));
  }
}

json::Value read_event_data_object(std::string_view data) {
  Result<json::Value> value = json::parse(data);
  // Unreadable data becomes null, so every caller's is_object check turns it into a missing-record
  // result.
  if (!value.ok()) return json::Value::null();
  return std::move(value).value();
}

std::optional<MouseInteraction> read_mouse_interaction(const json::Value& data) {
  if (!data.is_object()) return std::nullopt;
  const json::Value* type = data.find("type");
  // type and id are required numbers; x and y stay unset when missing or not numbers.
  if (type == nullptr || !type->is_number()) return std::nullopt;
  const json::Value* id = data.find("id");
  if (id == nullptr || !id->is_number()) return std::nullopt;
  MouseInteraction out;
  out.kind = pointer_kind(*type);
  out.id = numeric_id(*id);
  if (const json::Value* x = data.find("x"); x != nullptr && x->is_number()) out.x = x->as_f64();
  if (const json::Value* y = data.find("y"); y != nullptr && y->is_number()) out.y = y->as_f64();
  return out;
}

std::optional<InputEvent> read_input_event(const json::Value& data) {
  if (!data.is_object()) return std::nullopt;
  const json::Value* id = data.find("id");
  if (id == nullptr || !id->is_number()) return std::nullopt;
  InputEvent out;
  out.id = numeric_id(*id);
  // text and isChecked are each optional and set only when present with the right JSON type.
  if (const json::Value* text = data.find("text"); text != nullptr && text->is_string()) {
    out.text = text->as_string();
  }
  if (const json::Value* checked = data.find("isChecked");
      checked != nullptr && checked->is_bool()) {
    out.is_checked = checked->as_bool();
  }
  return out;
}

std::vector<SelectionRange> read_selection_ranges(std::span<const json::Value> elements) {
  std::vector<SelectionRange> out;
  for (const json::Value& element : elements) {
    // Elements are kept in order; a non-object element or one missing any of the four numbers is
    // skipped, not failed.
    if (!element.is_object()) continue;
    const json::Value* start = element.find("start");
    const json::Value* start_offset = element.find("startOffset");
    const json::Value* end = element.find("end");
    const json::Value* end_offset = element.find("endOffset");
    if (start == nullptr || !start->is_number() || start_offset == nullptr ||
        !start_offset->is_number() || end == nullptr || !end->is_number() ||
        end_offset == nullptr || !end_offset->is_number()) {
      continue;
    }
    out.push_back(SelectionRange{start->as_f64(), start_offset->as_f64(), end->as_f64(),
                                 end_offset->as_f64()});
  }
  return out;
}

std::string_view incremental_source_name(std::uint64_t source) {
  // Each name's index is its rrweb source number, so the array is indexed by the source directly.
  static constexpr std::array<std::string_view, IncrementalSource::count> names = {
      "mutation",
      "mouse_move",
      "mouse_interaction",
      "scroll",
      "viewport_resize",
      "input",
      "touch_move",
      "media_interaction",
      "style_sheet_rule",
      "canvas_mutation",
      "font",
      "log",
      "drag",
      "style_declaration",
      "selection",
      "adopted_style_sheet",
      "custom_element"};
  // Any source past the table, including huge values, maps to the fixed label.
  return source < names.size() ? names[source] : std::string_view("unknown_source");
}

}  // namespace corvane::recording
