#include "core/recording/mobile/prepass.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "core/recording/decode_text.h"
#include "core/recording/loaded_recording.h"
#include "core/recording/mobile/key_scan.h"
#include "core/recording/mobile/wireframe_read.h"
#include "core/recording/raw_json.h"
#include "core/text/text.h"

namespace corvane::recording::mobile {

namespace {

constexpr std::string_view screenshot_marker_key = "\"data-posthog-screenshot\"";

// The adds examined for a screenshot screen: real screenshot screens put it
// first, and looking further would parse every add of every mutation.
constexpr std::size_t screenshot_adds_examined = 3;

// Wireframe ids of one window as they are found. The same wireframes come
// back with every update, so duplicates are dropped now and then to keep
// the list near the number of distinct ids.
class IdCollector {
 public:
  void add(std::int64_t id) {
    ids_.push_back(id);
    if (ids_.size() >= compact_at_) {
      std::sort(ids_.begin(), ids_.end());
      ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
      compact_at_ = std::max<std::size_t>(1024, ids_.size() * 2);
    }
  }
  WireframeIdSet take() && { return WireframeIdSet(std::move(ids_)); }

 private:
  std::vector<std::int64_t> ids_;
  std::size_t compact_at_ = 1024;
};

// The ids of the wireframe trees whose raw texts are given; the first tree
// that does not read ends the walk.
void collect_ids(const std::vector<std::string_view>& trees, IdCollector& ids) {
  std::vector<std::int64_t> found;
  for (std::string_view tree : trees) {
    found.clear();
    const bool read = walk_wireframe_tree(tree, 0, &found);
    for (std::int64_t id : found) ids.add(id);
    if (!read) return;
  }
}

// Whether an add of an incremental snapshot puts a screenshot on the screen:
// a wireframe of type "screenshot", or an "img" node whose
// "data-posthog-screenshot" is true or a non-empty string.
bool adds_screenshot(const AddProbe& add) {
  if (add.wireframe) {
    Result<ScreenshotKind> kind = read_screenshot_kind(*add.wireframe);
    if (kind.ok() && kind->type == "screenshot") return true;
  }
  if (!add.node) return false;
  Result<ScreenshotNode> node = read_screenshot_node(*add.node);
  if (!node.ok() || node->tag_name != "img" || !node->attributes) return false;
  Result<ScreenshotAttrs> attrs = read_screenshot_attrs(*node->attributes);
  if (!attrs.ok() || !attrs->data_posthog_screenshot) return false;
  const json::Value& marker = *attrs->data_posthog_screenshot;
  if (marker.is_bool()) return marker.as_bool();
  return marker.is_string() && !marker.as_string().empty();
}

struct WindowWork {
  MobileWindowState state;
  IdCollector ids;
  bool had_full_snapshot = false;
  std::optional<std::size_t> latest_meta;  // index in the rewritten list
};

void on_meta(std::string_view data, WindowWork& window) {
  Result<WidthProbe> probe = read_width_probe(data);
  if (probe.ok()) window.state.viewport_width = probe->width;
}

void on_full_snapshot(std::string_view data, WindowWork& window) {
  window.had_full_snapshot = true;
  window.state.mobile_window = false;
  Result<FullProbe> probe = read_full_probe(data);
  if (probe.ok() && probe->wireframes && probe->wireframes->starts_with('[')) {
    Result<std::vector<std::string_view>> wireframes = parse_raw_array(*probe->wireframes);
    if (wireframes.ok()) collect_ids(*wireframes, window.ids);
    window.state.offset_left = probe->initial_offset.left;
    window.state.offset_top = probe->initial_offset.top;
    window.state.mobile_window = true;
    return;
  }
  if (has_screenshot_marker(data)) window.state.mobile_window = true;
}

// The full snapshot inserted before `cause`, the incremental snapshot that
// first showed a screen in a window without one.
RecordedEvent synthetic_screen_before(const RecordedEvent& cause) {
  RecordedEvent screen;
  screen.data = EventData::synthetic_screen(cause.data.span);
  double timestamp = cause.timestamp - 1;
  if (!(timestamp >= 0)) timestamp = 0;  // also when it is not a number
  screen.timestamp = timestamp;
  screen.event_type = EventType::FullSnapshot;
  screen.window = cause.window;
  screen.compressed = cause.compressed;
  return screen;
}

void on_incremental(const RecordedEvent& event, std::string_view data, WindowWork& window,
                    std::vector<RecordedEvent>& rewritten, std::vector<MobileWindowState>& states) {
  std::optional<Result<AddsProbe>> probe;
  const auto adds_probe = [&]() -> const Result<AddsProbe>& {
    if (!probe) probe.emplace(read_adds_probe(data));
    return *probe;
  };

  const unsigned keys = find_mobile_keys(data);
  if (keys & (key_screenshot | key_screenshot_marker)) {
    const Result<AddsProbe>& adds = adds_probe();
    bool screenshot = false;
    if (adds.ok() && adds->adds) {
      const std::size_t examined = std::min(adds->adds->size(), screenshot_adds_examined);
      for (std::size_t i = 0; i < examined && !screenshot; ++i) {
        screenshot = adds_screenshot((*adds->adds)[i]);
      }
    }
    if (screenshot) {
      window.state.mobile_window = true;
      if (!window.had_full_snapshot) {
        rewritten.push_back(synthetic_screen_before(event));
        states.push_back(window.state);
        window.had_full_snapshot = true;
      }
    }
  }

  if (keys & key_wireframe) {
    const Result<AddsProbe>& adds = adds_probe();
    if (!adds.ok()) return;
    std::vector<std::string_view> wireframes;
    for (const std::optional<std::vector<AddProbe>>* list : {&adds->adds, &adds->updates}) {
      if (!*list) continue;
      for (const AddProbe& entry : **list) {
        if (entry.wireframe) wireframes.push_back(*entry.wireframe);
      }
    }
    if (wireframes.empty()) return;
    window.state.mobile_window = true;
    collect_ids(wireframes, window.ids);
  }
}

}  // namespace

bool marks_mobile(std::uint32_t event_type, std::string_view data) {
  if (event_type != EventType::FullSnapshot && event_type != EventType::IncrementalSnapshot) {
    return false;
  }
  return (find_mobile_keys(data) & (key_wireframes | key_wireframe | key_screenshot_marker)) != 0;
}

bool has_screenshot_marker(std::string_view text) {
  for (std::size_t at = text.find(screenshot_marker_key); at != std::string_view::npos;
       at = text.find(screenshot_marker_key, at + 1)) {
    if (text::first_after_unicode_space(text.substr(at + screenshot_marker_key.size())) == ':') {
      return true;
    }
  }
  return false;
}

std::optional<MobileConversion> convert_mobile_snapshot(std::vector<RecordedEvent>& events,
                                                        std::string_view text,
                                                        std::size_t window_count) {
  const auto data_of = [&](const RecordedEvent& event) -> std::string_view {
    if (!event.data.has_span()) return "null";
    return text.substr(event.data.span.start, event.data.span.size());
  };

  const bool mobile = std::any_of(events.begin(), events.end(), [&](const RecordedEvent& event) {
    return marks_mobile(event.event_type, data_of(event));
  });
  if (!mobile) return std::nullopt;

  std::vector<WindowWork> windows(window_count);
  std::vector<RecordedEvent> rewritten;
  rewritten.reserve(events.size() + window_count);
  std::vector<MobileWindowState> states;
  states.reserve(events.size() + window_count);

  for (const RecordedEvent& event : events) {
    WindowWork& window = windows[event.window];
    const std::string_view data = data_of(event);
    switch (event.event_type) {
      case EventType::Meta:
        window.latest_meta = rewritten.size();
        on_meta(data, window);
        break;
      case EventType::FullSnapshot:
        on_full_snapshot(data, window);
        break;
      case EventType::IncrementalSnapshot:
        on_incremental(event, data, window, rewritten, states);
        break;
      default:
        break;
    }
    // A meta event tells whether its window showed a mobile screen at any
    // time until the window's next meta event.
    if (event.event_type != EventType::Meta && window.state.mobile_window && window.latest_meta) {
      states[*window.latest_meta].mobile_window = true;
    }
    rewritten.push_back(event);
    states.push_back(window.state);
  }

  events = std::move(rewritten);
  MobileConversion conversion;
  conversion.states = std::move(states);
  conversion.used_wireframe_ids.reserve(window_count);
  for (WindowWork& window : windows) {
    conversion.used_wireframe_ids.push_back(std::move(window.ids).take());
  }
  return conversion;
}

}  // namespace corvane::recording::mobile
