// Record reading: a record is described once, by a table of its fields, and
// read from a parsed Value, from members held aside, or from the pull Reader.
// Each field carries its own reader, so no caller dispatches on a field's
// position; the record's name and field count in messages come from the
// table. The json area's second public header, beside json.h.
//
//   struct Span { std::string name; double start_ms = 0; std::optional<double> end_ms; };
//
//   constexpr json::Field<Span> span_fields[] = {
//       {"name", json::into<&Span::name>},
//       {"start_ms", json::into<&Span::start_ms>},
//       {"end_ms", json::into<&Span::end_ms>, json::Need::optional},
//   };
//   constexpr json::Record<Span> span_record{"Span", span_fields};
//
//   Span span;
//   Status read = json::read_record(value, ctx, span_record, span);
//
// A field's reader is a member pointer (`into<&T::m>`, converted by
// `Convert<M>`) or any function `Status(const Value&, const ReadContext&, T&)`;
// a capture-less lambda with a leading `+` fits. The pull form is the same
// with `PullField<T>`, `PullRecord<T>`, `pull_into<&T::m>`,
// `pull_via<&T::m, read>` and readers `Status(Reader&, T&)` that consume the
// field's value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/result.h"

namespace corvane::json {

// When a field may be left out.
enum class Need : std::uint8_t {
  required,  // absent from an object or cut off a positional array: an error
  optional,  // may be absent either way; the target keeps what it held
  in_array,  // may be absent from an object, but a positional array must hold it
};

// A key that comes twice: "duplicate field `k`", or the last value wins.
enum class Duplicates : std::uint8_t { refuse, last_wins };

// Keys the table does not declare: skipped, handed to the record's `keep`
// function, or refused with "unknown field `k`, expected one of ...".
enum class UnknownKeys : std::uint8_t { skip, keep, refuse };

// A positional array with more elements than the record has fields.
enum class LongArray : std::uint8_t {
  // "trailing characters" when the value was read from text (or by the pull
  // reader), else "invalid length N, expected fewer elements in array".
  by_source,
  trailing,        // "trailing characters"
  fewer_elements,  // "invalid length N, expected fewer elements in array"
  // "invalid length N, expected M elements in sequence", N the array's whole
  // length and M the number of fields. From a Value the length is checked
  // before any field is read, so a bad field past it is never reported, and
  // the error points at the array; the pull reader reads the fields first,
  // then counts the rest and points at the first element past the record.
  in_sequence,
};

// The N of "invalid length N, expected struct X with M elements": the
// elements the array held, or the position of the first required field it
// leaves out (they differ when optional fields come first).
enum class ShortLength : std::uint8_t { elements, field_position };

// Where an error points (" at line L column C"), for the sources that know
// the text.
enum class At : std::uint8_t {
  closing_bracket,  // the record's closing bracket
  last_read,        // the last byte the reader consumed
  start,            // the offending value (from a Value) or member (pull) where it begins
  none,             // no position
};

struct RecordOptions {
  bool positional = true;  // an array of the fields in table order is a record too
  Duplicates duplicates = Duplicates::refuse;
  UnknownKeys unknown = UnknownKeys::skip;
  LongArray long_array = LongArray::by_source;
  ShortLength short_length = ShortLength::elements;
  // A positional array too short fails before any of its fields is read
  // (from a Value; the pull reader only learns the length at the end).
  bool short_first = false;
  At missing_at = At::closing_bracket;  // "missing field" and a short array
  At duplicate_at = At::start;          // "duplicate field" (start or last_read)
  At type_at = At::start;               // "expected struct X" for the pull reader
  // The short-array message says "with 1 elements" for a one-field record
  // (the wording some records have always had), not "with 1 element".
  bool always_plural = false;
};

// ---------------------------------------------------------------------------
// Messages, for readers that scan records their own way.

std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);
// "invalid length N, expected struct X with M elements" ("1 element" unless
// `always_plural`).
std::string short_record_message(std::size_t found, std::string_view type_name, std::size_t fields,
                                 bool always_plural = false);
// "invalid length N, expected fewer elements in array".
std::string long_record_message(std::size_t found);
// "invalid length N, expected M elements in sequence".
std::string sequence_length_message(std::size_t found, std::size_t fields);
// "unknown field `k`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`"
// ("there are no fields" for none).
std::string unknown_field_message(std::string_view key, std::span<const std::string_view> keys);

