// Reading the vocabulary's records from a parsed JSON value. Each record is
// one field table; records inside records are read through json::Convert.
#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "core/vocab/records.h"

#include "core/vocab/read_support.h"

namespace corvane::vocab {

namespace {

using namespace detail;
using json::Field;
using json::into;
using json::Need;
using json::Record;
using json::UnknownKeys;
using json::via;

// A reader of this file's interface, which takes the value alone, as the
// reader of a field: the vocabulary's records are read through the same
// readers that other callers use.
template <auto read>
auto by_value(const Value& v, const json::ReadContext&) {
  // Drops the context it is handed and calls the plain reader, which reads against context()
  // itself. A failure therefore comes back as that reader's own Result error, the same one its
  // other callers would get.
  return read(v);
}

// RowKeyRule needs "attribute"; "prefix" may be left out. The writer omits "prefix" when it is
// empty, so leaving it out must read back as empty for the canonical text to round-trip.
constexpr Field<RowKeyRule> row_key_fields[] = {
    {"attribute", into<&RowKeyRule::attribute>},
    {"prefix", into<&RowKeyRule::prefix>, Need::optional},
};
// Positional, so ["data-row", "row-"] fills attribute then prefix. Keys that are not declared are
// skipped.
constexpr Record<RowKeyRule> row_key_record{"RowKeyRule", row_key_fields, record_options(true)};

// Both lists are optional, matching the writer, which writes each one only when it is not empty.
constexpr Field<GenericFeatures> generic_fields[] = {
    {"prefixes", into<&GenericFeatures::prefixes>, Need::optional},
    {"suffixes", into<&GenericFeatures::suffixes>, Need::optional},
};
constexpr Record<GenericFeatures> generic_record{"GenericFeatures", generic_fields,
                                                 record_options(true)};

// The order of the matcher lists, as written and as read.
constexpr std::vector<std::string> Matchers::*matcher_members[] = {
    &Matchers::testid,        &Matchers::data_attr,     &Matchers::aria,
    &Matchers::title,         &Matchers::placeholder,   &Matchers::href,
    &Matchers::text,          &Matchers::role,          &Matchers::class_contains,
    &Matchers::aria_template, &Matchers::text_template, &Matchers::title_template,
};

// Unlike most records here, a Matchers object refuses undeclared keys, so a misspelled matcher
// name fails the read instead of vanishing. The writer pairs matcher_keys[i] with matcher_list(i),
// which indexes matcher_members. Those two orders must therefore stay aligned.
constexpr Field<Matchers> matcher_fields[] = {
    {"testid", into<&Matchers::testid>, Need::optional},
    {"data_attr", into<&Matchers::data_attr>, Need::optional},
    {"aria", into<&Matchers::aria>, Need::optional},
    {"title", into<&Matchers::title>, Need::optional},
    {"placeholder", into<&Matchers::placeholder>, Need::optional},
    {"href", into<&Matchers::href>, Need::optional},
    {"text", into<&Matchers::text>, Need::optional},
    {"role", into<&Matchers::role>, Need::optional},
    {"class_contains", into<&Matchers::class_contains>, Need::optional},
    {"aria_template", into<&Matchers::aria_template>, Need::optional},
    {"text_template", into<&Matchers::text_template>, Need::optional},
    {"title_template", into<&Matchers::title_template>, Need::optional},
};
constexpr Record<Matchers> matchers_record{"Matchers", matcher_fields,
                                           record_options(true, UnknownKeys::refuse)};

// Every threshold is optional. The writer puts out all ten or none, the latter when the whole
// record equals Thresholds{}.
constexpr Field<Thresholds> threshold_fields[] = {
    {"effect_window_ms", into<&Thresholds::effect_window_ms>, Need::optional},
    {"gesture_ms", into<&Thresholds::gesture_ms>, Need::optional},
    {"programmatic_input_ms", into<&Thresholds::programmatic_input_ms>, Need::optional},
    {"thrash_ms", into<&Thresholds::thrash_ms>, Need::optional},
    {"rage_clicks",
     +[](const Value& v, const json::ReadContext& ctx, Thresholds& t) {
       // rage_clicks is a count, so it goes through read_count and not into. For example, 3 reads
       // as 3, -1 fails as an invalid value, and 2.5 or "3" fails as an invalid type.
       return read_count(v, ctx, t.rage_clicks);
     },
     Need::optional},
    {"rage_window_ms", into<&Thresholds::rage_window_ms>, Need::optional},
    {"rage_px", into<&Thresholds::rage_px>, Need::optional},
    {"slow_ms", into<&Thresholds::slow_ms>, Need::optional},
    {"idle_ms", into<&Thresholds::idle_ms>, Need::optional},
    {"visit_gap_ms", into<&Thresholds::visit_gap_ms>, Need::optional},
};
constexpr Record<Thresholds> thresholds_record{"Thresholds", threshold_fields,
                                               record_options(true, UnknownKeys::refuse)};

}  // namespace
}  // namespace corvane::vocab

