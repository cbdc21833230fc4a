// Readers shared by the analysis area's record tables (the model's answer
// and stored sessions), each usable with json::via. Internal to the area.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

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

}  // namespace corvane::analysis::detail
