// The JSON reader: one iterative state machine that either validates
// (skip) or builds generic values, plus the token-level pull interface.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/json/json.h"
#include "core/json/scanner.h"
#include "core/json/value_internal.h"

namespace corvane::json {

namespace {

using namespace internal;

// The shared state machine. `H` receives the values; `kinds` is the stack of
// open containers (1 = object, 0 = array) and is empty on success.
template <class H>
const char* run_machine(Scanner& sc, H& h, const char* p, std::vector<std::uint8_t>& kinds,
                        std::size_t base_depth, std::size_t max_depth) {
  const char* const end = sc.end();
  // The innermost open container, kept in registers; the stack is read only
  // when a container closes.
  std::size_t depth = 0;
  bool in_object = false;
  char c;
  p = sc.skip_ws(p);
value:
  if (p == end) return sc.fail(msg_eof_value, p);
  switch (*p) {
    case '{':
      if (max_depth != 0 && base_depth + depth + 1 >= max_depth) {
        return sc.fail(msg_recursion, p);
      }
      kinds.push_back(1);
      ++depth;
      in_object = true;
      h.begin_object(p);
      p = sc.skip_ws(p + 1);
      if (p == end) return sc.fail(msg_eof_value, p);
      if (*p == '}') goto close_object;
      goto key;
    case '[':
      if (max_depth != 0 && base_depth + depth + 1 >= max_depth) {
        return sc.fail(msg_recursion, p);
      }
      kinds.push_back(0);
      ++depth;
      in_object = false;
      h.begin_array(p);
      p = sc.skip_ws(p + 1);
      if (p == end) return sc.fail(msg_eof_value, p);
      if (*p == ']') goto close_array;
      goto value;
    case '"':
      p = h.string(sc, p);
      if (p == nullptr) return nullptr;
      goto after;
    case 't':
    case 'f':
    case 'n':
      p = h.literal(sc, p, *p);
      if (p == nullptr) return nullptr;
      goto after;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      p = h.number(sc, p);
      if (p == nullptr) return nullptr;
      goto after;
    default:
      return sc.fail(msg_expected_value, p);
  }
key:
  if (*p != '"') return sc.fail(msg_key_string, p);
  p = h.key(sc, p + 1);
  if (p == nullptr) return nullptr;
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
  if (depth == 0) return p;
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
  --depth;
  h.end_object();
  in_object = depth != 0 && kinds.back() != 0;
  goto after;
close_array:
  ++p;
  kinds.pop_back();
  --depth;
  h.end_array();
  in_object = depth != 0 && kinds.back() != 0;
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
  const char* string(Scanner& sc, const char* p) { return sc.skip_string(p + 1); }
  const char* key(Scanner& sc, const char* p) { return sc.skip_string(p); }
  const char* number(Scanner& sc, const char* p) { return sc.number<false>(p, nullptr); }
  const char* literal(Scanner& sc, const char* p, char kind) { return literal_of(sc, p, kind); }
};

using B = ValueBuilder;

// A cheap fingerprint of a key, one bit of 64: equal keys get equal bits.
inline std::uint64_t key_bit(const char* p, std::size_t n) {
  std::size_t h = n * 11;
  if (n > 0) h += static_cast<unsigned char>(p[0]) + (static_cast<std::size_t>(static_cast<unsigned char>(p[n - 1])) << 2);
  return std::uint64_t{1} << (h & 63);
}

// A stack of values in raw storage: growing and emptying it relocates
// values instead of going through their move constructors one by one.
class ValueStack {
 public:
  ValueStack() = default;
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;
  ~ValueStack() {
    clear();
    ::operator delete(static_cast<void*>(data_));
  }

  std::size_t size() const { return size_; }
  Value* data() { return data_; }
  Value& back() { return data_[size_ - 1]; }

  Value& emplace() {
    if (size_ == capacity_) grow();
    Value* v = new (data_ + size_) Value();
    ++size_;
    return *v;
  }
  void pop() { data_[--size_].~Value(); }
  // Forgets the last `n` values, which the caller has relocated.
  void drop(std::size_t n) { size_ -= n; }
  void clear() {
    while (size_ > 0) pop();
  }
  void shrink_to(std::size_t max_capacity) {
    if (capacity_ <= max_capacity || size_ != 0) return;
    ::operator delete(static_cast<void*>(data_));
    data_ = nullptr;
    capacity_ = 0;
  }

 private:
  void grow() {
    std::size_t next = capacity_ < 64 ? 64 : capacity_ * 2;
    Value* fresh = static_cast<Value*>(::operator new(next * sizeof(Value)));
    for (std::size_t i = 0; i < size_; ++i) B::relocate(fresh + i, data_ + i);
    ::operator delete(static_cast<void*>(data_));
    data_ = fresh;
    capacity_ = next;
  }