namespace corvane::json {
// These Convert specializations are declared ahead of grid_fields. That lets
// into<&GridRules::row_keys> and into<&GridRules::generic_cell_features> find a reader for
// RowKeyRule and GenericFeatures when they are instantiated.
template <>
struct Convert<vocab::RowKeyRule>
    : vocab::detail::RecordConvert<vocab::RowKeyRule, vocab::row_key_record> {};
template <>
struct Convert<vocab::GenericFeatures>
    : vocab::detail::RecordConvert<vocab::GenericFeatures, vocab::generic_record> {};
}  // namespace corvane::json

namespace corvane::vocab {
namespace {

// All three parts are optional. grid_rules_are_empty and write_grid_rules omit exactly the parts
// that are empty, so the absent and empty forms read back the same.
constexpr Field<GridRules> grid_fields[] = {
    {"row_keys", into<&GridRules::row_keys>, Need::optional},
    {"label_columns", into<&GridRules::label_columns>, Need::optional},
    {"generic_cell_features", into<&GridRules::generic_cell_features>, Need::optional},
};
constexpr Record<GridRules> grid_record{"GridRules", grid_fields, record_options(true)};

// Reads a state's "values" into name/string pairs, following the order json::read_map yields. Null
// makes the field absent, a non-object fails in read_map, and the first value that is not a string
// fails the whole map.
corvane::Status read_string_map(const Value& v, const json::ReadContext& ctx,
                                std::optional<StringMap>& out) {
  if (v.is_null()) {
    out.reset();
    return Done{};
  }
  Result<std::span<const json::Member>> members = json::read_map(v, ctx);
  if (!members.ok()) return std::move(members.error());
  StringMap map;
  map.reserve(members->size());
  for (const json::Member& m : members.value()) {
    Result<std::string> value = json::read_string(m.value, ctx);
    if (!value.ok()) return std::move(value.error());
    map.emplace_back(m.key, std::move(value.value()));
  }
  // out is assigned only after every value has been read, so a failing map leaves the field as it
  // was.
  out = std::move(map);
  return Done{};
}

// SurfaceState is read only as an object. Undeclared keys are appended to extra by keep_extra, and
// the writer puts them back after the declared keys.
constexpr Field<SurfaceState> state_fields[] = {
    {"param", into<&SurfaceState::param>, Need::optional},
    {"values",
     +[](const Value& v, const json::ReadContext& ctx, SurfaceState& s) {
       return read_string_map(v, ctx, s.values);
     },
     Need::optional},
    {"in_url", into<&SurfaceState::in_url>, Need::optional},
    {"source", into<&SurfaceState::source>, Need::optional},
};
constexpr Record<SurfaceState> state_record{"SurfaceState", state_fields,
                                            record_options(false, UnknownKeys::keep),
                                            keep_extra<SurfaceState>};

// An excluded surface needs all three of app, route and reason. Any other keys are kept in extra.
constexpr Field<ExcludedSurface> excluded_fields[] = {
    {"app", into<&ExcludedSurface::app>},
    {"route", into<&ExcludedSurface::route>},
    {"reason", into<&ExcludedSurface::reason>},
};
constexpr Record<ExcludedSurface> excluded_record{"ExcludedSurface", excluded_fields,
                                                  record_options(false, UnknownKeys::keep),
                                                  keep_extra<ExcludedSurface>};

// Each App record is read through read_apps, once per member of the "apps" object. Project is
// written back with u64.
constexpr Field<App> app_fields[] = {
    {"project", into<&App::project>},
    {"host", into<&App::host>},
    {"audience", into<&App::audience>},
};
constexpr Record<App> app_record{"App", app_fields, record_options(true)};

// term and means are required. The writer omits each optional field only when it is absent, so an
// empty ui_labels list survives the round trip.
constexpr Field<Term> term_fields[] = {
    {"term", into<&Term::term>},
    {"means", into<&Term::means>},
    {"ui_labels", into<&Term::ui_labels>, Need::optional},
    {"backend", into<&Term::backend>, Need::optional},
    {"source", into<&Term::source>, Need::optional},
};
constexpr Record<Term> term_record{"Term", term_fields, record_options(true)};

// Status and ProductEvent (below) are object-only and keep undeclared keys in extra, in document
// order.
constexpr Field<Status> status_fields[] = {
    {"kind", into<&Status::kind>},
    {"value", into<&Status::value>},
    {"label", into<&Status::label>, Need::optional},
};
constexpr Record<Status> status_record{
    "Status", status_fields, record_options(false, UnknownKeys::keep), keep_extra<Status>};

constexpr Field<ProductEvent> event_fields[] = {
    {"name", into<&ProductEvent::name>},
    {"app", into<&ProductEvent::app>},
};
constexpr Record<ProductEvent> event_record{"ProductEvent", event_fields,
                                            record_options(false, UnknownKeys::keep),
                                            keep_extra<ProductEvent>};

}  // namespace
}  // namespace corvane::vocab

