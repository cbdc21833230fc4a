// The mobile state a loaded recording keeps: each window's screen state per
// event, and the wireframe ids each window uses, from which nodes without a
// wireframe of their own draw ids that never clash with a wireframe's.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace corvane::recording::mobile {

// The screen state of one window at one point of the recording.
struct MobileWindowState {
  std::optional<double> viewport_width;  // "width" of the window's latest meta event
  double offset_left = 0;                // initialOffset of the latest wireframe snapshot
  double offset_top = 0;
  bool mobile_window = false;  // the window currently shows a mobile screen

  friend bool operator==(const MobileWindowState&, const MobileWindowState&) = default;
};

// Every wireframe id one window uses anywhere in the recording. Held sorted,
// with the end of each run of consecutive ids, so that the first id at or
// above a candidate that is not in the set is found in logarithmic time:
// screens restart their synthetic ids at 100, and stepping through a long
// run of used ids at every screen would cost screens x ids.
class WireframeIdSet {
 public:
  WireframeIdSet() = default;
  // Any order; duplicates are dropped.
  explicit WireframeIdSet(std::vector<std::int64_t> ids);
  WireframeIdSet(std::initializer_list<std::int64_t> ids)
      : WireframeIdSet(std::vector<std::int64_t>(ids)) {}

  bool contains(std::int64_t id) const;
  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  // The ids in ascending order.
  const std::vector<std::int64_t>& ids() const { return ids_; }

  // The smallest value at or above `from` that is not in the set (the
  // largest 64-bit value when every value from `from` upward is).
  std::int64_t first_free_from(std::int64_t from) const;

  friend bool operator==(const WireframeIdSet& a, const WireframeIdSet& b) {
    return a.ids_ == b.ids_;
  }

 private:
  std::vector<std::int64_t> ids_;      // ascending, distinct
  std::vector<std::int64_t> run_end_;  // per id: the first value above it not in the set
};

// What the mobile pre-pass found: one state per event of the rewritten event
// list, and one id set per window index.
struct MobileConversion {
  std::vector<MobileWindowState> states;
  std::vector<WireframeIdSet> used_wireframe_ids;
};

}  // namespace corvane::recording::mobile
