// The page cursor: a versioned, self-describing token that carries the
// discovery window and the last delivered position, so paging keeps no state
// between invocations.
#include <array>
#include <string>
#include <utility>

#include "core/json/record.h"
#include "core/remote/remote.h"

namespace corvane::remote {
namespace {

// Every token from encode_cursor starts with this prefix, and decode_cursor rejects any token
// without it before decoding anything, so a change to the payload layout needs a different prefix.
constexpr std::string_view cursor_prefix = "v1.";
// The base64url alphabet, where a symbol's index is its 6-bit value; sextet below is the inverse
// mapping, so the two must stay in step.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The 6-bit value of a base64url character, or -1.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Renders one byte for an error message: printable ASCII is quoted, anything else is shown as hex
// (a newline becomes "byte 0x0a"), so control bytes never reach message text raw.
std::string byte_text(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x21 && b <= 0x7E) return std::string("'") + c + "'";
  static const char hex[] = "0123456789abcdef";
  return std::string("byte 0x") + hex[b >> 4] + hex[b & 0xF];
}

// These field tables name the JSON keys read back into each struct, and they must match the keys
// encode_cursor writes.
constexpr json::Field<Window> window_fields[] = {
    {"host", json::into<&Window::host>},
    {"project", json::into<&Window::project>},
    {"since", json::into<&Window::since>},
    {"until", json::into<&Window::until>},
};
constexpr json::Record<Window> window_record{"Window", window_fields};

constexpr json::Field<Position> position_fields[] = {
    {"start_time", json::into<&Position::start_time>},
    {"session_id", json::into<&Position::session_id>},
};
constexpr json::Record<Position> position_record{"Position", position_fields};

// The nested window and after objects are read by lambdas that call read_record with the inner
// record on the matching member.
constexpr json::Field<Cursor> cursor_fields[] = {
    {"window", +[](const json::Value& v, const json::ReadContext& ctx,
                   Cursor& out) { return json::read_record(v, ctx, window_record, out.window); }},
    {"after", +[](const json::Value& v, const json::ReadContext& ctx,
                  Cursor& out) { return json::read_record(v, ctx, position_record, out.after); }},
};
constexpr json::Record<Cursor> cursor_record{"Cursor", cursor_fields};

// Parses the text with the record read options and then maps the value onto a Cursor; errors from
// either step are passed up unchanged, and decode_cursor adds the context.
Result<Cursor> read_cursor(std::string_view text) {
  const json::ReadOptions options = json::ReadOptions::for_records();
  Result<json::Value> value = json::parse(text, options);
  if (!value.ok()) return std::move(value.error());
  const json::ReadContext ctx = json::ReadContext::of_text(text);
  Cursor cursor;
  Status read = json::read_record(*value, ctx, cursor_record, cursor);
  if (!read.ok()) return std::move(read.error());
  return cursor;
}

}  // namespace

// No "=" padding is written: a last group of one byte gives two symbols and of two bytes gives
// three, e.g. "ab" (0x61 0x62) packs to n = 0x616200, whose indices 24, 22, 8 give "YWI".
std::string encode_base64url(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of four, which is never less than the unpadded length.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group of three bytes is packed big-endian into 24 bits and split into four 6-bit
  // indices, high bits first.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]))
                                << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]))
                                << 8;
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
  }
  return out;
}

// Every symbol is checked first, so padding "=" fails as an invalid symbol; the length is checked
// next because a text whose length mod 4 is 1 ends in a symbol holding only 6 bits, less than a
// byte.
Result<std::string> decode_base64url(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (sextet(text[i]) < 0) {
      return Error::plain("invalid symbol " + byte_text(text[i]) + " at offset " +
                          std::to_string(i));
    }
  }
  if (text.size() % 4 == 1) {
    return Error::plain("invalid length " + std::to_string(text.size()) +
                        ": a single trailing symbol");
  }
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  // Each symbol adds 6 bits, and a byte is taken from the top once 8 are pending; "YWI" goes 24 (6
  // bits), 22 (12, emit 'a', 4 left), 8 (10, emit 'b', 2 left), leaving 0, 2 or 4 bits for lengths
  // mod 4 of 0, 3 or 2.
  for (char c : text) {
    bits = (bits << 6) | static_cast<std::uint32_t>(sextet(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  // The bits left over (2 or 4) carry no data; a canonical encoder writes
  // them as zero, so any other value means the text was not made by one.
  if (count > 0 && (bits & ((1u << count) - 1)) != 0) {
    return Error::plain("invalid last symbol " + byte_text(text.back()) + " at offset " +
                        std::to_string(text.size() - 1) + ": its unused bits are not zero");
  }
  return out;
}

// Keys are written in a fixed order matching the field tables; the JSON is then base64url-encoded
// and prefixed, so the token holds only alphabet symbols after the prefix.
std::string encode_cursor(const Cursor& cursor) {
  std::string text;
  {
    json::Writer w(text);
    w.begin_object();
    w.key("window");
    w.begin_object();
    w.key("host");
    w.string(cursor.window.host);
    w.key("project");
    w.u64(cursor.window.project);
    w.key("since");
    w.string(cursor.window.since);
    w.key("until");
    w.string(cursor.window.until);
    w.end_object();
    w.key("after");
    w.begin_object();
    w.key("start_time");
    w.string(cursor.after.start_time);
    w.key("session_id");
    w.string(cursor.after.session_id);
    w.end_object();
    w.end_object();
    (void)w.finish();  // writing into memory cannot fail
  }
  return std::string(cursor_prefix) + encode_base64url(text);
}

// Three stages, each failing with its own context: the prefix check, the base64url decode, and the
// JSON read into a Cursor.
Result<Cursor> decode_cursor(std::string_view token) {
  if (!token.starts_with(cursor_prefix)) return Error::plain("not a corvane v1 cursor");
  // Only the part after the prefix is decoded.
  Result<std::string> text = decode_base64url(token.substr(cursor_prefix.size()));
  if (!text.ok()) {
    return std::move(text.error()).with_context("the cursor is not valid base64url");
  }
  Result<Cursor> cursor = read_cursor(*text);
  if (!cursor.ok()) {
    return json_error_context(std::move(cursor.error()), "the cursor's contents are malformed");
  }
  return cursor;
}

}  // namespace corvane::remote
