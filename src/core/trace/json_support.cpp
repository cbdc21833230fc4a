/*
 * Turns parsed JSON values into trace refs, non-negative integers and enumeration indices, and
 * sorts the members a tagged record held aside into its "kind" tag and the kind's own fields.
 * Names are matched by a linear scan of the caller's table, giving the index of the first equal
 * name. Every failure is built through the ReadContext at the offending value, so it carries that
 * value's position.
 */
#include "core/trace/json_support.h"

#include <unordered_map>

namespace corvane::trace::json_support {

Result<TraceRef> read_trace_ref(const Value& v, const ReadContext& ctx) {
  Result<std::string> text = json::read_string(v, ctx);
  if (!text.ok()) return std::move(text.error());
  Result<TraceRef> ref = parse_trace_ref(text.value());
  // The parser's plain message is raised again at v, so it gains the value's position.
  if (!ref.ok()) return ctx.error(ref.error().message(), v);
  return ref.value();
}

// A non-negative integer is accepted. A negative one is the right type but an invalid value, and a
// float such as 2.0 falls through to an invalid-type error.
Result<std::uint64_t> read_usize(const Value& v, const ReadContext& ctx) {
  if (v.is_number()) {
    switch (v.number_type()) {
      case json::NumberType::u64:
        return v.as_u64();
      case json::NumberType::i64:
        return json::invalid_value(v, "usize", ctx);
      case json::NumberType::f64:
        break;
    }
  }
  return json::invalid_type(v, "usize", ctx);
}

namespace {

std::optional<std::size_t> find_name(std::span<const std::string_view> names,
                                     std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace

Result<std::size_t> read_unit_variant(const Value& v, const ReadContext& ctx,
                                      std::span<const std::string_view> names,
                                      bool empty_object_is_unit) {
  if (v.is_string()) {
    if (auto index = find_name(names, v.as_string())) return *index;
    return ctx.error(json::unknown_variant_message(v.as_string(), names), v);
  }
  if (v.is_object()) {
    // An object with zero members or more than one cannot name a single variant.
    if (v.size() != 1) return json::invalid_value(v, "map with a single key", ctx);
    const Member& member = v.members()[0];
    std::optional<std::size_t> index = find_name(names, member.key);
    if (!index) return ctx.error(json::unknown_variant_message(member.key, names), v);
    const Value& unit = member.value;
    // {"open":null} gives the index of "open"; {"open":{}} is accepted only when the caller allows
    // it, and anything else inside is refused as not a unit.
    if (unit.is_null() || (empty_object_is_unit && unit.is_object() && unit.size() == 0)) {
      return *index;
    }
    return json::invalid_type(unit, "unit", ctx);
  }
  return json::invalid_type(v, "string or map", ctx);
}

Result<std::size_t> read_variant_tag(const Value& v, const ReadContext& ctx,
                                     std::span<const std::string_view> names) {
  if (v.is_string()) {
    if (auto index = find_name(names, v.as_string())) return *index;
    return ctx.error(json::unknown_variant_message(v.as_string(), names), v);
  }
  if (v.is_number() && v.number_type() == json::NumberType::u64) {
    // With 12 names, 11 is accepted and 12 is refused.
    if (v.as_u64() < names.size()) return static_cast<std::size_t>(v.as_u64());
    return json::invalid_value(v, "variant index 0 <= i < " + std::to_string(names.size()), ctx);
  }
  return json::invalid_type(v, "variant identifier", ctx);
}

Result<OrderedStrings> read_ordered_strings(const Value& v, const ReadContext& ctx) {
  Result<std::span<const Member>> members = json::read_map(v, ctx);
  if (!members.ok()) return std::move(members.error());
  OrderedStrings out;
  out.reserve(members.value().size());
  // Lookup only; the output keeps the member order.
  std::unordered_map<std::string_view, std::size_t> place;
  for (const Member& m : members.value()) {
    Result<std::string> text = json::read_string(m.value, ctx);
    if (!text.ok()) return std::move(text.error());
    // `place` holds views of the member keys, valid while v lives. For {"a":"1","b":"2","a":"3"},
    // the output is [(a,3),(b,2)].
    auto [it, inserted] = place.try_emplace(m.key, out.size());
    if (inserted) {
      out.emplace_back(m.key, std::move(text.value()));
    } else {
      out[it->second].second = std::move(text.value());
    }
  }
  return out;
}

Result<std::size_t> take_kind_tag(std::span<const Member* const> held, const Value& object,
                                  const ReadContext& ctx, std::span<const std::string_view> names,
                                  std::vector<const Member*>& fields) {
  std::optional<std::size_t> kind;
  fields.reserve(held.size());
  for (const Member* m : held) {
    if (m->key != "kind") {
      fields.push_back(m);
      continue;
    }
    // The error points at the second "kind" value.
    if (kind) return ctx.error(json::duplicate_field_message("kind"), m->value);
    Result<std::size_t> tag = read_variant_tag(m->value, ctx, names);
    if (!tag.ok()) return std::move(tag.error());
    kind = tag.value();
  }
  // With no "kind" at all, the error points at the whole object.
  if (!kind) return ctx.error(json::missing_field_message("kind"), object);
  return *kind;
}

}  // namespace corvane::trace::json_support
