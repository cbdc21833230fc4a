// Record reading shared by the vocabulary's readers: records given as objects
// or as arrays of their values, with the JSON reader's messages. Internal to
// the vocabulary area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/result.h"
#include "core/vocab/model.h"

namespace corvane::vocab::detail {

using json::FieldSpec;
using json::Value;

inline const json::ReadContext& context() {
  static const json::ReadContext ctx = json::ReadContext::of_value();
  return ctx;
}

inline Error reader_error(std::string message) { return json::make_error(std::move(message)); }

inline Error missing_field(std::string_view key) {
  return reader_error("missing field `" + std::string(key) + "`");
}

inline Error invalid_length(std::size_t length, std::string_view expected) {
  return reader_error("invalid length " + std::to_string(length) + ", expected " +
                      std::string(expected));
}

inline Error invalid_type(const Value& v, std::string_view expected) {
  return json::invalid_type(v, expected, context());
}

inline Error unknown_field(std::string_view key, std::span<const FieldSpec> fields) {
  std::string message = "unknown field `" + std::string(key) + "`, expected ";
  if (fields.size() == 1) {
    message += "`" + std::string(fields[0].key) + "`";
  } else if (fields.size() == 2) {
    message += "`" + std::string(fields[0].key) + "` or `" + std::string(fields[1].key) + "`";
  } else {
    message += "one of ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) message += ", ";
      message += "`" + std::string(fields[i].key) + "`";
    }
  }
  return reader_error(std::move(message));
}

// What a record does with keys it does not declare.
enum class Undeclared { skip, keep, reject };

// Reads a record given as an object: each member in document order, so a bad
// value fails before any missing-field message.
template <class F>
corvane::Status read_object(const Value& v, std::span<const FieldSpec> fields,
                            Undeclared undeclared, Extra* extra, F&& on_field) {
  std::vector<bool> seen(fields.size(), false);
  for (const json::Member& member : v.members()) {
    std::size_t index = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key == member.key) {
        index = i;
        break;
      }
    }
    if (index == fields.size()) {
      if (undeclared == Undeclared::reject) return unknown_field(member.key, fields);
      if (undeclared == Undeclared::keep && extra != nullptr) extra->push_back(member);
      continue;
    }
    if (seen[index]) return reader_error("duplicate field `" + member.key.str() + "`");
    seen[index] = true;
    corvane::Status s = on_field(index, member.value);
    if (!s.ok()) return std::move(s.error());
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) return missing_field(fields[i].key);
  }
  return Done{};
}

// Reads a record given as an array of its values in declaration order.
// Optional values may run out anywhere; the length reported for a missing
// required value is that value's position.
template <class F>
corvane::Status read_array(const Value& v, std::string_view type_name,
                           std::span<const FieldSpec> fields, F&& on_field) {
  std::span<const Value> items = v.items();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i >= items.size()) {
      if (fields[i].required) {
        return invalid_length(i, "struct " + std::string(type_name) + " with " +
                                     std::to_string(fields.size()) + " elements");
      }
      continue;
    }
    corvane::Status s = on_field(i, items[i]);
    if (!s.ok()) return std::move(s.error());
  }
  if (items.size() > fields.size()) return invalid_length(items.size(), "fewer elements in array");
  return Done{};
}

struct RecordShape {
  std::string_view type_name;
  std::span<const FieldSpec> fields;
  bool array_form = true;
  Undeclared undeclared = Undeclared::skip;
};

template <class F>
corvane::Status read_struct(const Value& v, const RecordShape& shape, Extra* extra, F&& on_field) {
  if (v.is_object()) return read_object(v, shape.fields, shape.undeclared, extra, on_field);
  if (v.is_array() && shape.array_form)
    return read_array(v, shape.type_name, shape.fields, on_field);
  return invalid_type(v, "struct " + std::string(shape.type_name));
}

// Field value conversions; each stores into `out` only on success.

inline corvane::Status store(const Value& v, std::string& out) {
  Result<std::string> s = json::read_string(v, context());
  if (!s.ok()) return std::move(s.error());
  out = std::move(s.value());
  return Done{};
}

// A null is an absent optional string.
inline corvane::Status store(const Value& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return Done{};
  }
  std::string s;
  corvane::Status st = store(v, s);
  if (!st.ok()) return st;
  out = std::move(s);
  return Done{};
}

inline corvane::Status store(const Value& v, std::vector<std::string>& out) {
  Result<std::span<const Value>> items = json::read_seq(v, context());
  if (!items.ok()) return std::move(items.error());
  std::vector<std::string> list;
  list.reserve(items->size());
  for (const Value& item : items.value()) {
    list.emplace_back();
    corvane::Status st = store(item, list.back());
    if (!st.ok()) return st;
  }
  out = std::move(list);
  return Done{};
}

// A null is an absent optional list.
inline corvane::Status store(const Value& v, std::optional<std::vector<std::string>>& out) {
  if (v.is_null()) {
    out.reset();
    return Done{};
  }
  std::vector<std::string> list;
  corvane::Status st = store(v, list);
  if (!st.ok()) return st;
  out = std::move(list);
  return Done{};
}

inline corvane::Status store(const Value& v, double& out) {
  Result<double> d = json::read_f64(v, context());
  if (!d.ok()) return std::move(d.error());
  out = d.value();
  return Done{};
}

// A count: a JSON integer of zero or more.
inline corvane::Status store_count(const Value& v, std::uint64_t& out) {
  if (v.is_number()) {
    switch (v.number_type()) {
      case json::NumberType::u64:
        out = v.as_u64();
        return Done{};
      case json::NumberType::i64:
        return json::invalid_value(v, "usize", context());
      case json::NumberType::f64:
        break;
    }
  }
  return invalid_type(v, "usize");
}

// Runs `read` on each element of the list `v` ("a sequence" otherwise).
template <class T, class F>
Result<std::vector<T>> read_list(const Value& v, F&& read) {
  Result<std::span<const Value>> items = json::read_seq(v, context());
  if (!items.ok()) return std::move(items.error());
  std::vector<T> list;
  list.reserve(items->size());
  for (const Value& item : items.value()) {
    Result<T> one = read(item);
    if (!one.ok()) return std::move(one.error());
    list.push_back(std::move(one.value()));
  }
  return list;
}

}  // namespace corvane::vocab::detail
