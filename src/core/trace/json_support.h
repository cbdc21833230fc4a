// Reading helpers shared by the trace record readers (not part of the area's
// interface). Every reader works on a value parsed with repeated keys kept
// and offsets recorded, so it can report "duplicate field" and positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/result.h"
#include "core/trace/model.h"

namespace corvane::trace::support {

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

Error missing_field(std::string_view key, const Value& object, const ReadContext& ctx);
Error duplicate_field(std::string_view key, const Value& at, const ReadContext& ctx);

// A JSON integer from 0 up, with "usize" as the expected text.
Result<std::uint64_t> read_usize(const Value& v, const ReadContext& ctx);

// null: absent; otherwise a JSON string.
Result<std::optional<std::string>> read_optional_string(const Value& v, const ReadContext& ctx);
// null: absent; otherwise any JSON number as a 64-bit float.
Result<std::optional<double>> read_optional_f64(const Value& v, const ReadContext& ctx);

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

// Reads a JSON array into `into`, each element through `read_item`.
template <class T, class F>
Status read_list_into(const Value& v, const ReadContext& ctx, std::vector<T>& into, F&& read_item) {
  Result<std::span<const Value>> items = json::read_seq(v, ctx);
  if (!items.ok()) return std::move(items.error());
  into.clear();
  into.reserve(items.value().size());
  for (const Value& item : items.value()) {
    Result<T> read = read_item(item, ctx);
    if (!read.ok()) return std::move(read.error());
    into.push_back(std::move(read.value()));
  }
  return Done{};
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

// Records held aside and read later (kind fields, target fields) refuse an
// array longer than the record with "invalid length {}, expected {} elements
// in sequence" rather than the text reader's "trailing characters".
Status refuse_long_array(const Value& v, std::size_t fields, const ReadContext& ctx);

// Tracks which of a record's keys were seen, for "duplicate field" and
// "missing field" in declaration order.
class SeenKeys {
 public:
  explicit SeenKeys(std::span<const std::string_view> keys)
      : keys_(keys), seen_(keys.size(), false) {}

  // The index of `key` among the record's keys, or npos.
  std::size_t index_of(std::string_view key) const;
  // Marks the key at `index` seen; fails when it was seen before.
  Status mark(std::size_t index, const Value& at, const ReadContext& ctx);
  bool seen(std::size_t index) const { return seen_[index]; }
  // Fails with the first of `required` (indexes in test order) not seen.
  Status require(std::initializer_list<std::size_t> required, const Value& object,
                 const ReadContext& ctx) const;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  std::span<const std::string_view> keys_;
  std::vector<bool> seen_;
};

}  // namespace corvane::trace::support