  Value* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Builds generic values. Children wait on a scratch stack until their
// container closes; then they move into one exactly sized block.
class Builder {
 public:
  void start(const char* begin, const ReadOptions& options) {
    begin_ = begin;
    record_offsets_ = options.record_offsets;
    keep_duplicates_ = options.keep_duplicate_keys;
  }

  // Leaves the scratch empty, releasing what an unusually large document
  // made it grow to.
  void reset() {
    vals_.clear();
    keys_.clear();
    frames_.clear();
    arena_.clear();
    constexpr std::size_t keep = 1 << 16;
    vals_.shrink_to(keep);
    if (keys_.capacity() > keep) std::vector<KeyRef>().swap(keys_);
    if (frames_.capacity() > keep) std::vector<Frame>().swap(frames_);
    if (arena_.capacity() > keep * 16) std::string().swap(arena_);
    if (scratch_.capacity() > keep * 16) std::string().swap(scratch_);
  }

  Value take_result() {
    Value v = std::move(vals_.data()[0]);
    vals_.clear();
    return v;
  }

  void begin_object(const char* at) { open(at, true); }
  void begin_array(const char* at) { open(at, false); }

  void end_array() {
    Frame f = frames_.back();
    frames_.pop_back();
    std::size_t n = vals_.size() - f.vals_start;
    B::Seq* s = nullptr;
    if (n != 0) {
      s = B::allocate<Value>(n);
      Value* dst = B::data<Value>(s);
      Value* src = vals_.data() + f.vals_start;
      for (std::size_t i = 0; i < n; ++i) B::relocate(dst + i, src + i);
      s->size = n;
      vals_.drop(n);
    }
    Value& v = vals_.emplace();
    B::set_array(v, s);
    if (record_offsets_) v.set_offset(f.offset);
    finished();
  }

  void end_object() {
    Frame f = frames_.back();
    frames_.pop_back();
    std::size_t n = vals_.size() - f.vals_start;
    B::Seq* s = nullptr;
    if (n != 0) {
      s = B::allocate<Member>(n);
      Member* dst = B::data<Member>(s);
      Value* src = vals_.data() + f.vals_start;
      const KeyRef* keys = keys_.data() + f.keys_start;
      for (std::size_t i = 0; i < n; ++i) {
        const char* kp = keys[i].in_arena ? arena_.data() + keys[i].offset : begin_ + keys[i].offset;
        new (&dst[i].key) std::string(kp, keys[i].length);
        B::relocate(&dst[i].value, src + i);
      }
      s->size = n;
      vals_.drop(n);
      keys_.resize(f.keys_start);
      arena_.resize(f.arena_start);
      if (f.many_keys && !keep_duplicates_) merge_duplicates(s);
    }
    Value& v = vals_.emplace();
    B::set_object(v, s);
    if (record_offsets_) v.set_offset(f.offset);
    finished();
  }

  const char* string(Scanner& sc, const char* at) {
    const char* start = at + 1;
    bool escaped = false;
    scratch_.clear();
    const char* p = sc.string_body<true>(start, &scratch_, &escaped);
    if (p == nullptr) return nullptr;
    Value& v = emplace(at);
    if (escaped) {
      B::set_string(v, scratch_.data(), scratch_.size());
    } else {
      B::set_string(v, start, static_cast<std::size_t>(p - 1 - start));
    }
    finished();
    return p;
  }

  const char* key(Scanner& sc, const char* start) {
    std::size_t arena_before = arena_.size();
    bool escaped = false;
    const char* p = sc.string_body<true>(start, &arena_, &escaped);
    if (p == nullptr) return nullptr;
    KeyRef k;
    if (escaped) {
      k = KeyRef{arena_before, arena_.size() - arena_before, true};
    } else {
      k = KeyRef{static_cast<std::size_t>(start - begin_), static_cast<std::size_t>(p - 1 - start),
                 false};
    }
    Frame& f = frames_.back();
    if (!keep_duplicates_) {
      std::size_t count = keys_.size() - f.keys_start;
      if (count < 32) {
        const char* kp = key_text(k);
        std::uint64_t bit = key_bit(kp, k.length);
        if ((f.bloom & bit) != 0) {
          for (std::size_t j = 0; j < count; ++j) {
            const KeyRef& other = keys_[f.keys_start + j];
            if (other.length == k.length && std::memcmp(key_text(other), kp, k.length) == 0) {
              // A repeated key keeps its first position and takes the last
              // value.
              f.replace = j;
              arena_.resize(arena_before);
              return p;
            }
          }
        }
        f.bloom |= bit;
      } else {
        f.many_keys = true;
      }
    }
    keys_.push_back(k);
    return p;
  }

  const char* number(Scanner& sc, const char* at) {
    Number n;
    const char* p = sc.number<true>(at, &n);
    if (p == nullptr) return nullptr;
    Value& v = emplace(at);
    switch (n.type) {
      case NumberType::u64:
        B::set_u64(v, n.u);
        break;
      case NumberType::i64:
        B::set_i64(v, n.i);
        break;
      case NumberType::f64:
        B::set_f64(v, n.d);
        break;
    }
    finished();
    return p;
  }

