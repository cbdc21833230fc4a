// The recording under construction: window ids numbered as first seen,
// the events taken so far, the malformed count and whether any event is
// mobile content; and the batch a stretch of lines read on its own thread
// fills before the builder takes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/recording/loaded_recording.h"
#include "core/recording/loader.h"
#include "core/recording/mobile/prepass.h"
#include "core/system/system.h"

namespace corvane::recording::loading {

inline constexpr std::int64_t first_synthetic_node_id = 100;

// ---------------------------------------------------------------------------
// The builder: the recording under construction.

struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Window ids numbered in the order they are first seen; `ids` holds them by
// number.
class WindowTable {
 public:
  explicit WindowTable(std::vector<std::string>& ids) : ids_(ids) {}

  std::uint32_t index(std::string_view id) {
    // Consecutive events mostly share a window.
    if (last_ && ids_[*last_] == id) return *last_;
    auto found = map_.find(id);
    std::uint32_t index = 0;
    if (found != map_.end()) {
      index = found->second;
    } else {
      index = static_cast<std::uint32_t>(ids_.size());
      ids_.emplace_back(id);
      map_.emplace(std::string(id), index);
    }
    last_ = index;
    return index;
  }

  // The window of a PostHog raw window id, without a copy when it is a plain
  // string seen before.
  std::uint32_t posthog(std::optional<std::string_view> raw) {
    if (!raw) return index("");
    const std::string_view r = *raw;
    if (r.size() >= 2 && r.front() == '"' && r.find('\\') == std::string_view::npos) {
      return index(r.substr(1, r.size() - 2));
    }
    return index(read_window_id(raw));
  }

  void clear() { map_.clear(); }
  void reset() {
    map_.clear();
    last_.reset();
  }

 private:
  std::vector<std::string>& ids_;
  std::unordered_map<std::string, std::uint32_t, TransparentHash, std::equal_to<>> map_;
  std::optional<std::uint32_t> last_;
};

inline RecordedEvent indexed_event(std::string_view text, std::uint32_t type, std::uint32_t window,
                                   double timestamp, std::optional<std::string_view> data,
                                   bool compressed) {
  RecordedEvent event;
  event.data = data ? EventData::of_span(span_in(text, *data)) : EventData::none();
  event.timestamp = timestamp;
  event.event_type = type;
  event.window = window;
  event.compressed = compressed;
  return event;
}

// Whether any event taken so far is mobile content, looked at as each event
// is taken, so that in a big text the look runs on the threads that read the
// lines rather than in a pass of its own over the events; the mobile
// pre-pass runs only when one is.
struct MobileMark {
  bool seen = false;
  void note(std::uint32_t type, std::optional<std::string_view> data) {
    if (!seen && data) seen = mobile::marks_mobile(type, *data);
  }
};

// Events read from one stretch of snapshot lines on their own, their windows
// numbered within the stretch; the builder takes the stretches in order.
class LineBatch {
 public:
  explicit LineBatch(std::string_view text) : text_(text) {}
  LineBatch(LineBatch&&) = delete;

  std::string_view text() const { return text_; }
  void reserve_events(std::size_t count) { events_.reserve(count); }
  void count_malformed() { ++malformed_; }
  std::uint32_t posthog_window(std::optional<std::string_view> raw) {
    return windows_.posthog(raw);
  }
  void push_indexed(std::uint32_t type, std::uint32_t window, double timestamp,
                    std::optional<std::string_view> data, bool compressed) {
    events_.push_back(indexed_event(text_, type, window, timestamp, data, compressed));
    mobile_.note(type, data);
  }

  std::vector<RecordedEvent>& events() { return events_; }
  const std::vector<std::string>& window_ids() const { return window_ids_; }
  std::size_t malformed() const { return malformed_; }
  bool marks_mobile() const { return mobile_.seen; }

