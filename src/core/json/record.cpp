// Errors and typed reading from parsed values, with the reader's exact
// message wording.
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/json/json.h"
#include "core/json/record.h"
#include "core/json/value_internal.h"

namespace corvane::json {

// ---------------------------------------------------------------------------
// Errors

Error make_error(std::string message) { return Error(JsonError{}, std::move(message)); }

Error make_error_at(std::string message, std::string_view text, std::size_t offset) {
  if (offset > text.size()) return make_error(std::move(message));
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  message +=
      " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
  return make_error(std::move(message));
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  static const char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    // 0x110000 lies above every Unicode code point, so it marks that no control was found; no
    // escaped value can equal it.
    std::uint32_t control = 0x110000;
    if (c < 0x20 || c == 0x7f) {
      control = c;
    } else if (c == 0xC2 && i + 1 < text.size()) {
      // U+0080..U+009F, the C1 controls, are not printable either.
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        control = next;
        // The continuation byte has been consumed as part of the escape, so the loop skips it.
        ++i;
      }
    }
    if (control != 0x110000) {
      out += "\\u{";
      // Controls never exceed 0x9F, so at most two hex digits are written, and the high one is
      // written only when it is nonzero.
      if (control >= 0x10) out.push_back(hex[control >> 4]);
      out.push_back(hex[control & 0xF]);
      out.push_back('}');
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  out.push_back('"');
  return out;
}

namespace internal {

// Writes finite doubles in positional notation with at least one fractional digit, using the
// shortest round-trip digits from scientific to_chars. For example, 1500 comes out as "1.5e+03",
// giving digits "15" and exponent 3, so the integer part is 4 wide and "1500.0" is written.
// 0.00125 comes out as "1.25e-03" and is written as "0.00125". Zero is written as "0.0" and
// negative zero as "-0.0".
void append_float_display(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  // The digits before 'e', with the decimal point removed, form the significand, so "1.25e+01"
  // yields "125".
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // stoi accepts the signed exponent form, such as "+03" or "-03".
  int exponent = std::stoi(std::string(sci.substr(e + 1)));
  if (exponent >= 0) {
    std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
    // When there are too few significant digits, zeros pad the integer part. For example, 1.5e3
    // needs four integer digits from "15", so "00" and then ".0" are added.
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_len);
      out.push_back('.');
      out.append(digits, int_len, std::string::npos);
    }
  } else {
    // A negative exponent e needs -e-1 zeros after the point. For example, e = -3 gives "0.00"
    // followed by the digits.
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
}

// Only the argument that matches type is read; the other two are ignored, which lets callers pass
// zeros for them.
std::string unexpected_number(NumberType type, std::uint64_t u, std::int64_t i, double d) {
  switch (type) {
    case NumberType::u64:
      return "integer `" + std::to_string(u) + "`";
    case NumberType::i64:
      return "integer `" + std::to_string(i) + "`";
    case NumberType::f64:
      break;
  }
  std::string out = "floating point `";
  append_float_display(out, d);
  out.push_back('`');
  return out;
}

std::string invalid_type_message(std::string_view unexpected, std::string_view expected) {
  std::string out = "invalid type: ";
  out += unexpected;
  out += ", expected ";
  out += expected;
  return out;
}

}  // namespace internal

// ---------------------------------------------------------------------------
// Record helpers

Error ReadContext::error(std::string message, const Value& at) const {
  // A position is added only when the context has source text and the value carries a known offset
  // inside it. Values built in code, or read without text, produce a bare message.
  std::size_t offset = at.offset();
  if (!text.empty() && offset != Value::no_offset && offset <= text.size()) {
    return make_error_at(std::move(message), text, offset);
  }
  return make_error(std::move(message));
}

// Describes a value the way it is named in "invalid type" and "invalid value" messages. For
// example, 3 becomes integer `3`, 2.0 becomes floating point `2.0`, and a string becomes the word
// string followed by its debug-quoted form. Arrays and objects are named only by kind.
std::string unexpected_text(const Value& v) {
  switch (v.type()) {
    case Type::null:
      return "null";
    case Type::boolean:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::number:
      switch (v.number_type()) {
        case NumberType::u64:
          return internal::unexpected_number(NumberType::u64, v.as_u64(), 0, 0);
        case NumberType::i64:
          return internal::unexpected_number(NumberType::i64, 0, v.as_i64(), 0);
        case NumberType::f64:
          return internal::unexpected_number(NumberType::f64, 0, 0, v.as_f64());
      }
      break;
    case Type::string:
      return "string " + debug_quote(v.as_string());
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
  }
  // Reached when the number switch breaks without returning, or when the type is outside the
  // listed cases.
  return "null";
}

