// Reading helpers for the trace reader tests: parse a text as the trace
// reader does (repeated keys kept, offsets recorded) and read one record.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/json/json.h"
#include "core/result.h"

namespace corvane::trace::golden {

// Parses `text` and hands the value to `reader` with the text's context.
template <class Reader>
auto read_text(std::string_view text, Reader reader)
    -> decltype(reader(std::declval<const json::Value&>(),
                       std::declval<const json::ReadContext&>())) {
  const json::ReadOptions options = json::ReadOptions::for_records();
  Result<json::Value> value = json::parse(text, options);
  if (!value.ok()) return std::move(value.error());
  return reader(value.value(), json::ReadContext::of_text(text));
}

// The reader's message without the " at line {} column {}" it appends.
inline std::string without_position(const std::string& message) {
  std::size_t at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

// The innermost message of a failed result, position removed; "" on success.
template <class T>
std::string failure(const Result<T>& result) {
  if (result.ok()) return std::string();
  return without_position(result.error().message());
}

}  // namespace corvane::trace::golden