 private:
  std::string_view text_;  // the whole recording text, for spans
  std::vector<RecordedEvent> events_;
  std::vector<std::string> window_ids_;
  WindowTable windows_{window_ids_};
  std::size_t malformed_ = 0;
  MobileMark mobile_;
};

class Builder {
 public:
  Builder(std::string text, ByteBudget budget, const LineStretches& stretches)
      : stretches_(stretches) {
    recording_.text = std::move(text);
    recording_.budget = budget;
  }

  std::string_view text() const { return recording_.text; }
  const LineStretches& stretches() const { return stretches_; }

  // Room for `count` more events, so that a big recording's event list is
  // not regrown (and its fresh pages faulted in) many times over.
  void reserve_events(std::size_t count) {
    std::vector<RecordedEvent>& events = recording_.events;
    if (events.size() + count <= events.capacity()) return;
    events.reserve(events.size() + count);
    system::advise_huge_pages(reinterpret_cast<char*>(events.data()),
                              events.capacity() * sizeof(RecordedEvent));
  }

  void count_malformed() { ++recording_.malformed; }

  // Appends one event; `data` must be a view into the recording's text.
  void push_event(std::uint32_t type, std::string_view window_id, double timestamp,
                  std::optional<std::string_view> data, bool compressed) {
    push_indexed(type, window_index(window_id), timestamp, data, compressed);
  }

  std::uint32_t posthog_window(std::optional<std::string_view> raw) {
    return windows_.posthog(raw);
  }

  void push_indexed(std::uint32_t type, std::uint32_t window, double timestamp,
                    std::optional<std::string_view> data, bool compressed) {
    recording_.events.push_back(
        indexed_event(recording_.text, type, window, timestamp, data, compressed));
    mobile_.note(type, data);
  }

  // Appends the events of a stretch read on its own, renumbering its windows
  // as if its lines had been read here.
  void append(LineBatch& batch) {
    std::vector<std::uint32_t> windows;
    windows.reserve(batch.window_ids().size());
    for (const std::string& id : batch.window_ids()) windows.push_back(window_index(id));
    std::vector<RecordedEvent>& events = recording_.events;
    for (RecordedEvent& event : batch.events()) {
      event.window = windows[event.window];
      events.push_back(event);
    }
    recording_.malformed += batch.malformed();
    mobile_.seen = mobile_.seen || batch.marks_mobile();
    std::vector<RecordedEvent>().swap(batch.events());
  }

  void sort_events() {
    std::vector<RecordedEvent>& events = recording_.events;
    // A comparison with a timestamp that is not a number counts as equal.
    const auto earlier = [](const RecordedEvent& a, const RecordedEvent& b) {
      return a.timestamp < b.timestamp;
    };
    if (std::is_sorted(events.begin(), events.end(), earlier)) return;
    std::stable_sort(events.begin(), events.end(), earlier);
  }

  // Forgets every event, window and count taken so far.
  void discard_events() {
    recording_.events.clear();
    recording_.window_ids.clear();
    recording_.malformed = 0;
    mobile_ = MobileMark{};
    windows_.reset();
  }

  // The text back, when loading stops.
  std::string release_text() && { return std::move(recording_.text); }

  LoadedRecording finish() && {
    sort_events();
    windows_.clear();
    const std::size_t window_count = recording_.window_ids.size();
    // Mobile recordings: the pre-pass follows each window's screen state and
    // may insert synthetic screen snapshots.
    std::optional<mobile::MobileConversion> conversion;
    if (mobile_.seen) {
      conversion =
          mobile::convert_mobile_snapshot(recording_.events, recording_.text, window_count);
    }
    if (conversion) {
      recording_.states = std::move(conversion->states);
      recording_.used_wireframe_ids = std::move(conversion->used_wireframe_ids);
    }
    recording_.next_node_ids.assign(window_count, first_synthetic_node_id);
    return std::move(recording_);
  }

 private:
  std::uint32_t window_index(std::string_view id) { return windows_.index(id); }

  LineStretches stretches_;
  LoadedRecording recording_;
  WindowTable windows_{recording_.window_ids};
  MobileMark mobile_;
};

}  // namespace corvane::recording::loading
