/*
 * Builds the sorted, distinct ids and, for each id, the end of its run of consecutive ids, so that
 * membership and the first free id at or above a value each take one binary search.
 */
#include "core/recording/mobile/state.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace corvane::recording::mobile {

WireframeIdSet::WireframeIdSet(std::vector<std::int64_t> ids) : ids_(std::move(ids)) {
  std::sort(ids_.begin(), ids_.end());
  ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
  ids_.shrink_to_fit();
  run_end_.resize(ids_.size());
  constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
  // Walks from the top so each id can copy its successor's run end: for ids 100, 101, 103 the run
  // ends are 102, 102, 104.
  for (std::size_t i = ids_.size(); i-- > 0;) {
    // The largest value has no value above it: a run reaching it never ends.
    if (ids_[i] == top) {
      run_end_[i] = top;
    } else if (i + 1 < ids_.size() && ids_[i + 1] == ids_[i] + 1) {
      run_end_[i] = run_end_[i + 1];
    } else {
      run_end_[i] = ids_[i] + 1;
    }
  }
}

bool WireframeIdSet::contains(std::int64_t id) const {
  return std::binary_search(ids_.begin(), ids_.end(), id);
}

std::int64_t WireframeIdSet::first_free_from(std::int64_t from) const {
  const auto found = std::lower_bound(ids_.begin(), ids_.end(), from);
  if (found == ids_.end() || *found != from) return from;
  return run_end_[static_cast<std::size_t>(found - ids_.begin())];
}

}  // namespace corvane::recording::mobile
