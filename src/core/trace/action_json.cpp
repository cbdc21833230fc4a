// Actions: the row's own keys are read where they stand; the kind and its
// fields are set aside and read once the object has ended, the kind first,
// then the variant's own fields, then the target from what is left.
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

// Omits the key when there is no value. This matches the Need::optional fields on the reading
// side.
void write_optional_string(Writer& out, std::string_view key,
                           const std::optional<std::string>& value) {
  if (value) write_string_member(out, key, *value);
}

// Writes the element's keys and the target's depth into one object. read_action_target splits them
// apart again: depth first, then the other keys as the element. The data members are written in
// e.data's order.
void write_element(const ActionTarget& target, Writer& out) {
  const vocab::ElementDescription& e = target.element;
  out.begin_object();
  write_string_member(out, "tag", e.tag);
  write_string_member(out, "text", e.text);
  write_optional_string(out, "aria", e.aria);
  write_optional_string(out, "testid", e.testid);
  write_optional_string(out, "role", e.role);
  write_optional_string(out, "href", e.href);
  write_optional_string(out, "classes", e.classes);
  write_optional_string(out, "placeholder", e.placeholder);
  write_optional_string(out, "title", e.title);
  out.key("data");
  out.begin_object();
  for (const auto& [name, value] : e.data) write_string_member(out, name, value);
  out.end_object();
  out.key("depth");
  out.u64(target.depth);
  out.end_object();
}

// Writes the variant's own members into the action object that is already open. The three press
// kinds share serialize_press, and nav, hidden and visible add no members.
struct DetailWriter {
  Writer& out;

  void operator()(const ClickDetail& d) const { serialize_press(d.press, out); }
  void operator()(const DblClickDetail& d) const { serialize_press(d.press, out); }
  void operator()(const ContextMenuDetail& d) const { serialize_press(d.press, out); }
  void operator()(const InputDetail& d) const {
    serialize_node_target(d.target, out);
    write_string_member(out, "typed", d.typed);
  }
  void operator()(const NavDetail&) const {}
  void operator()(const HiddenDetail&) const {}
  void operator()(const VisibleDetail&) const {}
  void operator()(const ConsoleErrorDetail& d) const {
    write_string_member(out, "message", d.message);
  }
  void operator()(const NetErrorDetail& d) const {
    out.key("status");
    out.u64(d.status);
    write_string_member(out, "request", d.request);
  }
  void operator()(const IdleDetail& d) const {
    out.key("idle_ms");
    out.f64(d.idle_ms);
  }
};

}  // namespace

// Writes flat into the enclosing object rather than opening one of its own. The reading side
// relies on this when it reads the target from the keys left over after a kind's fields. Only
// reaction is nested.
void serialize_node_target(const NodeTarget& target, Writer& out) {
  out.key("node");
  out.i64(target.node);
  write_string_member(out, "target", target.target);
  write_optional_string(out, "feature", target.feature);
  if (target.element) {
    out.key("element");
    write_element(*target.element, out);
  }
  if (target.reaction) {
    out.key("reaction");
    out.begin_object();
    out.key("react_ms");
    out.f64(target.reaction->react_ms);
    out.key("settle_ms");
    out.f64(target.reaction->settle_ms);
    out.end_object();
  }
}

// The class is written as the name at the enum's index in target_class_names. read_target_class
// maps that index back to the enum.
void serialize_press(const Press& press, Writer& out) {
  serialize_node_target(press.target, out);
  if (press.point) {
    out.key("point");
    out.begin_object();
    out.key("x");
    out.f64(press.point->x);
    out.key("y");
    out.f64(press.point->y);
    out.end_object();
  }
  write_string_member(out, "class",
                      target_class_names[static_cast<std::size_t>(press.target_class)]);
}

void serialize_flags(std::span<const SignalKind> flags, Writer& out) {
  out.key("flags");
  out.begin_array();
  for (SignalKind flag : flags) out.string(signal_kind_name(flag));
  out.end_array();
}

// The kind name is written before the variant's members. The reader sets both aside until the
// object ends, so it does not depend on this order.
void serialize_action(const Action& action, Writer& out) {
  out.begin_object();
  write_string_member(out, "ref", trace_ref_text(action.ref));
  out.key("t_ms");
  out.f64(action.t_ms);
  out.key("win");
  out.u64(action.win);
  write_optional_string(out, "path", action.path);
  write_optional_string(out, "surface", action.surface);
  write_string_member(out, "kind", detail_kind_name(action.detail));
  std::visit(DetailWriter{out}, action.detail);
  out.key("effects");
  out.begin_array();
  for (const Effect& effect : action.effects) serialize_effect(effect, out);
  out.end_array();
  serialize_flags(action.flags, out);
  out.end_object();
}

void serialize_trace_actions(std::span<const Action> actions, Writer& out) {
  out.key("actions");
  out.begin_array();
  for (const Action& action : actions) serialize_action(action, out);
  out.end_array();
}

// ---------------------------------------------------------------------------
// Reading

