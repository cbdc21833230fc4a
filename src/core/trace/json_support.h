// Reading helpers shared by the trace record readers (not part of the area's
// interface). Every reader works on a value parsed with repeated keys kept
// and offsets recorded, so it can report "duplicate field" and positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/json/record.h"
#include "core/result.h"
#include "core/trace/model.h"

namespace corvane::trace::json_support {

using json::Member;
using json::ReadContext;
using json::Value;

// Writes `key` with a string value.
inline void write_string_member(json::Writer& out, std::string_view key, std::string_view value) {
  out.key(key);
  out.string(value);
}

// Stores a read value, or passes its error on.
template <class T>
Status store(Result<T> read, T& into) {
  if (!read.ok()) return std::move(read.error());
  into = std::move(read.value());
  return Done{};
}

// A JSON string holding a trace ref ("not a trace ref: {}" otherwise).
Result<TraceRef> read_trace_ref(const Value& v, const ReadContext& ctx);

// A JSON integer from 0 up, with "usize" as the expected text.
Result<std::uint64_t> read_usize(const Value& v, const ReadContext& ctx);

// A unit-variant enumeration value: a string naming it, or an object whose
// single member names it and holds null (or, when `empty_object_is_unit`,
// an empty object). Returns the index into `names`.
Result<std::size_t> read_unit_variant(const Value& v, const ReadContext& ctx,
                                      std::span<const std::string_view> names,
                                      bool empty_object_is_unit);

// The tag of a tagged union: a string naming a variant, or an integer below
// names.size() taken as the variant index.
Result<std::size_t> read_variant_tag(const Value& v, const ReadContext& ctx,
                                     std::span<const std::string_view> names);

// A JSON array, each element through `ReadItem`, as a reader for json::via.
template <class T, Result<T> (*ReadItem)(const Value&, const ReadContext&)>
Result<std::vector<T>> read_list(const Value& v, const ReadContext& ctx) {
  Result<std::span<const Value>> items = json::read_seq(v, ctx);
  if (!items.ok()) return std::move(items.error());
  std::vector<T> out;
  out.reserve(items.value().size());
  for (const Value& item : items.value()) {
    Result<T> read = ReadItem(item, ctx);
    if (!read.ok()) return std::move(read.error());
    out.push_back(std::move(read.value()));
  }
  return out;
}

// Takes the "kind" tag of a tagged record out of the members held aside while
// its own keys were read; every other held member goes to `fields`. A second
// "kind" is a duplicate field, none at all a missing one.
Result<std::size_t> take_kind_tag(std::span<const Member* const> held, const Value& object,
                                  const ReadContext& ctx, std::span<const std::string_view> names,
                                  std::vector<const Member*>& fields);

// A JSON object of strings in member order; a repeated key keeps the place of
// its first occurrence and takes the last value.
Result<OrderedStrings> read_ordered_strings(const Value& v, const ReadContext& ctx);

// The shape of the trace's records. `positional`: an array of the fields is
// a record too (records written by a sequence serializer); otherwise only an
// object is. Records read from members held aside (tagged kinds, flattened
// spans and targets) point a missing field at the start of the whole object;
// positional ones at the closing bracket.
constexpr json::RecordOptions record_options(bool positional) {
  json::RecordOptions options;
  options.positional = positional;
  if (!positional) options.missing_at = json::At::start;
  return options;
}

// Records also written as arrays by a sequence serializer (points,
// reactions, row keys): an array longer than the record is refused before
// any field is read.
constexpr json::RecordOptions sequence_options() {
  json::RecordOptions options = record_options(true);
  options.long_array = json::LongArray::in_sequence;
  return options;
}

// A record's own keys read from an object, the others held aside in text
// order for the records flattened into it.
constexpr json::RecordOptions own_keys_options() {
  json::RecordOptions options = record_options(false);
  options.unknown = json::UnknownKeys::keep;
  return options;
}

// The kind `K` read from held members through its table, as the union `T`.
template <class T, class K, const json::Record<K>& R>
Result<T> read_kind(std::span<const Member* const> held, const Value& object,
                    const ReadContext& ctx) {
  K kind{};
  Status s = json::read_members(held, object, ctx, R, kind);
  if (!s.ok()) return std::move(s.error());
  return T(std::move(kind));
}

}  // namespace corvane::trace::json_support

namespace corvane::trace {

// The names the trace's record tables are written in.
using json::Field;
using json::into;
using json::Need;
using json::Record;
using json::via;

}  // namespace corvane::trace
