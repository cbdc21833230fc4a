// Reading the vocabulary's records from a parsed JSON value.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "core/vocab/records.h"

#include "core/vocab/read_support.h"

namespace corvane::vocab {

namespace {

using namespace detail;

// ---------------------------------------------------------------------------
// Records

constexpr std::array<FieldSpec, 10> threshold_fields = {{
    {"effect_window_ms", false},
    {"gesture_ms", false},
    {"programmatic_input_ms", false},
    {"thrash_ms", false},
    {"rage_clicks", false},
    {"rage_window_ms", false},
    {"rage_px", false},
    {"slow_ms", false},
    {"idle_ms", false},
    {"visit_gap_ms", false},
}};

constexpr std::array<FieldSpec, 2> row_key_fields = {{{"attribute", true}, {"prefix", false}}};

Result<RowKeyRule> read_row_key_rule(const Value& v) {
  RowKeyRule rule;
  corvane::Status s = read_struct(v, {"RowKeyRule", row_key_fields}, nullptr,
                                  [&](std::size_t i, const Value& value) -> corvane::Status {
                                    return store(value, i == 0 ? rule.attribute : rule.prefix);
                                  });
  if (!s.ok()) return std::move(s.error());
  return rule;
}

constexpr std::array<FieldSpec, 2> generic_fields = {{{"prefixes", false}, {"suffixes", false}}};

Result<GenericFeatures> read_generic_features(const Value& v) {
  GenericFeatures generic;
  corvane::Status s =
      read_struct(v, {"GenericFeatures", generic_fields}, nullptr,
                  [&](std::size_t i, const Value& value) -> corvane::Status {
                    return store(value, i == 0 ? generic.prefixes : generic.suffixes);
                  });
  if (!s.ok()) return std::move(s.error());
  return generic;
}

constexpr std::array<FieldSpec, 3> grid_fields = {
    {{"row_keys", false}, {"label_columns", false}, {"generic_cell_features", false}}};

constexpr std::array<FieldSpec, 12> matcher_fields = {{
    {"testid", false},
    {"data_attr", false},
    {"aria", false},
    {"title", false},
    {"placeholder", false},
    {"href", false},
    {"text", false},
    {"role", false},
    {"class_contains", false},
    {"aria_template", false},
    {"text_template", false},
    {"title_template", false},
}};

constexpr std::array<FieldSpec, 4> state_fields = {
    {{"param", false}, {"values", false}, {"in_url", false}, {"source", false}}};

Result<StringMap> read_string_map(const Value& v) {
  Result<std::span<const json::Member>> members = json::read_map(v, context());
  if (!members.ok()) return std::move(members.error());
  StringMap map;
  map.reserve(members->size());
  for (const json::Member& m : members.value()) {
    std::string value;
    corvane::Status s = store(m.value, value);
    if (!s.ok()) return std::move(s.error());
    map.emplace_back(m.key, std::move(value));
  }
  return map;
}

Result<SurfaceState> read_one_state(const Value& v) {
  SurfaceState state;
  RecordShape shape{"SurfaceState", state_fields, false, Undeclared::keep};
  corvane::Status s = read_struct(v, shape, &state.extra,
                                  [&](std::size_t i, const Value& value) -> corvane::Status {
                                    switch (i) {
                                      case 0:
                                        return store(value, state.param);
                                      case 1: {
                                        if (value.is_null()) {
                                          state.values.reset();
                                          return Done{};
                                        }
                                        Result<StringMap> map = read_string_map(value);
                                        if (!map.ok()) return std::move(map.error());
                                        state.values = std::move(map.value());
                                        return Done{};
                                      }
                                      case 2: {
                                        if (value.is_null()) {
                                          state.in_url.reset();
                                          return Done{};
                                        }
                                        Result<bool> b = json::read_bool(value, context());
                                        if (!b.ok()) return std::move(b.error());
                                        state.in_url = b.value();
                                        return Done{};
                                      }
                                      default:
                                        return store(value, state.source);
                                    }
                                  });
  if (!s.ok()) return std::move(s.error());
  return state;
}

constexpr std::array<FieldSpec, 7> surface_fields = {{
    {"id", true},
    {"app", true},
    {"route", true},
    {"name", true},
    {"purpose", false},
    {"states", false},
    {"source", false},
}};

Result<Surface> read_one_surface(const Value& v) {
  Surface surface;
  corvane::Status s = read_struct(v, {"Surface", surface_fields}, nullptr,
                                  [&](std::size_t i, const Value& value) -> corvane::Status {
                                    switch (i) {
                                      case 0:
                                        return store(value, surface.id);
                                      case 1:
                                        return store(value, surface.app);
                                      case 2:
                                        return store(value, surface.route);
                                      case 3:
                                        return store(value, surface.name);
                                      case 4:
                                        return store(value, surface.purpose);
                                      case 5: {
                                        auto states = read_surface_state(value);
                                        if (!states.ok()) return std::move(states.error());
                                        surface.states = std::move(states.value());
                                        return Done{};
                                      }
                                      default:
                                        return store(value, surface.source);
                                    }
                                  });
  if (!s.ok()) return std::move(s.error());
  return surface;
}

constexpr std::array<FieldSpec, 3> excluded_fields = {
    {{"app", true}, {"route", true}, {"reason", true}}};

Result<ExcludedSurface> read_one_excluded(const Value& v) {
  ExcludedSurface excluded;
  RecordShape shape{"ExcludedSurface", excluded_fields, false, Undeclared::keep};
  corvane::Status s =
      read_struct(v, shape, &excluded.extra, [&](std::size_t i, const Value& value) {
        return store(value, i == 0 ? excluded.app : i == 1 ? excluded.route : excluded.reason);
      });
  if (!s.ok()) return std::move(s.error());
  return excluded;
}

constexpr std::array<FieldSpec, 8> feature_fields = {{
    {"id", true},
    {"surface", true},
    {"app", false},
    {"name", true},
    {"matchers", false},
    {"events", false},
    {"source", false},
    {"note", false},
}};

Result<Feature> read_one_feature(const Value& v) {
  Feature feature;
  corvane::Status s = read_struct(v, {"Feature", feature_fields}, nullptr,
                                  [&](std::size_t i, const Value& value) -> corvane::Status {
                                    switch (i) {
                                      case 0:
                                        return store(value, feature.id);
                                      case 1: {
                                        Result<SurfaceSelector> sel = read_surface_selector(value);
                                        if (!sel.ok()) return std::move(sel.error());
                                        feature.surface = std::move(sel.value());
                                        return Done{};
                                      }
                                      case 2:
                                        return store(value, feature.app);
                                      case 3:
                                        return store(value, feature.name);
                                      case 4: {
                                        if (value.is_null()) {
                                          feature.matchers.reset();
                                          return Done{};
                                        }
                                        Result<Matchers> m = read_matchers(value);
                                        if (!m.ok()) return std::move(m.error());
                                        feature.matchers = std::move(m.value());
                                        return Done{};
                                      }
                                      case 5:
                                        return store(value, feature.events);
                                      case 6:
                                        return store(value, feature.source);
                                      default:
                                        return store(value, feature.note);
                                    }
                                  });
  if (!s.ok()) return std::move(s.error());
  return feature;
}

constexpr std::array<FieldSpec, 3> app_fields = {
    {{"project", true}, {"host", true}, {"audience", true}}};

Result<App> read_one_app(const Value& v) {
  App app;
  corvane::Status s = read_struct(v, {"App", app_fields}, nullptr,
                                  [&](std::size_t i, const Value& value) -> corvane::Status {
                                    if (i == 0) {
                                      Result<std::uint64_t> n = json::read_u64(value, context());
                                      if (!n.ok()) return std::move(n.error());
                                      app.project = n.value();
                                      return Done{};
                                    }
                                    return store(value, i == 1 ? app.host : app.audience);
                                  });
  if (!s.ok()) return std::move(s.error());
  return app;
}

constexpr std::array<FieldSpec, 5> term_fields = {{
    {"term", true},
    {"means", true},
    {"ui_labels", false},
    {"backend", false},
    {"source", false},
}};

Result<Term> read_one_term(const Value& v) {
  Term term;
  corvane::Status s = read_struct(v, {"Term", term_fields}, nullptr,
                                  [&](std::size_t i, const Value& value) -> corvane::Status {
                                    switch (i) {
                                      case 0:
                                        return store(value, term.term);
                                      case 1:
                                        return store(value, term.means);
                                      case 2:
                                        return store(value, term.ui_labels);
                                      case 3:
                                        return store(value, term.backend);
                                      default:
                                        return store(value, term.source);
                                    }
                                  });
  if (!s.ok()) return std::move(s.error());
  return term;
}

constexpr std::array<FieldSpec, 3> status_fields = {
    {{"kind", true}, {"value", true}, {"label", false}}};

Result<Status> read_one_status(const Value& v) {
  Status status;
  RecordShape shape{"Status", status_fields, false, Undeclared::keep};
  corvane::Status s = read_struct(v, shape, &status.extra, [&](std::size_t i, const Value& value) {
    if (i == 2) return store(value, status.label);
    return store(value, i == 0 ? status.kind : status.value);
  });
  if (!s.ok()) return std::move(s.error());
  return status;
}

constexpr std::array<FieldSpec, 2> event_fields = {{{"name", true}, {"app", true}}};

Result<ProductEvent> read_one_event(const Value& v) {
  ProductEvent event;
  RecordShape shape{"ProductEvent", event_fields, false, Undeclared::keep};
  corvane::Status s = read_struct(v, shape, &event.extra, [&](std::size_t i, const Value& value) {
    return store(value, i == 0 ? event.name : event.app);
  });
  if (!s.ok()) return std::move(s.error());
  return event;
}

// Compiles each pattern as written; the first one the engine refuses fails
// the reading with the engine's message.
Result<std::vector<Regex>> read_error_text(const Value& v) {
  std::vector<std::string> sources;
  corvane::Status s = store(v, sources);
  if (!s.ok()) return std::move(s.error());
  std::vector<Regex> compiled;
  compiled.reserve(sources.size());
  for (const std::string& source : sources) {
    Result<Regex> regex = Regex::compile(source);
    if (!regex.ok()) return reader_error(regex.error().message());
    compiled.push_back(std::move(regex.value()));
  }
  return compiled;
}

constexpr std::array<FieldSpec, 13> vocabulary_fields = {{
    {"version", true},
    {"apps", true},
    {"surfaces", true},
    {"excluded_surfaces", false},
    {"features", false},
    {"terms", false},
    {"statuses", false},
    {"events", false},
    {"gaps", false},
    {"grid", false},
    {"telemetry", false},
    {"error_text", false},
    {"thresholds", false},
}};

// Moves a successful result into `out`.
template <class T>
corvane::Status take(Result<T> result, T& out) {
  if (!result.ok()) return std::move(result.error());
  out = std::move(result.value());
  return Done{};
}

}  // namespace

bool thresholds_are_default(const Thresholds& t) { return t == Thresholds{}; }

bool grid_rules_are_empty(const GridRules& g) {
  return g.row_keys.empty() && g.label_columns.empty() &&
         g.generic_cell_features.prefixes.empty() && g.generic_cell_features.suffixes.empty();
}

const std::vector<std::string>& matcher_list(const Matchers& m, std::size_t index) {
  return matcher_list(const_cast<Matchers&>(m), index);
}

std::vector<std::string>& matcher_list(Matchers& m, std::size_t index) {
  switch (index) {
    case 0:
      return m.testid;
    case 1:
      return m.data_attr;
    case 2:
      return m.aria;
    case 3:
      return m.title;
    case 4:
      return m.placeholder;
    case 5:
      return m.href;
    case 6:
      return m.text;
    case 7:
      return m.role;
    case 8:
      return m.class_contains;
    case 9:
      return m.aria_template;
    case 10:
      return m.text_template;
    default:
      return m.title_template;
  }
}

const App* find_app(const AppMap& apps, std::string_view name) {
  for (const auto& [key, app] : apps) {
    if (key == name) return &app;
  }
  return nullptr;
}

Result<Thresholds> read_thresholds(const Value& v) {
  Thresholds t;
  double* floats[10] = {&t.effect_window_ms, &t.gesture_ms, &t.programmatic_input_ms,
                        &t.thrash_ms,        nullptr,       &t.rage_window_ms,
                        &t.rage_px,          &t.slow_ms,    &t.idle_ms,
                        &t.visit_gap_ms};
  RecordShape shape{"Thresholds", threshold_fields, true, Undeclared::reject};
  corvane::Status s = read_struct(v, shape, nullptr, [&](std::size_t i, const Value& value) {
    if (floats[i] == nullptr) return store_count(value, t.rage_clicks);
    return store(value, *floats[i]);
  });
  if (!s.ok()) return std::move(s.error());
  return t;
}

Result<GridRules> read_grid_rules(const Value& v) {
  GridRules grid;
  corvane::Status s =
      read_struct(v, {"GridRules", grid_fields}, nullptr, [&](std::size_t i, const Value& value) {
        switch (i) {
          case 0:
            return take(read_list<RowKeyRule>(value, read_row_key_rule), grid.row_keys);
          case 1:
            return take(read_list<std::vector<std::string>>(
                            value,
                            [](const Value& inner) -> Result<std::vector<std::string>> {
                              std::vector<std::string> group;
                              corvane::Status st = store(inner, group);
                              if (!st.ok()) return std::move(st.error());
                              return group;
                            }),
                        grid.label_columns);
          default:
            return take(read_generic_features(value), grid.generic_cell_features);
        }
      });
  if (!s.ok()) return std::move(s.error());
  return grid;
}

Result<Matchers> read_matchers(const Value& v) {
  Matchers m;
  RecordShape shape{"Matchers", matcher_fields, true, Undeclared::reject};
  corvane::Status s = read_struct(v, shape, nullptr, [&](std::size_t i, const Value& value) {
    return store(value, matcher_list(m, i));
  });
  if (!s.ok()) return std::move(s.error());
  return m;
}

Result<std::vector<Surface>> read_surface(const Value& v) {
  return read_list<Surface>(v, read_one_surface);
}

Result<std::optional<std::vector<SurfaceState>>> read_surface_state(const Value& v) {
  if (v.is_null()) return std::optional<std::vector<SurfaceState>>{};
  Result<std::vector<SurfaceState>> states = read_list<SurfaceState>(v, read_one_state);
  if (!states.ok()) return std::move(states.error());
  return std::optional<std::vector<SurfaceState>>(std::move(states.value()));
}

Result<std::optional<std::vector<ExcludedSurface>>> read_excluded_surface(const Value& v) {
  if (v.is_null()) return std::optional<std::vector<ExcludedSurface>>{};
  Result<std::vector<ExcludedSurface>> list = read_list<ExcludedSurface>(v, read_one_excluded);
  if (!list.ok()) return std::move(list.error());
  return std::optional<std::vector<ExcludedSurface>>(std::move(list.value()));
}

Result<std::vector<Feature>> read_feature(const Value& v) {
  return read_list<Feature>(v, read_one_feature);
}

Result<SurfaceSelector> read_surface_selector(const Value& v) {
  if (v.is_string()) return SurfaceSelector::one(std::string(v.as_string()));
  if (v.is_array()) {
    std::vector<std::string> ids;
    ids.reserve(v.size());
    bool all_strings = true;
    for (const Value& item : v.items()) {
      if (!item.is_string()) {
        all_strings = false;
        break;
      }
      ids.emplace_back(item.as_string());
    }
    if (all_strings) return SurfaceSelector::many(std::move(ids));
  }
  return reader_error("data did not match any variant of untagged enum SurfaceSelector");
}

Result<AppMap> read_apps(const Value& v) {
  Result<std::span<const json::Member>> members = json::read_map(v, context());
  if (!members.ok()) return std::move(members.error());
  AppMap apps;
  apps.reserve(members->size());
  for (const json::Member& m : members.value()) {
    Result<App> app = read_one_app(m.value);
    if (!app.ok()) return std::move(app.error());
    apps.emplace_back(m.key, std::move(app.value()));
  }
  return apps;
}

Result<Vocabulary> read_vocabulary(const Value& v) {
  Vocabulary voc;
  corvane::Status s =
      read_struct(v, {"Vocabulary", vocabulary_fields}, nullptr,
                  [&](std::size_t i, const Value& value) -> corvane::Status {
                    switch (i) {
                      case 0: {
                        Result<std::uint32_t> n = json::read_u32(value, context());
                        if (!n.ok()) return std::move(n.error());
                        voc.version = n.value();
                        return Done{};
                      }
                      case 1:
                        return take(read_apps(value), voc.apps);
                      case 2:
                        return take(read_surface(value), voc.surfaces);
                      case 3:
                        return take(read_excluded_surface(value), voc.excluded_surfaces);
                      case 4:
                        return take(read_feature(value), voc.features);
                      case 5:
                        return take(read_list<Term>(value, read_one_term), voc.terms);
                      case 6:
                        return take(read_list<Status>(value, read_one_status), voc.statuses);
                      case 7:
                        return take(read_list<ProductEvent>(value, read_one_event), voc.events);
                      case 8:
                        return store(value, voc.gaps);
                      case 9:
                        return take(read_grid_rules(value), voc.grid);
                      case 10:
                        return store(value, voc.telemetry);
                      case 11:
                        return take(read_error_text(value), voc.error_text);
                      default:
                        return take(read_thresholds(value), voc.thresholds);
                    }
                  });
  if (!s.ok()) return std::move(s.error());
  return voc;
}

}  // namespace corvane::vocab
