// The JSON module: a pull reader over a byte span, an ordered generic value,
// record helpers with exact messages, and the compact writer every artifact
// and digest depends on. Nothing here recurses over input depth.
// The area's other public headers: core/json/record.h (records read through
// tables of their fields), core/json/record_scanner.h (the fast path for
// records of a known shape) and core/json/string_scan.h (the byte search of
// string scanners).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvane::json {

// ---------------------------------------------------------------------------
// Errors

// A JSON reader error (cause JsonError) with `message` as its text. When
// `text` is given and `offset` is inside it (or at its end), the message gets
// the suffix " at line {} column {}" for that byte offset.
Error make_error(std::string message);
Error make_error_at(std::string message, std::string_view text, std::size_t offset);

// The quoting of a text in the type messages: between double quotes, with
// \t \r \n \\ \" \0 and \u{..} for other control characters ("a\"b" for a"b).
std::string debug_quote(std::string_view text);

// ---------------------------------------------------------------------------
// Generic value

class Value;

enum class Type : std::uint8_t { null, boolean, number, string, array, object };
enum class NumberType : std::uint8_t { u64, i64, f64 };

// The key of an object member. Up to 15 bytes live inside the key itself;
// a longer key has a block of its own. Keys move as plain bytes.
class Key {
 public:
  static constexpr std::size_t inline_capacity = 15;

  Key() noexcept : lo_(0), hi_(0) {}
  explicit Key(std::string_view s);
  Key(const Key& other);
  Key(Key&& other) noexcept : lo_(other.lo_), hi_(other.hi_) {
    other.lo_ = 0;
    other.hi_ = 0;
  }
  Key& operator=(const Key& other);
  Key& operator=(Key&& other) noexcept;
  ~Key() {
    if (is_heap()) release();
  }

  const char* data() const noexcept {
    return is_heap() ? reinterpret_cast<const char*>(lo_) : reinterpret_cast<const char*>(this);
  }
  std::size_t size() const noexcept {
    return is_heap() ? static_cast<std::size_t>(hi_ & size_mask)
                     : static_cast<std::size_t>(hi_ >> 56);
  }
  bool empty() const noexcept { return size() == 0; }
  std::string_view view() const noexcept { return std::string_view(data(), size()); }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }

  friend bool operator==(const Key& a, const Key& b) noexcept {
    if (!a.is_heap() && !b.is_heap()) return a.lo_ == b.lo_ && a.hi_ == b.hi_;
    return a.view() == b.view();
  }
  friend bool operator==(const Key& a, std::string_view b) noexcept { return a.view() == b; }
  friend auto operator<=>(const Key& a, const Key& b) noexcept { return a.view() <=> b.view(); }
  friend auto operator<=>(const Key& a, std::string_view b) noexcept { return a.view() <=> b; }

 private:
  // Inline: the bytes in order, zero-filled, the length in the last byte.
  // In a block: lo_ points at the bytes, hi_ holds the length with the top
  // byte set to heap_tag.
  static constexpr std::uint64_t heap_tag = std::uint64_t{0xFF} << 56;
  static constexpr std::uint64_t size_mask = (std::uint64_t{1} << 56) - 1;

  bool is_heap() const noexcept { return (hi_ >> 56) == 0xFF; }
  void release() noexcept;
  void assign(const char* p, std::size_t n);

  std::uint64_t lo_;
  std::uint64_t hi_;

  friend class ValueBuilder;
};

struct Member;

// An ordered JSON value. Objects keep their keys in first-seen order; setting
// a key that is already there replaces the value in place (so a repeated key
// in a document keeps its first position and takes the last value) unless the
// document was read with keep_duplicate_keys. Copy, comparison, writing and
// destruction are iterative: any depth is safe.
class Value {
 public:
  static constexpr std::size_t no_offset = static_cast<std::size_t>(-1);

