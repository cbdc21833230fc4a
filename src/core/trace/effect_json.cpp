// Effects: written member by member in declaration order; read with "at",
// "end" and "visible" taken where they stand and every other member held
// until the object ends, then read as the fields of the kind it names.
#include <array>
#include <string_view>
#include <vector>

#include "core/trace/json_support.h"
#include "core/trace/trace_json.h"

namespace corvane::trace {

using json::Member;
using json::ReadContext;
using json::Value;
using json::Writer;
using support::store;
using support::write_string_member;

namespace {

void write_node(Writer& out, std::string_view key, std::int64_t node) {
  out.key(key);
  out.i64(node);
}

void write_optional_string_or_null(Writer& out, std::string_view key,
                                   const std::optional<std::string>& value) {
  out.key(key);
  if (value) {
    out.string(*value);
  } else {
    out.null();
  }
}

struct KindWriter {
  Writer& out;

  void operator()(const NavEffect& e) const { write_string_member(out, "to", e.to); }
  void operator()(const CellEffect& e) const {
    serialize_row_key(e.row, out);
    write_string_member(out, "col", e.col);
    write_string_member(out, "before", e.before);
    write_string_member(out, "after", e.after);
    write_node(out, "node", e.node);
    if (e.was) write_node(out, "was", *e.was);
  }
  void operator()(const RowEffect& e) const {
    serialize_change_op(e.op, out);
    serialize_row_key(e.row, out);
    out.key("cells");
    out.begin_object();
    for (const auto& [column, text] : e.cells) write_string_member(out, column, text);
    out.end_object();
    write_node(out, "node", e.node);
  }
  void operator()(const RerenderEffect& e) const {
    serialize_row_key(e.row, out);
    write_node(out, "node", e.node);
    write_node(out, "was", e.was);
  }
  void operator()(const OverlayEffect& e) const {
    serialize_overlay_op(e.op, out);
    write_string_member(out, "role", e.role);
    write_string_member(out, "title", e.title);
    write_node(out, "node", e.node);
    if (e.lived_ms) {
      out.key("lived_ms");
      out.f64(*e.lived_ms);
    }
  }
  void operator()(const TextEffect& e) const {
    serialize_text_op(e.op, out);
    write_string_member(out, "text", e.text);
    if (e.before) write_string_member(out, "before", *e.before);
    write_node(out, "node", e.node);
  }
  void operator()(const StateEffect& e) const {
    // The one kind whose absent values are written as null: an absent
    // before means the attribute was newly set, an absent after removed.
    write_string_member(out, "attr", e.attr);
    write_optional_string_or_null(out, "before", e.before);
    write_optional_string_or_null(out, "after", e.after);
    write_node(out, "node", e.node);
  }
  void operator()(const WidgetEffect& e) const {
    serialize_change_op(e.op, out);
    write_node(out, "node", e.node);
  }
  void operator()(const RequestEffect& e) const {
    write_string_member(out, "path", e.path);
    if (e.status) {
      out.key("status");
      out.u64(*e.status);
    }
    if (e.ms) {
      out.key("ms");
      out.f64(*e.ms);
    }
  }
  void operator()(const SelectionEffect& e) const { write_string_member(out, "text", e.text); }
  void operator()(const ConsoleEffect& e) const {
    write_string_member(out, "level", e.level);
    write_string_member(out, "message", e.message);
  }
  void operator()(const VisibilityEffect& e) const {
    out.key("hidden");
    out.boolean(e.hidden);
  }
};

}  // namespace

void serialize_effect(const Effect& effect, Writer& out) {
  out.begin_object();
  out.key("at");
  out.f64(effect.at);
  if (effect.end) {
    out.key("end");
    out.f64(*effect.end);
  }
  out.key("visible");
  out.boolean(effect.visible);
  out.key("kind");
  out.string(effect_kind_name(effect.kind));
  std::visit(KindWriter{out}, effect.kind);
  out.end_object();
}

void serialize_row_key(const RowKey& row, Writer& out) {
  out.key("row");
  out.begin_object();
  write_string_member(out, "table", row.table);
  write_string_member(out, "label", row.label);
  if (row.key) write_string_member(out, "key", *row.key);
  out.end_object();
}

void serialize_change_op(ChangeOp op, Writer& out) {
  write_string_member(out, "op", change_op_names[static_cast<std::size_t>(op)]);
}

void serialize_text_op(TextOp op, Writer& out) {
  write_string_member(out, "op", text_op_names[static_cast<std::size_t>(op)]);
}

void serialize_overlay_op(OverlayOp op, Writer& out) {
  write_string_member(out, "op", overlay_op_names[static_cast<std::size_t>(op)]);
}

// ---------------------------------------------------------------------------
// Reading

Result<RowKey> deserialize_row_key(const Value& v, const ReadContext& ctx) {
  if (Status s = support::refuse_long_array(v, 3, ctx); !s.ok()) return std::move(s.error());
  static constexpr json::FieldSpec fields[] = {{"table", true}, {"label", true}, {"key", false}};
  RowKey row;
  Status s =
      json::read_record(v, ctx, "RowKey", fields, [&](std::size_t i, const Value& f) -> Status {
        if (i == 2) {
          Result<std::optional<std::string>> key = support::read_optional_string(f, ctx);
          if (!key.ok()) return std::move(key.error());
          row.key = std::move(key.value());
          return Done{};
        }
        Result<std::string> text = json::read_string(f, ctx);
        if (!text.ok()) return std::move(text.error());
        (i == 0 ? row.table : row.label) = std::move(text.value());
        return Done{};
      });
  if (!s.ok()) return std::move(s.error());
  return row;
}

Result<ChangeOp> deserialize_change_op(const Value& v, const ReadContext& ctx) {
  Result<std::size_t> index = support::read_unit_variant(v, ctx, change_op_names, true);
  if (!index.ok()) return std::move(index.error());
  return static_cast<ChangeOp>(index.value());
}

Result<TextOp> deserialize_text_op(const Value& v, const ReadContext& ctx) {
  Result<std::size_t> index = support::read_unit_variant(v, ctx, text_op_names, true);
  if (!index.ok()) return std::move(index.error());
  return static_cast<TextOp>(index.value());
}

Result<OverlayOp> deserialize_overlay_op(const Value& v, const ReadContext& ctx) {
  Result<std::size_t> index = support::read_unit_variant(v, ctx, overlay_op_names, true);
  if (!index.ok()) return std::move(index.error());
  return static_cast<OverlayOp>(index.value());
}

namespace {

// Reads the fields of one effect kind from the held members. `keys` are the
// kind's fields in declaration order; `read_field(index, value)` stores one;
// `required` are the indexes tested, in order, after the pass.
template <class F>
Status read_kind_fields(std::span<const Member* const> held, const Value& object,
                        const ReadContext& ctx, std::span<const std::string_view> keys,
                        std::initializer_list<std::size_t> required, F&& read_field) {
  support::SeenKeys seen(keys);
  for (const Member* m : held) {
    std::size_t index = seen.index_of(m->key);
    if (index == support::SeenKeys::npos) continue;
    if (Status s = seen.mark(index, m->value, ctx); !s.ok()) return s;
    if (Status s = read_field(index, m->value); !s.ok()) return s;
  }
  return seen.require(required, object, ctx);
}

using support::store;

template <class T>
Status store(Result<T> read, std::optional<T>& into) {
  if (!read.ok()) return std::move(read.error());
  into = std::move(read.value());
  return Done{};
}

// A null optional integer is absent.
Status store_optional_i64(const Value& v, const ReadContext& ctx,
                          std::optional<std::int64_t>& into) {
  if (v.is_null()) {
    into.reset();
    return Done{};
  }
  return store(json::read_i64(v, ctx), into);
}

Result<EffectKind> read_effect_kind(std::size_t kind, std::span<const Member* const> held,
                                    const Value& object, const ReadContext& ctx) {
  auto string_field = [&](const Value& f, std::string& into) {
    return store(json::read_string(f, ctx), into);
  };
  auto node_field = [&](const Value& f, std::int64_t& into) {
    return store(json::read_i64(f, ctx), into);
  };
  switch (kind) {
    case 0: {
      static constexpr std::string_view keys[] = {"to"};
      NavEffect e;
      Status s = read_kind_fields(held, object, ctx, keys, {0}, [&](std::size_t, const Value& f) {
        return string_field(f, e.to);
      });
      if (!s.ok()) return std::move(s.error());
      return EffectKind(std::move(e));
    }
    case 1: {
      static constexpr std::string_view keys[] = {"row", "col", "before", "after", "node", "was"};
      CellEffect e;
      Status s = read_kind_fields(held, object, ctx, keys, {0, 1, 2, 3, 4},
                                  [&](std::size_t i, const Value& f) -> Status {
                                    switch (i) {
                                      case 0:
                                        return store(deserialize_row_key(f, ctx), e.row);
                                      case 1:
                                        return string_field(f, e.col);
                                      case 2:
                                        return string_field(f, e.before);
                                      case 3:
                                        return string_field(f, e.after);
                                      case 4:
                                        return node_field(f, e.node);
                                      default:
                                        return store_optional_i64(f, ctx, e.was);
                                    }
                                  });
      if (!s.ok()) return std::move(s.error());
      return EffectKind(std::move(e));
    }
    case 2: {
      static constexpr std::string_view keys[] = {"op", "row", "cells", "node"};
      RowEffect e;
      Status s = read_kind_fields(
          held, object, ctx, keys, {0, 1, 2, 3}, [&](std::size_t i, const Value& f) -> Status {
            switch (i) {
              case 0:
                return store(deserialize_change_op(f, ctx), e.op);
              case 1:
                return store(deserialize_row_key(f, ctx), e.row);
              case 2:
                return store(support::read_ordered_strings(f, ctx), e.cells);
              default:
                return node_field(f, e.node);
            }
          });
      if (!s.ok()) return std::move(s.error());
      return EffectKind(std::move(e));
    }
    case 3: {
      static constexpr std::string_view keys[] = {"row", "node", "was"};
      RerenderEffect e;
      Status s = read_kind_fields(held, object, ctx, keys, {0, 1, 2},
                                  [&](std::size_t i, const Value& f) -> Status {
                                    switch (i) {
                                      case 0:
                                        return store(deserialize_row_key(f, ctx), e.row);
                                      case 1:
                                        return node_field(f, e.node);
                                      default:
                                        return node_field(f, e.was);
                                    }
                                  });
      if (!s.ok()) return std::move(s.error());
      return EffectKind(std::move(e));
    }
    case 4: {
      static constexpr std::string_view keys[] = {"op", "role", "title", "node", "lived_ms"};
      OverlayEffect e;
      Status s = read_kind_fields(
          held, object, ctx, keys, {0, 1, 2, 3}, [&](std::size_t i, const Value& f) -> Status {
            switch (i) {
              case 0:
                return store(deserialize_overlay_op(f, ctx), e.op);
              case 1:
                return string_field(f, e.role);
              case 2:
                return string_field(f, e.title);
              case 3:
                return node_field(f, e.node);
              default:
                return store(support::read_optional_f64(f, ctx), e.lived_ms);
            }
          });
      if (!s.ok()) return std::move(s.error());
      return EffectKind(std::move(e));
    }
    case 5: {
      static constexpr std::string_view keys[] = {"op", "text", "before", "node"};
      TextEffect e;
      Status s = read_kind_fields(
          held, object, ctx, keys, {0, 1, 3}, [&](std::size_t i, const Value& f) -> Status {
            switch (i) {
              case 0:
                return store(deserialize_text_op(f, ctx), e.op);
              case 1:
                return string_field(f, e.text);
              case 2:
                return store(support::read_optional_string(f, ctx), e.before);
              default:
                return node_field(f, e.node);
            }
          });
      if (!s.ok()) return std::move(s.error());
      return EffectKind(std::move(e));
    }
    case 6: {
      static constexpr std::string_view keys[] = {"attr", "before", "after", "node"};
      StateEffect e;
      Status s = read_kind_fields(
          held, object, ctx, keys, {0, 3}, [&](std::size_t i, const Value& f) -> Status {
            switch (i) {
              case 0:
                return string_field(f, e.attr);
              case 1:
                return store(support::read_optional_string(f, ctx), e.before);
              case 2:
                return store(support::read_optional_string(f, ctx), e.after);
              default:
                return node_field(f, e.node);
            }
          });
      if (!s.ok()) return std::move(s.error());
      return EffectKind(std::move(e));
    }
    case 7: {
      static constexpr std::string_view keys[] = {"op", "node"};
      WidgetEffect e;
      Status s = read_kind_fields(held, object, ctx, keys, {0, 1},
                                  [&](std::size_t i, const Value& f) -> Status {
                                    if (i == 0) return store(deserialize_change_op(f, ctx), e.op);
                                    return node_field(f, e.node);
                                  });
      if (!s.ok()) return std::move(s.error());
      return EffectKind(std::move(e));
    }
    case 8: {
      static constexpr std::string_view keys[] = {"path", "status", "ms"};
      RequestEffect e;
      Status s = read_kind_fields(held, object, ctx, keys, {0},
                                  [&](std::size_t i, const Value& f) -> Status {
                                    switch (i) {
                                      case 0:
                                        return string_field(f, e.path);
                                      case 1:
                                        if (f.is_null()) {
                                          e.status.reset();
                                          return Done{};
                                        }
                                        return store(json::read_u16(f, ctx), e.status);
                                      default:
                                        return store(support::read_optional_f64(f, ctx), e.ms);
                                    }
                                  });
      if (!s.ok()) return std::move(s.error());
      return EffectKind(std::move(e));
    }
    case 9: {
      static constexpr std::string_view keys[] = {"text"};
      SelectionEffect e;
      Status s = read_kind_fields(held, object, ctx, keys, {0}, [&](std::size_t, const Value& f) {
        return string_field(f, e.text);
      });
      if (!s.ok()) return std::move(s.error());
      return EffectKind(std::move(e));
    }
    case 10: {
      static constexpr std::string_view keys[] = {"level", "message"};
      ConsoleEffect e;
      Status s =
          read_kind_fields(held, object, ctx, keys, {0, 1}, [&](std::size_t i, const Value& f) {
            return string_field(f, i == 0 ? e.level : e.message);
          });
      if (!s.ok()) return std::move(s.error());
      return EffectKind(std::move(e));
    }
    default: {
      static constexpr std::string_view keys[] = {"hidden"};
      VisibilityEffect e;
      Status s = read_kind_fields(held, object, ctx, keys, {0}, [&](std::size_t, const Value& f) {
        return store(json::read_bool(f, ctx), e.hidden);
      });
      if (!s.ok()) return std::move(s.error());
      return EffectKind(std::move(e));
    }
  }
}

}  // namespace

Result<Effect> deserialize_effect(const Value& v, const ReadContext& ctx) {
  if (!v.is_object()) return json::invalid_type(v, "struct Effect", ctx);
  static constexpr std::string_view own_keys[] = {"at", "end", "visible"};
  support::SeenKeys seen(own_keys);
  Effect effect;
  std::vector<const Member*> held;
  for (const Member& m : v.members()) {
    std::size_t index = seen.index_of(m.key);
    if (index == support::SeenKeys::npos) {
      held.push_back(&m);
      continue;
    }
    if (Status s = seen.mark(index, m.value, ctx); !s.ok()) return std::move(s.error());
    Status s = index == 0   ? store(json::read_f64(m.value, ctx), effect.at)
               : index == 1 ? store(support::read_optional_f64(m.value, ctx), effect.end)
                            : store(json::read_bool(m.value, ctx), effect.visible);
    if (!s.ok()) return std::move(s.error());
  }
  if (Status s = seen.require({0, 2}, v, ctx); !s.ok()) return std::move(s.error());

  // The kind is looked for among the held members; the others are its fields.
  std::vector<const Member*> fields;
  Result<std::size_t> kind = support::take_kind_tag(held, v, ctx, effect_kind_names, fields);
  if (!kind.ok()) return std::move(kind.error());
  Result<EffectKind> read = read_effect_kind(kind.value(), fields, v, ctx);
  if (!read.ok()) return std::move(read.error());
  effect.kind = std::move(read.value());
  return effect;
}

}  // namespace corvane::trace
