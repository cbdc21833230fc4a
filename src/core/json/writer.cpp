// The compact JSON writer. Its number and string forms are what every
// artifact digest is computed over, so they never change.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/json/value_internal.h"

namespace corvane::json {

namespace {

// For each byte: 0 when written as is, else the letter of its short escape,
// or 'u' for \u00XX.
struct EscapeTable {
  // Indexed by the byte as unsigned char; only bytes below 0x20, the quote and the backslash are
  // nonzero, so DEL and bytes of 0x80 and above pass through.
  char code[256];
  constexpr EscapeTable() : code() {
    for (int i = 0; i < 0x20; ++i) code[i] = 'u';
    code['\b'] = 'b';
    code['\t'] = 't';
    code['\n'] = 'n';
    code['\f'] = 'f';
    code['\r'] = 'r';
    code['"'] = '"';
    code['\\'] = '\\';
  }
};
constexpr EscapeTable escape_table;

// The decimal text of an integer, written into `buf` (which holds any
// 64-bit integer).
template <class Integer>
std::string_view decimal(char (&buf)[24], Integer n) {
  // 24 bytes hold the longest 64-bit value (20 digits, or a sign and 19), so to_chars does not run
  // out of room.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;
  return std::string_view(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace

// run marks the first byte not yet copied; plain bytes only advance p, and each escaped byte
// flushes the stretch before it in one append, so a"b becomes "a\"b".
void append_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (p < end) {
    char code = escape_table.code[static_cast<unsigned char>(*p)];
    if (code == 0) {
      ++p;
      continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    if (code == 'u') {
      static const char hex[] = "0123456789abcdef";
      unsigned char c = static_cast<unsigned char>(*p);
      char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.append(buf, 6);
    } else {
      char buf[2] = {'\\', code};
      out.append(buf, 2);
    }
    ++p;
    run = p;
  }
  out.append(run, static_cast<std::size_t>(p - run));
  out.push_back('"');
}

// Writes the shortest round-trip digits as plain decimal when the decimal exponent is from -5 to
// 15, else in exponent form: 100 becomes 100.0, 0.00012 stays 0.00012, 1e16 becomes 1e+16, 1.5e-7
// stays 1.5e-7.
void append_f64(std::string& out, double d) {
  // NaN and infinities have no JSON number form.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  (void)ec;
  // buf holds [-]D[.DDD]e(+|-)XX: the shortest round-trip digits.
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  // Significant digits only, sign and point removed; a shortest round-trip double has at most 17
  // of them, so 32 is enough.
  char digits[32];
  std::size_t n = 0;
  while (*p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  ++p;  // 'e'
  bool exp_negative = *p == '-';
  ++p;
  int exponent = 0;
  while (p < end) exponent = exponent * 10 + (*p++ - '0');
  if (exp_negative) exponent = -exponent;

  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
      // All digits lie before the point: zeros pad to the integer length and .0 marks a float, so
      // 1e+02 gives 100.0 and 0e+00 gives 0.0.
      if (n <= int_len) {
        out.append(digits, n);
        out.append(int_len - n, '0');
        out += ".0";
      } else {
        out.append(digits, int_len);
        out.push_back('.');
        out.append(digits + int_len, n - int_len);
      }
    } else {
      // Exponent e needs -e-1 zeros after 0., so 1.2e-04 gives 0.00012.
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, n);
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, n - 1);
  }
  out.push_back('e');
  out.push_back(exp_negative ? '-' : '+');
  out += std::to_string(exp_negative ? -exponent : exponent);
}

std::string to_string(const Value& v) {
  std::string out;
  Writer w(out);
  w.value(v);
  return out;
}

// ---------------------------------------------------------------------------
// Writer

Writer::Writer(std::string& out) : memory_(&out) {}

// In sink mode bytes collect in buffer_ and reach the sink through flush_buffer, or directly from
// put() for large pieces.
Writer::Writer(OutputSink& sink) : sink_(&sink) { buffer_.reserve(buffer_size); }

Writer::~Writer() {
  // Like a buffered stream, dropping the writer empties its buffer; the
  // caller that wants to know about failures calls finish() first.
  if (sink_ != nullptr && !failure_ && !buffer_.empty()) flush_buffer();
}

namespace {

// Offers `data` to the sink until all of it is taken. An interrupted call is
// repeated; a call that takes nothing ends with `zero_message`. `accepted`
// counts the bytes taken, also on failure.
std::optional<Error> write_all(OutputSink& sink, std::string_view data, const char* zero_message,
                               std::size_t& accepted) {
  accepted = 0;
  while (accepted < data.size()) {
    Result<std::size_t> n = sink.write(data.substr(accepted));
    if (!n.ok()) {
      const IoError* io = n.error().find<IoError>();
      if (io != nullptr && io->code == EINTR) continue;
      return std::move(n.error());
    }
    // A sink that takes nothing would otherwise loop forever.
    if (n.value() == 0) return Error(IoError{}, zero_message);
    accepted += std::min(n.value(), data.size() - accepted);
  }
  return std::nullopt;
}

}  // namespace

// Only the accepted prefix is erased, so after a failure buffer_ keeps the unwritten bytes and
// every later put and flush does nothing.
void Writer::flush_buffer() {
  if (failure_ || buffer_.empty()) return;
  std::size_t accepted = 0;
  std::optional<Error> e =
      write_all(*sink_, buffer_, "failed to write the buffered data", accepted);
  buffer_.erase(0, accepted);
  if (e) failure_ = std::move(*e);
}

// A piece that would overflow the buffer flushes it first, keeping bytes in order; a piece of
// buffer_size or more then goes straight to the sink.
void Writer::put(std::string_view b) {
  if (memory_ != nullptr) {
    memory_->append(b);
    return;
  }
  if (failure_) return;
  if (buffer_.size() + b.size() > buffer_size) {
    flush_buffer();
    if (failure_) return;
  }
  if (b.size() >= buffer_size) {
    std::size_t accepted = 0;
    std::optional<Error> e = write_all(*sink_, b, "failed to write whole buffer", accepted);
    if (e) failure_ = std::move(*e);
    return;
  }
  buffer_.append(b);
}

// first_ holds a flag per open container, 1 until its first element: the first value only clears
// it, each later one gets a comma. A value right after a key gets neither, as key() placed the
// comma.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (first_.back() != 0) {
      first_.back() = 0;
    } else {
      put(",");
    }
  }
}