namespace corvane::json {
template <>
struct Convert<vocab::SurfaceState>
    : vocab::detail::RecordConvert<vocab::SurfaceState, vocab::state_record> {};
template <>
struct Convert<vocab::ExcludedSurface>
    : vocab::detail::RecordConvert<vocab::ExcludedSurface, vocab::excluded_record> {};
template <>
struct Convert<vocab::Term> : vocab::detail::RecordConvert<vocab::Term, vocab::term_record> {};
template <>
struct Convert<vocab::Status> : vocab::detail::RecordConvert<vocab::Status, vocab::status_record> {
};
template <>
struct Convert<vocab::ProductEvent>
    : vocab::detail::RecordConvert<vocab::ProductEvent, vocab::event_record> {};
}  // namespace corvane::json

namespace corvane::vocab {
namespace {

// The required keys are id, app, route and name. "states" goes through read_surface_state, so a
// null value reads as absent rather than failing.
constexpr Field<Surface> surface_fields[] = {
    {"id", into<&Surface::id>},
    {"app", into<&Surface::app>},
    {"route", into<&Surface::route>},
    {"name", into<&Surface::name>},
    {"purpose", into<&Surface::purpose>, Need::optional},
    {"states", via<&Surface::states, by_value<read_surface_state>>, Need::optional},
    {"source", into<&Surface::source>, Need::optional},
};
constexpr Record<Surface> surface_record{"Surface", surface_fields, record_options(true)};

// Every key is required except app, matchers, events, source and note.
constexpr Field<Feature> feature_fields[] = {
    {"id", into<&Feature::id>},
    {"surface",
     +[](const Value& v, const json::ReadContext&, Feature& f) -> corvane::Status {
       // The selector's shape is checked by read_surface_selector, whose error message is returned
       // unchanged. The context is unused.
       Result<SurfaceSelector> selector = read_surface_selector(v);
       if (!selector.ok()) return std::move(selector.error());
       f.surface = std::move(selector.value());
       return Done{};
     }},
    {"app", into<&Feature::app>, Need::optional},
    {"name", into<&Feature::name>},
    {"matchers", via<&Feature::matchers, by_value<read_matchers>>, Need::optional},
    {"events", into<&Feature::events>, Need::optional},
    {"source", into<&Feature::source>, Need::optional},
    {"note", into<&Feature::note>, Need::optional},
};
constexpr Record<Feature> feature_record{"Feature", feature_fields, record_options(true)};

}  // namespace
}  // namespace corvane::vocab

namespace corvane::json {
template <>
struct Convert<vocab::Surface>
    : vocab::detail::RecordConvert<vocab::Surface, vocab::surface_record> {};
template <>
struct Convert<vocab::Feature>
    : vocab::detail::RecordConvert<vocab::Feature, vocab::feature_record> {};
}  // namespace corvane::json

