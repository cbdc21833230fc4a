// The JSON reader: one iterative state machine that either validates
// (skip) or builds generic values, plus the token-level pull interface.
//
// What makes it fast, each kept for what it gained on json_bench (parse and
// validate of 100 MB of recording-like lines) or, for skipping, on the
// loader's own use (loader_bench: the member values of event lines skipped
// in text checked as UTF-8); the figures are in the commits that made them:
// - container, string and key blocks are recycled through a per-thread
//   cache (value_internal.h);
// - integer digits are found 16 at a time and turned into a value eight
//   digits per multiplication (digit_run, digits_value);
// - strings are searched 16 bytes at a time for a quote, backslash or
//   control byte (find_string_special);
// - one builder per thread keeps its slot stack and scratch between reads
//   (builder_cache);
// - objects compare folded keys in straight-line code up to eight members
//   and through a fingerprint set in registers above (has_repeats);
// - kept together, since none measures on its own but all of them do:
//   strings and digits tested before the dispatch switch, the shortcuts for
//   compact text after keys and values, the block loop of string_body, runs
//   of multi-byte characters checked together, the short-integer path
//   (simple_integer) and the per-thread bracket stack of skip_value;
// - skipping keeps the special bytes of 64 bytes of text at hand (Skipper
//   window): a string ending there is found with a shift and a bit search
//   instead of a block search the next token waits on;
// - the window also keeps the bytes that are not digits, and an integer
//   inside it ends at the first of them (a window of its own, filled for
//   each number, cost more than it gained);
// - tried and dropped: strings searched 32 bytes per step (the longer
//   search is on the path every next token waits on); a window at a text's
//   last 64 bytes and fractions read from the window (no gain).
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "core/json/json.h"
#include "core/json/scanner.h"
#include "core/json/value_internal.h"