  Value() noexcept;  // null
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value null();
  static Value boolean(bool b);
  static Value u64(std::uint64_t n);
  static Value i64(std::int64_t n);  // stored as u64 when n >= 0
  static Value f64(double d);
  static Value string(std::string_view s);
  static Value array();
  static Value object();

  Type type() const noexcept;
  bool is_null() const noexcept { return type() == Type::null; }
  bool is_bool() const noexcept { return type() == Type::boolean; }
  bool is_number() const noexcept { return type() == Type::number; }
  bool is_string() const noexcept { return type() == Type::string; }
  bool is_array() const noexcept { return type() == Type::array; }
  bool is_object() const noexcept { return type() == Type::object; }

  // Accessors; calling one of the wrong type is a programming error.
  bool as_bool() const;
  NumberType number_type() const;
  std::uint64_t as_u64() const;  // number_type() == u64
  std::int64_t as_i64() const;   // number_type() == i64 (always negative)
  double as_f64() const;         // any number, converted
  // The text of a string. Valid while the value lives and is not moved or
  // assigned to (a short string is held inside the value itself).
  std::string_view as_string() const;

  // Arrays.
  std::span<const Value> items() const;
  std::span<Value> items();
  void push_back(Value v);
  void reserve_items(std::size_t n);

  // Objects, in member order.
  std::span<const Member> members() const;
  std::span<Member> members();
  // The value of `key` (the last one when duplicates were kept), or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Sets `key`: replaces the value of an existing key in place, else appends.
  Value& set(std::string_view key, Value v);
  // Appends a member without looking for an existing key.
  Value& append(std::string_view key, Value v);

  // Number of items or members (0 for scalars).
  std::size_t size() const noexcept;

  // Byte offset of the value's first character in the text it was read from,
  // or no_offset for values built in memory.
  std::size_t offset() const noexcept;
  void set_offset(std::size_t offset) noexcept;

  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  // Arrays and objects live in one heap block: a small header followed by
  // the items or members (see value.cpp). A string of up to 8 bytes lives
  // in the value itself, a longer one in a block of its own (its length,
  // then its bytes), so that a value stays 16 bytes and moves as plain
  // bytes.
  struct Seq;

  union {
    std::uint64_t u64_;
    std::int64_t i64_;
    double f64_;
    bool bool_;
    Seq* seq_;
    std::size_t* str_;  // the length, followed by the bytes
    char chars_[8];
  };
  std::uint32_t offset_lo_ = 0xffffffffu;  // offset() in 48 bits
  std::uint16_t offset_hi_ = 0xffffu;
  Type type_ = Type::null;
  // Numbers: the NumberType. Strings: 0 in a block, else 1 + the length of
  // the string held in chars_.
  std::uint8_t aux_ = 0;

  void destroy() noexcept;
  friend class ValueBuilder;
};

inline Type Value::type() const noexcept { return type_; }
inline Value::Value() noexcept : u64_(0) {}
inline Value::~Value() {
  if (type_ >= Type::string) destroy();
}
inline Value::Value(Value&& other) noexcept
    : u64_(other.u64_),
      offset_lo_(other.offset_lo_),
      offset_hi_(other.offset_hi_),
      type_(other.type_),
      aux_(other.aux_) {
  other.type_ = Type::null;
}
inline std::string_view Value::as_string() const {
  if (aux_ != 0) return std::string_view(chars_, aux_ - 1u);
  return std::string_view(reinterpret_cast<const char*>(str_ + 1), *str_);
}

struct Member {
  Key key;
  Value value;
};

// ---------------------------------------------------------------------------
// Reading

struct ReadOptions {
  // Arrays and objects nested deeper than this are refused ("recursion limit
  // exceeded"): 127 levels read, 128 refused. 0 switches the limit off.
  std::size_t max_depth = 128;
  // Keep every member of an object, repeated keys included, in text order
  // (record readers then report "duplicate field").
  bool keep_duplicate_keys = false;
  // Record each value's byte offset, for " at line {} column {}" in messages.
  bool record_offsets = false;
  // The text is known to be well-formed UTF-8 (checked as a whole before):
  // the bytes of strings are not checked again. Long strings of non-ASCII
  // text are then read several times faster.
  bool utf8_checked = false;

