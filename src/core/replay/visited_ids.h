// A set of node ids, such as the ids a downward walk over the mirror has met.
// Most such sets are small, so the first ids are kept in a small list scanned
// directly; a set that grows past it moves to a flat hash set.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/replay/id_map.h"

namespace corvane::replay {

class VisitedIds {
 public:
  // True when `id` is new (and records it); false when it was met before.
  bool insert(std::int64_t id) {
    if (!large_) {
      const auto end = small_.begin() + static_cast<std::ptrdiff_t>(small_size_);
      if (std::find(small_.begin(), end, id) != end) return false;
      if (small_size_ < small_.size()) {
        small_[small_size_++] = id;
        return true;
      }
      large_ = true;
      many_.reserve(small_.size() * 4);
      for (std::int64_t seen : small_) many_.try_emplace(seen);
    }
    return many_.try_emplace(id).second;
  }

  // Whether `id` was recorded.
  bool contains(std::int64_t id) const {
    if (large_) return many_.contains(id);
    const auto end = small_.begin() + static_cast<std::ptrdiff_t>(small_size_);
    return std::find(small_.begin(), end, id) != end;
  }

 private:
  static constexpr std::size_t small_capacity = 24;
  std::array<std::int64_t, small_capacity> small_{};
  std::size_t small_size_ = 0;
  bool large_ = false;
  IdMap<std::uint8_t> many_;  // a set: the values are unused
};

}  // namespace corvane::replay