namespace corvane::json {

namespace {

using namespace internal;

// The shared state machine. `H` receives the values. `kinds` is the stack
// of the open containers (1 = object, 0 = array), the innermost last: empty
// on entry, and again on success.
template <class H>
const char* run_machine(Scanner& sc, H& h, const char* p, std::vector<std::uint8_t>& kinds,
                        std::size_t base_depth, std::size_t max_depth) {
  const char* const end = sc.end();
  // Whether the innermost open container, the last of `kinds`, is an object.
  bool in_object = false;
  // How deep the machine may nest before a container opening fails.
  std::size_t depth_room = std::numeric_limits<std::size_t>::max();
  if (max_depth != 0) depth_room = base_depth + 1 >= max_depth ? 0 : max_depth - base_depth - 1;
  char c;
  p = sc.skip_ws(p);
value:
  if (p == end) return sc.fail(msg_eof_value, p);
dispatch:
  // Strings and numbers are most of the values: tested before the jump
  // table, whose indirect branch predicts worse.
  c = *p;
  if (c == '"') {
    p = h.string(sc, p);
    if (p == nullptr) return nullptr;
    goto after;
  }
  if (is_digit(c)) {
    p = h.number(sc, p);
    if (p == nullptr) return nullptr;
    goto after;
  }
  // Then objects and arrays, in conditional branches: an indirect jump
  // through a table predicted worse here.
  if (c == '{') {
    if (kinds.size() >= depth_room) return sc.fail(msg_recursion, p);
    kinds.push_back(1);
    in_object = true;
    h.begin_object(p);
    p = sc.skip_ws(p + 1);
    if (p == end) return sc.fail(msg_eof_value, p);
    if (*p == '}') goto close_object;
    goto key;
  }
  if (c == '[') {
    if (kinds.size() >= depth_room) return sc.fail(msg_recursion, p);
    kinds.push_back(0);
    in_object = false;
    h.begin_array(p);
    p = sc.skip_ws(p + 1);
    if (p == end) return sc.fail(msg_eof_value, p);
    if (*p == ']') goto close_array;
    goto value;
  }
  if (c == '-') {  // (strings and unsigned numbers were taken above)
    p = h.number(sc, p);
    if (p == nullptr) return nullptr;
    goto after;
  }
  if (c == 't' || c == 'f' || c == 'n') {
    p = h.literal(sc, p, c);
    if (p == nullptr) return nullptr;
    goto after;
  }
  return sc.fail(msg_expected_value, p);
key:
  if (*p != '"') return sc.fail(msg_key_string, p);
  p = h.key(sc, p + 1);
  if (p == nullptr) return nullptr;
  // Compact text: the colon and then the value, with no space between.
  if (end - p >= 2 && p[0] == ':' && static_cast<unsigned char>(p[1]) > ' ') {
    ++p;
    goto dispatch;
  }
  if (p < end && *p == ':') {
    ++p;
  } else {
    p = sc.skip_ws(p);
    if (p == end) return sc.fail(msg_eof_value, p);
    if (*p != ':') return sc.fail(msg_colon, p);
    ++p;
  }
  p = sc.skip_ws(p);
  goto value;
after:
  if (kinds.empty()) return p;
  // Compact text: a comma and the next member or item.
  if (end - p >= 2) {
    c = *p;
    if (c == ',' && static_cast<unsigned char>(p[1]) > ' ') {
      ++p;
      if (in_object) goto key;
      goto dispatch;
    }
    // Compact text: the container closes at once.
    if (c == '}' && in_object) goto close_object;
    if (c == ']' && !in_object) goto close_array;
  }
  p = sc.skip_ws(p);
  if (p == end) return sc.fail(msg_eof_value, p);
  c = *p;
  if (c == ',') {
    p = sc.skip_ws(p + 1);
    if (!in_object) goto value;
    if (p == end) return sc.fail(msg_eof_value, p);
    goto key;
  }
  if (in_object) {
    if (c == '}') goto close_object;
    return sc.fail(msg_comma_brace, p);
  }
  if (c == ']') goto close_array;
  return sc.fail(msg_comma_bracket, p);
close_object:
  ++p;
  kinds.pop_back();
  h.end_object();
  in_object = !kinds.empty() && kinds.back() != 0;
  goto after;
close_array:
  ++p;
  kinds.pop_back();
  h.end_array();
  in_object = !kinds.empty() && kinds.back() != 0;
  goto after;
}

const char* literal_of(Scanner& sc, const char* p, char kind) {
  switch (kind) {
    case 't':
      return sc.literal(p, "true", 4);
    case 'f':
      return sc.literal(p, "false", 5);
    default:
      return sc.literal(p, "null", 4);
  }
}

// Validates without building anything.
struct Skipper {
  void begin_object(const char*) {}
  void begin_array(const char*) {}
  void end_object() {}
  void end_array() {}
  const char* string(Scanner& sc, const char* p) { return skip_string(sc, p + 1); }
  const char* key(Scanner& sc, const char* p) { return skip_string(sc, p); }

  // The special bytes of 64 bytes of text at `window`, a bit each, and the
  // bytes there that are not digits. A string or an integer that ends in
  // the window is found from the bits already at hand, a shift and a bit
  // search, instead of a search of its own that the next token would wait
  // for. The window is filled where a string starts outside it.
  std::uintptr_t window = 0;
  std::uint64_t specials = 0;
  std::uint64_t non_digits = 0;

  // The body of a string from `p` (after its opening quote) on; the
  // position after its closing quote.
  [[gnu::always_inline]] const char* skip_string(Scanner& sc, const char* p) {
    for (;;) {
      std::size_t off = reinterpret_cast<std::uintptr_t>(p) - window;
      if (off >= 64) {
        if (sc.end() - p < 64) return sc.skip_string(p);
        window = reinterpret_cast<std::uintptr_t>(p);
        specials = sc.special_bits64(p);
        non_digits = Scanner::non_digit_bits64(p);
        off = 0;
      }
      const std::uint64_t bits = specials >> off;
      if (bits == 0) {
        p = reinterpret_cast<const char*>(window + 64);
        continue;
      }
      const char* q = p + static_cast<unsigned>(std::countr_zero(bits));
      if (*q == '"') return q + 1;
      // An escape, a control byte or a multi-byte character to check: the
      // scanner checks it and reads on to the string's end.
      return sc.skip_string(q);
    }
  }