// An enumeration value at the pull reader's position, consumed: a string
// naming a variant, or an object whose one key names it and whose value is
// null (a variant that carries no data). Returns the index into `names`. A
// name not among them fails with `unknown(name)`, or by default with
// "unknown variant `x`, expected ..."; from a string the error points at its
// closing quote, from a key where reading stopped after it. A value
// other than null fails with "invalid type: X, expected unit" where it
// starts, a second key with "expected value".
Result<std::size_t> read_unit_variant(Reader& reader, std::span<const std::string_view> names,
                                      std::string (*unknown)(std::string_view name) = nullptr);

// ---------------------------------------------------------------------------
// Conversions of one value into a member's type. Specialise `Convert` for a
// type of your own to read it through `into`.

template <class M, class Enable = void>
struct Convert;

template <>
struct Convert<bool> {
  static Status read(const Value& v, const ReadContext& ctx, bool& out);
};
template <>
struct Convert<std::uint8_t> {
  static Status read(const Value& v, const ReadContext& ctx, std::uint8_t& out);
};
template <>
struct Convert<std::uint16_t> {
  static Status read(const Value& v, const ReadContext& ctx, std::uint16_t& out);
};
template <>
struct Convert<std::uint32_t> {
  static Status read(const Value& v, const ReadContext& ctx, std::uint32_t& out);
};
template <>
struct Convert<std::uint64_t> {
  static Status read(const Value& v, const ReadContext& ctx, std::uint64_t& out);
};
template <>
struct Convert<std::int64_t> {
  static Status read(const Value& v, const ReadContext& ctx, std::int64_t& out);
};
template <>
struct Convert<double> {
  static Status read(const Value& v, const ReadContext& ctx, double& out);
};
template <>
struct Convert<std::string> {
  static Status read(const Value& v, const ReadContext& ctx, std::string& out);
};
template <>
struct Convert<Value> {
  static Status read(const Value& v, const ReadContext& ctx, Value& out);
};

// null is an absent value.
template <class M>
struct Convert<std::optional<M>> {
  static Status read(const Value& v, const ReadContext& ctx, std::optional<M>& out) {
    if (v.is_null()) {
      out.reset();
      return Done{};
    }
    M one{};
    Status s = Convert<M>::read(v, ctx, one);
    if (!s.ok()) return s;
    out = std::move(one);
    return Done{};
  }
};

// A list: "invalid type: {}, expected a sequence" when not an array. The
// member is replaced only when every element reads.
template <class M>
struct Convert<std::vector<M>> {
  static Status read(const Value& v, const ReadContext& ctx, std::vector<M>& out) {
    Result<std::span<const Value>> items = read_seq(v, ctx);
    if (!items.ok()) return std::move(items.error());
    std::vector<M> list;
    list.reserve(items.value().size());
    for (const Value& item : items.value()) {
      Status s = Convert<M>::read(item, ctx, list.emplace_back());
      if (!s.ok()) return s;
    }
    out = std::move(list);
    return Done{};
  }
};

// ---------------------------------------------------------------------------
// Tables

template <class T>
using FieldReader = Status (*)(const Value& v, const ReadContext& ctx, T& out);
template <class T>
using PullFieldReader = Status (*)(Reader& reader, T& out);

template <class T>
struct Field {
  std::string_view key;
  FieldReader<T> read = nullptr;
  Need need = Need::required;
};

template <class T>
struct PullField {
  std::string_view key;
  PullFieldReader<T> read = nullptr;
  Need need = Need::required;
};

template <class T>
struct Record {
  std::string_view type_name;  // "Span" in "expected struct Span"
  std::span<const Field<T>> fields;
  RecordOptions options = {};
  // With UnknownKeys::keep: takes each undeclared member, in text order.
  Status (*keep)(const Member& member, T& out) = nullptr;
};

template <class T>
struct PullRecord {
  std::string_view type_name;
  std::span<const PullField<T>> fields;
  RecordOptions options = {};
  // With UnknownKeys::keep: reads (or skips) the value of an undeclared key.
  Status (*keep)(std::string_view key, Reader& reader, T& out) = nullptr;
};

