// Internal access to the storage of Value, shared by the reader, the writer
// and value.cpp. Not part of the module's public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "core/json/json.h"

namespace corvane::json {

// The heap block of an array or object: this header, then `capacity` slots
// of which the first `size` hold items (Value) or members (Member).
struct Value::Seq {
  std::size_t size;
  std::size_t capacity;
};

// Container and string blocks are recycled through a per-thread cache of
// small blocks: parsing and dropping one document after another then reuses
// the same memory instead of going back to malloc for every object, array
// and string. The free blocks of a size class are kept as an array of
// pointers (not a list threaded through the blocks), so taking one does not
// have to read the cold block first.
struct BlockCache {
  static constexpr std::size_t granule = 16;
  static constexpr std::size_t classes = 65;  // blocks up to 1024 bytes
  static constexpr std::size_t max_cached_bytes = std::size_t{8} << 20;
  struct Slots {
    void** items;
    std::uint32_t count;
    std::uint32_t capacity;
  };
  Slots slots[classes];
  // Strings of dropped values, kept constructed with their buffers so that
  // the next string of a similar length needs no allocation at all.
  static constexpr std::size_t max_spare_strings = 1024;
  static constexpr std::size_t max_spare_capacity = 256;
  std::string* spare_strings[max_spare_strings];
  std::size_t spare_count;
  std::size_t cached_bytes;
  bool registered;  // the thread-exit cleanup is armed
  bool closed;      // the thread is exiting: no more caching
};
inline thread_local BlockCache block_cache{};

// Frees every cached block and stops caching on this thread.
void close_block_cache() noexcept;
// Arms close_block_cache() for the end of the calling thread; false when
// that is not possible (the cache must then stay empty).
bool arm_block_cache() noexcept;
// Makes room for one more free block of class `cls`; false when that is not
// possible.
bool grow_block_cache(std::size_t cls) noexcept;

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer every block goes straight to the allocator, so a
// use after free is still caught.
inline void* block_allocate(std::size_t bytes) { return ::operator new(bytes); }
inline void block_free(void* block, std::size_t) noexcept { ::operator delete(block); }
#else
inline void* block_allocate(std::size_t bytes) {
  std::size_t cls = (bytes + BlockCache::granule - 1) / BlockCache::granule;
  if (cls < BlockCache::classes) {
    BlockCache& cache = block_cache;
    BlockCache::Slots& slots = cache.slots[cls];
    if (slots.count != 0) {
      cache.cached_bytes -= cls * BlockCache::granule;
      return slots.items[--slots.count];
    }
    return ::operator new(cls * BlockCache::granule);
  }
  return ::operator new(bytes);
}

inline void block_free(void* block, std::size_t bytes) noexcept {
  std::size_t cls = (bytes + BlockCache::granule - 1) / BlockCache::granule;
  if (cls < BlockCache::classes) {
    BlockCache& cache = block_cache;
    std::size_t size = cls * BlockCache::granule;
    BlockCache::Slots& slots = cache.slots[cls];
    if (cache.cached_bytes + size <= BlockCache::max_cached_bytes &&
        (slots.count < slots.capacity || grow_block_cache(cls))) {
      slots.items[slots.count++] = block;
      cache.cached_bytes += size;
      return;
    }
  }
  ::operator delete(block);
}
#endif

class ValueBuilder {
 public:
  using Seq = Value::Seq;

  template <class T>
  static T* data(Seq* s) noexcept {
    return reinterpret_cast<T*>(s + 1);
  }

  template <class T>
  static Seq* allocate(std::size_t capacity) {
    static_assert(sizeof(Seq) % alignof(T) == 0);
    Seq* s = static_cast<Seq*>(block_allocate(sizeof(Seq) + capacity * sizeof(T)));
    s->size = 0;
    s->capacity = capacity;
    return s;
  }

  template <class T>
  static void deallocate(Seq* s) noexcept {
    block_free(s, sizeof(Seq) + s->capacity * sizeof(T));
  }

  // Moves `src` into the raw storage `dst`; `src` is left dead (its
  // destructor must not run). Values are plain bytes.
  static void relocate(Value* dst, const Value* src) noexcept {
    std::memcpy(static_cast<void*>(dst), static_cast<const void*>(src), sizeof(Value));
  }

  static std::string* new_string(const char* p, std::size_t n) {
#if !defined(__SANITIZE_ADDRESS__)
    BlockCache& cache = block_cache;
    if (cache.spare_count != 0) {
      std::string* spare = cache.spare_strings[--cache.spare_count];
      try {
        spare->assign(p, n);
      } catch (...) {
        delete_string(spare);
        throw;
      }
      return spare;
    }
#endif
    void* block = block_allocate(sizeof(std::string));
    try {
      return new (block) std::string(p, n);
    } catch (...) {
      block_free(block, sizeof(std::string));
      throw;
    }
  }
  static std::string* new_string(std::string&& s) {
    return new (block_allocate(sizeof(std::string))) std::string(std::move(s));
  }
  static void delete_string(std::string* s) noexcept {
#if !defined(__SANITIZE_ADDRESS__)
    BlockCache& cache = block_cache;
    if (cache.spare_count < BlockCache::max_spare_strings && !cache.closed &&
        s->capacity() <= BlockCache::max_spare_capacity && (cache.registered || arm_block_cache())) {
      cache.spare_strings[cache.spare_count++] = s;
      return;
    }
#endif
    s->~basic_string();
    block_free(s, sizeof(std::string));
  }

  static Seq* seq(const Value& v) noexcept { return v.seq_; }
  static std::string* string_ptr(const Value& v) noexcept { return v.str_; }

  // Turns `v` (null) into a value of the given kind without touching the
  // offset.
  static void set_null(Value& v) noexcept { v.type_ = Type::null; }
  static void set_bool(Value& v, bool b) noexcept {
    v.u64_ = 0;
    v.bool_ = b;
    v.type_ = Type::boolean;
  }
  static void set_u64(Value& v, std::uint64_t n) noexcept {
    v.u64_ = n;
    v.number_type_ = NumberType::u64;
    v.type_ = Type::number;
  }
  static void set_i64(Value& v, std::int64_t n) noexcept {
    v.i64_ = n;
    v.number_type_ = NumberType::i64;
    v.type_ = Type::number;
  }
  static void set_f64(Value& v, double d) noexcept {
    v.f64_ = d;
    v.number_type_ = NumberType::f64;
    v.type_ = Type::number;
  }
  static void set_string(Value& v, const char* p, std::size_t n) {
    v.str_ = new_string(p, n);
    v.type_ = Type::string;
  }
  // `s` becomes the value's block (may be null for an empty container).
  static void set_array(Value& v, Seq* s) noexcept {
    v.seq_ = s;
    v.type_ = Type::array;
  }
  static void set_object(Value& v, Seq* s) noexcept {
    v.seq_ = s;
    v.type_ = Type::object;
  }
  static void set_offset_raw(Value& v, std::size_t offset) noexcept { v.set_offset(offset); }
};

}  // namespace corvane::json

namespace corvane::json::internal {

// Rust's Display of an f64 as serde's messages show it: shortest round-trip
// digits in plain decimal, with ".0" added when there is no fraction.
void append_float_display(std::string& out, double d);

// The unexpected-value wording of a number ("integer `5`", "floating point
// `1.5`").
std::string unexpected_number(NumberType type, std::uint64_t u, std::int64_t i, double d);

// "invalid type: {unexpected}, expected {expected}".
std::string invalid_type_message(std::string_view unexpected, std::string_view expected);

}  // namespace corvane::json::internal
