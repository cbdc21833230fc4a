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
using support::store;
using support::write_string_member;

namespace {

void write_optional_string(Writer& out, std::string_view key,
                           const std::optional<std::string>& value) {
  if (value) write_string_member(out, key, *value);
}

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

// Point and Reaction: an object of their two keys or an array of two numbers.
template <class T>
Result<T> read_pair(const Value& v, const ReadContext& ctx, std::string_view type_name,
                    std::string_view first, std::string_view second, double T::*a, double T::*b) {
  if (Status s = support::refuse_long_array(v, 2, ctx); !s.ok()) return std::move(s.error());
  const json::FieldSpec fields[] = {{first, true}, {second, true}};
  T out{};
  Status s = json::read_record(v, ctx, type_name, fields, [&](std::size_t i, const Value& f) {
    return store(json::read_f64(f, ctx), out.*(i == 0 ? a : b));
  });
  if (!s.ok()) return std::move(s.error());
  return out;
}

Result<ActionTarget> read_action_target(const Value& v, const ReadContext& ctx) {
  if (!v.is_object()) return json::invalid_type(v, "struct ActionTarget", ctx);
  ActionTarget target;
  bool have_depth = false;
  std::vector<const Member*> element_keys;
  for (const Member& m : v.members()) {
    if (m.key != "depth") {
      element_keys.push_back(&m);
      continue;
    }
    if (have_depth) return support::duplicate_field("depth", m.value, ctx);
    have_depth = true;
    if (Status s = store(support::read_usize(m.value, ctx), target.depth); !s.ok()) {
      return std::move(s.error());
    }
  }
  if (!have_depth) return support::missing_field("depth", v, ctx);

  static constexpr std::string_view keys[] = {"tag",  "text",    "aria",        "testid", "role",
                                              "href", "classes", "placeholder", "title",  "data"};
  vocab::ElementDescription& e = target.element;
  std::optional<std::string>* optionals[] = {&e.aria,    &e.testid,      &e.role, &e.href,
                                             &e.classes, &e.placeholder, &e.title};
  support::SeenKeys seen(keys);
  for (const Member* m : element_keys) {
    std::size_t index = seen.index_of(m->key);
    if (index == support::SeenKeys::npos) continue;
    if (Status s = seen.mark(index, m->value, ctx); !s.ok()) return std::move(s.error());
    Status s = index == 0   ? store(json::read_string(m->value, ctx), e.tag)
               : index == 1 ? store(json::read_string(m->value, ctx), e.text)
               : index == 9
                   ? store(support::read_ordered_strings(m->value, ctx), e.data)
                   : store(support::read_optional_string(m->value, ctx), *optionals[index - 2]);
    if (!s.ok()) return std::move(s.error());
  }
  if (Status s = seen.require({0, 1}, v, ctx); !s.ok()) return std::move(s.error());
  return target;
}

// The target from the keys left over once the kind's own fields were read.
Result<NodeTarget> read_node_target(std::span<const Member* const> rest, const Value& object,
                                    const ReadContext& ctx) {
  static constexpr std::string_view keys[] = {"node", "target", "feature", "element", "reaction"};
  NodeTarget target;
  support::SeenKeys seen(keys);
  for (const Member* m : rest) {
    std::size_t index = seen.index_of(m->key);
    if (index == support::SeenKeys::npos) continue;
    if (Status s = seen.mark(index, m->value, ctx); !s.ok()) return std::move(s.error());
    const Value& f = m->value;
    Status s = Done{};
    switch (index) {
      case 0:
        s = store(json::read_i64(f, ctx), target.node);
        break;
      case 1:
        s = store(json::read_string(f, ctx), target.target);
        break;
      case 2:
        s = store(support::read_optional_string(f, ctx), target.feature);
        break;
      case 3:
        if (f.is_null()) {
          target.element.reset();
        } else if (Result<ActionTarget> element = read_action_target(f, ctx); element.ok()) {
          target.element = std::move(element.value());
        } else {
          s = std::move(element.error());
        }
        break;
      default:
        if (f.is_null()) {
          target.reaction.reset();
        } else if (Result<Reaction> reaction =
                       read_pair<Reaction>(f, ctx, "Reaction", "react_ms", "settle_ms",
                                           &Reaction::react_ms, &Reaction::settle_ms);
                   reaction.ok()) {
          target.reaction = reaction.value();
        } else {
          s = std::move(reaction.error());
        }
        break;
    }
    if (!s.ok()) return std::move(s.error());
  }
  if (Status s = seen.require({0, 1}, object, ctx); !s.ok()) return std::move(s.error());
  return target;
}

Result<Press> read_press(std::span<const Member* const> fields, const Value& object,
                         const ReadContext& ctx) {
  static constexpr std::string_view keys[] = {"point", "class"};
  Press press;
  support::SeenKeys seen(keys);
  std::vector<const Member*> rest;
  for (const Member* m : fields) {
    std::size_t index = seen.index_of(m->key);
    if (index == support::SeenKeys::npos) {
      rest.push_back(m);
      continue;
    }
    if (Status s = seen.mark(index, m->value, ctx); !s.ok()) return std::move(s.error());
    if (index == 0) {
      if (m->value.is_null()) {
        press.point.reset();
        continue;
      }
      Result<Point> point =
          read_pair<Point>(m->value, ctx, "Point", "x", "y", &Point::x, &Point::y);
      if (!point.ok()) return std::move(point.error());
      press.point = point.value();
    } else {
      Result<std::size_t> cls = support::read_unit_variant(m->value, ctx, target_class_names, true);
      if (!cls.ok()) return std::move(cls.error());
      press.target_class = static_cast<TargetClass>(cls.value());
    }
  }
  if (Status s = seen.require({1}, object, ctx); !s.ok()) return std::move(s.error());
  Result<NodeTarget> target = read_node_target(rest, object, ctx);
  if (!target.ok()) return std::move(target.error());
  press.target = std::move(target.value());
  return press;
}

// Reads a kind's own fields (none of them a target) from the set-aside keys.
template <class F>
Status read_plain_fields(std::span<const Member* const> fields, const Value& object,
                         const ReadContext& ctx, std::span<const std::string_view> keys,
                         F&& read_field) {
  support::SeenKeys seen(keys);
  for (const Member* m : fields) {
    std::size_t index = seen.index_of(m->key);
    if (index == support::SeenKeys::npos) continue;
    if (Status s = seen.mark(index, m->value, ctx); !s.ok()) return s;
    if (Status s = read_field(index, m->value); !s.ok()) return s;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!seen.seen(i)) return support::missing_field(keys[i], object, ctx);
  }
  return Done{};
}