namespace detail {

template <class P>
struct MemberOf;
template <class T, class M>
struct MemberOf<M T::*> {
  using object = T;
  using type = M;
};

template <auto P>
Status read_into(const Value& v, const ReadContext& ctx,
                 typename MemberOf<decltype(P)>::object& out) {
  return Convert<typename MemberOf<decltype(P)>::type>::read(v, ctx, out.*P);
}

// The value at the reader's position, read whole and given its offset, so
// conversion messages point where it starts.
Result<Value> pull_value(Reader& reader);

template <auto P>
Status pull_into(Reader& reader, typename MemberOf<decltype(P)>::object& out) {
  Result<Value> v = pull_value(reader);
  if (!v.ok()) return std::move(v.error());
  return Convert<typename MemberOf<decltype(P)>::type>::read(
      v.value(), ReadContext::of_text(reader.text()), out.*P);
}

// Which fields were seen; records rarely pass 64 fields, so a word serves
// and larger tables take a vector (out of line, off the common path).
class SeenFields {
 public:
  explicit SeenFields(std::size_t n) {
    if (n > 64) [[unlikely]]
      make_many(n);
  }
  bool test_and_set(std::size_t i) {
    if (!many_.empty()) [[unlikely]]
      return test_and_set_many(i);
    const std::uint64_t bit = std::uint64_t{1} << i;
    const bool was = (bits_ & bit) != 0;
    bits_ |= bit;
    return was;
  }
  bool test(std::size_t i) const {
    return many_.empty() ? (bits_ >> i) & 1u : static_cast<bool>(many_[i]);
  }

 private:
  void make_many(std::size_t n);
  bool test_and_set_many(std::size_t i);

  std::uint64_t bits_ = 0;
  std::vector<bool> many_;
};

template <class F>
std::size_t index_of(std::span<const F> fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return i;
  }
  return fields.size();
}

template <class F>
std::vector<std::string_view> keys_of(std::span<const F> fields) {
  std::vector<std::string_view> keys;
  keys.reserve(fields.size());
  for (const F& f : fields) keys.push_back(f.key);
  return keys;
}

// Value-side errors.
Error at_value(std::string message, const Value& at, At where, const ReadContext& ctx);
Error at_closing(std::string message, const Value& record, At where, const ReadContext& ctx);
Error long_array(std::size_t found, std::size_t fields, const Value& first_extra,
                 const Value& record, const RecordOptions& options, const ReadContext& ctx);
Error not_a_record(const Value& v, std::string_view type_name, const ReadContext& ctx);

// Pull-side errors, kept out of line so the scan loops stay small.
Error pull_error(const Reader& r, std::string message, At where, std::size_t start);
Error pull_not_a_record(Reader& r, std::string_view type_name, At where);
Error pull_duplicate(const Reader& r, std::string_view key, At where, std::size_t start);
Error pull_missing(const Reader& r, std::string_view key, At where);
Error pull_unknown(const Reader& r, std::string_view key, std::vector<std::string_view> keys,
                   std::size_t start);

// The first required field the members left out, as its error.
template <class F>
Status first_missing(std::span<const F> fields, const SeenFields& seen, const Value& record,
                     const RecordOptions& options, const ReadContext& ctx) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].need == Need::required && !seen.test(i)) {
      return at_closing(missing_field_message(fields[i].key), record, options.missing_at, ctx);
    }
  }
  return Done{};
}

// The short-array error when the array ends at `count` elements, if a field
// from there on is needed.
template <class F>
std::optional<std::string> short_array(std::span<const F> fields, std::size_t count,
                                       std::string_view type_name, const RecordOptions& options) {
  for (std::size_t i = count; i < fields.size(); ++i) {
    if (fields[i].need == Need::optional) continue;
    const std::size_t found = options.short_length == ShortLength::elements ? count : i;
    return short_record_message(found, type_name, fields.size(), options.always_plural);
  }
  return std::nullopt;
}

template <class T>
Status read_member(const Record<T>& record, const Member& m, SeenFields& seen,
                   const ReadContext& ctx, T& out, std::vector<const Member*>* held) {
  const std::size_t index = index_of(record.fields, m.key.view());
  if (index == record.fields.size()) {
    switch (record.options.unknown) {
      case UnknownKeys::skip:
        return Done{};
      case UnknownKeys::keep:
        if (held != nullptr) {
          held->push_back(&m);
          return Done{};
        }
        return record.keep != nullptr ? record.keep(m, out) : Status(Done{});
      case UnknownKeys::refuse:
        return at_value(unknown_field_message(m.key, keys_of(record.fields)), m.value, At::start,
                        ctx);
    }
  }
  if (seen.test_and_set(index) && record.options.duplicates == Duplicates::refuse) {
    return at_value(duplicate_field_message(m.key), m.value, record.options.duplicate_at, ctx);
  }
  return record.fields[index].read(m.value, ctx, out);
}

template <class M>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {};

