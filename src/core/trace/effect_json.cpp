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
using json_support::read_kind;
using json_support::store;
using json_support::write_string_member;

namespace {

// Writes `key` with the node id as a signed 64-bit integer; used for each kind's "node" and for
// the "was" members of cell and rerender effects.
void write_node(Writer& out, std::string_view key, std::int64_t node) {
  out.key(key);
  out.i64(node);
}

// The key is always written, with the string or a JSON null; StateEffect is the only caller,
// because its absent before and after carry meaning.
void write_optional_string_or_null(Writer& out, std::string_view key,
                                   const std::optional<std::string>& value) {
  out.key(key);
  if (value) {
    out.string(*value);
  } else {
    out.null();
  }
}

// Visits the effect's kind and writes that kind's members into the effect object serialize_effect
// has already opened, after "kind". Optional members are left out when absent (except
// StateEffect's), and the matching reader fields are Need::optional, so what is written reads
// back.
struct KindWriter {
  Writer& out;

  void operator()(const NavEffect& e) const { write_string_member(out, "to", e.to); }
  void operator()(const CellEffect& e) const {
    serialize_row_key(e.row, out);
    write_string_member(out, "col", e.col);
    write_string_member(out, "before", e.before);
    write_string_member(out, "after", e.after);
    write_node(out, "node", e.node);
    // "was" appears only when the cell's element was swapped; the reader marks it optional.
    if (e.was) write_node(out, "was", *e.was);
  }
  void operator()(const RowEffect& e) const {
    serialize_change_op(e.op, out);
    serialize_row_key(e.row, out);
    out.key("cells");
    out.begin_object();
    // Cells become a nested object whose members follow the OrderedStrings order;
    // read_ordered_strings reads them back in that same order.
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
    // Left out entirely when absent, not written as null.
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
      // The 16-bit status is written through the unsigned 64-bit writer.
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

// One flat object: "at", an optional "end", "visible", "kind", then the kind's own members, e.g.
// {"at":12.5,"visible":true,"kind":"nav","to":"/a"}. The reader takes at, end and visible as the
// effect's own keys and holds the rest for the kind, so no kind may name a member "at", "end",
// "visible" or "kind".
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
  // The name comes from effect_kind_names at the variant index. The reader finds "kind" anywhere
  // among the held members, so its place before the fields is not required.
  out.string(effect_kind_name(effect.kind));
  std::visit(KindWriter{out}, effect.kind);
  out.end_object();
}

// Written as a nested "row" object with "key" only when present. The reader's sequence options
// also accept an array of the fields.
void serialize_row_key(const RowKey& row, Writer& out) {
  out.key("row");
  out.begin_object();
  write_string_member(out, "table", row.table);
  write_string_member(out, "label", row.label);
  if (row.key) write_string_member(out, "key", *row.key);
  out.end_object();
}

// The op is written as its name, indexed by the enum value, so change_op_names must follow
// ChangeOp's order; the same holds for the text and overlay ops below.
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

namespace {

// Key is optional, so an object or array carrying only table and label is still a RowKey.
constexpr Field<RowKey> row_key_fields[] = {
    {"table", into<&RowKey::table>},
    {"label", into<&RowKey::label>},
    {"key", into<&RowKey::key>, Need::optional},
};
// Sequence options: an array longer than these three fields is refused before any field is read.
constexpr Record<RowKey> row_key_record{"RowKey", row_key_fields, json_support::sequence_options()};

}  // namespace

Result<RowKey> deserialize_row_key(const Value& v, const ReadContext& ctx) {
  return json::read_record(v, ctx, row_key_record);
}

Result<ChangeOp> deserialize_change_op(const Value& v, const ReadContext& ctx) {
  // Accepts "add", {"add":null} or, because of the true flag, {"add":{}}; the index returned is
  // cast straight back to the enum.
  Result<std::size_t> index = json_support::read_unit_variant(v, ctx, change_op_names, true);
  if (!index.ok()) return std::move(index.error());
  return static_cast<ChangeOp>(index.value());
}

Result<TextOp> deserialize_text_op(const Value& v, const ReadContext& ctx) {
  Result<std::size_t> index = json_support::read_unit_variant(v, ctx, text_op_names, true);
  if (!index.ok()) return std::move(index.error());
  return static_cast<TextOp>(index.value());
}

Result<OverlayOp> deserialize_overlay_op(const Value& v, const ReadContext& ctx) {
  Result<std::size_t> index = json_support::read_unit_variant(v, ctx, overlay_op_names, true);
  if (!index.ok()) return std::move(index.error());
  return static_cast<OverlayOp>(index.value());
}

namespace {

// Each effect kind is one record read from the keys held aside.
constexpr json::RecordOptions kind_options = json_support::record_options(false);

// Each kind table below lists the members its KindWriter overload writes, with the optional ones
// marked Need::optional.
constexpr Field<NavEffect> nav_fields[] = {{"to", into<&NavEffect::to>}};
constexpr Record<NavEffect> nav_record{"NavEffect", nav_fields, kind_options};

// The row goes through deserialize_row_key, so a cell's row may be an object or an array.
constexpr Field<CellEffect> cell_fields[] = {
    {"row", via<&CellEffect::row, deserialize_row_key>},
    {"col", into<&CellEffect::col>},
    {"before", into<&CellEffect::before>},
    {"after", into<&CellEffect::after>},
    {"node", into<&CellEffect::node>},
    {"was", into<&CellEffect::was>, Need::optional},
};
constexpr Record<CellEffect> cell_record{"CellEffect", cell_fields, kind_options};

// Cells are read in member order; a repeated column keeps its first place and takes its last text.
constexpr Field<RowEffect> row_fields[] = {
    {"op", via<&RowEffect::op, deserialize_change_op>},
    {"row", via<&RowEffect::row, deserialize_row_key>},
    {"cells", via<&RowEffect::cells, json_support::read_ordered_strings>},
    {"node", into<&RowEffect::node>},
};
constexpr Record<RowEffect> row_record{"RowEffect", row_fields, kind_options};

constexpr Field<RerenderEffect> rerender_fields[] = {
    {"row", via<&RerenderEffect::row, deserialize_row_key>},
    {"node", into<&RerenderEffect::node>},
    {"was", into<&RerenderEffect::was>},
};
constexpr Record<RerenderEffect> rerender_record{"RerenderEffect", rerender_fields, kind_options};

constexpr Field<OverlayEffect> overlay_fields[] = {
    {"op", via<&OverlayEffect::op, deserialize_overlay_op>},
    {"role", into<&OverlayEffect::role>},
    {"title", into<&OverlayEffect::title>},
    {"node", into<&OverlayEffect::node>},
    {"lived_ms", into<&OverlayEffect::lived_ms>, Need::optional},
};
constexpr Record<OverlayEffect> overlay_record{"OverlayEffect", overlay_fields, kind_options};

constexpr Field<TextEffect> text_fields[] = {
    {"op", via<&TextEffect::op, deserialize_text_op>},
    {"text", into<&TextEffect::text>},
    {"before", into<&TextEffect::before>, Need::optional},
    {"node", into<&TextEffect::node>},
};
constexpr Record<TextEffect> text_record{"TextEffect", text_fields, kind_options};

// Both before and after are optional, matching the writer's null-or-string members.
constexpr Field<StateEffect> state_fields[] = {
    {"attr", into<&StateEffect::attr>},
    {"before", into<&StateEffect::before>, Need::optional},
    {"after", into<&StateEffect::after>, Need::optional},
    {"node", into<&StateEffect::node>},
};
constexpr Record<StateEffect> state_record{"StateEffect", state_fields, kind_options};

constexpr Field<WidgetEffect> widget_fields[] = {
    {"op", via<&WidgetEffect::op, deserialize_change_op>},
    {"node", into<&WidgetEffect::node>},
};
constexpr Record<WidgetEffect> widget_record{"WidgetEffect", widget_fields, kind_options};

// Status and ms are optional because the writer leaves them out when unrecorded.
constexpr Field<RequestEffect> request_fields[] = {
    {"path", into<&RequestEffect::path>},
    {"status", into<&RequestEffect::status>, Need::optional},
    {"ms", into<&RequestEffect::ms>, Need::optional},
};
constexpr Record<RequestEffect> request_record{"RequestEffect", request_fields, kind_options};

constexpr Field<SelectionEffect> selection_fields[] = {{"text", into<&SelectionEffect::text>}};
constexpr Record<SelectionEffect> selection_record{"SelectionEffect", selection_fields,
                                                   kind_options};

constexpr Field<ConsoleEffect> console_fields[] = {
    {"level", into<&ConsoleEffect::level>},
    {"message", into<&ConsoleEffect::message>},
};
constexpr Record<ConsoleEffect> console_record{"ConsoleEffect", console_fields, kind_options};

// Hidden is required; a visibility effect without it fails as a missing field at the start of the
// effect object.
constexpr Field<VisibilityEffect> visibility_fields[] = {
    {"hidden", into<&VisibilityEffect::hidden>}};
constexpr Record<VisibilityEffect> visibility_record{"VisibilityEffect", visibility_fields,
                                                     kind_options};

// The reader of each kind, in the order of effect_kind_names.
constexpr Result<EffectKind> (*kind_readers[])(std::span<const Member* const>, const Value&,
                                               const ReadContext&) = {
    read_kind<EffectKind, NavEffect, nav_record>,
    read_kind<EffectKind, CellEffect, cell_record>,
    read_kind<EffectKind, RowEffect, row_record>,
    read_kind<EffectKind, RerenderEffect, rerender_record>,
    read_kind<EffectKind, OverlayEffect, overlay_record>,
    read_kind<EffectKind, TextEffect, text_record>,
    read_kind<EffectKind, StateEffect, state_record>,
    read_kind<EffectKind, WidgetEffect, widget_record>,
    read_kind<EffectKind, RequestEffect, request_record>,
    read_kind<EffectKind, SelectionEffect, selection_record>,
    read_kind<EffectKind, ConsoleEffect, console_record>,
    read_kind<EffectKind, VisibilityEffect, visibility_record>,
};
// Only the count is checked: the readers must also stay in the same order as effect_kind_names and
// EffectKind, or a tag would be read as the wrong kind.
static_assert(std::size(kind_readers) == effect_kind_names.size());

// The effect's own keys; all other members, "kind" included, are held aside for the kind's record.
constexpr Field<Effect> effect_fields[] = {
    {"at", into<&Effect::at>},
    {"end", into<&Effect::end>, Need::optional},
    {"visible", into<&Effect::visible>},
};
// Own-keys options keep unknown members in text order instead of refusing them, which is how the
// kind's fields reach deserialize_effect.
constexpr Record<Effect> effect_record{"Effect", effect_fields, json_support::own_keys_options()};

}  // namespace

// Reading runs in two passes. For {"kind":"visibility","at":3,"visible":true,"hidden":false}, the
// first pass sets at and visible and holds [kind, hidden]. take_kind_tag then yields 11 with
// fields [hidden], and kind_readers[11] builds the VisibilityEffect.
Result<Effect> deserialize_effect(const Value& v, const ReadContext& ctx) {
  Effect effect;
  std::vector<const Member*> held;
  // Errors in at, end or visible are reported before the kind is looked at.
  if (Status s = json::read_record(v, ctx, effect_record, effect, &held); !s.ok()) {
    return std::move(s.error());
  }
  // The kind is looked for among the held members; the others are its fields.
  std::vector<const Member*> fields;
  Result<std::size_t> kind = json_support::take_kind_tag(held, v, ctx, effect_kind_names, fields);
  if (!kind.ok()) return std::move(kind.error());
  // The index is in range: read_variant_tag only returns values below the number of names, and the
  // static_assert ties the table's size to that count.
  Result<EffectKind> read = kind_readers[kind.value()](fields, v, ctx);
  if (!read.ok()) return std::move(read.error());
  // The default-constructed kind (a NavEffect) is replaced by the one that was read.
  effect.kind = std::move(read.value());
  return effect;
}

}  // namespace corvane::trace
