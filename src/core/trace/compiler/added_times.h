// The time each node id of a tab was added, for the programmatic-input
// filter. Every node of every snapshot and added subtree gets an entry, and a
// session numbers its nodes from small ids upward, a long one into the
// millions. The times of ids in that dense range live in segments that double
// in size (ids [0, 64), [64, 128), [128, 256), ...), each allocated when an id
// first reaches it, so the table grows without moving or clearing what it
// already holds; any other id (negative, or far past the ids held) goes to a
// hash map. As with the mirror's id maps, the dense range stays within a few
// times the entries held, so scattered ids cannot make it large.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/replay/id_map.h"

namespace corvane::trace::compiler {

class AddedTimes {
 public:
  // The time of `id`, or nullptr when it has none.
  const double* find(std::int64_t id) const;
  // The time of `id`, inserted as 0 when absent. The reference stays valid
  // until the next insertion.
  double& operator[](std::int64_t id);

  std::size_t size() const { return dense_count_ + others_.size(); }

 private:
  // Segment 0 holds ids below `first_size`; segment k > 0 holds
  // [first_size << (k - 1), first_size << k).
  static constexpr std::uint64_t first_size = 64;
  static constexpr std::size_t segment_count = 58;
  // The dense range covers ids below factor * entries + slack.
  static constexpr std::uint64_t dense_factor = 8;
  static constexpr std::uint64_t dense_slack = 4096;

  struct Segment {
    std::unique_ptr<double[]> times;  // set where `used` has the bit
    std::unique_ptr<std::uint64_t[]> used;
  };

  std::array<Segment, segment_count> segments_;
  std::size_t dense_count_ = 0;
  // Ids outside the dense range when they were set. An id set here and set
  // again once the range covers it gets a segment entry, which find() reads
  // first; the older entry here is then never read.
  replay::IdMap<double> others_;
};

}  // namespace corvane::trace::compiler
