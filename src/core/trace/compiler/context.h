// The state of one compilation: the tabs by window, the rows made so far,
// the double-click pairs, the page addresses the pre-pass found, the
// coverage being counted and the timeline bookkeeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/recording/event_view.h"
#include "core/trace/compiler/tab.h"
#include "core/trace/compiler/timeline_events.h"
#include "core/trace/model.h"
#include "core/vocab/matcher.h"

namespace corvane::trace::compiler {

// A page address announced by a "$url_changed" or "$pageview" event.
struct UrlHint {
  double at = 0;  // absolute ms of the custom event
  std::string href;
};

// An earlier click folded into the double click made of it.
struct DblClickMerge {
  std::size_t earlier = 0;   // row index of the first click
  std::size_t dblclick = 0;  // row index of the double click
};

// Click rows by window number and target node, oldest first, so that the
// double-click steps find the latest clicks on a node without scanning every
// row. A row leaves its list when it becomes a double click.
class ClickIndex {
 public:
  void add(std::uint64_t win, std::int64_t node, std::size_t row);
  // The click rows on the node, oldest first; nullptr when there are none.
  std::vector<std::size_t>* rows(std::uint64_t win, std::int64_t node);

 private:
  struct Key {
    std::uint64_t win = 0;
    std::int64_t node = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      return std::hash<std::uint64_t>{}(key.win * 0x9E3779B97F4A7C15ull ^
                                        static_cast<std::uint64_t>(key.node));
    }
  };
  std::unordered_map<Key, std::vector<std::size_t>, KeyHash> rows_;
};

class CompilerContext {
 public:
  CompilerContext(const vocab::Matcher& matcher, std::string_view app, double t0);

  CompilerContext(const CompilerContext&) = delete;
  CompilerContext& operator=(const CompilerContext&) = delete;

  const vocab::Matcher& matcher() const { return *parameters_.matcher; }
  const vocab::Thresholds& thresholds() const { return *parameters_.thresholds; }
  const CompileParameters& parameters() const { return parameters_; }
  const GridRulesHandle& grid_rules() const { return grid_rules_; }
  double t0() const { return parameters_.t0; }

  // Tabs and timeline entries share one slot per window id, numbered in
  // order of first appearance: slot i holds window number i + 1.
  std::size_t tab_count() const { return tabs_.size(); }
  TabState& tab(std::size_t slot) { return tabs_[slot]; }
  const TabState& tab(std::size_t slot) const { return tabs_[slot]; }
  TabTimelineEntry& timeline_entry(std::size_t slot) { return timeline_entries_[slot]; }
  const TabTimelineEntry& timeline_entry(std::size_t slot) const { return timeline_entries_[slot]; }
  // The slot of the event's window, made (tab and timeline entry, at the
  // event's time) when this is the window's first event. The recording's
  // window index stands for the window id: the two map one to one.
  struct Slot {
    std::size_t index = 0;
    bool created = false;  // this event is the window's first
  };
  Slot slot_of(const recording::EventView& view);

  std::vector<Action> actions;
  std::vector<DblClickMerge> merges;
  ClickIndex clicks;
  // Page addresses by window id, in event order; window ids in order of
  // their first hint.
  std::vector<std::pair<std::string, std::vector<UrlHint>>> url_hints;
  Coverage coverage;
  double max_t = 0;  // the largest event time seen, absolute
  TimelineBookkeeping timeline;
  SearchFailure search_failure;  // declared before parameters_, which points at it

 private:
  CompileParameters parameters_;
  GridRulesHandle grid_rules_;
  std::deque<TabState> tabs_;  // stable references while tabs are added
  std::vector<TabTimelineEntry> timeline_entries_;
  std::vector<std::uint32_t> slot_by_window_;  // no_slot until the window is seen
  static constexpr std::uint32_t no_slot = UINT32_MAX;
};

}  // namespace corvane::trace::compiler
