// The vocabulary's records: plain values, built once by the readers and
// read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/support/regex.h"

namespace corvane::vocab {

// Undeclared keys of a record with their JSON values, in document order;
// written back after the declared keys.
using Extra = std::vector<json::Member>;

// A map of strings in document order.
using StringMap = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------------------
// Timing and signal limits of the trace compiler.

struct Thresholds {
  double effect_window_ms = 2000;
  double gesture_ms = 1000;
  double programmatic_input_ms = 100;
  double thrash_ms = 10000;
  std::uint64_t rage_clicks = 3;
  double rage_window_ms = 1000;
  double rage_px = 30;
  double slow_ms = 1000;
  double idle_ms = 30000;
  double visit_gap_ms = 1800000;

  friend bool operator==(const Thresholds&, const Thresholds&) = default;
};

// True when every limit equals its default (floats compared as floats).
bool thresholds_are_default(const Thresholds& thresholds);

// ---------------------------------------------------------------------------
// How data grids are read.

struct RowKeyRule {
  std::string attribute;  // row attribute holding the key
  std::string prefix;     // put before the trimmed attribute value

  friend bool operator==(const RowKeyRule&, const RowKeyRule&) = default;
};

struct GenericFeatures {
  std::vector<std::string> prefixes;
  std::vector<std::string> suffixes;

  friend bool operator==(const GenericFeatures&, const GenericFeatures&) = default;
};

struct GridRules {
  std::vector<RowKeyRule> row_keys;
  std::vector<std::vector<std::string>> label_columns;
  GenericFeatures generic_cell_features;

  friend bool operator==(const GridRules&, const GridRules&) = default;
};

// True when there are no row keys, no label-column groups (an empty group
// counts as one) and no generic prefixes or suffixes.
bool grid_rules_are_empty(const GridRules& grid);

// ---------------------------------------------------------------------------
// How an element is recognised as a feature: twelve lists, in this order.

struct Matchers {
  std::vector<std::string> testid;
  std::vector<std::string> data_attr;
  std::vector<std::string> aria;
  std::vector<std::string> title;
  std::vector<std::string> placeholder;
  std::vector<std::string> href;
  std::vector<std::string> text;
  std::vector<std::string> role;
  std::vector<std::string> class_contains;
  std::vector<std::string> aria_template;
  std::vector<std::string> text_template;
  std::vector<std::string> title_template;

  friend bool operator==(const Matchers&, const Matchers&) = default;
};

// The twelve keys in declaration order.
inline constexpr std::string_view matcher_keys[12] = {
    "testid", "data_attr", "aria",           "title",         "placeholder",   "href",
    "text",   "role",      "class_contains", "aria_template", "text_template", "title_template"};

// The list of `matchers` named by matcher_keys[index].
const std::vector<std::string>& matcher_list(const Matchers& matchers, std::size_t index);
std::vector<std::string>& matcher_list(Matchers& matchers, std::size_t index);

// ---------------------------------------------------------------------------
// Surfaces and features.

// One state of a surface, told by a parameter; carried, not interpreted.
struct SurfaceState {
  std::optional<std::string> param;
  std::optional<StringMap> values;
  std::optional<bool> in_url;
  std::optional<std::string> source;
  Extra extra;
};

// One page of an app, found by its route.
struct Surface {
  std::string id;
  std::string app;
  std::string route;  // segments by "/"; ":name" stands for any one segment
  std::string name;
  std::optional<std::string> purpose;
  std::optional<std::vector<SurfaceState>> states;
  std::optional<std::string> source;
};

// A route of an app that has no surface, with the reason.
struct ExcludedSurface {
  std::string app;
  std::string route;
  std::string reason;
  Extra extra;
};

// The surfaces a feature is on: one id (where "*" means every surface of the
// feature's app), or a list of ids (where "*" is an ordinary id).
struct SurfaceSelector {
  enum class Form : std::uint8_t { one, many };
  Form form = Form::one;
  std::vector<std::string> ids;  // exactly one for Form::one

  static SurfaceSelector one(std::string id) {
    SurfaceSelector s;
    s.form = Form::one;
    s.ids.push_back(std::move(id));
    return s;
  }
  static SurfaceSelector many(std::vector<std::string> ids) {
    SurfaceSelector s;
    s.form = Form::many;
    s.ids = std::move(ids);
    return s;
  }
  // The single selector "*": every surface of the feature's app.
  bool is_app_wide() const { return form == Form::one && ids.size() == 1 && ids[0] == "*"; }

  friend bool operator==(const SurfaceSelector&, const SurfaceSelector&) = default;
};

// One thing a user can act on.
struct Feature {
  std::string id;
  SurfaceSelector surface;
  std::optional<std::string> app;  // consulted only for the selector "*"
  std::string name;
  std::optional<Matchers> matchers;  // absent: never matches
  std::optional<std::vector<std::string>> events;
  std::optional<std::string> source;
  std::optional<std::string> note;
};

// ---------------------------------------------------------------------------
// The document's own records.

struct App {
  std::uint64_t project = 0;  // PostHog project id
  std::string host;           // PostHog host
  std::string audience;       // who the users are, in words

  friend bool operator==(const App&, const App&) = default;
};

// Apps by name, in document order.
using AppMap = std::vector<std::pair<std::string, App>>;

struct Term {
  std::string term;
  std::string means;
  std::optional<std::vector<std::string>> ui_labels;
  std::optional<std::string> backend;
  std::optional<std::string> source;

  friend bool operator==(const Term&, const Term&) = default;
};

struct Status {
  std::string kind;
  std::string value;
  std::optional<std::string> label;
  Extra extra;
};

struct ProductEvent {
  std::string name;
  std::string app;
  Extra extra;
};

// The product vocabulary.
struct Vocabulary {
  std::uint32_t version = 0;
  AppMap apps;
  std::vector<Surface> surfaces;
  std::optional<std::vector<ExcludedSurface>> excluded_surfaces;
  std::vector<Feature> features;
  std::vector<Term> terms;
  std::vector<Status> statuses;
  std::vector<ProductEvent> events;
  std::vector<std::string> gaps;
  GridRules grid;
  std::vector<std::string> telemetry;
  std::vector<support::Regex> error_text;  // each keeps its source text, which is written
  Thresholds thresholds;
};

// The app named `name`, or nullptr.
const App* find_app(const AppMap& apps, std::string_view name);

}  // namespace corvane::vocab