  // A number at `p` (a '-' or a digit). The usual integer (digits with no
  // needless leading zero, not followed by a fraction or an exponent) ends
  // at the first byte that is not a digit, found in the window's bits when
  // it lies there; the scanner reads anything else.
  [[gnu::always_inline]] const char* number(Scanner& sc, const char* p) {
    const char* digits = p + (*p == '-' ? 1 : 0);
    const std::size_t off = reinterpret_cast<std::uintptr_t>(digits) - window;
    const std::uint64_t bits = off < 64 ? non_digits >> off : 0;
    if (bits == 0) {
      bool negative;
      std::uint64_t magnitude;
      const char* q = sc.simple_integer(p, negative, magnitude);
      return q != nullptr ? q : sc.number<false>(p, nullptr);
    }
    const auto run = static_cast<std::size_t>(std::countr_zero(bits));
    const char next = digits[run];
    if (run == 0 || (*digits == '0' && run > 1) || next == '.' || next == 'e' || next == 'E') {
      return sc.number<false>(p, nullptr);
    }
    return digits + run;
  }
  const char* literal(Scanner& sc, const char* p, char kind) { return literal_of(sc, p, kind); }
};

using B = ValueBuilder;

// The two words of an inline key folded into one: equal inline keys get
// equal folds. (The words of a key in a block are a pointer and a length.)
inline std::uint64_t inline_key_fold(const Key& k) {
  return B::key_word(k, 0) ^ (B::key_word(k, 1) * 0x9E3779B97F4A7C15ull);
}

// A cheap fingerprint of a key, 0 to 255: equal keys get equal values.
inline unsigned key_slot(const Key& k) {
  std::uint64_t h;
  if (!B::key_is_heap(k)) {
    h = inline_key_fold(k);
  } else {
    std::uint64_t first;
    std::memcpy(&first, k.data(), sizeof(first));  // heap keys are longer than 8 bytes
    h = first ^ k.size();
  }
  h *= 0x9E3779B97F4A7C15ull;
  return static_cast<unsigned>(h >> 56);
}

// Builds generic values. Children wait on a stack of 16-byte slots until
// their container closes: an array's items one slot each, an object's
// members as key and value slots, which is already the layout of Member.
// Closing a container then copies its slots into one exactly sized block.
class Builder {
 public:
  Builder() = default;
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  ~Builder() {
    clear();
    std::free(slots_);
    std::free(frames_);
  }

  void start(const char* begin, const char* end, const ReadOptions& options) {
    begin_ = begin;
    end_ = end;
    record_offsets_ = options.record_offsets;
    keep_duplicates_ = options.keep_duplicate_keys;
  }

  // Leaves the scratch empty (dropping what a failed read left), releasing
  // what an unusually large document made it grow to.
  void reset() {
    clear();
    constexpr std::size_t keep = 1 << 16;
    if (slot_capacity_ > keep) {
      std::free(slots_);
      slots_ = nullptr;
      slot_capacity_ = 0;
    }
    if (frame_capacity_ > keep) {
      std::free(frames_);
      frames_ = nullptr;
      frame_capacity_ = 0;
    }
    if (scratch_.capacity() > keep * 16) std::string().swap(scratch_);
  }

  Value take_result() {
    Value v;
    B::relocate(&v, value_at(0));
    top_ = 0;
    return v;
  }

  void begin_object(const char* at) { open(at, true); }
  void begin_array(const char* at) { open(at, false); }

  void end_array() {
    const Frame& f = frames_[frame_count_ - 1];
    std::size_t n = top_ - f.start;
    B::Seq* s = nullptr;
    if (n != 0) {
      s = B::allocate<Value>(n);
      B::copy_slots(B::data<Value>(s), slots_ + f.start, n);
      s->size = n;
    }
    top_ = f.start;
    std::uint64_t offset = f.offset;
    --frame_count_;
    B::write_raw(next_slot<Value>(), reinterpret_cast<std::uintptr_t>(s), Type::array, 0, offset);
    ++top_;
  }