template <auto P, auto Read>
Status read_via(const Value& v, const ReadContext& ctx,
                typename MemberOf<decltype(P)>::object& out) {
  using M = typename MemberOf<decltype(P)>::type;
  using Got = decltype(Read(v, ctx));
  if constexpr (IsOptional<M>::value && !std::is_same_v<Got, Result<M>>) {
    if (v.is_null()) {
      (out.*P).reset();
      return Done{};
    }
  }
  Got got = Read(v, ctx);
  if (!got.ok()) return std::move(got.error());
  out.*P = std::move(got.value());
  return Done{};
}

template <auto P, auto Read>
Status pull_via(Reader& reader, typename MemberOf<decltype(P)>::object& out) {
  using M = typename MemberOf<decltype(P)>::type;
  using Got = decltype(Read(reader));
  if constexpr (IsOptional<M>::value && !std::is_same_v<Got, Result<M>>) {
    if (reader.peek() == 'n') {
      (out.*P).reset();
      return reader.read_null();
    }
  }
  Got got = Read(reader);
  if (!got.ok()) return std::move(got.error());
  out.*P = std::move(got.value());
  return Done{};
}

}  // namespace detail

// `into<&T::m>`: the field reader that converts a value into member m.
template <auto P>
inline constexpr FieldReader<typename detail::MemberOf<decltype(P)>::object> into =
    &detail::read_into<P>;

// `via<&T::m, read>`: the field reader that stores into member m what
// `read(value, ctx)` returns (a Result). A member std::optional<M> filled by
// a reader of M takes null as absent.
template <auto P, auto Read>
inline constexpr FieldReader<typename detail::MemberOf<decltype(P)>::object> via =
    &detail::read_via<P, Read>;

// `pull_into<&T::m>`: the same for the pull reader (the value is read whole).
template <auto P>
inline constexpr PullFieldReader<typename detail::MemberOf<decltype(P)>::object> pull_into =
    &detail::pull_into<P>;

// `pull_via<&T::m, read>`: the same for the pull reader, storing what
// `read(reader)` returns (a Result, having consumed the value); a member
// std::optional<M> filled by a reader of M takes null as absent.
template <auto P, auto Read>
inline constexpr PullFieldReader<typename detail::MemberOf<decltype(P)>::object> pull_via =
    &detail::pull_via<P, Read>;

// Reads the record `record` from an object or (when positional) an array of
// its fields in table order, into `out`. Members are read in text order, so
// a bad value fails before a missing field. Anything else fails with
// "invalid type: {}, expected struct X". Fields not present keep what `out`
// held. With UnknownKeys::keep and `held` given, undeclared members are
// appended to `held` (pointers into `v`) instead of going to `record.keep`.
template <class T>
Status read_record(const Value& v, const ReadContext& ctx, const Record<T>& record, T& out,
                   std::vector<const Member*>* held = nullptr) {
  const RecordOptions& options = record.options;
  if (v.is_object()) {
    detail::SeenFields seen(record.fields.size());
    for (const Member& m : v.members()) {
      Status s = detail::read_member(record, m, seen, ctx, out, held);
      if (!s.ok()) return s;
    }
    return detail::first_missing(record.fields, seen, v, options, ctx);
  }
  if (v.is_array() && options.positional) {
    std::span<const Value> items = v.items();
    const std::size_t n = record.fields.size();
    if (items.size() > n && options.long_array == LongArray::in_sequence) {
      return detail::long_array(items.size(), n, items[n], v, options, ctx);
    }
    std::optional<std::string> short_message =
        detail::short_array(record.fields, items.size(), record.type_name, options);
    if (short_message && options.short_first) {
      return detail::at_closing(std::move(*short_message), v, options.missing_at, ctx);
    }
    const std::size_t count = items.size() < n ? items.size() : n;
    for (std::size_t i = 0; i < count; ++i) {
      Status s = record.fields[i].read(items[i], ctx, out);
      if (!s.ok()) return s;
    }
    if (short_message)
      return detail::at_closing(std::move(*short_message), v, options.missing_at, ctx);
    if (items.size() > n) return detail::long_array(items.size(), n, items[n], v, options, ctx);
    return Done{};
  }
  return detail::not_a_record(v, record.type_name, ctx);
}

// The same record read into a fresh T.
template <class T>
Result<T> read_record(const Value& v, const ReadContext& ctx, const Record<T>& record) {
  T out{};
  Status s = read_record(v, ctx, record, out);
  if (!s.ok()) return std::move(s.error());
  return out;
}

