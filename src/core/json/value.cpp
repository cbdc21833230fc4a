// The generic JSON value: storage, copy, comparison and destruction. Every
// walk over a tree uses an explicit stack, so depth is bounded only by
// memory.
#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/json/value_internal.h"

namespace corvane::json {

namespace {

using Seq = ValueBuilder::Seq;
using B = ValueBuilder;

// The offset field holds 48 bits (32 in offset_lo_, 16 in offset_hi_), and this all-ones pattern
// marks a value with no offset. set_offset clamps any larger offset to it, so an offset of 2^48
// reads back as no_offset.
constexpr std::size_t offset_sentinel = (std::size_t{1} << 48) - 1;

bool is_container(Type t) { return t == Type::array || t == Type::object; }

// Moves the first `size` elements of `from` into a new block of `capacity`.
template <class T>
Seq* grow(Seq* from, std::size_t capacity) {
  // The new block starts with size 0. Given a null `from`, it is returned empty with the requested
  // capacity.
  Seq* to = B::allocate<T>(capacity);
  if (from != nullptr) {
    // Values and keys move as plain bytes.
    if (from->size != 0) {
      // Each moved value or key now owns the children that `from` owned, so the old block is freed
      // below without running any destructors.
      std::memcpy(static_cast<void*>(B::data<T>(to)), static_cast<const void*>(B::data<T>(from)),
                  from->size * sizeof(T));
    }
    to->size = from->size;
    B::deallocate<T>(from);
  }
  return to;
}

template <class T>
Seq* ensure_room(Seq* s, std::size_t needed) {
  std::size_t capacity = s == nullptr ? 0 : s->capacity;
  if (needed <= capacity) return s;
  // Growth is at least to `needed`, at least to 4, and otherwise doubles. From capacity 0 with
  // needed 1 it grows to 4; from 4 with needed 5 it grows to 8. A request past double the capacity
  // is taken exactly.
  std::size_t next = std::max<std::size_t>(needed, std::max<std::size_t>(4, capacity * 2));
  return grow<T>(s, next);
}

}  // namespace

namespace {

// Its destructor runs at thread exit and empties this thread's cache, so cached blocks do not
// outlive the thread.
struct BlockCacheCleanup {
  ~BlockCacheCleanup() { close_block_cache(); }
};
thread_local BlockCacheCleanup block_cache_cleanup;

}  // namespace

// Each slot array is reset to capacity 0 and `closed` is set. After this, a release finds no free
// slot, and grow_block_cache refuses through arm_block_cache, so every later block goes straight
// to operator delete.
void close_block_cache() noexcept {
  BlockCache& cache = block_cache;
  cache.closed = true;
  for (BlockCache::Slots& slots : cache.slots) {
    for (std::uint32_t i = 0; i < slots.count; ++i) ::operator delete(slots.items[i]);
    std::free(slots.items);
    slots = BlockCache::Slots{nullptr, 0, 0};
  }
  cache.cached_bytes = 0;
}

bool arm_block_cache() noexcept {
  BlockCache& cache = block_cache;
  if (cache.closed) return false;
  if (cache.registered) return true;
  // Touching the thread_local object constructs it and schedules its
  // destructor for this thread's exit.
  try {
    // Taking the address through a volatile pointer makes sure the thread_local is really touched.
    // If that throws, the cache stays unarmed and must keep no blocks.
    BlockCacheCleanup* volatile armed = &block_cache_cleanup;
    (void)armed;
  } catch (...) {
    return false;
  }
  cache.registered = true;
  return true;
}

// The cleanup is armed before the first slot array exists, so every block the cache can hold is
// freed at thread exit. Capacity starts at 64 and then doubles. realloc on a null `items`
// allocates, and a failed realloc keeps the old array.
bool grow_block_cache(std::size_t cls) noexcept {
  BlockCache& cache = block_cache;
  if (!arm_block_cache()) return false;
  BlockCache::Slots& slots = cache.slots[cls];
  std::uint32_t capacity = slots.capacity < 64 ? 64 : slots.capacity * 2;
  void* grown = std::realloc(static_cast<void*>(slots.items), capacity * sizeof(void*));
  if (grown == nullptr) return false;
  slots.items = static_cast<void**>(grown);
  slots.capacity = capacity;
  return true;
}

// Frees a container block and, through an explicit work list, every block
// below it. Scalars and short strings own nothing and are passed over first.
static void free_tree(Type type, Seq* root) noexcept {
  // A container block still to be freed, with whether its slots are members or values.
  struct Pending {
    Seq* seq;
    bool object;
  };
  // The first levels of the work list live on the call stack.
  constexpr std::size_t local_capacity = 64;
  // Up to 64 pending blocks need no heap. Only wider or deeper trees spill into the vector.
  Pending local[local_capacity];
  std::size_t local_count = 0;
  std::vector<Pending> spill;
  BlockReleaser blocks;
  // A string is released at once, and an inline one owns nothing. A container is queued, and an
  // empty one with no block is skipped.
  const auto drop = [&](const Value& child) __attribute__((always_inline)) {
    if (child.type() == Type::string) {
      if (!B::string_inline(child)) {
        std::size_t* block = B::string_block(child);
        // The size is the length word plus the bytes, the same amount new_string_block asked for,
        // so the block goes back to its own size class.
        blocks.release(block, sizeof(std::size_t) + *block);
      }
      return;
    }
    Seq* s = B::seq(child);
    if (s == nullptr) return;
    Pending p{s, child.type() == Type::object};
    if (local_count < local_capacity) {
      local[local_count++] = p;
    } else {
      spill.push_back(p);
    }
  };
  Seq* s = root;
  bool object = type == Type::object;
  for (;;) {
    if (!object) {
      Value* items = B::data<Value>(s);
      for (std::size_t i = 0, n = s->size; i < n; ++i) {
        // Only values whose Type is string or later reach drop. The kinds before string own no
        // block.
        if (items[i].type() >= Type::string) drop(items[i]);
      }
    } else {
      Member* members = B::data<Member>(s);
      for (std::size_t i = 0, n = s->size; i < n; ++i) {
        const Key& key = members[i].key;
        // The key's block was allocated with exactly size() bytes in write_key, so that is the
        // size it is released with.
        if (B::key_is_heap(key)) blocks.release(const_cast<char*>(key.data()), key.size());
        if (members[i].value.type() >= Type::string) drop(members[i].value);
      }
    }
    // The children were already queued or released, so the parent's slots are no longer read once
    // its block is freed here.
    blocks.release(s, sizeof(Seq) + s->capacity * (object ? sizeof(Member) : sizeof(Value)));
    Pending next;
    // The spill is drained before the local array. Both act as stacks, so the order of frees does
    // not matter for correctness.
    if (!spill.empty()) {
      next = spill.back();
      spill.pop_back();
    } else if (local_count != 0) {
      next = local[--local_count];
    } else {
      return;
    }
    s = next.seq;
    object = next.object;
  }
}

// Only the type and the payload are reset, so the offset and aux bytes keep their old contents.
void Value::destroy() noexcept {
  if (type_ == Type::string) {
    B::free_string(*this);
  } else if (is_container(type_) && seq_ != nullptr) {
    free_tree(type_, seq_);
  }
  type_ = Type::null;
  u64_ = 0;
}

// ---------------------------------------------------------------------------
// Key

Key::Key(std::string_view s) : lo_(0), hi_(0) { assign(s.data(), s.size()); }

// An inline key is copied as its two words. A heap key needs a block of its own, and assign
// expects an empty inline key, hence the zeroing first.
Key::Key(const Key& other) : lo_(other.lo_), hi_(other.hi_) {
  if (other.is_heap()) {
    lo_ = 0;
    hi_ = 0;
    assign(other.data(), other.size());
  }
}

// The copy is made before anything is released, so a failed allocation leaves `*this` unchanged.
Key& Key::operator=(const Key& other) {
  if (this != &other) {
    Key copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Any heap block of `*this` is freed first. `other` is left as an empty inline key that owns
// nothing.
Key& Key::operator=(Key&& other) noexcept {
  if (this != &other) {
    if (is_heap()) release();
    lo_ = other.lo_;
    hi_ = other.hi_;
    other.lo_ = 0;
    other.hi_ = 0;
  }
  return *this;
}

// lo_ holds the block pointer, and size() gives the length the block was allocated with.
void Key::release() noexcept {
  block_free(reinterpret_cast<void*>(lo_), size());
  lo_ = 0;
  hi_ = 0;
}

// `*this` is empty and inline.
void Key::assign(const char* p, std::size_t n) { B::write_key(this, p, n, p + n); }

// ---------------------------------------------------------------------------
// Value

// A copy of `src` whose container (if any) is still empty; the caller fills
// it later.
static void shallow_copy_into(Value* dst, const Value& src,
                              std::vector<std::pair<Value*, const Value*>>& jobs) {
  // A job is queued only when the source has items. An empty source container is copied with a
  // null block.
  if (is_container(src.type())) {
    new (dst) Value(src.is_array() ? Value::array() : Value::object());
    dst->set_offset(src.offset());
    if (src.size() != 0) jobs.emplace_back(dst, &src);
  } else {
    new (dst) Value(src);  // scalars and strings do not recurse
  }
}

// The offset and aux are copied up front. aux_ 0 on a string marks a heap block, and any other aux
// means the bytes sit inline in the payload.
Value::Value(const Value& other)
    : u64_(0),
      offset_lo_(other.offset_lo_),
      offset_hi_(other.offset_hi_),
      type_(Type::null),
      aux_(other.aux_) {
  switch (other.type_) {
    case Type::string:
      if (other.aux_ == 0) {
        str_ = B::new_string_block(reinterpret_cast<const char*>(other.str_ + 1), *other.str_);
      } else {
        u64_ = other.u64_;
      }
      type_ = Type::string;
      return;
    case Type::array:
    case Type::object:
      break;
    default:
      u64_ = other.u64_;
      type_ = other.type_;
      return;
  }
  type_ = other.type_;
  seq_ = nullptr;
  // An empty source container, whether it has a block or not, is copied with a null block.
  if (other.seq_ == nullptr || other.seq_->size == 0) return;
  std::vector<std::pair<Value*, const Value*>> jobs;
  jobs.emplace_back(this, &other);
  while (!jobs.empty()) {
    // Jobs run last-in first-out. Each child block is allocated once at exactly its source size
    // and is never grown, so the `dst` pointers held in jobs stay valid.
    auto [dst, src] = jobs.back();
    jobs.pop_back();
    std::size_t n = src->seq_->size;
    if (src->type_ == Type::array) {
      Seq* s = B::allocate<Value>(n);
      dst->seq_ = s;
      const Value* from = B::data<Value>(src->seq_);
      Value* to = B::data<Value>(s);
      for (std::size_t i = 0; i < n; ++i) {
        shallow_copy_into(to + i, from[i], jobs);
        // The size counts only the slots already constructed.
        s->size = i + 1;
      }
    } else {
      Seq* s = B::allocate<Member>(n);
      dst->seq_ = s;
      const Member* from = B::data<Member>(src->seq_);
      Member* to = B::data<Member>(s);
      for (std::size_t i = 0; i < n; ++i) {
        new (&to[i].key) Key(from[i].key);
        shallow_copy_into(&to[i].value, from[i].value, jobs);
        s->size = i + 1;
      }
    }
  }
}

// The copy is complete before `destroy` runs, so copying a value from inside this tree still
// works. set_null leaves `copy` with nothing for its destructor to free.
Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    destroy();
    B::relocate(this, &copy);
    B::set_null(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // `other` may live inside this value's tree: take it out first.
    Value taken(std::move(other));
    destroy();
    B::relocate(this, &taken);
    B::set_null(taken);
  }
  return *this;
}

Value Value::null() { return Value(); }

Value Value::boolean(bool b) {
  Value v;
  B::set_bool(v, b);
  return v;
}

Value Value::u64(std::uint64_t n) {
  Value v;
  B::set_u64(v, n);
  return v;
}

Value Value::i64(std::int64_t n) {
  Value v;
  // Non-negative integers are stored as u64. Value::i64(5) therefore equals Value::u64(5), and
  // only negatives carry NumberType::i64.
  if (n >= 0) {
    B::set_u64(v, static_cast<std::uint64_t>(n));
  } else {
    B::set_i64(v, n);
  }
  return v;
}

Value Value::f64(double d) {
  Value v;
  B::set_f64(v, d);
  return v;
}

Value Value::string(std::string_view s) {
  Value v;
  B::set_string(v, s.data(), s.size());
  return v;
}

Value Value::array() {
  Value v;
  B::set_array(v, nullptr);
  return v;
}

Value Value::object() {
  Value v;
  B::set_object(v, nullptr);
  return v;
}

bool Value::as_bool() const {
  assert(type_ == Type::boolean);
  return bool_;
}

NumberType Value::number_type() const {
  assert(type_ == Type::number);
  return static_cast<NumberType>(aux_);
}

std::uint64_t Value::as_u64() const {
  assert(type_ == Type::number);
  return u64_;
}

std::int64_t Value::as_i64() const {
  assert(type_ == Type::number);
  return i64_;
}

double Value::as_f64() const {
  assert(type_ == Type::number);
  // Integer values are converted to double, so this accessor works for all three number kinds.
  switch (static_cast<NumberType>(aux_)) {
    case NumberType::u64:
      return static_cast<double>(u64_);
    case NumberType::i64:
      return static_cast<double>(i64_);
    case NumberType::f64:
      break;
  }
  return f64_;
}

std::span<const Value> Value::items() const {
  if (type_ != Type::array || seq_ == nullptr) return {};
  return {B::data<Value>(seq_), seq_->size};
}

std::span<Value> Value::items() {
  if (type_ != Type::array || seq_ == nullptr) return {};
  return {B::data<Value>(seq_), seq_->size};
}

void Value::push_back(Value v) {
  assert(type_ == Type::array);
  std::size_t size = seq_ == nullptr ? 0 : seq_->size;
  seq_ = ensure_room<Value>(seq_, size + 1);
  new (B::data<Value>(seq_) + size) Value(std::move(v));
  seq_->size = size + 1;
}

// Unlike push_back's doubling, this grows to exactly `n`. A request no larger than the current
// capacity does nothing.
void Value::reserve_items(std::size_t n) {
  assert(type_ == Type::array || type_ == Type::object);
  if (n == 0) return;
  std::size_t capacity = seq_ == nullptr ? 0 : seq_->capacity;
  if (n <= capacity) return;
  seq_ = type_ == Type::array ? grow<Value>(seq_, n) : grow<Member>(seq_, n);
}

std::span<const Member> Value::members() const {
  if (type_ != Type::object || seq_ == nullptr) return {};
  return {B::data<Member>(seq_), seq_->size};
}

std::span<Member> Value::members() {
  if (type_ != Type::object || seq_ == nullptr) return {};
  return {B::data<Member>(seq_), seq_->size};
}

const Value* Value::find(std::string_view key) const {
  std::span<const Member> ms = members();
  // The search runs from the back, so among repeated keys the last one appended wins. Lookup is
  // linear in the member count.
  for (std::size_t i = ms.size(); i-- > 0;) {
    if (ms[i].key == key) return &ms[i].value;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).find(key));
}

Value& Value::set(std::string_view key, Value v) {
  // An existing key is replaced in place, the last of any repeats, which keeps member order. A new
  // key is appended at the end.
  if (Value* existing = find(key)) {
    *existing = std::move(v);
    return *existing;
  }
  return append(key, std::move(v));
}

// No check for duplicates is made here, so appending an existing key adds a second member. set is
// the call that replaces.
Value& Value::append(std::string_view key, Value v) {
  assert(type_ == Type::object);
  Key k(key);
  std::size_t size = seq_ == nullptr ? 0 : seq_->size;
  seq_ = ensure_room<Member>(seq_, size + 1);
  Member* m = B::data<Member>(seq_) + size;
  new (m) Member{std::move(k), std::move(v)};
  seq_->size = size + 1;
  return m->value;
}

std::size_t Value::size() const noexcept {
  if ((type_ == Type::array || type_ == Type::object) && seq_ != nullptr) return seq_->size;
  return 0;
}

std::size_t Value::offset() const noexcept {
  // The raw value joins 16 high bits from offset_hi_ with 32 low bits from offset_lo_.
  std::size_t raw = (static_cast<std::size_t>(offset_hi_) << 32) | offset_lo_;
  return raw == offset_sentinel ? no_offset : raw;
}

void Value::set_offset(std::size_t offset) noexcept {
  if (offset >= offset_sentinel) offset = offset_sentinel;
  offset_lo_ = static_cast<std::uint32_t>(offset);
  offset_hi_ = static_cast<std::uint16_t>(offset >> 32);
}

namespace {

using Pairs = std::vector<std::pair<const Value*, const Value*>>;

// Compares everything but the children; pushes child pairs that still need
// a look.
bool shallow_equal(const Value& a, const Value& b, Pairs& pending) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::null:
      return true;
    case Type::boolean:
      return a.as_bool() == b.as_bool();
    case Type::number:
      // Numbers of different kinds never compare equal, so u64 1 differs from f64 1.0. f64 uses
      // ==, so NaN never equals itself.
      if (a.number_type() != b.number_type()) return false;
      switch (a.number_type()) {
        case NumberType::u64:
          return a.as_u64() == b.as_u64();
        case NumberType::i64:
          return a.as_i64() == b.as_i64();
        case NumberType::f64:
          return a.as_f64() == b.as_f64();
      }
      return false;
    case Type::string:
      return a.as_string() == b.as_string();
    case Type::array: {
      std::span<const Value> x = a.items();
      std::span<const Value> y = b.items();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) pending.emplace_back(&x[i], &y[i]);
      return true;
    }
    case Type::object: {
      std::span<const Member> x = a.members();
      std::span<const Member> y = b.members();
      if (x.size() != y.size()) return false;
      bool same_order = true;
      // When both objects list their keys in the same order, the values are paired directly
      // without sorting.
      for (std::size_t i = 0; i < x.size() && same_order; ++i) same_order = x[i].key == y[i].key;
      if (same_order) {
        for (std::size_t i = 0; i < x.size(); ++i) pending.emplace_back(&x[i].value, &y[i].value);
        return true;
      }
      // Maps compare regardless of member order; repeated keys (kept only
      // on request) pair up in their order of appearance.
      auto sorted = [](std::span<const Member> ms) {
        std::vector<std::size_t> order(ms.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Indices are sorted by key, and the stable sort keeps repeats in their original order.
        // For {"a":1,"b":2} against {"b":2,"a":1}, the orders are [0,1] and [1,0], so the keys
        // line up pairwise.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t l, std::size_t r) { return ms[l].key < ms[r].key; });
        return order;
      };
      std::vector<std::size_t> ox = sorted(x);
      std::vector<std::size_t> oy = sorted(y);
      for (std::size_t i = 0; i < ox.size(); ++i) {
        if (x[ox[i]].key != y[oy[i]].key) return false;
        pending.emplace_back(&x[ox[i]].value, &y[oy[i]].value);
      }
      return true;
    }
  }
  return false;
}

}  // namespace

// The pairs still to check are kept on an explicit stack, and the first mismatch ends the walk.
bool operator==(const Value& a, const Value& b) {
  Pairs pending;
  if (!shallow_equal(a, b, pending)) return false;
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (!shallow_equal(*x, *y, pending)) return false;
  }
  return true;
}

}  // namespace corvane::json