  void end_object() {
    const Frame& f = frames_[frame_count_ - 1];
    std::size_t n = (top_ - f.start) / 2;
    B::Seq* s = nullptr;
    if (n != 0) {
      s = B::allocate<Member>(n);
      B::copy_slots(B::data<Member>(s), slots_ + f.start, 2 * n);
      s->size = n;
    }
    top_ = f.start;
    std::uint64_t offset = f.offset;
    const bool merge = n >= 2 && !keep_duplicates_;
    --frame_count_;
    B::write_raw(next_slot<Value>(), reinterpret_cast<std::uintptr_t>(s), Type::object, 0, offset);
    ++top_;
    if (merge && has_repeats(B::data<Member>(s), n)) merge_duplicates(s);
  }

  [[gnu::always_inline]] const char* string(Scanner& sc, const char* at) {
    const char* start = at + 1;
    Value* v = next_slot<Value>();
    bool escaped = false;
    scratch_.clear();
    const char* p = sc.string_body<true>(start, &scratch_, &escaped);
    if (p == nullptr) return nullptr;
    if (escaped) {
      B::write_string(v, scratch_.data(), scratch_.size(), scratch_.data() + scratch_.size(),
                      offset_of(at));
    } else {
      B::write_string(v, start, static_cast<std::size_t>(p - 1 - start), end_, offset_of(at));
    }
    ++top_;
    return p;
  }

  [[gnu::always_inline]] const char* key(Scanner& sc, const char* start) {
    Key* k = next_slot<Key>();
    bool escaped = false;
    scratch_.clear();
    const char* p = sc.string_body<true>(start, &scratch_, &escaped);
    if (p == nullptr) return nullptr;
    if (escaped) {
      B::write_key(k, scratch_.data(), scratch_.size(), scratch_.data() + scratch_.size());
    } else {
      B::write_key(k, start, static_cast<std::size_t>(p - 1 - start), end_);
    }
    ++top_;
    return p;
  }

  [[gnu::always_inline]] const char* number(Scanner& sc, const char* at) {
    bool negative;
    std::uint64_t magnitude;
    if (const char* q = sc.simple_integer(at, negative, magnitude)) {
      B::write_raw(next_slot<Value>(), negative ? 0 - magnitude : magnitude, Type::number,
                   static_cast<std::uint8_t>(negative ? NumberType::i64 : NumberType::u64),
                   offset_of(at));
      ++top_;
      return q;
    }
    Number n;
    const char* p = sc.number<true>(at, &n);
    if (p == nullptr) return nullptr;
    std::uint64_t payload;
    switch (n.type) {
      case NumberType::u64:
        payload = n.u;
        break;
      case NumberType::i64:
        payload = static_cast<std::uint64_t>(n.i);
        break;
      default:
        std::memcpy(&payload, &n.d, sizeof(payload));
        break;
    }
    B::write_raw(next_slot<Value>(), payload, Type::number, static_cast<std::uint8_t>(n.type),
                 offset_of(at));
    ++top_;
    return p;
  }

  const char* literal(Scanner& sc, const char* at, char kind) {
    const char* p = literal_of(sc, at, kind);
    if (p == nullptr) return nullptr;
    if (kind == 'n') {
      B::write_raw(next_slot<Value>(), 0, Type::null, 0, offset_of(at));
    } else {
      B::write_raw(next_slot<Value>(), kind == 't' ? 1 : 0, Type::boolean, 0, offset_of(at));
    }
    ++top_;
    return p;
  }

 private:
  struct alignas(8) Slot {
    unsigned char bytes[16];
  };
  static_assert(sizeof(Value) == sizeof(Slot) && sizeof(Key) == sizeof(Slot));
  static_assert(sizeof(Member) == 2 * sizeof(Slot) && offsetof(Member, value) == sizeof(Slot));

  struct Frame {
    std::size_t start;     // first slot of the container's children
    std::uint64_t offset;  // offset bits of the container's value
    bool object;
  };

  Value* value_at(std::size_t i) { return reinterpret_cast<Value*>(slots_ + i); }
  Key* key_at(std::size_t i) { return reinterpret_cast<Key*>(slots_ + i); }

