/*
 * Converts doubles to text by JavaScript's Number-to-String rules and builds JavaScript's String()
 * of a parsed JSON value. js_number_to_string takes the shortest round-trip digits from
 * std::to_chars in scientific form and splits them into a digit string and a decimal exponent. It
 * then picks one of four layouts: plain integer, point inside the digits, leading "0.", or
 * exponent form. js_string_of_value writes scalars through append_scalar and walks nested arrays
 * with an explicit stack of frames.
 */
#include "core/text/js_number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace corvane::text {

std::string js_number_to_string(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // Both +0 and -0 compare equal to 0, so negative zero gives "0" with no sign.
  if (x == 0) return "0";

  // Shortest round-trip digits in scientific form: "d.ddde+XX" or "de-XX".
  char buffer[64];
  // Only the magnitude is formatted and the sign is added later; for example -123.45 is written
  // here as "1.2345e+02".
  const std::to_chars_result written =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const std::size_t e = scientific.find('e');
  std::string digits;
  // The mantissa loses its point: "1.2345" becomes digits "12345", so k = 5.
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exponent_text = scientific.substr(e + 1);
  // std::from_chars takes no leading '+', so that sign is skipped; a '-' stays and makes the
  // exponent negative.
  std::from_chars(exponent_text.data() + (exponent_text[0] == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);

  // In JavaScript's terms: k digits, and the value is 0.digits x 10^n.
  const int k = static_cast<int>(digits.size());
  // The point goes after the first digit, so 1.2345e+02 reads as 0.12345 x 10^3 and n = 3.
  const int n = exponent + 1;
  std::string out;
  if (x < 0) out += '-';
  // All digits fit before the point and are padded with zeros: 1e20 has digits "1" and n = 21,
  // giving "1" and twenty zeros; 1e21 gives n = 22 and falls to exponent form.
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += n - 1 >= 0 ? '+' : '-';
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

namespace {

void append_scalar(std::string& out, const json::Value& value) {
  switch (value.type()) {
    case json::Type::null:
      out += "null";
      break;
    case json::Type::boolean:
      out += value.as_bool() ? "true" : "false";
      break;
    case json::Type::number:
      out += js_number_to_string(value.as_f64());
      break;
    case json::Type::string:
      // The string is appended as it stands, without quotes or escapes.
      out += value.as_string();
      break;
    case json::Type::array:  // handled by the caller
      break;
    case json::Type::object:
      out += "[object Object]";
      break;
  }
}

}  // namespace

std::string js_string_of_value(const json::Value& value) {
  std::string out;
  if (!value.is_array()) {
    append_scalar(out, value);
    return out;
  }
  // Array.prototype.join over nested arrays, with an explicit stack so that
  // the depth of the value costs no call depth.
  struct Frame {
    std::span<const json::Value> items;
    std::size_t next = 0;
  };
  // Each frame holds one array's items, and next is the index of the item to visit next.
  std::vector<Frame> stack{Frame{value.items()}};
  while (!stack.empty()) {
    // The reference is used only before the push_back below, which can reallocate the stack.
    Frame& frame = stack.back();
    // A finished array is popped so its parent resumes; the parent's own next > 0 then puts the
    // comma before its next item.
    if (frame.next == frame.items.size()) {
      stack.pop_back();
      continue;
    }
    // A comma goes before every item except the first of its array, null and array items included.
    // So [1,null,[2,3]] gives "1,,2,3".
    if (frame.next > 0) out += ',';
    const json::Value& item = frame.items[frame.next++];
    if (item.is_array()) {
      stack.push_back(Frame{item.items()});
    } else if (!item.is_null()) {
      append_scalar(out, item);
    }
  }
  return out;
}

}  // namespace corvane::text
