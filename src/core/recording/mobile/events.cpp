#include "core/recording/mobile/events.h"

#include <utility>
#include <vector>

#include "core/recording/mobile/nodes.h"
#include "core/recording/mobile/wireframe_read.h"
#include "core/recording/raw_json.h"

namespace corvane::recording::mobile {

namespace {

// The window's synthetic id counter. The loader makes one per window; a
// recording put together by hand may lack it.
std::int64_t& counter_of(const LoadedRecording& recording, std::uint32_t window) {
  if (window >= recording.next_node_ids.size()) {
    recording.next_node_ids.resize(window + 1, first_synthetic_id);
  }
  return recording.next_node_ids[window];
}

// The wireframe ids of the window; none when the recording has no mobile
// conversion.
const WireframeIdSet& used_ids_of(const LoadedRecording& recording, std::uint32_t window) {
  static const WireframeIdSet none;
  if (window >= recording.used_wireframe_ids.size()) return none;
  return recording.used_wireframe_ids[window];
}

// Whether the wireframe trees whose raw texts are given nest at most 64
// levels (a root is level 1) and every wireframe in them has a readable id
// and a child list that is absent, null or an array. Checked on raw text, so
// that no deep tree is built or converted.
bool wireframe_trees_acceptable(const std::vector<std::string_view>& roots) {
  for (std::string_view root : roots) {
    if (!walk_wireframe_tree(root, max_wireframe_depth, nullptr)) return false;
  }
  return true;
}

// The raw wireframes of the adds and updates that carry one.
std::vector<std::string_view> probed_wireframes(const AddsProbe& probe) {
  std::vector<std::string_view> out;
  for (const std::optional<std::vector<AddProbe>>* list : {&probe.adds, &probe.updates}) {
    if (!*list) continue;
    for (const AddProbe& entry : **list) {
      if (entry.wireframe) out.push_back(*entry.wireframe);
    }
  }
  return out;
}

DecodedRecordingEvent malformed_snapshot() {
  return DecodedRecordingEvent::malformed("full_snapshot");
}

DecodedRecordingEvent malformed_mutation() { return DecodedRecordingEvent::malformed("mutation"); }

// Where an added or updated wireframe goes: a screenshot fills the body,
// anything else needs its parent.
std::optional<std::int64_t> parent_of(const Changed& entry) {
  if (entry.wireframe.type == "screenshot") return body_id;
  return entry.parent_id;
}

AttributeValue attribute_or_null(const SerializedNode& node, std::string_view name) {
  const AttributeValue* value = node.find_attribute(name);
  return value != nullptr ? *value : AttributeValue::other(json::Value::null());
}

// An updated wireframe may have changed the state of its inputs; the
// attribute changes make that visible even where the node is kept. Last
// child first, as a stack visits them.
void append_input_states(const SerializedNode& root, std::vector<AttributeChange>& out) {
  std::vector<const SerializedNode*> pending{&root};
  while (!pending.empty()) {
    const SerializedNode* node = pending.back();
    pending.pop_back();
    if (node->tag_name == "input") {
      AttributeChange change;
      change.id = node->id;
      change.attributes.push_back(
          Attribute{"aria-checked", attribute_or_null(*node, "aria-checked")});
      change.attributes.push_back(Attribute{"disabled", attribute_or_null(*node, "disabled")});
      out.push_back(std::move(change));
    }
    for (const SerializedNode& child : node->child_nodes) pending.push_back(&child);
  }
}

}  // namespace

DecodedRecordingEvent synthetic_screen_snapshot(const LoadedRecording& recording,
                                                const EventView& view) {
  counter_of(recording, view.window) = first_synthetic_id;
  return {DecodedRecordingEvent::DomSnapshot{
      NodeTree::from_node(build_mobile_full_snapshot({}, {}, {}))}};
}

DecodedRecordingEvent decode_mobile_full_snapshot(const LoadedRecording& recording,
                                                  const EventView& view, std::string_view text) {
  Result<FullProbe> probe = read_full_probe(text);
  if (!probe.ok() || !probe->wireframes) return malformed_snapshot();
  Result<std::vector<std::string_view>> roots = parse_raw_array(*probe->wireframes);
  if (!roots.ok() || !wireframe_trees_acceptable(*roots)) return malformed_snapshot();
  Result<FullData> full = read_full_data(text);
  if (!full.ok()) return malformed_snapshot();

  std::int64_t& counter = counter_of(recording, view.window);
  counter = first_synthetic_id;
  const WireframeIdSet& used = used_ids_of(recording, view.window);
  MobileWindowState geometry;
  geometry.viewport_width = view.geometry.viewport_width;
  geometry.offset_left = full->initial_offset.left;
  geometry.offset_top = full->initial_offset.top;
  geometry.mobile_window = true;

  MobileChrome chrome;
  std::vector<SerializedNode> nodes;
  nodes.reserve(full->wireframes.size());
  for (Wireframe& wireframe : full->wireframes) {
    std::optional<SerializedNode> node =
        wireframe_to_node(std::move(wireframe), geometry, counter, used, chrome);
    if (node) nodes.push_back(std::move(*node));
  }
  return {DecodedRecordingEvent::MobileSnapshot{build_mobile_full_snapshot(
      std::move(nodes), std::move(chrome.status_bars), std::move(chrome.navigation_bars))}};
}

bool is_mobile_mutation(std::string_view data) {
  Result<AddsProbe> probe = read_adds_probe(data);
  return probe.ok() && !probed_wireframes(*probe).empty();
}

DecodedRecordingEvent convert_mobile_mutation(const LoadedRecording& recording,
                                              const EventView& view) {
  Result<AddsProbe> probe = read_adds_probe(view.data);
  if (!probe.ok() || !wireframe_trees_acceptable(probed_wireframes(*probe))) {
    return malformed_mutation();
  }
  Result<Incremental> incremental = read_incremental(view.data);
  if (!incremental.ok()) return malformed_mutation();

  MutationBatch batch;
  batch.removes = std::move(incremental->removes);
  for (const Changed& update : incremental->updates) {
    std::optional<std::int64_t> parent = parent_of(update);
    if (!parent) return malformed_mutation();
    batch.updated_ids.push_back(update.wireframe.id);
    batch.removes.push_back(Remove{*parent, update.wireframe.id});
  }

  std::int64_t& counter = counter_of(recording, view.window);
  const WireframeIdSet& used = used_ids_of(recording, view.window);
  const auto convert = [&](Changed& entry, bool update) -> bool {
    std::optional<std::int64_t> parent = parent_of(entry);
    if (!parent) return false;
    MobileChrome chrome;
    std::optional<SerializedNode> node =
        wireframe_to_node(std::move(entry.wireframe), view.geometry, counter, used, chrome);
    if (node) {
      if (update) append_input_states(*node, batch.attributes);
      batch.adds.push_back(Add{*parent, std::nullopt, std::move(*node)});
    }
    for (SerializedNode& bar : chrome.status_bars) {
      batch.adds.push_back(Add{status_bar_holder_id, std::nullopt, std::move(bar)});
    }
    for (SerializedNode& bar : chrome.navigation_bars) {
      batch.adds.push_back(Add{navigation_bar_holder_id, std::nullopt, std::move(bar)});
    }
    return true;
  };
  for (Changed& add : incremental->adds) {
    if (!convert(add, false)) return malformed_mutation();
  }
  for (Changed& update : incremental->updates) {
    if (!convert(update, true)) return malformed_mutation();
  }
  return DecodedRecordingEvent::mutation_of(std::move(batch));
}

std::optional<MutationBatch> convert_mobile_keyboard(const LoadedRecording& recording,
                                                     const EventView& view,
                                                     const json::Value& data) {
  return convert_mobile_keyboard(data, view.geometry.viewport_width,
                                 counter_of(recording, view.window),
                                 used_ids_of(recording, view.window));
}

}  // namespace corvane::recording::mobile