  // The free slot at the top (top_ is advanced once it holds something).
  template <class T>
  T* next_slot() {
    if (top_ == slot_capacity_) grow_slots();
    return reinterpret_cast<T*>(slots_ + top_);
  }

  std::uint64_t offset_of(const char* at) const {
    return record_offsets_ ? B::offset_bits(static_cast<std::size_t>(at - begin_))
                           : B::no_offset_bits;
  }

  void grow_slots() {
    std::size_t next = slot_capacity_ < 256 ? 256 : slot_capacity_ * 2;
    void* grown = std::realloc(static_cast<void*>(slots_), next * sizeof(Slot));
    if (grown == nullptr) throw std::bad_alloc();
    slots_ = static_cast<Slot*>(grown);
    slot_capacity_ = next;
  }

  void open(const char* at, bool object) {
    if (frame_count_ == frame_capacity_) {
      std::size_t next = frame_capacity_ < 64 ? 64 : frame_capacity_ * 2;
      void* grown = std::realloc(static_cast<void*>(frames_), next * sizeof(Frame));
      if (grown == nullptr) throw std::bad_alloc();
      frames_ = static_cast<Frame*>(grown);
      frame_capacity_ = next;
    }
    frames_[frame_count_++] = Frame{top_, offset_of(at), object};
  }

  // Drops every slot still held, after a failure: each open object holds
  // key, value pairs (the last key may wait for its value), each array
  // values.
  void clear() {
    std::size_t end = top_;
    for (std::size_t i = frame_count_; i-- > 0;) {
      const Frame& f = frames_[i];
      for (std::size_t j = f.start; j < end; ++j) {
        if (f.object && (j - f.start) % 2 == 0) {
          B::destroy_key(*key_at(j));
        } else {
          value_at(j)->~Value();
        }
      }
      end = f.start;
    }
    for (std::size_t j = 0; j < end; ++j) value_at(j)->~Value();
    top_ = 0;
    frame_count_ = 0;
  }

  // Whether an object's keys repeat. Up to eight keys are compared pair by
  // pair; more go through a 256-bit fingerprint set held in four registers
  // (a set in memory would chain every key's update through a store and a
  // load), and only a collision is checked pair by pair (a large object
  // goes to the merge, which finds out itself).
  static bool has_repeats(const Member* ms, std::size_t n) {
    if (n <= 8) return repeats_few(ms, n);
    std::uint64_t seen0 = 0;
    std::uint64_t seen1 = 0;
    std::uint64_t seen2 = 0;
    std::uint64_t seen3 = 0;
    std::uint64_t collided = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned slot = key_slot(ms[i].key);
      const std::uint64_t bit = std::uint64_t{1} << (slot & 63);
      const unsigned quarter = slot >> 6;
      const std::uint64_t m0 = bit & (0 - static_cast<std::uint64_t>(quarter == 0));
      const std::uint64_t m1 = bit & (0 - static_cast<std::uint64_t>(quarter == 1));
      const std::uint64_t m2 = bit & (0 - static_cast<std::uint64_t>(quarter == 2));
      const std::uint64_t m3 = bit & (0 - static_cast<std::uint64_t>(quarter == 3));
      collided |= (seen0 & m0) | (seen1 & m1) | (seen2 & m2) | (seen3 & m3);
      seen0 |= m0;
      seen1 |= m1;
      seen2 |= m2;
      seen3 |= m3;
    }
    if (collided == 0) return false;
    if (n > 16) return true;
    return repeats_pairwise(ms, n);
  }

  // Whether the keys of a small object (2 to 8 members) repeat. Each key
  // folds its two words into one; the folds are compared pair by pair in
  // straight-line code for the object's size, and only a match, or two keys
  // held in blocks (whose words are pointers, not text), is checked key by
  // key.
  static bool repeats_few(const Member* ms, std::size_t n) {
    switch (n) {
      case 2:
        return repeats_few<2>(ms);
      case 3:
        return repeats_few<3>(ms);
      case 4:
        return repeats_few<4>(ms);
      case 5:
        return repeats_few<5>(ms);
      case 6:
        return repeats_few<6>(ms);
      case 7:
        return repeats_few<7>(ms);
      case 8:
        return repeats_few<8>(ms);
      default:
        return false;
    }
  }