Error invalid_type(const Value& v, std::string_view expected, const ReadContext& ctx) {
  return ctx.error(internal::invalid_type_message(unexpected_text(v), expected), v);
}

// Used when the value has the right kind but is out of range, unlike invalid_type, which is for
// the wrong kind.
Error invalid_value(const Value& v, std::string_view expected, const ReadContext& ctx) {
  std::string message = "invalid value: " + unexpected_text(v) + ", expected ";
  message += expected;
  return ctx.error(std::move(message), v);
}

Result<bool> read_bool(const Value& v, const ReadContext& ctx) {
  if (!v.is_bool()) return invalid_type(v, "a boolean", ctx);
  return v.as_bool();
}

namespace {

// Floats and non-numbers are type errors. A number tagged i64, or a u64 above T's maximum, is a
// value error. For example, 300 read as u8 gives "invalid value: integer `300`, expected u8".
template <class T>
Result<T> read_unsigned(const Value& v, const ReadContext& ctx, std::string_view name) {
  if (!v.is_number() || v.number_type() == NumberType::f64) return invalid_type(v, name, ctx);
  if (v.number_type() == NumberType::i64 || v.as_u64() > std::numeric_limits<T>::max()) {
    return invalid_value(v, name, ctx);
  }
  return static_cast<T>(v.as_u64());
}

}  // namespace

Result<std::uint8_t> read_u8(const Value& v, const ReadContext& ctx) {
  return read_unsigned<std::uint8_t>(v, ctx, "u8");
}

Result<std::uint16_t> read_u16(const Value& v, const ReadContext& ctx) {
  return read_unsigned<std::uint16_t>(v, ctx, "u16");
}

Result<std::uint32_t> read_u32(const Value& v, const ReadContext& ctx) {
  return read_unsigned<std::uint32_t>(v, ctx, "u32");
}

Result<std::uint64_t> read_u64(const Value& v, const ReadContext& ctx) {
  return read_unsigned<std::uint64_t>(v, ctx, "u64");
}

// i64-tagged numbers pass through unchanged. u64-tagged numbers are accepted only up to
// 9223372036854775807, so 9223372036854775808 gives an invalid value error.
Result<std::int64_t> read_i64(const Value& v, const ReadContext& ctx) {
  if (!v.is_number() || v.number_type() == NumberType::f64) return invalid_type(v, "i64", ctx);
  if (v.number_type() == NumberType::i64) return v.as_i64();
  if (v.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return invalid_value(v, "i64", ctx);
  }
  return static_cast<std::int64_t>(v.as_u64());
}

// Any number kind is accepted, including integers, with as_f64 supplying the double.
Result<double> read_f64(const Value& v, const ReadContext& ctx) {
  if (!v.is_number()) return invalid_type(v, "f64", ctx);
  return v.as_f64();
}

Result<std::string> read_string(const Value& v, const ReadContext& ctx) {
  if (!v.is_string()) return invalid_type(v, "a string", ctx);
  return std::string(v.as_string());
}

// Returns the span from items() directly; no elements are copied here.
Result<std::span<const Value>> read_seq(const Value& v, const ReadContext& ctx) {
  if (!v.is_array()) return invalid_type(v, "a sequence", ctx);
  return v.items();
}

Result<std::span<const Member>> read_map(const Value& v, const ReadContext& ctx) {
  if (!v.is_object()) return invalid_type(v, "a map", ctx);
  return v.members();
}

// Lists the allowed names in a form that depends on their count. For example, x against {a,b,c}
// gives "unknown variant `x`, expected one of `a`, `b`, `c`". The found name is inserted without
// escaping.
std::string unknown_variant_message(std::string_view found,
                                    std::span<const std::string_view> names) {
  std::string out = "unknown variant `";
  out += found;
  out += "`, ";
  auto quoted = [&out](std::string_view n) {
    out.push_back('`');
    out.append(n);
    out.push_back('`');
  };
  switch (names.size()) {
    case 0:
      out += "there are no variants";
      break;
    case 1:
      out += "expected ";
      quoted(names[0]);
      break;
    case 2:
      out += "expected ";
      quoted(names[0]);
      out += " or ";
      quoted(names[1]);
      break;
    default:
      out += "expected one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) out += ", ";
        quoted(names[i]);
      }
      break;
  }
  return out;
}