Result<Detail> read_detail(std::size_t kind, std::span<const Member* const> fields,
                           const Value& object, const ReadContext& ctx) {
  switch (static_cast<DetailKind>(kind)) {
    case DetailKind::click:
    case DetailKind::dblclick:
    case DetailKind::contextmenu: {
      Result<Press> press = read_press(fields, object, ctx);
      if (!press.ok()) return std::move(press.error());
      if (kind == 0) return Detail(ClickDetail{std::move(press.value())});
      if (kind == 1) return Detail(DblClickDetail{std::move(press.value())});
      return Detail(ContextMenuDetail{std::move(press.value())});
    }
    case DetailKind::input: {
      InputDetail input;
      std::vector<const Member*> rest;
      bool have_typed = false;
      for (const Member* m : fields) {
        if (m->key != "typed") {
          rest.push_back(m);
          continue;
        }
        if (have_typed) return support::duplicate_field("typed", m->value, ctx);
        have_typed = true;
        if (Status s = store(json::read_string(m->value, ctx), input.typed); !s.ok()) {
          return std::move(s.error());
        }
      }
      if (!have_typed) return support::missing_field("typed", object, ctx);
      Result<NodeTarget> target = read_node_target(rest, object, ctx);
      if (!target.ok()) return std::move(target.error());
      input.target = std::move(target.value());
      return Detail(std::move(input));
    }
    case DetailKind::nav:
      return Detail(NavDetail{});
    case DetailKind::hidden:
      return Detail(HiddenDetail{});
    case DetailKind::visible:
      return Detail(VisibleDetail{});
    case DetailKind::console_error: {
      static constexpr std::string_view keys[] = {"message"};
      ConsoleErrorDetail d;
      Status s = read_plain_fields(fields, object, ctx, keys, [&](std::size_t, const Value& f) {
        return store(json::read_string(f, ctx), d.message);
      });
      if (!s.ok()) return std::move(s.error());
      return Detail(std::move(d));
    }
    case DetailKind::net_error: {
      static constexpr std::string_view keys[] = {"status", "request"};
      NetErrorDetail d;
      Status s = read_plain_fields(fields, object, ctx, keys, [&](std::size_t i, const Value& f) {
        if (i == 0) return store(json::read_u16(f, ctx), d.status);
        return store(json::read_string(f, ctx), d.request);
      });
      if (!s.ok()) return std::move(s.error());
      return Detail(std::move(d));
    }
    case DetailKind::idle: {
      static constexpr std::string_view keys[] = {"idle_ms"};
      IdleDetail d;
      Status s = read_plain_fields(fields, object, ctx, keys, [&](std::size_t, const Value& f) {
        return store(json::read_f64(f, ctx), d.idle_ms);
      });
      if (!s.ok()) return std::move(s.error());
      return Detail(d);
    }
  }
  return Detail(NavDetail{});  // not reached: the tag reader bounds the index
}

}  // namespace