  template <std::size_t N>
  static bool repeats_few(const Member* ms) {
    std::uint64_t folds[N];
    unsigned heap = 0;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < N; ++i) {
      const Key& k = ms[i].key;
      heap += B::key_is_heap(k) ? 1u : 0u;
      folds[i] = inline_key_fold(k);
    }
    bool match = false;
#pragma GCC unroll 8
    for (std::size_t i = 1; i < N; ++i) {
#pragma GCC unroll 8
      for (std::size_t j = 0; j < i; ++j) match |= folds[i] == folds[j];
    }
    if (!match && heap < 2) [[likely]]
      return false;
    return repeats_pairwise(ms, N);
  }

  static bool repeats_pairwise(const Member* ms, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (ms[i].key == ms[j].key) return true;
      }
    }
    return false;
  }

  // Merges repeated keys of an object: the first position keeps the
  // last value.
  static void merge_duplicates(B::Seq* s) {
    Member* ms = B::data<Member>(s);
    std::size_t n = s->size;
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return ms[a].key < ms[b].key; });
    std::vector<std::uint8_t> drop(n, 0);
    bool any = false;
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      while (j < n && ms[order[j]].key == ms[order[i]].key) ++j;
      if (j - i > 1) {
        any = true;
        ms[order[i]].value = std::move(ms[order[j - 1]].value);
        for (std::size_t k = i + 1; k < j; ++k) drop[order[k]] = 1;
      }
      i = j;
    }
    if (!any) return;
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (drop[i]) continue;
      if (out != i) {
        ms[out].key = std::move(ms[i].key);
        ms[out].value = std::move(ms[i].value);
      }
      ++out;
    }
    for (std::size_t i = out; i < n; ++i) ms[i].~Member();
    s->size = out;
  }

  const char* begin_ = nullptr;
  const char* end_ = nullptr;
  bool record_offsets_ = false;
  bool keep_duplicates_ = false;
  Slot* slots_ = nullptr;
  std::size_t top_ = 0;
  std::size_t slot_capacity_ = 0;
  Frame* frames_ = nullptr;
  std::size_t frame_count_ = 0;
  std::size_t frame_capacity_ = 0;
  std::string scratch_;
};

// One builder per thread keeps its scratch capacity between reads.
struct BuilderCache {
  std::unique_ptr<Builder> builder;
  std::vector<std::uint8_t> kinds;
};
thread_local BuilderCache builder_cache;
thread_local std::vector<std::uint8_t> skip_stack;

}  // namespace

// ---------------------------------------------------------------------------
// Reader

Reader::Reader(std::string_view text, ReadOptions options) : text_(text), options_(options) {}

char Reader::peek() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

bool Reader::at_end() {
  peek();
  return pos_ >= text_.size();
}

Error Reader::error(std::string message) const {
  return make_error_at(std::move(message), text_, pos_);
}

Error Reader::error_at(std::string message, std::size_t offset) const {
  return make_error_at(std::move(message), text_, offset);
}

Status Reader::skip_value() {
  Scanner sc(text_.data(), text_.data() + text_.size(), options_.utf8_checked);
  Skipper h;
  // The bracket stack belongs to the thread, so a reader made for one short
  // text (validate) does not allocate.
  std::vector<std::uint8_t>& kinds = skip_stack;
  kinds.clear();
  const char* p = run_machine(sc, h, text_.data() + pos_, kinds, depth_, options_.max_depth);
  if (kinds.capacity() > (1u << 16)) std::vector<std::uint8_t>().swap(kinds);
  if (p == nullptr) return error_at(sc.fail_message(), sc.fail_offset());
  pos_ = static_cast<std::size_t>(p - text_.data());
  return Done{};
}

