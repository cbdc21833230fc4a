// A map from node ids to small values. Node ids are looked up for nearly
// every node of every snapshot and batch; a node-based map spends most of
// that time allocating and chasing pointers.
//
// Recorders number nodes 1, 2, 3, ..., so small ids live in a dense array
// indexed by the id itself, which keeps a snapshot's nodes side by side in
// memory. The array only grows while it stays at most eight times the number
// of entries (plus a little), so ids far apart cost no memory: every other key
// goes to a hash table with open addressing (linear probing, erasure by
// backward shift, no tombstones). Keys are any 64-bit integers (ids come from
// outside and may be anything); the one value that marks an empty hash slot
// is kept apart in its own slot. Iteration order is unspecified: callers that
// print sort first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/system/memory.h"

namespace corvane::replay {

// Storage for a dense array that may grow large: a large block is advised
// to be backed by huge pages before it is first written. Each id a session
// numbers widens the added-times array, and faulting its 4 KiB pages in as
// it doubled was a visible part of the compile bench's time.
template <typename T>
struct DenseArrayAllocator {
  using value_type = T;
  DenseArrayAllocator() = default;
  template <typename U>
  DenseArrayAllocator(const DenseArrayAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) {
    T* p = std::allocator<T>().allocate(count);
    system::advise_huge_pages(reinterpret_cast<char*>(p), count * sizeof(T));
    return p;
  }
  void deallocate(T* p, std::size_t count) noexcept { std::allocator<T>().deallocate(p, count); }
  template <typename U>
  friend bool operator==(const DenseArrayAllocator&, const DenseArrayAllocator<U>&) {
    return true;
  }
};

template <typename V>
class IdMap {
  // Values are handed out by address, which std::vector<bool> cannot do.
  static_assert(!std::is_same_v<V, bool>, "use a byte-sized value instead of bool");

 public:
  std::size_t size() const { return dense_size_ + size_ + (special_ ? 1 : 0); }
  bool empty() const { return size() == 0; }

  const V* find(std::int64_t key) const {
    if (in_dense(key)) {
      const auto at = static_cast<std::size_t>(key);
      return dense_used(at) ? &dense_[at] : nullptr;
    }
    if (key == empty_key) return special_ ? &*special_ : nullptr;
    return find_in_table(key);
  }
  V* find(std::int64_t key) { return const_cast<V*>(static_cast<const IdMap&>(*this).find(key)); }
  bool contains(std::int64_t key) const { return find(key) != nullptr; }