namespace {

constexpr Field<Point> point_fields[] = {{"x", into<&Point::x>}, {"y", into<&Point::y>}};
constexpr Record<Point> point_record{"Point", point_fields, json_support::sequence_options()};

constexpr Field<Reaction> reaction_fields[] = {
    {"react_ms", into<&Reaction::react_ms>},
    {"settle_ms", into<&Reaction::settle_ms>},
};
constexpr Record<Reaction> reaction_record{"Reaction", reaction_fields,
                                           json_support::sequence_options()};

// Turns a Record into a reader function that via<> accepts, as the point and reaction fields use.
template <class T, const Record<T>& R>
Result<T> read_with(const Value& v, const ReadContext& ctx) {
  return json::read_record(v, ctx, R);
}

// An action target: its depth stands beside the element's own keys.
constexpr Field<ActionTarget> target_fields[] = {
    {"depth", via<&ActionTarget::depth, json_support::read_usize>}};
// Reads only depth as its own key; every other member goes into the leftover list.
constexpr Record<ActionTarget> target_record{"ActionTarget", target_fields,
                                             json_support::own_keys_options()};

using Element = vocab::ElementDescription;
constexpr Field<Element> element_fields[] = {
    {"tag", into<&Element::tag>},
    {"text", into<&Element::text>},
    {"aria", into<&Element::aria>, Need::optional},
    {"testid", into<&Element::testid>, Need::optional},
    {"role", into<&Element::role>, Need::optional},
    {"href", into<&Element::href>, Need::optional},
    {"classes", into<&Element::classes>, Need::optional},
    {"placeholder", into<&Element::placeholder>, Need::optional},
    {"title", into<&Element::title>, Need::optional},
    {"data", via<&Element::data, json_support::read_ordered_strings>, Need::optional},
};
constexpr Record<Element> element_record{"ElementDescription", element_fields,
                                         json_support::record_options(false)};

// Makes two passes over one object. target_record takes depth, and the members it leaves become
// the ElementDescription, read into target.element. This mirrors write_element.
Result<ActionTarget> read_action_target(const Value& v, const ReadContext& ctx) {
  ActionTarget target;
  std::vector<const Member*> element_keys;
  if (Status s = json::read_record(v, ctx, target_record, target, &element_keys); !s.ok()) {
    return std::move(s.error());
  }
  if (Status s = json::read_members(element_keys, v, ctx, element_record, target.element);
      !s.ok()) {
    return std::move(s.error());
  }
  return target;
}

// The target, from the keys left over once the kind's own fields were read.
constexpr Field<NodeTarget> node_target_fields[] = {
    {"node", into<&NodeTarget::node>},
    {"target", into<&NodeTarget::target>},
    {"feature", into<&NodeTarget::feature>, Need::optional},
    {"element", via<&NodeTarget::element, read_action_target>, Need::optional},
    {"reaction", via<&NodeTarget::reaction, read_with<Reaction, reaction_record>>, Need::optional},
};
constexpr Record<NodeTarget> node_target_record{"NodeTarget", node_target_fields,
                                                json_support::record_options(false)};

// Converts the matched name's index into TargetClass. This relies on the enum and
// target_class_names having the same order.
Result<TargetClass> read_target_class(const Value& v, const ReadContext& ctx) {
  Result<std::size_t> index = json_support::read_unit_variant(v, ctx, target_class_names, true);
  if (!index.ok()) return std::move(index.error());
  return static_cast<TargetClass>(index.value());
}

constexpr Field<Press> press_fields[] = {
    {"point", via<&Press::point, read_with<Point, point_record>>, Need::optional},
    {"class", via<&Press::target_class, read_target_class>},
};
// Reads point and class as the press's own keys. The members it leaves go to the node target.
constexpr Record<Press> press_record{"Press", press_fields, json_support::own_keys_options()};

// A kind's own keys from the held members, then its target from the rest.
template <class T, const Record<T>& R>
Result<T> read_targeted(std::span<const Member* const> fields, const Value& object,
                        const ReadContext& ctx) {
  // First reads the kind's own fields from the members set aside for it, collecting the rest. The
  // rest then fill out.target, so T must have a NodeTarget named target. For a click: point and
  // class go to Press; node, target, feature, element and reaction go to the target.
  T out{};
  std::vector<const Member*> rest;
  if (Status s = json::read_members(fields, object, ctx, R, out, &rest); !s.ok()) {
    return std::move(s.error());
  }
  if (Status s = json::read_members(rest, object, ctx, node_target_record, out.target); !s.ok()) {
    return std::move(s.error());
  }
  return out;
}

constexpr Field<InputDetail> input_fields[] = {{"typed", into<&InputDetail::typed>}};
constexpr Record<InputDetail> input_record{"InputDetail", input_fields,
                                           json_support::own_keys_options()};

constexpr json::RecordOptions detail_options = json_support::record_options(false);

constexpr Field<ConsoleErrorDetail> console_error_fields[] = {
    {"message", into<&ConsoleErrorDetail::message>}};
constexpr Record<ConsoleErrorDetail> console_error_record{"ConsoleErrorDetail",
                                                          console_error_fields, detail_options};

constexpr Field<NetErrorDetail> net_error_fields[] = {
    {"status", into<&NetErrorDetail::status>},
    {"request", into<&NetErrorDetail::request>},
};
constexpr Record<NetErrorDetail> net_error_record{"NetErrorDetail", net_error_fields,
                                                  detail_options};

constexpr Field<IdleDetail> idle_fields[] = {{"idle_ms", into<&IdleDetail::idle_ms>}};
constexpr Record<IdleDetail> idle_record{"IdleDetail", idle_fields, detail_options};

Result<Detail> read_detail(std::size_t kind, std::span<const Member* const> fields,
                           const Value& object, const ReadContext& ctx) {
  // `kind` is the index that take_kind_tag matched in detail_kind_names, read as a DetailKind.
  switch (static_cast<DetailKind>(kind)) {
    case DetailKind::click:
    case DetailKind::dblclick:
    case DetailKind::contextmenu: {
      Result<Press> press = read_targeted<Press, press_record>(fields, object, ctx);
      if (!press.ok()) return std::move(press.error());
      // Compares the raw index, so this assumes click is 0 and dblclick is 1 in the tag order. Any
      // other index in this case becomes contextmenu.
      if (kind == 0) return Detail(ClickDetail{std::move(press.value())});
      if (kind == 1) return Detail(DblClickDetail{std::move(press.value())});
      return Detail(ContextMenuDetail{std::move(press.value())});
    }
    case DetailKind::input: {
      Result<InputDetail> input = read_targeted<InputDetail, input_record>(fields, object, ctx);
      if (!input.ok()) return std::move(input.error());
      return Detail(std::move(input.value()));
    }
    // These three kinds carry no members of their own, so their set-aside fields are not read
    // here.
    case DetailKind::nav:
      return Detail(NavDetail{});
    case DetailKind::hidden:
      return Detail(HiddenDetail{});
    case DetailKind::visible:
      return Detail(VisibleDetail{});
    case DetailKind::console_error:
      return read_kind<Detail, ConsoleErrorDetail, console_error_record>(fields, object, ctx);
    case DetailKind::net_error:
      return read_kind<Detail, NetErrorDetail, net_error_record>(fields, object, ctx);
    case DetailKind::idle:
      return read_kind<Detail, IdleDetail, idle_record>(fields, object, ctx);
  }
  return Detail(NavDetail{});  // not reached: the tag reader bounds the index
}

}  // namespace

