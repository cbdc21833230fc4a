// Internal access to the storage of Value, shared by the reader, the writer
// and value.cpp. Not part of the module's public interface.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "core/json/json.h"

namespace corvane::json {

// The heap block of an array or object: this header, then `capacity` slots
// of which the first `size` hold items (Value) or members (Member).
struct Value::Seq {
  std::size_t size;
  std::size_t capacity;
};

// Container, string and key blocks are recycled through a per-thread cache
// of small blocks: parsing and dropping one document after another then
// reuses the same memory instead of going back to malloc for every object,
// array and string. The free blocks of a size class are kept as an array of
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
    return ::operator new(cls* BlockCache::granule);
  }
  return ::operator new(bytes);
}
#endif

// Frees blocks into the cache. Freeing a whole tree goes through one
// releaser, which keeps the cache's byte count in a register instead of
// updating it in memory for every block.
class BlockReleaser {
 public:
#if defined(__SANITIZE_ADDRESS__)
  void release(void* block, std::size_t) noexcept { ::operator delete(block); }
#else
  BlockReleaser() noexcept : cache_(block_cache), cached_(cache_.cached_bytes) {}
  BlockReleaser(const BlockReleaser&) = delete;
  BlockReleaser& operator=(const BlockReleaser&) = delete;
  ~BlockReleaser() { cache_.cached_bytes = cached_; }

  void release(void* block, std::size_t bytes) noexcept {
    std::size_t cls = (bytes + BlockCache::granule - 1) / BlockCache::granule;
    if (cls < BlockCache::classes) {
      std::size_t size = cls * BlockCache::granule;
      BlockCache::Slots& slots = cache_.slots[cls];
      if (cached_ + size <= BlockCache::max_cached_bytes &&
          (slots.count < slots.capacity || grow_block_cache(cls))) {
        slots.items[slots.count++] = block;
        cached_ += size;
        return;
      }
    }
    ::operator delete(block);
  }

 private:
  BlockCache& cache_;
  std::size_t cached_;
#endif
};

// Frees one block of `bytes` bytes.
inline void block_free(void* block, std::size_t bytes) noexcept {
  BlockReleaser().release(block, bytes);
}

class ValueBuilder {
  // The raw writes below, the reader's slots and moves by memcpy rely on
  // this layout: a value is two little-endian words, the payload (or up to
  // 8 string bytes) then the 48-bit offset with the type and aux in the top
  // two bytes; a key is its inline bytes in order with the length in the
  // last byte, or a pointer and a tagged length; a member is a key then a
  // value. A change to either class must keep these or change the writes.
  static_assert(std::endian::native == std::endian::little);
  static_assert(sizeof(void*) == 8 && sizeof(std::size_t) == 8);
  static_assert(std::is_standard_layout_v<Value> && std::is_standard_layout_v<Key> &&
                std::is_standard_layout_v<Member>);
  static_assert(sizeof(Value) == 16 && alignof(Value) == 8);
  static_assert(offsetof(Value, u64_) == 0 && offsetof(Value, chars_) == 0 &&
                offsetof(Value, seq_) == 0 && offsetof(Value, str_) == 0);
  static_assert(sizeof(Value::chars_) == 8);
  static_assert(offsetof(Value, offset_lo_) == 8 && offsetof(Value, offset_hi_) == 12);
  static_assert(offsetof(Value, type_) == 14 && offsetof(Value, aux_) == 15);
  static_assert(sizeof(Type) == 1 && sizeof(NumberType) == 1);
  static_assert(sizeof(Key) == 16 && alignof(Key) == 8);
  static_assert(offsetof(Key, lo_) == 0 && offsetof(Key, hi_) == 8);
  static_assert(Key::inline_capacity == sizeof(Key) - 1);
  static_assert(sizeof(Member) == 32 && offsetof(Member, key) == 0 &&
                offsetof(Member, value) == sizeof(Key));

 public:
  using Seq = Value::Seq;

  static constexpr std::uint64_t no_offset_bits = 0x0000ffffffffffffull;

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
  // destructor must not run). Values and keys are plain bytes.
  static void relocate(Value* dst, const Value* src) noexcept {
    std::memcpy(static_cast<void*>(dst), static_cast<const void*>(src), sizeof(Value));
  }

  // The first 8 bytes at `p` of which the first `n` (at most 8) count, the
  // rest zero. `end` bounds what may be read.
  static std::uint64_t load_low(const char* p, std::size_t n, const char* end) noexcept {
    std::uint64_t w = 0;
    if (end - p >= 8) {
      std::memcpy(&w, p, 8);
    } else {
      std::memcpy(&w, p, n);
    }
    return n >= 8 ? w : w & ((std::uint64_t{1} << (8 * n)) - 1);
  }