  // The value of `key`, inserted as `V{}` when absent; the bool says whether
  // it was inserted. The reference stays valid until the next insertion or
  // erasure.
  std::pair<V*, bool> try_emplace(std::int64_t key) {
    if (key >= 0 && !in_dense(key)) try_grow_dense(static_cast<std::uint64_t>(key));
    if (in_dense(key)) {
      const auto at = static_cast<std::size_t>(key);
      const bool inserted = !dense_used(at);
      if (inserted) {
        set_dense_used(at);
        dense_[at] = V{};
        ++dense_size_;
      }
      return {&dense_[at], inserted};
    }
    if (key == empty_key) {
      const bool inserted = !special_;
      if (inserted) special_.emplace();
      return {&*special_, inserted};
    }
    if ((size_ + 1) * 8 > slots_.size() * 7) grow();
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.key == key) return {&slot.value, false};
      if (slot.key == empty_key) {
        slot.key = key;
        slot.value = V{};
        ++size_;
        return {&slot.value, true};
      }
    }
  }
  V& operator[](std::int64_t key) { return *try_emplace(key).first; }

  // Removes `key`; true when it was there.
  bool erase(std::int64_t key) {
    if (in_dense(key)) {
      const auto at = static_cast<std::size_t>(key);
      if (!dense_used(at)) return false;
      dense_used_[at / 64] &= ~(std::uint64_t{1} << (at % 64));
      dense_[at] = V{};
      --dense_size_;
      return true;
    }
    if (key == empty_key) {
      const bool had = special_.has_value();
      special_.reset();
      return had;
    }
    return erase_from_table(key);
  }

  void clear() {
    // A value is set to V{} when its key is inserted, so a free entry's
    // value matters only for what it holds: plain values are left as they
    // are, and only the used bits are cleared (a snapshot's reset of the
    // mirror clears its whole id map).
    if constexpr (!std::is_trivially_destructible_v<V>) {
      std::fill(dense_.begin(), dense_.end(), V{});
    }
    std::fill(dense_used_.begin(), dense_used_.end(), 0);
    dense_size_ = 0;
    // Free table slots already hold the empty key and V{}.
    if (size_ != 0) {
      for (Slot& slot : slots_) {
        slot.key = empty_key;
        slot.value = V{};
      }
    }
    size_ = 0;
    special_.reset();
  }

  // Room for `count` entries without growing.
  void reserve(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity * 7 < count * 8) capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
  }

  // Calls f(key, value) for every entry, in no particular order.
  template <typename F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < dense_.size(); ++i) {
      if (dense_used(i)) f(static_cast<std::int64_t>(i), dense_[i]);
    }
    for (const Slot& slot : slots_) {
      if (slot.key != empty_key) f(slot.key, slot.value);
    }
    if (special_) f(empty_key, *special_);
  }

 private:
  static constexpr std::int64_t empty_key = std::numeric_limits<std::int64_t>::min();
  // The dense array may reach this many times the entries plus the slack.
  // A long session keeps numbering new nodes while it removes old ones, so
  // its ids spread well past the live count; at twice, a DOM-heavy session
  // soon had every new node in the hash table (guarded by the mirror
  // bench). A slot costs at most a few bytes per live node, far less than
  // the node itself.
  static constexpr std::uint64_t dense_factor = 8;
  static constexpr std::uint64_t dense_slack = 4096;

  bool dense_used(std::size_t at) const { return (dense_used_[at / 64] >> (at % 64)) & 1; }
  void set_dense_used(std::size_t at) { dense_used_[at / 64] |= std::uint64_t{1} << (at % 64); }

  bool in_dense(std::int64_t key) const {
    return key >= 0 && static_cast<std::uint64_t>(key) < dense_.size();
  }

  // The hash table's entry of `key` (not the empty marker), or nullptr.
  const V* find_in_table(std::int64_t key) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.key == key) return &slot.value;
      if (slot.key == empty_key) return nullptr;
    }
  }
  V* find_in_table(std::int64_t key) {
    return const_cast<V*>(static_cast<const IdMap&>(*this).find_in_table(key));
  }

  bool erase_from_table(std::int64_t key) {
    if (slots_.empty()) return false;
    std::size_t i = home(key);
    while (slots_[i].key != key) {
      if (slots_[i].key == empty_key) return false;
      i = (i + 1) & mask_;
    }
    // Backward shift: pull later entries of the run into the hole when
    // their home lies at or before it, so no lookup ever stops early.
    for (std::size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
      if (slots_[j].key == empty_key) break;
      const std::size_t want = home(slots_[j].key);
      // The entry at j may move to i when i lies cyclically in [want, j).
      if (((j - want) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = std::move(slots_[j]);
        i = j;
      }
    }
    slots_[i].key = empty_key;
    slots_[i].value = V{};
    --size_;
    return true;
  }

  // Doubles the dense array until it covers `key`, when the result stays
  // within the factor times the entries plus the slack, moving the hash table's entries
  // that it then covers into it. Growth by doubling keeps the table scans
  // few.
  void try_grow_dense(std::uint64_t key) {
    // The grown array would be larger than the key, so a key at or past
    // the limit is refused before doubling up to it.
    const std::uint64_t limit = dense_factor * static_cast<std::uint64_t>(size()) + dense_slack;
    if (key >= limit) return;
    std::uint64_t new_size = std::max<std::uint64_t>(dense_.size() * 2, 64);
    while (new_size <= key) new_size *= 2;
    if (new_size > limit) return;
    dense_.resize(static_cast<std::size_t>(new_size));
    dense_used_.resize(static_cast<std::size_t>(new_size / 64));
    if (size_ == 0) return;
    std::vector<std::int64_t> moving;
    for (const Slot& slot : slots_) {
      if (slot.key != empty_key && slot.key >= 0 &&
          static_cast<std::uint64_t>(slot.key) < new_size) {
        moving.push_back(slot.key);
      }
    }
    for (std::int64_t moved : moving) {
      V value = std::move(*find_in_table(moved));
      erase_from_table(moved);
      const auto at = static_cast<std::size_t>(moved);
      set_dense_used(at);
      dense_[at] = std::move(value);
      ++dense_size_;
    }
  }

  struct Slot {
    std::int64_t key = empty_key;
    V value{};
  };

  std::size_t home(std::int64_t key) const {
    // Fibonacci hashing: the high bits of the product spread dense ids well.
    const std::uint64_t h = static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> shift_) & mask_;
  }

  void grow() { rehash(slots_.empty() ? 16 : slots_.size() * 2); }

  void rehash(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    shift_ = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1) --shift_;
    for (Slot& slot : old) {
      if (slot.key == empty_key) continue;
      std::size_t i = home(slot.key);
      while (slots_[i].key != empty_key) i = (i + 1) & mask_;
      slots_[i] = std::move(slot);
    }
  }

  // Values and, apart, one bit per slot for whether it holds an entry: a
  // flag beside each value would double the array for 8-byte values, and
  // the array's first touch is much of a snapshot's cost.
  std::vector<V, DenseArrayAllocator<V>> dense_;
  std::vector<std::uint64_t> dense_used_;  // dense_.size() / 64 words
  std::size_t dense_size_ = 0;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  std::size_t size_ = 0;
  std::optional<V> special_;  // the value of the key that marks empty slots
};

}  // namespace corvane::replay