Result<std::string_view> Reader::raw_value() {
  peek();
  std::size_t start = pos_;
  Status s = skip_value();
  if (!s.ok()) return std::move(s.error());
  return text_.substr(start, pos_ - start);
}

Result<Value> Reader::read_value() {
  Scanner sc(text_.data(), text_.data() + text_.size(), options_.utf8_checked);
  std::unique_ptr<Builder> builder = std::move(builder_cache.builder);
  if (!builder) builder = std::make_unique<Builder>();
  std::vector<std::uint8_t> kinds = std::move(builder_cache.kinds);
  kinds.clear();
  builder->start(text_.data(), text_.data() + text_.size(), options_);
  const char* p = run_machine(sc, *builder, text_.data() + pos_, kinds, depth_, options_.max_depth);
  Result<Value> out = p == nullptr ? Result<Value>(error_at(sc.fail_message(), sc.fail_offset()))
                                   : Result<Value>(builder->take_result());
  if (p != nullptr) pos_ = static_cast<std::size_t>(p - text_.data());
  builder->reset();
  if (kinds.capacity() > (1u << 16)) std::vector<std::uint8_t>().swap(kinds);
  builder_cache.builder = std::move(builder);
  builder_cache.kinds = std::move(kinds);
  return out;
}

namespace {

// What a value at `p` is, in the unexpected-value wording, or the syntax
// error that stops it from being read.
Result<std::string> describe_token(const Reader& r, Scanner& sc, const char* p) {
  auto syntax = [&]() { return r.error_at(sc.fail_message(), sc.fail_offset()); };
  if (p == sc.end()) return r.error_at(msg_eof_value, static_cast<std::size_t>(p - sc.begin()));
  switch (*p) {
    case 'n':
      if (sc.literal(p, "null", 4) == nullptr) return syntax();
      return std::string("null");
    case 't':
      if (sc.literal(p, "true", 4) == nullptr) return syntax();
      return std::string("boolean `true`");
    case 'f':
      if (sc.literal(p, "false", 5) == nullptr) return syntax();
      return std::string("boolean `false`");
    case '"': {
      std::string scratch;
      std::string_view view;
      if (sc.read_string(p + 1, scratch, view) == nullptr) return syntax();
      return "string " + debug_quote(view);
    }
    case '[':
      return std::string("sequence");
    case '{':
      return std::string("map");
    default:
      break;
  }
  if (*p == '-' || is_digit(*p)) {
    Number n;
    if (sc.number<true>(p, &n) == nullptr) return syntax();
    return internal::unexpected_number(n.type, n.u, n.i, n.d);
  }
  return r.error_at(msg_expected_value, static_cast<std::size_t>(p - sc.begin()));
}

}  // namespace

// Reports a token of the wrong kind at the current offset.
static Error type_mismatch(const Reader& r, std::string_view expected) {
  std::string_view text = r.text();
  Scanner sc(text.data(), text.data() + text.size(), r.options().utf8_checked);
  const char* p = text.data() + r.offset();
  Result<std::string> what = describe_token(r, sc, p);
  if (!what.ok()) return std::move(what.error());
  return r.error_at(internal::invalid_type_message(what.value(), expected), r.offset());
}

Status Reader::read_null() {
  char c = peek();
  if (c != 'n') return type_mismatch(*this, "unit");
  Scanner sc(text_.data(), text_.data() + text_.size(), options_.utf8_checked);
  const char* p = sc.literal(text_.data() + pos_, "null", 4);
  if (p == nullptr) return error_at(sc.fail_message(), sc.fail_offset());
  pos_ = static_cast<std::size_t>(p - text_.data());
  return Done{};
}

Result<bool> Reader::read_bool() {
  char c = peek();
  if (c != 't' && c != 'f') return type_mismatch(*this, "a boolean");
  Scanner sc(text_.data(), text_.data() + text_.size(), options_.utf8_checked);
  const char* p = c == 't' ? sc.literal(text_.data() + pos_, "true", 4)
                           : sc.literal(text_.data() + pos_, "false", 5);
  if (p == nullptr) return error_at(sc.fail_message(), sc.fail_offset());
  pos_ = static_cast<std::size_t>(p - text_.data());
  return c == 't';
}