  // Copies `n` bytes; short runs without a library call.
  static void copy_bytes(char* dst, const char* src, std::size_t n) noexcept {
    if (n >= 8 && n <= 32) {
      // Two overlapping moves cover any length in the range.
      if (n <= 16) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + n - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &b, 8);
      } else {
        unsigned char a[16];
        unsigned char b[16];
        std::memcpy(a, src, 16);
        std::memcpy(b, src + n - 16, 16);
        std::memcpy(dst, a, 16);
        std::memcpy(dst + n - 16, b, 16);
      }
      return;
    }
    std::memcpy(dst, src, n);
  }

  // Copies `count` 16-byte slots (values, keys): the few slots of a
  // typical container as two overlapping runs, without a loop or a library
  // call.
  static void copy_slots(void* dst, const void* src, std::size_t count) noexcept {
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    const std::size_t bytes = count * 16;
    if (count <= 2) {
      copy_ends<16>(d, s, bytes);
    } else if (count <= 4) {
      copy_ends<32>(d, s, bytes);
    } else if (count <= 8) {
      copy_ends<64>(d, s, bytes);
    } else {
      std::memcpy(d, s, bytes);
    }
  }

  // Copies `bytes` (from N to 2N) as its first and its last N bytes.
  template <std::size_t N>
  static void copy_ends(unsigned char* d, const unsigned char* s, std::size_t bytes) noexcept {
    unsigned char a[N];
    unsigned char b[N];
    std::memcpy(a, s, N);
    std::memcpy(b, s + bytes - N, N);
    std::memcpy(d, a, N);
    std::memcpy(d + bytes - N, b, N);
  }

  // Raw parts of a string value in storage: a block with the length and the
  // bytes, or the bytes themselves for up to 8.
  static std::size_t* new_string_block(const char* p, std::size_t n) {
    std::size_t* block = static_cast<std::size_t*>(block_allocate(sizeof(std::size_t) + n));
    *block = n;
    copy_bytes(reinterpret_cast<char*>(block + 1), p, n);
    return block;
  }
  static void delete_string_block(std::size_t* block) noexcept {
    block_free(block, sizeof(std::size_t) + *block);
  }

  // Writes a whole value into raw storage in one go.
  static void write_raw(Value* dst, std::uint64_t payload, Type type, std::uint8_t aux,
                        std::uint64_t offset_bits) noexcept {
    std::uint64_t tail = offset_bits | (static_cast<std::uint64_t>(type) << 48) |
                         (static_cast<std::uint64_t>(aux) << 56);
    std::uint64_t words[2] = {payload, tail};
    std::memcpy(static_cast<void*>(dst), words, sizeof(words));
  }
  // A string value written into raw storage; `end` bounds what may be read
  // after `p`.
  [[gnu::always_inline]] static void write_string(Value* dst, const char* p, std::size_t n,
                                                  const char* end, std::uint64_t offset_bits) {
    if (n <= 8) {
      write_raw(dst, load_low(p, n, end), Type::string, static_cast<std::uint8_t>(n + 1),
                offset_bits);
    } else {
      std::size_t* block = new_string_block(p, n);
      write_raw(dst, reinterpret_cast<std::uintptr_t>(block), Type::string, 0, offset_bits);
    }
  }
  // A key written into raw storage; `end` bounds what may be read after `p`.
  [[gnu::always_inline]] static void write_key(Key* dst, const char* p, std::size_t n,
                                               const char* end) {
    std::uint64_t words[2];
    if (n <= Key::inline_capacity) {
      if (n <= 8) {
        words[0] = load_low(p, n, end);
        words[1] = 0;
      } else {
        words[0] = load_low(p, 8, end);
        words[1] = load_low(p + 8, n - 8, end);
      }
      words[1] |= static_cast<std::uint64_t>(n) << 56;
    } else {
      char* block = static_cast<char*>(block_allocate(n));
      copy_bytes(block, p, n);
      words[0] = reinterpret_cast<std::uintptr_t>(block);
      words[1] = static_cast<std::uint64_t>(n) | Key::heap_tag;
    }
    std::memcpy(static_cast<void*>(dst), words, sizeof(words));
  }
  static void destroy_key(Key& k) noexcept {
    if (k.is_heap()) k.release();
  }
  static bool key_is_heap(const Key& k) noexcept { return k.is_heap(); }
  static std::uint64_t key_word(const Key& k, int i) noexcept { return i == 0 ? k.lo_ : k.hi_; }

  static Seq* seq(const Value& v) noexcept { return v.seq_; }
  static bool string_inline(const Value& v) noexcept { return v.aux_ != 0; }
  static std::size_t* string_block(const Value& v) noexcept { return v.str_; }
  static void free_string(const Value& v) noexcept {
    if (v.aux_ == 0) delete_string_block(v.str_);
  }

  static std::uint64_t offset_bits(std::size_t offset) noexcept {
    return offset >= no_offset_bits ? no_offset_bits : static_cast<std::uint64_t>(offset);
  }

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
    v.aux_ = static_cast<std::uint8_t>(NumberType::u64);
    v.type_ = Type::number;
  }
  static void set_i64(Value& v, std::int64_t n) noexcept {
    v.i64_ = n;
    v.aux_ = static_cast<std::uint8_t>(NumberType::i64);
    v.type_ = Type::number;
  }
  static void set_f64(Value& v, double d) noexcept {
    v.f64_ = d;
    v.aux_ = static_cast<std::uint8_t>(NumberType::f64);
    v.type_ = Type::number;
  }
  static void set_string(Value& v, const char* p, std::size_t n) {
    if (n <= 8) {
      v.u64_ = 0;
      if (n != 0) std::memcpy(v.chars_, p, n);
      v.aux_ = static_cast<std::uint8_t>(n + 1);
    } else {
      v.str_ = new_string_block(p, n);
      v.aux_ = 0;
    }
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
};

}  // namespace corvane::json

namespace corvane::json::internal {

// A floating-point number as the type messages show it: shortest round-trip
// digits in plain decimal, with ".0" added when there is no fraction.
void append_float_display(std::string& out, double d);

// The unexpected-value wording of a number ("integer `5`", "floating point
// `1.5`").
std::string unexpected_number(NumberType type, std::uint64_t u, std::int64_t i, double d);

// "invalid type: {unexpected}, expected {expected}".
std::string invalid_type_message(std::string_view unexpected, std::string_view expected);

}  // namespace corvane::json::internal
