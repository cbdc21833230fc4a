// The timeline: written with every optional member left out when absent or
// empty; read from objects or from arrays of field values (focus and
// fidelity spans, whose span keys are merged into their object, only from
// objects).
#include <string_view>
#include <vector>

#include "core/trace/json_support.h"
#include "core/trace/trace_json.h"

namespace corvane::trace {

using json::FieldSpec;
using json::Member;
using json::ReadContext;
using json::Value;
using json::Writer;
using support::store;

namespace {

void write_time(Writer& out, std::string_view key, double ms) {
  out.key(key);
  out.f64(ms);
}

void write_span_members(const Span& span, Writer& out) {
  write_time(out, "start_ms", span.start_ms);
  write_time(out, "end_ms", span.end_ms);
}

void write_string_list(Writer& out, std::string_view key, const std::vector<std::string>& list) {
  out.key(key);
  out.begin_array();
  for (const std::string& s : list) out.string(s);
  out.end_array();
}

void write_tab(const TabTimeline& tab, Writer& out) {
  out.begin_object();
  out.key("win");
  out.u64(tab.win);
  out.key("window_id");
  out.string(tab.window_id);
  write_time(out, "first_ms", tab.first_ms);
  write_time(out, "last_ms", tab.last_ms);
  if (!tab.hidden.empty()) serialize_span_list("hidden", tab.hidden, out);
  out.key("pages");
  out.begin_array();
  for (const Page& page : tab.pages) {
    out.begin_object();
    write_time(out, "at_ms", page.at_ms);
    out.key("path");
    out.string(page.path);
    out.end_object();
  }
  out.end_array();
  out.key("fidelity");
  out.begin_array();
  for (const FidelitySpan& span : tab.fidelity) {
    out.begin_object();
    out.key("fidelity");
    out.string(fidelity_names[static_cast<std::size_t>(span.fidelity)]);
    write_span_members(span.span, out);
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

}  // namespace

void serialize_span_list(std::string_view key, std::span<const Span> spans, Writer& out) {
  out.key(key);
  out.begin_array();
  for (const Span& span : spans) {
    out.begin_object();
    write_span_members(span, out);
    out.end_object();
  }
  out.end_array();
}

void serialize_focus_spans(std::span<const FocusSpan> spans, Writer& out) {
  out.key("focus");
  out.begin_array();
  for (const FocusSpan& span : spans) {
    out.begin_object();
    out.key("win");
    out.u64(span.win);
    write_span_members(span.span, out);
    out.end_object();
  }
  out.end_array();
}

void serialize_capture(const Capture& capture, Writer& out) {
  out.key("capture");
  out.begin_object();
  if (capture.mask_all_inputs) {
    out.key("mask_all_inputs");
    out.boolean(*capture.mask_all_inputs);
  }
  if (!capture.plugins.empty()) write_string_list(out, "plugins", capture.plugins);
  if (!capture.recorder_options.empty()) {
    write_string_list(out, "recorder_options", capture.recorder_options);
  }
  out.end_object();
}

void serialize_session_link(std::string_view key, const SessionLink& link, Writer& out) {
  out.key(key);
  out.begin_object();
  out.key("session_id");
  out.string(link.session_id);
  if (link.window_id) {
    out.key("window_id");
    out.string(*link.window_id);
  }
  write_time(out, "at_ms", link.at_ms);
  out.end_object();
}

void serialize_timeline(const Timeline& timeline, Writer& out) {
  out.key("timeline");
  out.begin_object();
  write_time(out, "t0", timeline.t0);
  write_time(out, "end_ms", timeline.end_ms);
  out.key("tabs");
  out.begin_array();
  for (const TabTimeline& tab : timeline.tabs) write_tab(tab, out);
  out.end_array();
  serialize_span_list("presence", timeline.presence, out);
  serialize_focus_spans(timeline.focus, out);
  serialize_span_list("quiet", timeline.quiet, out);
  if (!timeline.offline.empty()) serialize_span_list("offline", timeline.offline, out);
  if (timeline.capture) serialize_capture(*timeline.capture, out);
  if (timeline.previous_session) {
    serialize_session_link("previous_session", *timeline.previous_session, out);
  }
  if (timeline.next_session) serialize_session_link("next_session", *timeline.next_session, out);
  out.end_object();
}

// ---------------------------------------------------------------------------
// Reading

namespace {

template <class T, class F>
Result<std::vector<T>> read_list(const Value& v, const ReadContext& ctx, F&& read_item) {
  Result<std::span<const Value>> items = json::read_seq(v, ctx);
  if (!items.ok()) return std::move(items.error());
  std::vector<T> out;
  out.reserve(items.value().size());
  for (const Value& item : items.value()) {
    Result<T> read = read_item(item, ctx);
    if (!read.ok()) return std::move(read.error());
    out.push_back(std::move(read.value()));
  }
  return out;
}

Result<Span> read_span(const Value& v, const ReadContext& ctx) {
  static constexpr FieldSpec fields[] = {{"start_ms", true}, {"end_ms", true}};
  Span span;
  Status s = json::read_record(v, ctx, "Span", fields, [&](std::size_t i, const Value& f) {
    return store(json::read_f64(f, ctx), i == 0 ? span.start_ms : span.end_ms);
  });
  if (!s.ok()) return std::move(s.error());
  return span;
}

Result<std::vector<Span>> read_span_list(const Value& v, const ReadContext& ctx) {
  return read_list<Span>(v, ctx, read_span);
}

Result<Page> read_page(const Value& v, const ReadContext& ctx) {
  static constexpr FieldSpec fields[] = {{"at_ms", true}, {"path", true}};
  Page page;
  Status s = json::read_record(v, ctx, "Page", fields, [&](std::size_t i, const Value& f) {
    if (i == 0) return store(json::read_f64(f, ctx), page.at_ms);
    return store(json::read_string(f, ctx), page.path);
  });
  if (!s.ok()) return std::move(s.error());
  return page;
}

Result<std::vector<Page>> read_page_list(const Value& v, const ReadContext& ctx) {
  return read_list<Page>(v, ctx, read_page);
}

// The span keys merged into a focus or fidelity span, from the members held
// until that object ended.
Result<Span> deserialize_flattened_span(std::span<const Member* const> held, const Value& object,
                                        const ReadContext& ctx) {
  static constexpr std::string_view keys[] = {"start_ms", "end_ms"};
  support::SeenKeys seen(keys);
  Span span;
  for (const Member* m : held) {
    std::size_t index = seen.index_of(m->key);
    if (index == support::SeenKeys::npos) continue;
    if (Status s = seen.mark(index, m->value, ctx); !s.ok()) return std::move(s.error());
    Status s = store(json::read_f64(m->value, ctx), index == 0 ? span.start_ms : span.end_ms);
    if (!s.ok()) return std::move(s.error());
  }
  if (Status s = seen.require({0, 1}, object, ctx); !s.ok()) return std::move(s.error());
  return span;
}

// A record with one own key read where it stands and the span keys merged in.
template <class T, class F>
Result<T> read_span_record(const Value& v, const ReadContext& ctx, std::string_view type_name,
                           std::string_view own_key, F&& read_own) {
  if (!v.is_object()) {
    return json::invalid_type(v, "struct " + std::string(type_name), ctx);
  }
  T out{};
  bool have_own = false;
  std::vector<const Member*> held;
  for (const Member& m : v.members()) {
    if (m.key != own_key) {
      held.push_back(&m);
      continue;
    }
    if (have_own) return support::duplicate_field(own_key, m.value, ctx);
    have_own = true;
    if (Status s = read_own(m.value, out); !s.ok()) return std::move(s.error());
  }
  if (!have_own) return support::missing_field(own_key, v, ctx);
  Result<Span> span = deserialize_flattened_span(held, v, ctx);
  if (!span.ok()) return std::move(span.error());
  out.span = span.value();
  return out;
}

Result<Fidelity> parse_fidelity(const Value& v, const ReadContext& ctx) {
  Result<std::size_t> index = support::read_unit_variant(v, ctx, fidelity_names, false);
  if (!index.ok()) return std::move(index.error());
  return static_cast<Fidelity>(index.value());
}

Result<std::vector<FocusSpan>> read_focus_spans(const Value& v, const ReadContext& ctx) {
  return read_list<FocusSpan>(v, ctx, [](const Value& item, const ReadContext& c) {
    return read_span_record<FocusSpan>(
        item, c, "FocusSpan", "win",
        [&](const Value& f, FocusSpan& out) { return store(support::read_usize(f, c), out.win); });
  });
}

Result<std::vector<FidelitySpan>> read_fidelity_spans(const Value& v, const ReadContext& ctx) {
  return read_list<FidelitySpan>(v, ctx, [](const Value& item, const ReadContext& c) {
    return read_span_record<FidelitySpan>(item, c, "FidelitySpan", "fidelity",
                                          [&](const Value& f, FidelitySpan& out) {
                                            return store(parse_fidelity(f, c), out.fidelity);
                                          });
  });
}

Result<TabTimeline> read_tab_timeline(const Value& v, const ReadContext& ctx) {
  static constexpr FieldSpec fields[] = {{"win", true},     {"window_id", true}, {"first_ms", true},
                                         {"last_ms", true}, {"hidden", false},   {"pages", true},
                                         {"fidelity", true}};
  // In the array form "hidden" stands fifth; an array that ends there still
  // lacks "pages", the sixth field, and is reported as such.
  if (v.is_array() && v.size() == 4) {
    return ctx.error("invalid length 5, expected struct TabTimeline with 7 elements", v);
  }
  TabTimeline tab;
  Status s = json::read_record(v, ctx, "TabTimeline", fields, [&](std::size_t i, const Value& f) {
    switch (i) {
      case 0:
        return store(support::read_usize(f, ctx), tab.win);
      case 1:
        return store(json::read_string(f, ctx), tab.window_id);
      case 2:
        return store(json::read_f64(f, ctx), tab.first_ms);
      case 3:
        return store(json::read_f64(f, ctx), tab.last_ms);
      case 4:
        return store(read_span_list(f, ctx), tab.hidden);
      case 5:
        return store(read_page_list(f, ctx), tab.pages);
      default:
        return store(read_fidelity_spans(f, ctx), tab.fidelity);
    }
  });
  if (!s.ok()) return std::move(s.error());
  return tab;
}

Result<std::vector<std::string>> read_string_list(const Value& v, const ReadContext& ctx) {
  return read_list<std::string>(v, ctx, json::read_string);
}

Result<Capture> read_capture(const Value& v, const ReadContext& ctx) {
  static constexpr FieldSpec fields[] = {
      {"mask_all_inputs", false}, {"plugins", false}, {"recorder_options", false}};
  Capture capture;
  Status s = json::read_record(v, ctx, "Capture", fields, [&](std::size_t i, const Value& f) {
    switch (i) {
      case 0:
        if (f.is_null()) {
          capture.mask_all_inputs.reset();
          return Status(Done{});
        }
        if (Result<bool> b = json::read_bool(f, ctx); b.ok()) {
          capture.mask_all_inputs = b.value();
          return Status(Done{});
        } else {
          return Status(std::move(b.error()));
        }
      case 1:
        return store(read_string_list(f, ctx), capture.plugins);
      default:
        return store(read_string_list(f, ctx), capture.recorder_options);
    }
  });
  if (!s.ok()) return std::move(s.error());
  return capture;
}

Result<SessionLink> read_session_link(const Value& v, const ReadContext& ctx) {
  static constexpr FieldSpec fields[] = {
      {"session_id", true}, {"window_id", false}, {"at_ms", true}};
  SessionLink link;
  Status s = json::read_record(v, ctx, "SessionLink", fields, [&](std::size_t i, const Value& f) {
    switch (i) {
      case 0:
        return store(json::read_string(f, ctx), link.session_id);
      case 1:
        return store(support::read_optional_string(f, ctx), link.window_id);
      default:
        return store(json::read_f64(f, ctx), link.at_ms);
    }
  });
  if (!s.ok()) return std::move(s.error());
  return link;
}

// null: absent; otherwise the record.
template <class T>
Status store_optional_record(Result<T> (*read)(const Value&, const ReadContext&), const Value& v,
                             const ReadContext& ctx, std::optional<T>& into) {
  if (v.is_null()) {
    into.reset();
    return Done{};
  }
  Result<T> record = read(v, ctx);
  if (!record.ok()) return std::move(record.error());
  into = std::move(record.value());
  return Done{};
}

}  // namespace

Result<Timeline> read_timeline(const Value& v, const ReadContext& ctx) {
  static constexpr FieldSpec fields[] = {
      {"t0", true},           {"end_ms", true},   {"tabs", true},
      {"presence", true},     {"focus", true},    {"quiet", true},
      {"offline", false},     {"capture", false}, {"previous_session", false},
      {"next_session", false}};
  Timeline timeline;
  Status s = json::read_record(v, ctx, "Timeline", fields, [&](std::size_t i, const Value& f) {
    switch (i) {
      case 0:
        return store(json::read_f64(f, ctx), timeline.t0);
      case 1:
        return store(json::read_f64(f, ctx), timeline.end_ms);
      case 2:
        return store(read_list<TabTimeline>(f, ctx, read_tab_timeline), timeline.tabs);
      case 3:
        return store(read_span_list(f, ctx), timeline.presence);
      case 4:
        return store(read_focus_spans(f, ctx), timeline.focus);
      case 5:
        return store(read_span_list(f, ctx), timeline.quiet);
      case 6:
        return store(read_span_list(f, ctx), timeline.offline);
      case 7:
        return store_optional_record(read_capture, f, ctx, timeline.capture);
      case 8:
        return store_optional_record(read_session_link, f, ctx, timeline.previous_session);
      default:
        return store_optional_record(read_session_link, f, ctx, timeline.next_session);
    }
  });
  if (!s.ok()) return std::move(s.error());
  return timeline;
}

}  // namespace corvane::trace