// Reads an enum variant straight from the reader and returns its index in names. The variant may
// be a bare string or an object with exactly one key whose value is null. A non-null unknown
// callback replaces the default unknown-variant wording.
Result<std::size_t> read_unit_variant(Reader& reader, std::span<const std::string_view> names,
                                      std::string (*unknown)(std::string_view name)) {
  const auto find = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::nullopt;
  };
  const auto unknown_message = [&](std::string_view name) {
    return unknown != nullptr ? unknown(name) : unknown_variant_message(name, names);
  };
  // scratch is handed to the reader's string reads and lives for the whole call, so it covers
  // every later use of the name or key they return.
  std::string scratch;
  const char c = reader.peek();
  if (c == '"') {
    Result<std::string_view> name = reader.read_string(scratch);
    if (!name.ok()) return std::move(name.error());
    if (std::optional<std::size_t> index = find(*name)) return *index;
    // At the closing quote, where reading stopped, rather than the byte after it.
    const std::size_t at = reader.offset();
    // The reader has already passed the closing quote, so the error steps back one byte to point
    // at it. The guard keeps the offset from wrapping at 0.
    return reader.error_at(unknown_message(*name), at > 0 ? at - 1 : 0);
  }
  if (c == '{') {
    Status opened = reader.begin_object();
    if (!opened.ok()) return std::move(opened.error());
    // The offset is taken right after the opening brace, so an empty object is reported at its
    // inside.
    const std::size_t at = reader.offset();
    std::string_view key;
    Result<bool> more = reader.next_member(key, scratch);
    if (!more.ok()) return std::move(more.error());
    if (!*more) return reader.error_at("expected value", at);  // {} names no variant
    const std::optional<std::size_t> index = find(key);
    if (!index) return reader.error(unknown_message(key));
    // The variant carries no data: its value must be null.
    const char v = reader.peek();
    const std::size_t value_at = reader.offset();
    // Containers are refused by their first character without being read. The wording matches what
    // unexpected_text would give for a map or a sequence.
    if (v == '{') return reader.error_at("invalid type: map, expected unit", value_at);
    if (v == '[') return reader.error_at("invalid type: sequence, expected unit", value_at);
    Result<Value> value = reader.read_value();
    if (!value.ok()) return std::move(value.error());
    if (!value->is_null()) {
      return reader.error_at("invalid type: " + unexpected_text(*value) + ", expected unit",
                             value_at);
    }
    // Exactly one key: anything but the closing brace is refused.
    if (reader.peek() != '}') return reader.error("expected value");
    // Since peek confirmed '}', this call consumes the closing brace, and only its error state is
    // checked.
    more = reader.next_member(key, scratch);
    if (!more.ok()) return std::move(more.error());
    return *index;
  }
  // A peeked 0 means end of text. skip_value then produces the reader's end-of-input error, and if
  // it succeeds the code falls through to "expected value".
  if (c == 0) {
    // At the end of the text: the reader's own end-of-input error.
    Status skipped = reader.skip_value();
    if (!skipped.ok()) return std::move(skipped.error());
  }
  return reader.error("expected value");
}

// Value-based counterpart of read_unit_variant, which shares its message text. An unknown name is
// reported at v itself, including when the name is an object's key.
Result<std::size_t> read_enum(const Value& v, const ReadContext& ctx,
                              std::span<const std::string_view> names) {
  auto lookup = [&](std::string_view name, const Value& at) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return ctx.error(unknown_variant_message(name, names), at);
  };
  if (v.is_string()) return lookup(v.as_string(), v);
  if (v.is_object()) {
    // Both empty objects and objects with several keys fail here, before any name is looked up.
    if (v.size() != 1) {
      return ctx.error("invalid value: map, expected map with a single key", v);
    }
    const Member& m = v.members()[0];
    Result<std::size_t> index = lookup(m.key, v);
    if (!index.ok()) return index;
    // The type error points at the member's value rather than at the enclosing object.
    if (!m.value.is_null()) return invalid_type(m.value, "unit", ctx);
    return index;
  }
  // When reading from text, any other kind gets the parser's generic "expected value" wording
  // instead of a type error.
  if (ctx.from_text) return ctx.error("expected value", v);
  return invalid_type(v, "string or map", ctx);
}

