// A map that iterates in the order its keys were first inserted. The window
// turns its records into effects in this order, so the effects of a window
// never depend on hashing. Lookups go through a hash index.
#pragma once

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::trace::window {

template <class Key, class Value, class Hash = std::hash<Key>>
class InsertionMap {
 public:
  using Entry = std::pair<Key, Value>;

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  bool contains(const Key& key) const { return index_.contains(key); }

  // The value of `key`, or nullptr. Valid until the next insertion.
  Value* find(const Key& key) {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &entries_[found->second].second;
  }
  const Value* find(const Key& key) const {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &entries_[found->second].second;
  }

  // Stores the value under `key`: a new key goes last, a known one keeps
  // its position and takes the new value.
  Value& insert_or_assign(const Key& key, Value value) {
    auto [found, inserted] = index_.try_emplace(key, entries_.size());
    if (!inserted) {
      Value& slot = entries_[found->second].second;
      slot = std::move(value);
      return slot;
    }
    entries_.emplace_back(key, std::move(value));
    return entries_.back().second;
  }

  // The value of `key`, appended as `make()` gives it when the key is new.
  template <class Make>
  Value& find_or_insert(const Key& key, Make&& make) {
    auto [found, inserted] = index_.try_emplace(key, entries_.size());
    if (inserted) entries_.emplace_back(key, make());
    return entries_[found->second].second;
  }

  // The entries in insertion order.
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }

  void clear() {
    entries_.clear();
    index_.clear();
  }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<Key, std::size_t, Hash> index_;
};

}  // namespace corvane::trace::window