// Reads the record from members held aside from `object` (the keys of a
// flattened or tagged record), in the order given. Missing fields point at
// `object`; `held` as for read_record.
template <class T>
Status read_members(std::span<const Member* const> members, const Value& object,
                    const ReadContext& ctx, const Record<T>& record, T& out,
                    std::vector<const Member*>* held = nullptr) {
  detail::SeenFields seen(record.fields.size());
  for (const Member* m : members) {
    Status s = detail::read_member(record, *m, seen, ctx, out, held);
    if (!s.ok()) return s;
  }
  return detail::first_missing(record.fields, seen, object, record.options, ctx);
}

namespace detail {

template <class T>
Status pull_object(Reader& r, const PullRecord<T>& record, T& out) {
  const RecordOptions& options = record.options;
  const std::size_t n = record.fields.size();
  Status begun = r.begin_object();
  if (!begun.ok()) return begun;
  SeenFields seen(n);
  std::string scratch;
  for (;;) {
    std::string_view key;
    const std::size_t member_at = r.offset();
    Result<bool> more = r.next_member(key, scratch);
    if (!more.ok()) return std::move(more.error());
    if (!more.value()) break;
    const std::size_t index = index_of(record.fields, key);
    if (index == n) {
      Status s = Done{};
      switch (options.unknown) {
        case UnknownKeys::skip:
          s = r.skip_value();
          break;
        case UnknownKeys::keep:
          s = record.keep != nullptr ? record.keep(key, r, out) : r.skip_value();
          break;
        case UnknownKeys::refuse:
          return pull_unknown(r, key, keys_of(record.fields), member_at);
      }
      if (!s.ok()) return s;
      continue;
    }
    if (seen.test_and_set(index) && options.duplicates == Duplicates::refuse) {
      return pull_duplicate(r, record.fields[index].key, options.duplicate_at, member_at);
    }
    Status s = record.fields[index].read(r, out);
    if (!s.ok()) return s;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (record.fields[i].need == Need::required && !seen.test(i)) {
      return pull_missing(r, record.fields[i].key, options.missing_at);
    }
  }
  return Done{};
}

// The error of a positional array longer than the record: the rest is
// counted first when the message gives the length.
template <class T>
Error pull_long_array(Reader& r, const PullRecord<T>& record) {
  const RecordOptions& options = record.options;
  const std::size_t n = record.fields.size();
  switch (options.long_array) {
    case LongArray::fewer_elements:
    case LongArray::in_sequence: {
      const std::size_t at = r.offset();
      std::size_t found = n;
      for (bool next = true; next;) {
        Status skipped = r.skip_value();
        if (!skipped.ok()) return std::move(skipped.error());
        ++found;
        Result<bool> again = r.next_element();
        if (!again.ok()) return std::move(again.error());
        next = again.value();
      }
      std::string message = options.long_array == LongArray::fewer_elements
                                ? long_record_message(found)
                                : sequence_length_message(found, n);
      return pull_error(r, std::move(message), At::start, at);
    }
    case LongArray::by_source:
    case LongArray::trailing:
      break;
  }
  return r.error("trailing characters");
}

template <class T>
Status pull_array(Reader& r, const PullRecord<T>& record, T& out) {
  const std::size_t n = record.fields.size();
  Status begun = r.begin_array();
  if (!begun.ok()) return begun;
  for (std::size_t i = 0; i < n; ++i) {
    Result<bool> more = r.next_element();
    if (!more.ok()) return std::move(more.error());
    if (!more.value()) {
      if (std::optional<std::string> s =
              short_array(record.fields, i, record.type_name, record.options)) {
        return pull_error(r, std::move(*s), record.options.missing_at, r.offset() - 1);
      }
      return Done{};
    }
    Status s = record.fields[i].read(r, out);
    if (!s.ok()) return s;
  }
  Result<bool> more = r.next_element();
  if (!more.ok()) return std::move(more.error());
  if (!more.value()) return Done{};
  return pull_long_array(r, record);
}

}  // namespace detail

// Reads the record at the reader's position (object or positional array),
// consuming it. Errors point where `record.options` says, from the reader's
// text.
template <class T>
Status read_record(Reader& r, const PullRecord<T>& record, T& out) {
  const char c = r.peek();
  if (c == '{') return detail::pull_object(r, record, out);
  if (c == '[' && record.options.positional) return detail::pull_array(r, record, out);
  return detail::pull_not_a_record(r, record.type_name, record.options.type_at);
}

}  // namespace corvane::json
