// Readers shared by the analysis area's record tables (the model's answer
// and stored sessions), each usable with json::via. Internal to the area.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "core/analysis/model.h"
#include "core/json/json.h"
#include "core/json/record.h"
#include "core/result.h"

namespace corvane::analysis::detail {

// The name of an enumerator of E among `Names`.
template <class E, const auto& Names>
Result<E> read_name(const json::Value& v, const json::ReadContext& ctx) {
  Result<std::size_t> index = json::read_enum(v, ctx, Names);
  if (!index.ok()) return std::move(index).error();
  return static_cast<E>(index.value());
}

// A list, each element through `ReadOne`.
template <class T, Result<T> (*ReadOne)(const json::Value&, const json::ReadContext&)>
Result<std::vector<T>> read_list(const json::Value& v, const json::ReadContext& ctx) {
  Result<std::span<const json::Value>> items = json::read_seq(v, ctx);
  if (!items.ok()) return std::move(items).error();
  std::vector<T> out;
  out.reserve(items->size());
  for (const json::Value& item : items.value()) {
    Result<T> one = ReadOne(item, ctx);
    if (!one.ok()) return std::move(one).error();
    out.push_back(std::move(one).value());
  }
  return out;
}

// One record through its table.
template <class T, const json::Record<T>& R>
Result<T> read_one(const json::Value& v, const json::ReadContext& ctx) {
  return json::read_record(v, ctx, R);
}

// A list of records through their table.
template <class T, const json::Record<T>& R>
constexpr auto read_records = read_list<T, read_one<T, R>>;

// The records the model's answer and a stored summary share.
inline constexpr json::Field<Intent> intent_fields[] = {
    {"text", json::into<&Intent::text>},
    {"confidence", json::into<&Intent::confidence>},
};
inline constexpr json::Record<Intent> intent_record{"Intent", intent_fields};

inline constexpr json::Field<Outcome> outcome_fields[] = {
    {"success", json::via<&Outcome::success, read_name<Success, success_names>>},
    {"text", json::into<&Outcome::text>},
};
inline constexpr json::Record<Outcome> outcome_record{"Outcome", outcome_fields};

inline constexpr json::Field<Friction> friction_fields[] = {
    {"refs", json::into<&Friction::refs>},
    {"kind", json::via<&Friction::kind, read_name<FrictionKind, friction_kind_names>>},
    {"what", json::into<&Friction::what>},
    {"why", json::into<&Friction::why>},
    {"severity", json::via<&Friction::severity, read_name<Severity, severity_names>>},
};
inline constexpr json::Record<Friction> friction_record{"Friction", friction_fields};

}  // namespace corvane::analysis::detail
