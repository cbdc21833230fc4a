// The timeline: written with every optional member left out when absent or
// empty; read from objects or from arrays of field values (focus and
// fidelity spans, whose span keys are merged into their object, only from
// objects).
#include <string_view>
#include <vector>

#include "core/trace/json_support.h"
#include "core/trace/trace_json.h"

namespace corvane::trace {

using json::Member;
using json::ReadContext;
using json::Value;
using json::Writer;
using json_support::store;

namespace {

// Times are written as f64 numbers under the given key.
void write_time(Writer& out, std::string_view key, double ms) {
  out.key(key);
  out.f64(ms);
}

// Writes start_ms and end_ms into whatever object is open, so focus and fidelity spans share one
// object with their own keys; read_span_record reads this flattened form back.
void write_span_members(const Span& span, Writer& out) {
  write_time(out, "start_ms", span.start_ms);
  write_time(out, "end_ms", span.end_ms);
}

// Callers skip this for empty lists, so the key is absent rather than [].
void write_string_list(Writer& out, std::string_view key, const std::vector<std::string>& list) {
  out.key(key);
  out.begin_array();
  for (const std::string& s : list) out.string(s);
  out.end_array();
}

// The key order win, window_id, first_ms, last_ms, hidden, pages, fidelity matches tab_fields,
// which the array form reads by position. Only hidden is left out when empty; pages and fidelity
// are written even when empty.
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
    // The enum value indexes fidelity_names; parse_fidelity turns the index found in the same
    // table back into the enum.
    out.string(fidelity_names[static_cast<std::size_t>(span.fidelity)]);
    write_span_members(span.span, out);
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

}  // namespace

// The key is always written, so an empty list gives [].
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

// Each focus span is one object holding win beside the span keys.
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

// The capture object is always written once called, but each member appears only when set or
// non-empty, so it can be {}.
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

// window_id appears only when set; session_id and at_ms are always written.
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

// The order matches timeline_fields. presence, focus and quiet are always written because the
// reader requires them; offline, capture and the session links are written only when present.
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

// Binds a Record constant into a reader function, so read_list and via can take it as a template
// argument.
template <class T, const Record<T>& R>
Result<T> read_with(const Value& v, const ReadContext& ctx) {
  return json::read_record(v, ctx, R);
}

// Options shared by the records that also accept the array form described above.
constexpr json::RecordOptions positional = json_support::record_options(true);

constexpr Field<Span> span_fields[] = {
    {"start_ms", into<&Span::start_ms>},
    {"end_ms", into<&Span::end_ms>},
};
// Used for standalone span lists: presence, quiet, offline and hidden.
constexpr Record<Span> span_record{"Span", span_fields, positional};
// The span keys merged into a focus or fidelity span, from the members held
// until that object ended.
constexpr Record<Span> flattened_span_record{"Span", span_fields,
                                             json_support::record_options(false)};

constexpr auto read_spans = json_support::read_list<Span, read_with<Span, span_record>>;

constexpr Field<Page> page_fields[] = {
    {"at_ms", into<&Page::at_ms>},
    {"path", into<&Page::path>},
};
// The fields are in the writer's order, at_ms then path, for the array form.
constexpr Record<Page> page_record{"Page", page_fields, positional};

// A record with one own key read where it stands and the span keys merged in.
template <class T, const Record<T>& R>
Result<T> read_span_record(const Value& v, const ReadContext& ctx) {
  // read_record fills the own keys of R and collects the remaining members into held; those are
  // then read as span fields into out.span. For {"win":1,"start_ms":0,"end_ms":5}, win comes from
  // focus_record and both times come from the held members. The first error is returned unchanged.
  T out{};
  std::vector<const Member*> held;
  if (Status s = json::read_record(v, ctx, R, out, &held); !s.ok()) return std::move(s.error());
  if (Status s = json::read_members(held, v, ctx, flattened_span_record, out.span); !s.ok()) {
    return std::move(s.error());
  }
  return out;
}

constexpr Field<FocusSpan> focus_fields[] = {
    {"win", via<&FocusSpan::win, json_support::read_usize>}};
// Own keys only, leaving the span keys for the second pass in read_span_record.
constexpr Record<FocusSpan> focus_record{"FocusSpan", focus_fields,
                                         json_support::own_keys_options()};

Result<Fidelity> parse_fidelity(const Value& v, const ReadContext& ctx) {
  // Yields the position of the name in fidelity_names, the same table the writer indexes.
  Result<std::size_t> index = json_support::read_unit_variant(v, ctx, fidelity_names, false);
  if (!index.ok()) return std::move(index.error());
  return static_cast<Fidelity>(index.value());
}

constexpr Field<FidelitySpan> fidelity_fields[] = {
    {"fidelity", via<&FidelitySpan::fidelity, parse_fidelity>}};
constexpr Record<FidelitySpan> fidelity_record{"FidelitySpan", fidelity_fields,
                                               json_support::own_keys_options()};

// In the array form "hidden" stands fifth and may be left out; an array that
// ends there still lacks "pages", the sixth field, and is reported as such.
constexpr json::RecordOptions tab_options() {
  json::RecordOptions options = positional;
  options.short_length = json::ShortLength::field_position;
  return options;
}

// The order matches write_tab. hidden is the only optional field, fifth in the array form.
constexpr Field<TabTimeline> tab_fields[] = {
    {"win", via<&TabTimeline::win, json_support::read_usize>},
    {"window_id", into<&TabTimeline::window_id>},
    {"first_ms", into<&TabTimeline::first_ms>},
    {"last_ms", into<&TabTimeline::last_ms>},
    {"hidden", via<&TabTimeline::hidden, read_spans>, Need::optional},
    {"pages",
     via<&TabTimeline::pages, json_support::read_list<Page, read_with<Page, page_record>>>},
    {"fidelity",
     via<&TabTimeline::fidelity,
         json_support::read_list<FidelitySpan, read_span_record<FidelitySpan, fidelity_record>>>},
};
constexpr Record<TabTimeline> tab_record{"TabTimeline", tab_fields, tab_options()};

// Every member is optional, so the {} the writer can produce reads back.
constexpr Field<Capture> capture_fields[] = {
    {"mask_all_inputs", into<&Capture::mask_all_inputs>, Need::optional},
    {"plugins", into<&Capture::plugins>, Need::optional},
    {"recorder_options", into<&Capture::recorder_options>, Need::optional},
};
constexpr Record<Capture> capture_record{"Capture", capture_fields, positional};

// window_id is optional, matching the writer, which omits it when unset.
constexpr Field<SessionLink> link_fields[] = {
    {"session_id", into<&SessionLink::session_id>},
    {"window_id", into<&SessionLink::window_id>, Need::optional},
    {"at_ms", into<&SessionLink::at_ms>},
};
constexpr Record<SessionLink> link_record{"SessionLink", link_fields, positional};

constexpr auto read_link = read_with<SessionLink, link_record>;

// The order matches serialize_timeline. The last four fields are optional, mirroring the members
// the writer leaves out; the rest must be present.
constexpr Field<Timeline> timeline_fields[] = {
    {"t0", into<&Timeline::t0>},
    {"end_ms", into<&Timeline::end_ms>},
    {"tabs", via<&Timeline::tabs,
                 json_support::read_list<TabTimeline, read_with<TabTimeline, tab_record>>>},
    {"presence", via<&Timeline::presence, read_spans>},
    {"focus", via<&Timeline::focus,
                  json_support::read_list<FocusSpan, read_span_record<FocusSpan, focus_record>>>},
    {"quiet", via<&Timeline::quiet, read_spans>},
    {"offline", via<&Timeline::offline, read_spans>, Need::optional},
    {"capture", via<&Timeline::capture, read_with<Capture, capture_record>>, Need::optional},
    {"previous_session", via<&Timeline::previous_session, read_link>, Need::optional},
    {"next_session", via<&Timeline::next_session, read_link>, Need::optional},
};
constexpr Record<Timeline> timeline_record{"Timeline", timeline_fields, positional};

}  // namespace

// The value may be in object or array form, as timeline_record allows.
Result<Timeline> read_timeline(const Value& v, const ReadContext& ctx) {
  return json::read_record(v, ctx, timeline_record);
}

}  // namespace corvane::trace
