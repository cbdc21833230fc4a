// The children list of a mirror node: ids in document order. Most nodes have
// at most two children, so those are kept inside the node record itself and
// a walk reads them from the line it already holds; longer lists live on the
// heap. A list that has grown keeps its heap storage when cleared, since the
// record is usually refilled with a similar node.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <utility>

namespace corvane::replay {

class ChildIds {
 public:
  using value_type = std::int64_t;
  using iterator = std::int64_t*;
  using const_iterator = const std::int64_t*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  ChildIds() = default;
  ChildIds(const ChildIds& other) { assign(other.begin(), other.end()); }
  ChildIds(ChildIds&& other) noexcept { take(other); }
  ChildIds& operator=(const ChildIds& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  ChildIds& operator=(ChildIds&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~ChildIds() { release(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }

  std::int64_t* data() { return on_heap() ? storage_.heap : storage_.inline_ids; }
  const std::int64_t* data() const { return on_heap() ? storage_.heap : storage_.inline_ids; }
  iterator begin() { return data(); }
  iterator end() { return data() + size_; }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size_; }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  std::int64_t& operator[](std::size_t at) { return data()[at]; }
  std::int64_t operator[](std::size_t at) const { return data()[at]; }
  operator std::span<const std::int64_t>() const { return {data(), size_}; }

  void clear() { size_ = 0; }
  void reserve(std::size_t wanted) {
    if (wanted > capacity_) grow_to(wanted);
  }
  void push_back(std::int64_t id) {
    if (size_ == capacity_) grow_to(std::size_t{capacity_} * 2);
    data()[size_++] = id;
  }
  // Inserts `id` before `at` (an iterator of this list); returns where it went.
  iterator insert(const_iterator at, std::int64_t id) {
    const std::size_t offset = static_cast<std::size_t>(at - begin());
    if (size_ == capacity_) grow_to(std::size_t{capacity_} * 2);
    std::int64_t* ids = data();
    std::memmove(ids + offset + 1, ids + offset, (size_ - offset) * sizeof(std::int64_t));
    ids[offset] = id;
    ++size_;
    return ids + offset;
  }
  // Removes every occurrence of `id`.
  void erase_all(std::int64_t id) {
    std::int64_t* ids = data();
    size_ = static_cast<std::uint32_t>(std::remove(ids, ids + size_, id) - ids);
  }
  template <typename It>
  void assign(It first, It last) {
    clear();
    reserve(static_cast<std::size_t>(std::distance(first, last)));
    for (; first != last; ++first) data()[size_++] = *first;
  }

 private:
  static constexpr std::uint32_t inline_capacity = 2;

  bool on_heap() const { return capacity_ > inline_capacity; }

  void grow_to(std::size_t wanted) {
    const std::size_t capacity = std::max<std::size_t>(wanted, inline_capacity * 2);
    auto* ids = static_cast<std::int64_t*>(::operator new(capacity * sizeof(std::int64_t)));
    std::memcpy(ids, data(), size_ * sizeof(std::int64_t));
    release();
    storage_.heap = ids;
    capacity_ = static_cast<std::uint32_t>(capacity);
  }

  void release() {
    if (on_heap()) ::operator delete(storage_.heap);
    capacity_ = inline_capacity;
  }

  // Takes `other`'s ids, leaving it empty with inline storage.
  void take(ChildIds& other) {
    size_ = other.size_;
    capacity_ = other.capacity_;
    if (other.on_heap()) {
      storage_.heap = other.storage_.heap;
    } else {
      std::memcpy(storage_.inline_ids, other.storage_.inline_ids, sizeof(storage_.inline_ids));
    }
    other.size_ = 0;
    other.capacity_ = inline_capacity;
  }

  union Storage {
    std::int64_t* heap;
    std::int64_t inline_ids[inline_capacity];
  } storage_{};
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = inline_capacity;
};

}  // namespace corvane::replay