namespace {

// The offset of the closing bracket of the container `v` read from the
// context's text: where a reader of the text stops when it finds a field
// missing.
std::size_t closing_offset(const Value& v, const ReadContext& ctx) {
  std::size_t start = v.offset();
  // Without text, or without a usable start offset, start is returned unchanged; error_at_offset
  // then drops the position when it is no_offset.
  if (ctx.text.empty() || start == Value::no_offset || start >= ctx.text.size()) return start;
  // The text is re-scanned from the record's start with no depth limit, so deep nesting cannot
  // make the skip fail. skip_value stops just past the closing bracket, and one is subtracted to
  // reach it. For example, {"a":1} at 0 ends at offset 7, giving 6. If the scan fails, start is
  // returned.
  Reader r(ctx.text, ReadOptions::unlimited_depth());
  r.seek(start);
  if (!r.skip_value().ok()) return start;
  return r.offset() - 1;
}

// Same range rule as ReadContext::error, but it takes a raw offset instead of a value's offset.
Error error_at_offset(std::string message, std::size_t offset, const ReadContext& ctx) {
  if (!ctx.text.empty() && offset != Value::no_offset && offset <= ctx.text.size()) {
    return make_error_at(std::move(message), ctx.text, offset);
  }
  return make_error(std::move(message));
}

}  // namespace

// ---------------------------------------------------------------------------
// Record tables

std::string missing_field_message(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field_message(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

// always_plural forces "elements" even when fields is 1. For example, found 1, Point and 2 give
// "invalid length 1, expected struct Point with 2 elements".
std::string short_record_message(std::size_t found, std::string_view type_name, std::size_t fields,
                                 bool always_plural) {
  std::string message = "invalid length " + std::to_string(found) + ", expected struct ";
  message += type_name;
  message += " with " + std::to_string(fields) +
             (fields == 1 && !always_plural ? " element" : " elements");
  return message;
}

std::string long_record_message(std::size_t found) {
  return "invalid length " + std::to_string(found) + ", expected fewer elements in array";
}

// For example, found 3 and fields 2 give "invalid length 3, expected 2 elements in sequence".
std::string sequence_length_message(std::size_t found, std::size_t fields) {
  return "invalid length " + std::to_string(found) + ", expected " + std::to_string(fields) +
         " elements in sequence";
}

// Follows the same count-dependent list shapes as unknown_variant_message, with "fields" in place
// of "variants".
std::string unknown_field_message(std::string_view key, std::span<const std::string_view> keys) {
  std::string out = "unknown field `";
  out += key;
  out += "`, ";
  auto quoted = [&out](std::string_view n) {
    out.push_back('`');
    out.append(n);
    out.push_back('`');
  };
  switch (keys.size()) {
    case 0:
      out += "there are no fields";
      break;
    case 1:
      out += "expected ";
      quoted(keys[0]);
      break;
    case 2:
      out += "expected ";
      quoted(keys[0]);
      out += " or ";
      quoted(keys[1]);
      break;
    default:
      out += "expected one of ";
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i != 0) out += ", ";
        quoted(keys[i]);
      }
      break;
  }
  return out;
}

namespace {

// out is assigned only on success, so a failed read leaves the caller's previous value in place.
template <class M>
Status store_read(Result<M> read, M& out) {
  if (!read.ok()) return std::move(read.error());
  out = std::move(read.value());
  return Done{};
}

}  // namespace

Status Convert<bool>::read(const Value& v, const ReadContext& ctx, bool& out) {
  return store_read(json::read_bool(v, ctx), out);
}
Status Convert<std::uint8_t>::read(const Value& v, const ReadContext& ctx, std::uint8_t& out) {
  return store_read(read_u8(v, ctx), out);
}
Status Convert<std::uint16_t>::read(const Value& v, const ReadContext& ctx, std::uint16_t& out) {
  return store_read(read_u16(v, ctx), out);
}
Status Convert<std::uint32_t>::read(const Value& v, const ReadContext& ctx, std::uint32_t& out) {
  return store_read(read_u32(v, ctx), out);
}
Status Convert<std::uint64_t>::read(const Value& v, const ReadContext& ctx, std::uint64_t& out) {
  return store_read(read_u64(v, ctx), out);
}
Status Convert<std::int64_t>::read(const Value& v, const ReadContext& ctx, std::int64_t& out) {
  return store_read(read_i64(v, ctx), out);
}
Status Convert<double>::read(const Value& v, const ReadContext& ctx, double& out) {
  return store_read(read_f64(v, ctx), out);
}
Status Convert<std::string>::read(const Value& v, const ReadContext& ctx, std::string& out) {
  return store_read(json::read_string(v, ctx), out);
}
// This conversion never fails and ignores the context. It assigns v to out.
Status Convert<Value>::read(const Value& v, const ReadContext&, Value& out) {
  out = v;
  return Done{};
}

