/*
 * Finds and inserts node ids' added times. place_of maps an id to its doubling segment and slot;
 * find reads a slot only when its mark bit is set and otherwise asks the hash map; operator[]
 * allocates a segment on first use, then marks and zeroes the slot.
 */
#include "core/trace/compiler/added_times.h"

#include <bit>

#include "core/system/memory.h"

namespace corvane::trace::compiler {

namespace {

struct Place {
  std::size_t segment;
  std::uint64_t slot;
  std::uint64_t size;  // of the segment
};

Place place_of(std::uint64_t id, std::uint64_t first_size) {
  if (id < first_size) return {0, id, first_size};
  // For id 200: 200 / 64 = 3, and bit_width(3) = 2, so segment 2 starts at 64 << 1 = 128, with
  // slot 72 and size 128.
  const auto segment = static_cast<std::size_t>(std::bit_width(id / first_size));
  const std::uint64_t start = first_size << (segment - 1);
  return {segment, id - start, start};
}

}  // namespace

const double* AddedTimes::find(std::int64_t id) const {
  if (id >= 0) {
    const Place place = place_of(static_cast<std::uint64_t>(id), first_size);
    if (place.segment < segment_count) {
      const Segment& held = segments_[place.segment];
      if (held.used != nullptr && ((held.used[place.slot / 64] >> (place.slot % 64)) & 1)) {
        return &held.times[place.slot];
      }
    }
  }
  return others_.find(id);
}

double& AddedTimes::operator[](std::int64_t id) {
  const auto at = static_cast<std::uint64_t>(id);
  // With no entries held, ids from 8 * 1 + 4096 = 4104 upward go to the hash map.
  if (id < 0 || at >= dense_factor * (static_cast<std::uint64_t>(size()) + 1) + dense_slack) {
    return others_[id];
  }
  const Place place = place_of(at, first_size);
  Segment& held = segments_[place.segment];
  if (held.used == nullptr) {
    // The times stay unset (only an entry's own slot is ever read); the
    // marks start clear.
    held.times.reset(new double[place.size]);
    // Every segment size is a multiple of 64, so one bit per slot fits exactly.
    held.used.reset(new std::uint64_t[place.size / 64]());
    system::advise_huge_pages(reinterpret_cast<char*>(held.times.get()),
                              place.size * sizeof(double));
  }
  std::uint64_t& word = held.used[place.slot / 64];
  const std::uint64_t bit = std::uint64_t{1} << (place.slot % 64);
  if ((word & bit) == 0) {
    word |= bit;
    held.times[place.slot] = 0;
    ++dense_count_;
  }
  return held.times[place.slot];
}

}  // namespace corvane::trace::compiler