Result<Number> Reader::read_number() {
  char c = peek();
  if (c != '-' && !is_digit(c)) return type_mismatch(*this, "a number");
  Scanner sc(text_.data(), text_.data() + text_.size(), options_.utf8_checked);
  Number n;
  const char* p = sc.number<true>(text_.data() + pos_, &n);
  if (p == nullptr) return error_at(sc.fail_message(), sc.fail_offset());
  pos_ = static_cast<std::size_t>(p - text_.data());
  return n;
}

Result<std::string_view> Reader::read_string(std::string& scratch) {
  char c = peek();
  if (c != '"') return type_mismatch(*this, "a string");
  Scanner sc(text_.data(), text_.data() + text_.size(), options_.utf8_checked);
  std::string_view view;
  const char* p = sc.read_string(text_.data() + pos_ + 1, scratch, view);
  if (p == nullptr) return error_at(sc.fail_message(), sc.fail_offset());
  pos_ = static_cast<std::size_t>(p - text_.data());
  return view;
}

Status Reader::begin_object() {
  if (peek() != '{') return type_mismatch(*this, "a map");
  if (options_.max_depth != 0 && depth_ + 1 >= options_.max_depth) return error(msg_recursion);
  ++pos_;
  ++depth_;
  container_first_.push_back(1);
  return Done{};
}

Result<bool> Reader::next_member(std::string_view& key, std::string& scratch) {
  char c = peek();
  if (pos_ >= text_.size()) return error(msg_eof_value);
  bool first = !container_first_.empty() && container_first_.back() != 0;
  if (c == '}') {
    ++pos_;
    if (!container_first_.empty()) container_first_.pop_back();
    if (depth_ > 0) --depth_;
    return false;
  }
  if (!first) {
    if (c != ',') return error(msg_comma_brace);
    ++pos_;
    c = peek();
    if (pos_ >= text_.size()) return error(msg_eof_value);
  }
  if (c != '"') return error(msg_key_string);
  Scanner sc(text_.data(), text_.data() + text_.size(), options_.utf8_checked);
  const char* p = sc.read_string(text_.data() + pos_ + 1, scratch, key);
  if (p == nullptr) return error_at(sc.fail_message(), sc.fail_offset());
  pos_ = static_cast<std::size_t>(p - text_.data());
  c = peek();
  if (pos_ >= text_.size()) return error(msg_eof_value);
  if (c != ':') return error(msg_colon);
  ++pos_;
  if (!container_first_.empty()) container_first_.back() = 0;
  return true;
}

Status Reader::begin_array() {
  if (peek() != '[') return type_mismatch(*this, "a sequence");
  if (options_.max_depth != 0 && depth_ + 1 >= options_.max_depth) return error(msg_recursion);
  ++pos_;
  ++depth_;
  container_first_.push_back(1);
  return Done{};
}

Result<bool> Reader::next_element() {
  char c = peek();
  if (pos_ >= text_.size()) return error(msg_eof_value);
  bool first = !container_first_.empty() && container_first_.back() != 0;
  if (c == ']') {
    ++pos_;
    if (!container_first_.empty()) container_first_.pop_back();
    if (depth_ > 0) --depth_;
    return false;
  }
  if (!first) {
    if (c != ',') return error(msg_comma_bracket);
    ++pos_;
  }
  if (!container_first_.empty()) container_first_.back() = 0;
  return true;
}

Status Reader::finish() {
  if (!at_end()) return error(msg_trailing);
  return Done{};
}

// ---------------------------------------------------------------------------
// Whole texts

Result<Value> parse(std::string_view text, const ReadOptions& options) {
  Reader r(text, options);
  Result<Value> v = r.read_value();
  if (!v.ok()) return v;
  Status end = r.finish();
  if (!end.ok()) return std::move(end.error());
  return v;
}

Status validate(std::string_view text, const ReadOptions& options) {
  Reader r(text, options);
  Status s = r.skip_value();
  if (!s.ok()) return s;
  return r.finish();
}

}  // namespace corvane::json