namespace detail {

Result<Value> pull_value(Reader& reader) {
  // peek is called before the offset is taken, so the recorded offset is the reader's position
  // after peeking, where read_value begins. The value then carries that offset for later
  // positioned errors.
  reader.peek();
  const std::size_t at = reader.offset();
  Result<Value> v = reader.read_value();
  if (v.ok()) v.value().set_offset(at);
  return v;
}

Error at_value(std::string message, const Value& at, At where, const ReadContext& ctx) {
  // At::none asks for a message with no position at all, even when the value has an offset.
  if (where == At::none) return make_error(std::move(message));
  return ctx.error(std::move(message), at);
}

// At::start points at the record's opening offset. Both closing_bracket and last_read point at the
// closing bracket, found by re-scanning the source text.
Error at_closing(std::string message, const Value& record, At where, const ReadContext& ctx) {
  switch (where) {
    case At::none:
      return make_error(std::move(message));
    case At::start:
      return ctx.error(std::move(message), record);
    case At::closing_bracket:
    case At::last_read:
      break;
  }
  return error_at_offset(std::move(message), closing_offset(record, ctx), ctx);
}

// options.long_array selects the wording. by_source uses "trailing characters" for text input and
// the fewer-elements message otherwise. Every choice except in_sequence points at the first extra
// element; in_sequence points at the whole record.
Error long_array(std::size_t found, std::size_t fields, const Value& first_extra,
                 const Value& record, const RecordOptions& options, const ReadContext& ctx) {
  switch (options.long_array) {
    case LongArray::by_source:
      if (ctx.from_text) return ctx.error("trailing characters", first_extra);
      return ctx.error(long_record_message(found), first_extra);
    case LongArray::trailing:
      return ctx.error("trailing characters", first_extra);
    case LongArray::fewer_elements:
      return ctx.error(long_record_message(found), first_extra);
    case LongArray::in_sequence:
      break;
  }
  return ctx.error(sequence_length_message(found, fields), record);
}

// last_read uses the reader's current position. start and closing_bracket both use the start
// offset the caller supplies.
Error pull_error(const Reader& r, std::string message, At where, std::size_t start) {
  switch (where) {
    case At::none:
      return make_error(std::move(message));
    case At::last_read:
      return r.error(std::move(message));
    case At::closing_bracket:
    case At::start:
      break;
  }
  return r.error_at(std::move(message), start);
}

Error pull_duplicate(const Reader& r, std::string_view key, At where, std::size_t start) {
  return pull_error(r, duplicate_field_message(key), where, start);
}

Error pull_missing(const Reader& r, std::string_view key, At where) {
  // The position is the byte just before the reader's current offset.
  return pull_error(r, missing_field_message(key), where, r.offset() - 1);
}

Error pull_unknown(const Reader& r, std::string_view key, std::vector<std::string_view> keys,
                   std::size_t start) {
  // Always uses At::last_read, so the error lands where the reader stopped.
  return pull_error(r, unknown_field_message(key, keys), At::last_read, start);
}

// Resets n flags to false, so each record read begins with no fields marked as seen.
void SeenFields::make_many(std::size_t n) { many_.assign(n, false); }

// Returns the previous flag and sets it, so a true result means the field was already seen, which
// is a duplicate. i must be below the n given to make_many.
bool SeenFields::test_and_set_many(std::size_t i) {
  const bool was = many_[i];
  many_[i] = true;
  return was;
}

Error pull_not_a_record(Reader& r, std::string_view type_name, At where) {
  const char c = r.peek();
  const std::size_t start = r.offset();
  // A peeked NUL counts as end of input only when at_end confirms it.
  if (c == '\0' && r.at_end()) return r.error("EOF while parsing a value");
  // Only the kind of a container shows in the message, so it is skipped
  // rather than built.
  Value found;
  if (c == '[' || c == '{') {
    Status skipped = r.skip_value();
    if (!skipped.ok()) return std::move(skipped.error());
    // Only the kind of container matters for the message, so an empty array or object stands in
    // for the skipped contents.
    found = c == '[' ? Value::array() : Value::object();
  } else {
    Result<Value> v = r.read_value();
    if (!v.ok()) return std::move(v.error());
    found = std::move(v.value());
  }
  // The message names the expected record as "struct" plus type_name, and it is positioned from
  // start, where the offending value begins.
  return pull_error(
      r, internal::invalid_type_message(unexpected_text(found), "struct " + std::string(type_name)),
      where, start);
}

// Value-based counterpart of pull_not_a_record, producing the same "invalid type ... expected
// struct" wording.
Error not_a_record(const Value& v, std::string_view type_name, const ReadContext& ctx) {
  return invalid_type(v, "struct " + std::string(type_name), ctx);
}

}  // namespace detail

}  // namespace corvane::json
