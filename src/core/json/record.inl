// Template part of read_record; included by json.h.
#pragma once

namespace corvane::json {

namespace detail {
Error duplicate_field(std::string_view key, const Value& at, const ReadContext& ctx);
Error missing_field(std::string_view key, const Value& object, const ReadContext& ctx);
Error short_record(std::size_t found, std::string_view type_name, std::size_t fields,
                   const Value& at, const ReadContext& ctx);
Error long_record(std::size_t found, const Value& at, const ReadContext& ctx);
Error not_a_record(const Value& v, std::string_view type_name, const ReadContext& ctx);
}  // namespace detail

template <class F>
Status read_record(const Value& v, const ReadContext& ctx, std::string_view type_name,
                   std::span<const FieldSpec> fields, F&& on_field) {
  if (v.is_object()) {
    // Small records: a linear scan per key is cheaper than a map.
    std::vector<bool> seen(fields.size(), false);
    for (const Member& m : v.members()) {
      std::size_t index = fields.size();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == m.key) {
          index = i;
          break;
        }
      }
      if (index == fields.size()) continue;
      if (seen[index]) return detail::duplicate_field(m.key, m.value, ctx);
      seen[index] = true;
      Status s = on_field(index, m.value);
      if (!s.ok()) return std::move(s.error());
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].required) return detail::missing_field(fields[i].key, v, ctx);
    }
    return Done{};
  }
  if (v.is_array()) {
    std::span<const Value> items = v.items();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= items.size()) {
        if (fields[i].required) {
          return detail::short_record(items.size(), type_name, fields.size(), v, ctx);
        }
        continue;
      }
      Status s = on_field(i, items[i]);
      if (!s.ok()) return std::move(s.error());
    }
    if (items.size() > fields.size()) {
      return detail::long_record(items.size(), items[fields.size()], ctx);
    }
    return Done{};
  }
  return detail::not_a_record(v, type_name, ctx);
}

}  // namespace corvane::json