  // The defaults with the depth limit off: for texts that hold trees of any
  // depth (a recording's DOM), which the reader walks without recursion.
  static ReadOptions unlimited_depth() {
    ReadOptions options;
    options.max_depth = 0;
    return options;
  }

  // The defaults with every member kept and offsets recorded: for documents
  // read into typed records, which refuse a repeated key (rather than take
  // its last value) and say where each fault stands.
  static ReadOptions for_records() {
    ReadOptions options;
    options.keep_duplicate_keys = true;
    options.record_offsets = true;
    return options;
  }
};

// Reads a whole text as one value: only JSON whitespace may surround it
// ("trailing characters" otherwise). Errors carry the line and column.
Result<Value> parse(std::string_view text, const ReadOptions& options = {});

// Validates a whole text as one JSON value without building it.
Status validate(std::string_view text, const ReadOptions& options = {});

// A number as the reader classifies it.
struct Number {
  NumberType type = NumberType::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
};

// A pull reader over a byte span. Offsets are byte offsets into the span.
// Strings without escapes are handed out borrowed from the span; the others
// are unescaped into the caller's scratch buffer.
class Reader {
 public:
  explicit Reader(std::string_view text, ReadOptions options = {});

  std::string_view text() const { return text_; }
  const ReadOptions& options() const { return options_; }
  std::size_t offset() const { return pos_; }
  void seek(std::size_t offset) { pos_ = offset; }

  // Skips JSON whitespace; returns the next byte, or 0 at the end.
  char peek();
  bool at_end();

  // Skips one complete value, validating it (iterative, any depth the
  // options allow).
  Status skip_value();
  // The raw text of one complete value (leading whitespace skipped).
  Result<std::string_view> raw_value();
  // Reads one complete value.
  Result<Value> read_value();

  // Token level.
  Status read_null();
  Result<bool> read_bool();
  Result<Number> read_number();
  Result<std::string_view> read_string(std::string& scratch);
  Status begin_object();
  // Before each member: consumes "," or "}"; false at "}". On true, the key
  // has been read and the ":" consumed.
  Result<bool> next_member(std::string_view& key, std::string& scratch);
  Status begin_array();
  // Before each element: consumes "," or "]"; false at "]".
  Result<bool> next_element();

  // After a whole-text read: only whitespace may follow.
  Status finish();

  // An error at the current offset, or at `offset`.
  Error error(std::string message) const;
  Error error_at(std::string message, std::size_t offset) const;

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  ReadOptions options_;
  std::size_t depth_ = 0;
  std::vector<std::uint8_t> container_first_;  // per open container: no element yet
};

// ---------------------------------------------------------------------------
// Record helpers (typed reading from a parsed value)

// Where a value came from: the text (for line and column in messages) and
// whether it was read from text, which changes one message: a record array
// that is too long fails with "trailing characters" from text and with
// "invalid length {}, expected fewer elements in array" from a value.
struct ReadContext {
  std::string_view text;  // empty when the value was built in memory
  bool from_text = false;

  static ReadContext of_text(std::string_view t) { return ReadContext{t, true}; }
  static ReadContext of_value() { return ReadContext{}; }

  Error error(std::string message, const Value& at) const;
};

// The "invalid type: {}, expected {}" wording of a value: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string unexpected_text(const Value& v);

Error invalid_type(const Value& v, std::string_view expected, const ReadContext& ctx);
Error invalid_value(const Value& v, std::string_view expected, const ReadContext& ctx);