void Writer::null() {
  before_value();
  put("null");
}

void Writer::boolean(bool b) {
  before_value();
  put(b ? "true" : "false");
}

void Writer::u64(std::uint64_t n) {
  before_value();
  char buf[24];
  put(decimal(buf, n));
}

void Writer::i64(std::int64_t n) {
  before_value();
  char buf[24];
  put(decimal(buf, n));
}

// In sink mode the text is formed in scratch_ so it passes through put() and its buffering and
// failure handling.
void Writer::f64(double d) {
  before_value();
  if (memory_ != nullptr) {
    append_f64(*memory_, d);
    return;
  }
  scratch_.clear();
  append_f64(scratch_, d);
  put(scratch_);
}

void Writer::string(std::string_view s) {
  before_value();
  if (memory_ != nullptr) {
    append_string(*memory_, s);
    return;
  }
  scratch_.clear();
  append_string(scratch_, s);
  put(scratch_);
}

void Writer::raw(std::string_view json) {
  before_value();
  put(json);
}

void Writer::begin_object() {
  before_value();
  put("{");
  first_.push_back(1);
}

void Writer::key(std::string_view k) {
  if (!first_.empty()) {
    if (first_.back() != 0) {
      first_.back() = 0;
    } else {
      put(",");
    }
  }
  if (memory_ != nullptr) {
    append_string(*memory_, k);
  } else {
    scratch_.clear();
    append_string(scratch_, k);
    put(scratch_);
  }
  put(":");
  after_key_ = true;
}

void Writer::end_object() {
  if (!first_.empty()) first_.pop_back();
  put("}");
}

void Writer::begin_array() {
  before_value();
  put("[");
  first_.push_back(1);
}

void Writer::end_array() {
  if (!first_.empty()) first_.pop_back();
  put("]");
}

// No before_value call, so no comma is placed before b.
void Writer::bytes(std::string_view b) { put(b); }

// Walks the tree with an explicit stack instead of recursion; each frame is an open array or
// object and the index of its next child, and an exhausted frame is closed and popped.
void Writer::value(const Value& v) {
  struct Frame {
    const Value* container;
    std::size_t next;
  };
  std::vector<Frame> stack;
  const Value* current = &v;
  for (;;) {
    if (current != nullptr) {
      switch (current->type()) {
        case Type::null:
          null();
          break;
        case Type::boolean:
          boolean(current->as_bool());
          break;
        case Type::number:
          switch (current->number_type()) {
            case NumberType::u64:
              u64(current->as_u64());
              break;
            case NumberType::i64:
              i64(current->as_i64());
              break;
            case NumberType::f64:
              f64(current->as_f64());
              break;
          }
          break;
        case Type::string:
          string(current->as_string());
          break;
        case Type::array:
          begin_array();
          stack.push_back(Frame{current, 0});
          break;
        case Type::object:
          begin_object();
          stack.push_back(Frame{current, 0});
          break;
      }
      current = nullptr;
    }
    if (stack.empty()) return;
    Frame& top = stack.back();
    if (top.container->is_array()) {
      std::span<const Value> items = top.container->items();
      if (top.next == items.size()) {
        end_array();
        stack.pop_back();
        continue;
      }
      // next advances before the child is written, so the frame resumes after it once the child's
      // container closes.
      current = &items[top.next++];
    } else {
      std::span<const Member> members = top.container->members();
      if (top.next == members.size()) {
        end_object();
        stack.pop_back();
        continue;
      }
      const Member& m = members[top.next++];
      key(m.key);
      current = &m.value;
    }
  }
}

// Flushes, then reports any failure kept in failure_, including one from this flush; memory mode
// always gives Done.
Status Writer::finish() {
  if (sink_ != nullptr) flush_buffer();
  if (failure_) return *failure_;
  return Done{};
}

bool Writer::failed() const { return failure_.has_value(); }

}  // namespace corvane::json