  const char* literal(Scanner& sc, const char* at, char kind) {
    const char* p = literal_of(sc, at, kind);
    if (p == nullptr) return nullptr;
    Value& v = emplace(at);
    if (kind == 't') B::set_bool(v, true);
    if (kind == 'f') B::set_bool(v, false);
    finished();
    return p;
  }

 private:
  struct KeyRef {
    std::size_t offset;  // into the text, or into arena_ when in_arena
    std::size_t length;
    bool in_arena;
  };
  struct Frame {
    std::size_t vals_start;
    std::size_t keys_start;
    std::size_t arena_start;
    std::size_t offset;
    std::uint64_t bloom;      // key_bit of the keys seen, to find repeats cheaply
    std::size_t replace;      // index of the member the next value replaces
    bool many_keys;           // repeats are merged when the object closes
  };
  static constexpr std::size_t no_replace = static_cast<std::size_t>(-1);

  const char* key_text(const KeyRef& k) const {
    return k.in_arena ? arena_.data() + k.offset : begin_ + k.offset;
  }

  void open(const char* at, bool) {
    frames_.push_back(Frame{vals_.size(), keys_.size(), arena_.size(),
                            static_cast<std::size_t>(at - begin_), 0, no_replace, false});
  }

  Value& emplace(const char* at) {
    Value& v = vals_.emplace();
    if (record_offsets_) v.set_offset(static_cast<std::size_t>(at - begin_));
    return v;
  }

  // The value just pushed is complete.
  void finished() {
    if (frames_.empty()) return;
    Frame& f = frames_.back();
    if (f.replace != no_replace) {
      vals_.data()[f.vals_start + f.replace] = std::move(vals_.back());
      vals_.pop();
      f.replace = no_replace;
    }
  }

  // Merges repeated keys of a large object: the first position keeps the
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
  bool record_offsets_ = false;
  bool keep_duplicates_ = false;
  ValueStack vals_;
  std::vector<KeyRef> keys_;
  std::vector<Frame> frames_;
  std::string arena_;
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

Error Reader::error(std::string message) const { return make_error_at(std::move(message), text_, pos_); }

Error Reader::error_at(std::string message, std::size_t offset) const {
  return make_error_at(std::move(message), text_, offset);
}

Status Reader::skip_value() {
  Scanner sc(text_.data(), text_.data() + text_.size());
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
  Scanner sc(text_.data(), text_.data() + text_.size());
  std::unique_ptr<Builder> builder = std::move(builder_cache.builder);
  if (!builder) builder = std::make_unique<Builder>();
  std::vector<std::uint8_t> kinds = std::move(builder_cache.kinds);
  kinds.clear();
  builder->start(text_.data(), options_);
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
  Scanner sc(text.data(), text.data() + text.size());
  const char* p = text.data() + r.offset();
  Result<std::string> what = describe_token(r, sc, p);
  if (!what.ok()) return std::move(what.error());
  return r.error_at(internal::invalid_type_message(what.value(), expected), r.offset());
}

Status Reader::read_null() {
  char c = peek();
  if (c != 'n') return type_mismatch(*this, "unit");
  Scanner sc(text_.data(), text_.data() + text_.size());
  const char* p = sc.literal(text_.data() + pos_, "null", 4);
  if (p == nullptr) return error_at(sc.fail_message(), sc.fail_offset());
  pos_ = static_cast<std::size_t>(p - text_.data());
  return Done{};
}

Result<bool> Reader::read_bool() {
  char c = peek();
  if (c != 't' && c != 'f') return type_mismatch(*this, "a boolean");
  Scanner sc(text_.data(), text_.data() + text_.size());
  const char* p = c == 't' ? sc.literal(text_.data() + pos_, "true", 4)
                           : sc.literal(text_.data() + pos_, "false", 5);
  if (p == nullptr) return error_at(sc.fail_message(), sc.fail_offset());
  pos_ = static_cast<std::size_t>(p - text_.data());
  return c == 't';
}

Result<Number> Reader::read_number() {
  char c = peek();
  if (c != '-' && !is_digit(c)) return type_mismatch(*this, "a number");
  Scanner sc(text_.data(), text_.data() + text_.size());
  Number n;
  const char* p = sc.number<true>(text_.data() + pos_, &n);
  if (p == nullptr) return error_at(sc.fail_message(), sc.fail_offset());
  pos_ = static_cast<std::size_t>(p - text_.data());
  return n;
}

Result<std::string_view> Reader::read_string(std::string& scratch) {
  char c = peek();
  if (c != '"') return type_mismatch(*this, "a string");
  Scanner sc(text_.data(), text_.data() + text_.size());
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
  Scanner sc(text_.data(), text_.data() + text_.size());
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
