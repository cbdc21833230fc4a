// Event decoding: one recorded event's rrweb data turned into exactly one
// typed record (a DOM snapshot, a mutation, a pointer, input or selection
// event, a meta, custom or plugin event), or into an uninterpreted or
// malformed event with a fixed label that the trace's coverage counts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/json.h"
#include "core/recording/event_view.h"
#include "core/recording/loaded_recording.h"
#include "core/recording/mutation.h"
#include "core/recording/node.h"
#include "core/recording/node_tree.h"
#include "core/recording/rrweb.h"
#include "core/result.h"

namespace corvane::recording {

// The pointer action of a mouse interaction; every rrweb interaction type
// not listed maps to `other`.
enum class PointerKind { mousedown, click, contextmenu, dblclick, touchstart, touchend, other };

struct MouseInteraction {
  std::optional<double> x;
  std::optional<double> y;
  std::int64_t id = -1;  // the target node
  PointerKind kind = PointerKind::other;
  friend bool operator==(const MouseInteraction&, const MouseInteraction&) = default;
};

struct InputEvent {
  std::optional<std::string> text;
  std::int64_t id = -1;  // the input element's node
  std::optional<bool> is_checked;
  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

struct SelectionRange {
  double start = 0;  // node id where the range starts
  double start_offset = 0;
  double end = 0;  // node id where it ends
  double end_offset = 0;
  friend bool operator==(const SelectionRange&, const SelectionRange&) = default;
};

// The typed result of decoding one event. The alternatives keep this order:
// compilers and tests may rely on `index()`.
struct DecodedRecordingEvent {
  struct DomSnapshot {
    NodeTree tree;  // the document, its root first
  };
  struct MobileSnapshot {
    SerializedNode node;  // the document built from wireframes
  };
  struct Meta {
    std::string href;
  };
  struct Selection {
    std::vector<SelectionRange> ranges;
  };
  struct Custom {
    std::string tag;
    json::Value payload;  // null when the event had none
  };
  struct Plugin {
    std::string plugin;
    json::Value payload;  // null when the event had none
  };
  struct Uninterpreted {
    std::string label;
  };
  struct Malformed {
    std::string label;
  };
  // A failure that ends the compilation: an exhausted byte budget.
  struct Error {
    corvane::Error error;
  };

  enum class Kind : std::size_t {
    dom_snapshot,
    mobile_snapshot,
    meta,
    mutation,
    mouse_interaction,
    input,
    selection,
    custom,
    plugin,
    uninterpreted,
    malformed,
    error,
  };

  using Variant =
      std::variant<DomSnapshot, MobileSnapshot, Meta, MutationBatch, MouseInteraction, InputEvent,
                   Selection, Custom, Plugin, Uninterpreted, Malformed, Error>;
  Variant value;

  Kind kind() const { return static_cast<Kind>(value.index()); }
  // The label of an Uninterpreted or Malformed event; empty for the others.
  std::string_view label() const;

  static DecodedRecordingEvent uninterpreted(std::string label) {
    return {Uninterpreted{std::move(label)}};
  }
  static DecodedRecordingEvent malformed(std::string label) {
    return {Malformed{std::move(label)}};
  }
  static DecodedRecordingEvent failure(corvane::Error error) { return {Error{std::move(error)}}; }
  static DecodedRecordingEvent mutation_of(MutationBatch batch) { return {std::move(batch)}; }
};

// Decodes one event of `recording` (its budget and, for mobile windows, its
// node id counters change). Never fails for reasons of the data: every event
// yields exactly one result; only an exhausted byte budget gives `Error`.
// Decode each event once, in the recording's order.
DecodedRecordingEvent decode_event(const LoadedRecording& recording, const EventView& view);

// The data of an incremental snapshot whose source is mutation: `Mutation`,
// `Malformed` "mutation", or `Error` (a TooLarge inflation).
DecodedRecordingEvent decode_mutation(const LoadedRecording& recording, const EventView& view);

// The data of an incremental snapshot whose source is style_sheet_rule, only
// checked for shape: `Uninterpreted` or `Malformed` "style_sheet_rule", or
// `Error` (a TooLarge inflation).
DecodedRecordingEvent decode_style_sheet_rule(const LoadedRecording& recording,
                                              const EventView& view);

// The data text as one JSON value (nesting limit 128); JSON null when it is
// not exactly one readable value.
json::Value read_event_data_object(std::string_view data);

// The records of pointer, input and selection data; nothing when the value
// lacks what the record requires.
std::optional<MouseInteraction> read_mouse_interaction(const json::Value& data);
std::optional<InputEvent> read_input_event(const json::Value& data);
std::vector<SelectionRange> read_selection_ranges(std::span<const json::Value> elements);

// The rrweb name of an incremental source ("mutation", "mouse_move", ...),
// "unknown_source" above 16.
std::string_view incremental_source_name(std::uint64_t source);

}  // namespace corvane::recording
