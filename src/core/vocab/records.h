// Reading the vocabulary's records from a parsed JSON value, and writing
// them in the one canonical JSON form from which the content digest is taken.
//
// Readers fail with the JSON reader's messages (cause JsonError); the first
// failure ends the reading and nothing partial is returned. Every writer's
// omission test has its matching absent value on reading, so reading the
// canonical text and writing it again gives the same bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/result.h"
#include "core/vocab/model.h"

namespace corvane::vocab {

// ---------------------------------------------------------------------------
// Reading

Result<Thresholds> read_thresholds(const json::Value& v);
Result<GridRules> read_grid_rules(const json::Value& v);
// The value of a feature's "matchers" when it is not null.
Result<Matchers> read_matchers(const json::Value& v);
// The value of "surfaces": the list of surfaces.
Result<std::vector<Surface>> read_surface(const json::Value& v);
// The value of a surface's "states": absent for null.
Result<std::optional<std::vector<SurfaceState>>> read_surface_state(const json::Value& v);
// The value of "excluded_surfaces": absent for null.
Result<std::optional<std::vector<ExcludedSurface>>> read_excluded_surface(const json::Value& v);
// The value of "features": the list of features.
Result<std::vector<Feature>> read_feature(const json::Value& v);
Result<SurfaceSelector> read_surface_selector(const json::Value& v);
// The value of "apps" (also the "apps" of a product config).
Result<AppMap> read_apps(const json::Value& v);
// A whole vocabulary document (object or array form). Checks neither the
// version number nor the uniqueness of surface ids.
Result<Vocabulary> read_vocabulary(const json::Value& v);

// ---------------------------------------------------------------------------
// Writing (compact JSON into any writer; each field writer writes its key and
// value as the canonical vocabulary does)

// The whole canonical vocabulary object, no trailing newline.
void write_vocabulary_json(const Vocabulary& vocabulary, json::Writer& out);
// The canonical text in memory.
std::string vocabulary_json(const Vocabulary& vocabulary);

void write_apps(json::Writer& out, const AppMap& apps);
void write_surfaces(json::Writer& out, const std::vector<Surface>& surfaces);
void write_excluded_surfaces(json::Writer& out, const std::vector<ExcludedSurface>& excluded);
void write_features(json::Writer& out, const std::vector<Feature>& features);
void write_terms(json::Writer& out, const std::vector<Term>& terms);
void write_statuses(json::Writer& out, const std::vector<Status>& statuses);
void write_events(json::Writer& out, const std::vector<ProductEvent>& events);
// A key with a list of strings ("gaps", "telemetry").
void write_string_list(json::Writer& out, std::string_view key,
                       const std::vector<std::string>& items);
void write_grid_rules(json::Writer& out, const GridRules& grid);
void write_error_text(json::Writer& out, const std::vector<support::Regex>& error_text);
void write_thresholds(json::Writer& out, const Thresholds& thresholds);

// Values without their key (a "matchers" object, one selector).
void write_matchers_value(json::Writer& out, const Matchers& matchers);
void write_surface_selector_value(json::Writer& out, const SurfaceSelector& selector);

}  // namespace corvane::vocab
