// The canonical JSON form of a vocabulary: compact, keys in declaration
// order, each optional key left out exactly when reading gives it back absent.
#include <string>

#include "core/vocab/records.h"

namespace corvane::vocab {

namespace {

// Writes a bare array of strings with no key. An empty list writes [].
void strings_value(json::Writer& out, const std::vector<std::string>& items) {
  out.begin_array();
  for (const std::string& item : items) out.string(item);
  out.end_array();
}

// An absent value writes nothing at all. A present empty string still writes its key with "".
void optional_string(json::Writer& out, std::string_view key,
                     const std::optional<std::string>& value) {
  if (!value) return;
  out.key(key);
  out.string(*value);
}

// Writes the undeclared members kept on reading after the declared keys, keys and values in the
// order they were read.
void extra_members(json::Writer& out, const Extra& extra) {
  for (const json::Member& member : extra) {
    out.key(member.key);
    out.value(member.value);
  }
}

// Required keys are always written; optional ones appear in the same order as surface_fields, and
// only when present.
void surface_value(json::Writer& out, const Surface& s) {
  out.begin_object();
  out.key("id");
  out.string(s.id);
  out.key("app");
  out.string(s.app);
  out.key("route");
  out.string(s.route);
  out.key("name");
  out.string(s.name);
  optional_string(out, "purpose", s.purpose);
  // An absent states list is omitted, while a present empty list writes "states":[]. Each reads
  // back as it was.
  if (s.states) {
    out.key("states");
    out.begin_array();
    for (const SurfaceState& state : *s.states) {
      out.begin_object();
      optional_string(out, "param", state.param);
      if (state.values) {
        out.key("values");
        out.begin_object();
        for (const auto& [key, value] : *state.values) {
          out.key(key);
          out.string(value);
        }
        out.end_object();
      }
      if (state.in_url) {
        out.key("in_url");
        out.boolean(*state.in_url);
      }
      optional_string(out, "source", state.source);
      extra_members(out, state.extra);
      out.end_object();
    }
    out.end_array();
  }
  optional_string(out, "source", s.source);
  out.end_object();
}

void feature_value(json::Writer& out, const Feature& f) {
  out.begin_object();
  out.key("id");
  out.string(f.id);
  out.key("surface");
  write_surface_selector_value(out, f.surface);
  optional_string(out, "app", f.app);
  out.key("name");
  out.string(f.name);
  // A present Matchers with every list empty still writes "matchers":{}, which reads back as
  // present and empty.
  if (f.matchers) {
    out.key("matchers");
    write_matchers_value(out, *f.matchers);
  }
  if (f.events) {
    out.key("events");
    strings_value(out, *f.events);
  }
  optional_string(out, "source", f.source);
  optional_string(out, "note", f.note);
  out.end_object();
}

}  // namespace

// Lists are visited in matcher_members order and empty ones are skipped. Every matcher key is
// optional on reading, so a skipped list reads back empty.
void write_matchers_value(json::Writer& out, const Matchers& matchers) {
  out.begin_object();
  for (std::size_t i = 0; i < std::size(matcher_keys); ++i) {
    const std::vector<std::string>& list = matcher_list(matchers, i);
    if (list.empty()) continue;
    out.key(matcher_keys[i]);
    strings_value(out, list);
  }
  out.end_object();
}

void write_surface_selector_value(json::Writer& out, const SurfaceSelector& selector) {
  // Only a one-form selector with exactly one id is written as a bare string. For example,
  // one{"home"} writes "home", while many{"home"} writes ["home"] and reads back as many. A
  // one-form selector with zero or two ids writes an array, which reads back as many.
  if (selector.form == SurfaceSelector::Form::one && selector.ids.size() == 1) {
    out.string(selector.ids[0]);
  } else {
    strings_value(out, selector.ids);
  }
}

// Apps are written in stored order with all three fields each time, since App declares no optional
// field.
void write_apps(json::Writer& out, const AppMap& apps) {
  out.key("apps");
  out.begin_object();
  for (const auto& [name, app] : apps) {
    out.key(name);
    out.begin_object();
    out.key("project");
    out.u64(app.project);
    out.key("host");
    out.string(app.host);
    out.key("audience");
    out.string(app.audience);
    out.end_object();
  }
  out.end_object();
}

void write_surfaces(json::Writer& out, const std::vector<Surface>& surfaces) {
  out.key("surfaces");
  out.begin_array();
  for (const Surface& s : surfaces) surface_value(out, s);
  out.end_array();
}

// The caller writes this only when excluded_surfaces is present. An empty list still writes [].
void write_excluded_surfaces(json::Writer& out, const std::vector<ExcludedSurface>& excluded) {
  out.key("excluded_surfaces");
  out.begin_array();
  for (const ExcludedSurface& e : excluded) {
    out.begin_object();
    out.key("app");
    out.string(e.app);
    out.key("route");
    out.string(e.route);
    out.key("reason");
    out.string(e.reason);
    extra_members(out, e.extra);
    out.end_object();
  }
  out.end_array();
}

void write_features(json::Writer& out, const std::vector<Feature>& features) {
  out.key("features");
  out.begin_array();
  for (const Feature& f : features) feature_value(out, f);
  out.end_array();
}

void write_terms(json::Writer& out, const std::vector<Term>& terms) {
  out.key("terms");
  out.begin_array();
  for (const Term& t : terms) {
    out.begin_object();
    out.key("term");
    out.string(t.term);
    out.key("means");
    out.string(t.means);
    if (t.ui_labels) {
      out.key("ui_labels");
      strings_value(out, *t.ui_labels);
    }
    optional_string(out, "backend", t.backend);
    optional_string(out, "source", t.source);
    out.end_object();
  }
  out.end_array();
}

void write_statuses(json::Writer& out, const std::vector<Status>& statuses) {
  out.key("statuses");
  out.begin_array();
  for (const Status& s : statuses) {
    out.begin_object();
    out.key("kind");
    out.string(s.kind);
    out.key("value");
    out.string(s.value);
    optional_string(out, "label", s.label);
    extra_members(out, s.extra);
    out.end_object();
  }
  out.end_array();
}

void write_events(json::Writer& out, const std::vector<ProductEvent>& events) {
  out.key("events");
  out.begin_array();
  for (const ProductEvent& e : events) {
    out.begin_object();
    out.key("name");
    out.string(e.name);
    out.key("app");
    out.string(e.app);
    extra_members(out, e.extra);
    out.end_object();
  }
  out.end_array();
}

void write_string_list(json::Writer& out, std::string_view key,
                       const std::vector<std::string>& items) {
  out.key(key);
  strings_value(out, items);
}

// Each empty part is left out, and so is an empty prefix. This matches the optional fields of
// grid_record, row_key_record and generic_record.
void write_grid_rules(json::Writer& out, const GridRules& grid) {
  out.key("grid");
  out.begin_object();
  if (!grid.row_keys.empty()) {
    out.key("row_keys");
    out.begin_array();
    for (const RowKeyRule& rule : grid.row_keys) {
      out.begin_object();
      out.key("attribute");
      out.string(rule.attribute);
      if (!rule.prefix.empty()) {
        out.key("prefix");
        out.string(rule.prefix);
      }
      out.end_object();
    }
    out.end_array();
  }
  if (!grid.label_columns.empty()) {
    out.key("label_columns");
    out.begin_array();
    for (const std::vector<std::string>& group : grid.label_columns) strings_value(out, group);
    out.end_array();
  }
  const GenericFeatures& generic = grid.generic_cell_features;
  if (!generic.prefixes.empty() || !generic.suffixes.empty()) {
    out.key("generic_cell_features");
    out.begin_object();
    if (!generic.prefixes.empty()) {
      out.key("prefixes");
      strings_value(out, generic.prefixes);
    }
    if (!generic.suffixes.empty()) {
      out.key("suffixes");
      strings_value(out, generic.suffixes);
    }
    out.end_object();
  }
  out.end_object();
}

// Each pattern's source text is written, so reading the text back compiles the same patterns.
void write_error_text(json::Writer& out, const std::vector<support::Regex>& error_text) {
  out.key("error_text");
  out.begin_array();
  for (const support::Regex& regex : error_text) out.string(regex.source());
  out.end_array();
}

// All ten fields are written whenever the block is written, even those equal to their defaults.
void write_thresholds(json::Writer& out, const Thresholds& t) {
  out.key("thresholds");
  out.begin_object();
  out.key("effect_window_ms");
  out.f64(t.effect_window_ms);
  out.key("gesture_ms");
  out.f64(t.gesture_ms);
  out.key("programmatic_input_ms");
  out.f64(t.programmatic_input_ms);
  out.key("thrash_ms");
  out.f64(t.thrash_ms);
  out.key("rage_clicks");
  out.u64(t.rage_clicks);
  out.key("rage_window_ms");
  out.f64(t.rage_window_ms);
  out.key("rage_px");
  out.f64(t.rage_px);
  out.key("slow_ms");
  out.f64(t.slow_ms);
  out.key("idle_ms");
  out.f64(t.idle_ms);
  out.key("visit_gap_ms");
  out.f64(t.visit_gap_ms);
  out.end_object();
}

// Keys follow the order of vocabulary_fields. terms, statuses, events and gaps are always written,
// even when empty. excluded_surfaces is left out when absent, and grid, telemetry, error_text and
// thresholds are left out when empty or default.
void write_vocabulary_json(const Vocabulary& v, json::Writer& out) {
  out.begin_object();
  out.key("version");
  out.u64(v.version);
  write_apps(out, v.apps);
  write_surfaces(out, v.surfaces);
  if (v.excluded_surfaces) write_excluded_surfaces(out, *v.excluded_surfaces);
  write_features(out, v.features);
  write_terms(out, v.terms);
  write_statuses(out, v.statuses);
  write_events(out, v.events);
  write_string_list(out, "gaps", v.gaps);
  if (!grid_rules_are_empty(v.grid)) write_grid_rules(out, v.grid);
  if (!v.telemetry.empty()) write_string_list(out, "telemetry", v.telemetry);
  if (!v.error_text.empty()) write_error_text(out, v.error_text);
  if (!thresholds_are_default(v.thresholds)) write_thresholds(out, v.thresholds);
  out.end_object();
}

std::string vocabulary_json(const Vocabulary& vocabulary) {
  std::string text;
  {
    // The writer lives in its own block, so its lifetime ends before text is returned.
    json::Writer out(text);
    write_vocabulary_json(vocabulary, out);
  }
  return text;
}

}  // namespace corvane::vocab