namespace corvane::vocab {
namespace {

// Compiles each pattern as written; the first one the engine refuses fails
// the reading with the engine's message.
corvane::Status read_error_text(const Value& v, const json::ReadContext& ctx, Vocabulary& out) {
  // Each pattern is read as a plain string first, so a non-string element fails as a JSON type
  // error before anything is compiled.
  std::vector<std::string> sources;
  corvane::Status s = json::Convert<std::vector<std::string>>::read(v, ctx, sources);
  if (!s.ok()) return s;
  std::vector<support::Regex> compiled;
  compiled.reserve(sources.size());
  for (const std::string& source : sources) {
    Result<support::Regex> regex = support::Regex::compile(source);
    // The engine's message is rewrapped with reader_error so that this failure carries the same
    // cause as the other reading failures.
    if (!regex.ok()) return reader_error(regex.error().message());
    compiled.push_back(std::move(regex.value()));
  }
  // error_text is replaced only after every pattern has compiled. Any earlier failure leaves it
  // unchanged.
  out.error_text = std::move(compiled);
  return Done{};
}

// version, apps and surfaces are required. In the array form, values are taken in this order, so
// [1, {...}, [...]] fills version, apps and surfaces and leaves the rest absent.
constexpr Field<Vocabulary> vocabulary_fields[] = {
    {"version", into<&Vocabulary::version>},
    {"apps", via<&Vocabulary::apps, by_value<read_apps>>},
    {"surfaces", via<&Vocabulary::surfaces, by_value<read_surface>>},
    {"excluded_surfaces", via<&Vocabulary::excluded_surfaces, by_value<read_excluded_surface>>,
     Need::optional},
    {"features", via<&Vocabulary::features, by_value<read_feature>>, Need::optional},
    {"terms", into<&Vocabulary::terms>, Need::optional},
    {"statuses", into<&Vocabulary::statuses>, Need::optional},
    {"events", into<&Vocabulary::events>, Need::optional},
    {"gaps", into<&Vocabulary::gaps>, Need::optional},
    {"grid", via<&Vocabulary::grid, by_value<read_grid_rules>>, Need::optional},
    {"telemetry", into<&Vocabulary::telemetry>, Need::optional},
    {"error_text", read_error_text, Need::optional},
    {"thresholds", via<&Vocabulary::thresholds, by_value<read_thresholds>>, Need::optional},
};
constexpr Record<Vocabulary> vocabulary_record{"Vocabulary", vocabulary_fields,
                                               record_options(true)};

}  // namespace

// The writer leaves "thresholds" out exactly when this holds, and a missing "thresholds" reads
// back as the default.
bool thresholds_are_default(const Thresholds& t) { return t == Thresholds{}; }

// True only when all four lists are empty. This is the writer's test for omitting "grid".
bool grid_rules_are_empty(const GridRules& g) {
  return g.row_keys.empty() && g.label_columns.empty() &&
         g.generic_cell_features.prefixes.empty() && g.generic_cell_features.suffixes.empty();
}

// Reuses the mutable overload and hands back a const reference, so nothing is written through the
// cast. index must be below 12, the count of matcher_members.
const std::vector<std::string>& matcher_list(const Matchers& m, std::size_t index) {
  return matcher_list(const_cast<Matchers&>(m), index);
}

std::vector<std::string>& matcher_list(Matchers& m, std::size_t index) {
  return m.*matcher_members[index];
}

// Linear search in stored order; the first key equal to name wins. Returns nullptr when no app has
// that name.
const App* find_app(const AppMap& apps, std::string_view name) {
  for (const auto& [key, app] : apps) {
    if (key == name) return &app;
  }
  return nullptr;
}

Result<Thresholds> read_thresholds(const Value& v) {
  return json::read_record(v, context(), thresholds_record);
}

Result<GridRules> read_grid_rules(const Value& v) {
  return json::read_record(v, context(), grid_record);
}

Result<Matchers> read_matchers(const Value& v) {
  return json::read_record(v, context(), matchers_record);
}

namespace {

// Lists of records, as their holders read them.
template <class T>
Result<T> convert(const Value& v) {
  // Starts from a value-initialized T and forwards the first Convert failure as this Result's
  // error.
  T out{};
  corvane::Status s = json::Convert<T>::read(v, context(), out);
  if (!s.ok()) return std::move(s.error());
  return out;
}

}  // namespace

Result<std::vector<Surface>> read_surface(const Value& v) {
  return convert<std::vector<Surface>>(v);
}

Result<std::optional<std::vector<SurfaceState>>> read_surface_state(const Value& v) {
  return convert<std::optional<std::vector<SurfaceState>>>(v);
}

Result<std::optional<std::vector<ExcludedSurface>>> read_excluded_surface(const Value& v) {
  return convert<std::optional<std::vector<ExcludedSurface>>>(v);
}

Result<std::vector<Feature>> read_feature(const Value& v) {
  return convert<std::vector<Feature>>(v);
}

// A string gives a one-id selector, and an array made only of strings gives many. For example,
// "home" becomes one{"home"}, ["a","b"] becomes many{"a","b"}, and [] becomes many with no ids.
// ["a",1], a number or an object fails with the single fixed message.
Result<SurfaceSelector> read_surface_selector(const Value& v) {
  if (v.is_string()) return SurfaceSelector::one(std::string(v.as_string()));
  if (v.is_array()) {
    std::vector<std::string> ids;
    ids.reserve(v.size());
    bool all_strings = true;
    for (const Value& item : v.items()) {
      // Stops at the first non-string element. The ids gathered so far are dropped along with the
      // failed read.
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

// Keys of the "apps" object become AppMap entries in document order. A non-object fails in
// read_map, and the first member whose value is not a valid App record fails the whole map.
Result<AppMap> read_apps(const Value& v) {
  Result<std::span<const json::Member>> members = json::read_map(v, context());
  if (!members.ok()) return std::move(members.error());
  AppMap apps;
  apps.reserve(members->size());
  for (const json::Member& m : members.value()) {
    Result<App> app = json::read_record(m.value, context(), app_record);
    if (!app.ok()) return std::move(app.error());
    apps.emplace_back(m.key, std::move(app.value()));
  }
  return apps;
}

Result<Vocabulary> read_vocabulary(const Value& v) {
  return json::read_record(v, context(), vocabulary_record);
}

}  // namespace corvane::vocab