// Scalar conversions with the reader's messages; the expected type is named
// in the messages' own words ("u32", "u64", "i64", "f64", "a boolean",
// "a string").
Result<bool> read_bool(const Value& v, const ReadContext& ctx);
Result<std::uint8_t> read_u8(const Value& v, const ReadContext& ctx);
Result<std::uint16_t> read_u16(const Value& v, const ReadContext& ctx);
Result<std::uint32_t> read_u32(const Value& v, const ReadContext& ctx);
Result<std::uint64_t> read_u64(const Value& v, const ReadContext& ctx);
Result<std::int64_t> read_i64(const Value& v, const ReadContext& ctx);
Result<double> read_f64(const Value& v, const ReadContext& ctx);
Result<std::string> read_string(const Value& v, const ReadContext& ctx);
// A list: "invalid type: {}, expected a sequence" when not an array.
Result<std::span<const Value>> read_seq(const Value& v, const ReadContext& ctx);
// A map: "invalid type: {}, expected a map" when not an object.
Result<std::span<const Member>> read_map(const Value& v, const ReadContext& ctx);

// Reads an enumeration value: a string naming a variant, or an object with
// exactly one key (the variant) whose value is null. Returns the index into
// `names`. Unknown names fail with "unknown variant `x`, expected one of
// `a`, `b`" (or "expected `a`" / "expected `a` or `b`" for one or two names).
Result<std::size_t> read_enum(const Value& v, const ReadContext& ctx,
                              std::span<const std::string_view> names);

// The "unknown variant" message for `found` among `names`.
std::string unknown_variant_message(std::string_view found,
                                    std::span<const std::string_view> names);

// ---------------------------------------------------------------------------
// Writing

// Where written bytes go. write() makes one write request and returns how
// many bytes were accepted (possibly fewer than offered, possibly 0).
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual Result<std::size_t> write(std::string_view bytes) = 0;
};

// Appends compact JSON. Commas between members and elements are placed
// automatically. Writing into memory never fails; writing into an
// OutputSink goes through an 8192-byte buffer, and the first sink failure is
// kept and returned by finish() (later writes are dropped).
class Writer {
 public:
  static constexpr std::size_t buffer_size = 8192;

  explicit Writer(std::string& out);
  explicit Writer(OutputSink& sink);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  void null();
  void boolean(bool b);
  void u64(std::uint64_t n);
  void i64(std::int64_t n);
  void f64(double d);  // shortest round-trip; null when not finite
  void string(std::string_view s);
  void value(const Value& v);       // iterative
  void raw(std::string_view json);  // one complete value, copied byte for byte

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  // Bytes not part of any value (the newline after an artifact).
  void bytes(std::string_view b);

  // Flushes the buffer into the sink. Returns the first failure, if any.
  Status finish();
  bool failed() const;

 private:
  void put(std::string_view b);
  void before_value();
  void flush_buffer();

  std::string* memory_ = nullptr;
  OutputSink* sink_ = nullptr;
  std::string buffer_;
  std::string scratch_;              // one string or number's text on its way to the buffer
  std::vector<std::uint8_t> first_;  // per open container: nothing written yet
  bool after_key_ = false;
  std::optional<Error> failure_;
};

// The character a one-letter escape of a JSON string stands for ('n' gives
// a line feed), or 0 when the letter is not one ('u' included: its four hex
// digits are read apart).
constexpr char simple_escape(char letter) noexcept {
  switch (letter) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// The value of one hex digit of a "\\u" escape, or -1.
constexpr int hex_value(char c) noexcept {
  unsigned u = static_cast<unsigned char>(c);
  if (u - '0' < 10u) return static_cast<int>(u - '0');
  u |= 0x20u;
  if (u - 'a' < 6u) return static_cast<int>(u - 'a' + 10);
  return -1;
}

// Text-building helpers used by the writer.
void append_f64(std::string& out, double d);
void append_string(std::string& out, std::string_view s);  // quoted and escaped

// A value as compact JSON.
std::string to_string(const Value& v);

}  // namespace corvane::json