Result<std::vector<SignalKind>> read_signal_kinds(const Value& v, const ReadContext& ctx) {
  Result<std::span<const Value>> items = json::read_seq(v, ctx);
  if (!items.ok()) return std::move(items.error());
  std::vector<SignalKind> flags;
  flags.reserve(items.value().size());
  for (const Value& item : items.value()) {
    Result<std::size_t> index = support::read_unit_variant(item, ctx, signal_kind_names, false);
    if (!index.ok()) return std::move(index.error());
    flags.push_back(static_cast<SignalKind>(index.value()));
  }
  return flags;
}

Result<Action> deserialize_action(const Value& v, const ReadContext& ctx) {
  if (!v.is_object()) return json::invalid_type(v, "struct Action", ctx);
  static constexpr std::string_view own_keys[] = {"ref",     "t_ms",    "win",  "path",
                                                  "surface", "effects", "flags"};
  support::SeenKeys seen(own_keys);
  Action action;
  std::vector<const Member*> set_aside;
  for (const Member& m : v.members()) {
    std::size_t index = seen.index_of(m.key);
    if (index == support::SeenKeys::npos) {
      set_aside.push_back(&m);
      continue;
    }
    if (Status s = seen.mark(index, m.value, ctx); !s.ok()) return std::move(s.error());
    const Value& f = m.value;
    Status s = Done{};
    switch (index) {
      case 0:
        s = store(support::read_trace_ref(f, ctx), action.ref);
        break;
      case 1:
        s = store(json::read_f64(f, ctx), action.t_ms);
        break;
      case 2:
        s = store(support::read_usize(f, ctx), action.win);
        break;
      case 3:
        s = store(support::read_optional_string(f, ctx), action.path);
        break;
      case 4:
        s = store(support::read_optional_string(f, ctx), action.surface);
        break;
      case 5:
        s = support::read_list_into(f, ctx, action.effects, deserialize_effect);
        break;
      default:
        s = store(read_signal_kinds(f, ctx), action.flags);
        break;
    }
    if (!s.ok()) return std::move(s.error());
  }
  if (Status s = seen.require({0, 1, 2, 5, 6}, v, ctx); !s.ok()) return std::move(s.error());

  std::vector<const Member*> fields;
  Result<std::size_t> kind = support::take_kind_tag(set_aside, v, ctx, detail_kind_names, fields);
  if (!kind.ok()) return std::move(kind.error());
  Result<Detail> detail = read_detail(kind.value(), fields, v, ctx);
  if (!detail.ok()) return std::move(detail.error());
  action.detail = std::move(detail.value());
  return action;
}

}  // namespace corvane::trace
