// Record reading shared by the vocabulary's readers: records given as objects
// or as arrays of their values, with the JSON reader's messages and no
// positions (the vocabulary is read from a value, whatever its source text).
// Internal to the vocabulary area.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/json/json.h"
#include "core/json/record.h"
#include "core/result.h"
#include "core/vocab/model.h"

namespace corvane::vocab::detail {

using json::Value;

inline const json::ReadContext& context() {
  static const json::ReadContext ctx = json::ReadContext::of_value();
  return ctx;
}

inline Error reader_error(std::string message) { return json::make_error(std::move(message)); }

inline Error invalid_type(const Value& v, std::string_view expected) {
  return json::invalid_type(v, expected, context());
}

// The vocabulary's record shape: a short array names the position of the
// first value it lacks; undeclared keys as `unknown` says.
constexpr json::RecordOptions record_options(bool positional,
                                             json::UnknownKeys unknown = json::UnknownKeys::skip) {
  json::RecordOptions options;
  options.positional = positional;
  options.unknown = unknown;
  options.short_length = json::ShortLength::field_position;
  options.long_array = json::LongArray::fewer_elements;
  return options;
}

// Undeclared keys kept in a record's `extra`, in document order.
template <class T>
corvane::Status keep_extra(const json::Member& member, T& out) {
  out.extra.push_back(member);
  return Done{};
}

// Reads a record through its table, as the value reader of a type.
template <class T, const json::Record<T>& R>
struct RecordConvert {
  static corvane::Status read(const Value& v, const json::ReadContext& ctx, T& out) {
    return json::read_record(v, ctx, R, out);
  }
};

// A count: a JSON integer of zero or more ("usize").
inline corvane::Status read_count(const Value& v, const json::ReadContext& ctx,
                                  std::uint64_t& out) {
  if (v.is_number()) {
    switch (v.number_type()) {
      case json::NumberType::u64:
        out = v.as_u64();
        return Done{};
      case json::NumberType::i64:
        return json::invalid_value(v, "usize", ctx);
      case json::NumberType::f64:
        break;
    }
  }
  return json::invalid_type(v, "usize", ctx);
}

}  // namespace corvane::vocab::detail