// Each item must name an entry of signal_kind_names, and its index becomes the SignalKind. The
// first bad item fails the whole list.
Result<std::vector<SignalKind>> read_signal_kinds(const Value& v, const ReadContext& ctx) {
  Result<std::span<const Value>> items = json::read_seq(v, ctx);
  if (!items.ok()) return std::move(items.error());
  std::vector<SignalKind> flags;
  flags.reserve(items.value().size());
  for (const Value& item : items.value()) {
    Result<std::size_t> index =
        json_support::read_unit_variant(item, ctx, signal_kind_names, false);
    if (!index.ok()) return std::move(index.error());
    flags.push_back(static_cast<SignalKind>(index.value()));
  }
  return flags;
}

namespace {

constexpr Field<Action> action_fields[] = {
    {"ref", via<&Action::ref, json_support::read_trace_ref>},
    {"t_ms", into<&Action::t_ms>},
    {"win", via<&Action::win, json_support::read_usize>},
    {"path", into<&Action::path>, Need::optional},
    {"surface", into<&Action::surface>, Need::optional},
    {"effects", via<&Action::effects, json_support::read_list<Effect, deserialize_effect>>},
    {"flags", via<&Action::flags, read_signal_kinds>},
};
// The action's own keys. kind and the variant's members are not listed here, so they end up among
// the members set aside for deserialize_action.
constexpr Record<Action> action_record{"Action", action_fields, json_support::own_keys_options()};

}  // namespace

// Reads in three steps: the row's own keys, with every other member set aside; then the kind tag,
// taken out of what was set aside; then the variant from the remaining members. An error at any
// step is returned as is, and the action is dropped.
Result<Action> deserialize_action(const Value& v, const ReadContext& ctx) {
  Action action;
  std::vector<const Member*> set_aside;
  if (Status s = json::read_record(v, ctx, action_record, action, &set_aside); !s.ok()) {
    return std::move(s.error());
  }
  std::vector<const Member*> fields;
  Result<std::size_t> kind =
      json_support::take_kind_tag(set_aside, v, ctx, detail_kind_names, fields);
  if (!kind.ok()) return std::move(kind.error());
  Result<Detail> detail = read_detail(kind.value(), fields, v, ctx);
  if (!detail.ok()) return std::move(detail.error());
  action.detail = std::move(detail.value());
  return action;
}

}  // namespace corvane::trace
