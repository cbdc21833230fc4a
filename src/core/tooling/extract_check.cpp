// `vocab check --extract`: every place where the vocabulary claims something
// about one app's source that the extract of that source does not bear out.
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/artifact/artifact.h"
#include "core/json/json.h"
#include "core/tooling/check.h"
#include "core/tooling/extract.h"

namespace corvane::tooling {

namespace {

using TextSet = std::unordered_set<std::string_view>;
using TemplateSet = std::unordered_set<std::string>;

// Which literal kinds bear out a matcher key, and whether its values are
// templates. Keys without a row (data_attr, role, class_contains) describe
// the page, not its text, and are never checked.
struct MatcherRow {
  // The key is a position in vocab::matcher_keys, so rows name keys by index; key 0 is checked
  // against testid and prop literals, for example.
  std::size_t key;  // index into vocab::matcher_keys
  // Only the first kind_count entries are looked at. The href row fills both slots with href, and
  // its count of 1 leaves the second slot unused.
  std::array<LiteralKind, 2> kinds;
  std::size_t kind_count;
  bool is_template;
};

// Rows with is_template set compare normalized templates, not plain values. In every row except
// href, a literal of kind prop can bear out the value as well as the row's own kind.
constexpr std::array<MatcherRow, 9> matcher_rows = {{
    {0, {LiteralKind::testid, LiteralKind::prop}, 2, false},
    {2, {LiteralKind::aria, LiteralKind::prop}, 2, false},
    {3, {LiteralKind::title, LiteralKind::prop}, 2, false},
    {4, {LiteralKind::placeholder, LiteralKind::prop}, 2, false},
    {5, {LiteralKind::href, LiteralKind::href}, 1, false},
    {6, {LiteralKind::text, LiteralKind::prop}, 2, false},
    {9, {LiteralKind::aria, LiteralKind::prop}, 2, true},
    {10, {LiteralKind::text, LiteralKind::prop}, 2, true},
    {11, {LiteralKind::title, LiteralKind::prop}, 2, true},
}};

// Plain values and normalized templates of the extract's literals, by kind,
// whatever routes reach them.
struct LiteralIndex {
  // These sets hold views into the extract's literal values, so the index must not outlive the
  // extract it was built from.
  std::array<TextSet, literal_kind_count> plain;
  // Templates are stored as owned strings, because normalize_template builds a new string that has
  // nothing else to own it.
  std::array<TemplateSet, literal_kind_count> templates;

  // Each literal lands in exactly one set, chosen by its kind and its template flag. Its id,
  // location and routes play no part in matching.
  explicit LiteralIndex(const VocabularyExtract& extract) {
    for (const ExtractedLiteral& literal : extract.literals) {
      std::size_t kind = static_cast<std::size_t>(literal.kind);
      if (literal.is_template) {
        templates[kind].insert(normalize_template(literal.value));
      } else {
        plain[kind].insert(literal.value);
      }
    }
  }

  // A template value is normalized the same way the extract's templates were, so both sides are
  // compared in one form. A plain value must match a stored value byte for byte.
  bool bears_out(const MatcherRow& row, std::string_view value) const {
    if (row.is_template) {
      std::string normalized = normalize_template(value);
      for (std::size_t k = 0; k < row.kind_count; ++k) {
        if (templates[static_cast<std::size_t>(row.kinds[k])].contains(normalized)) return true;
      }
      return false;
    }
    for (std::size_t k = 0; k < row.kind_count; ++k) {
      if (plain[static_cast<std::size_t>(row.kinds[k])].contains(value)) return true;
    }
    return false;
  }
};

// True as soon as one of the selector's ids is a surface of this app. An empty id list yields
// false.
bool names_any(const vocab::SurfaceSelector& selector, const TextSet& surface_ids) {
  for (const std::string& id : selector.ids) {
    if (surface_ids.contains(id)) return true;
  }
  return false;
}

// For example, a source of "app/x.tsx:12" gives "cites app/x.tsx:12, which no route imports"; the
// citation is quoted as written.
std::string cites_detail(std::string_view source) {
  return "cites " + std::string(source) + ", which no route imports";
}

}  // namespace

std::string quote_matcher_value(std::string_view value) { return json::debug_quote(value); }

// Findings come from five checks: pages without a surface, surfaces without a route, matchers and
// citations not found in source, and events never sent. The views gathered below point into both
// arguments, so both must stay alive through the call.
std::vector<ExtractFinding> check_against_extract(const vocab::Vocabulary& vocabulary,
                                                  const VocabularyExtract& extract) {
  const std::string& app = extract.app;
  // Ordered by rule, subject and detail; an equal finding is kept once.
  std::set<ExtractFinding> findings;
  // The subject is copied into the finding, so the finding outlives the view it was built from.
  auto add = [&](FindingRule rule, std::string_view subject, std::string detail) {
    findings.insert(ExtractFinding{rule, std::string(subject), std::move(detail)});
  };

  std::vector<const vocab::Surface*> app_surfaces;
  TextSet app_surface_ids;
  TextSet covered_routes;
  // A route counts as covered when this app has a surface on it, or an exclusion names it.
  for (const vocab::Surface& surface : vocabulary.surfaces) {
    if (surface.app != app) continue;
    app_surfaces.push_back(&surface);
    app_surface_ids.insert(surface.id);
    covered_routes.insert(surface.route);
  }
  if (vocabulary.excluded_surfaces) {
    for (const vocab::ExcludedSurface& excluded : *vocabulary.excluded_surfaces) {
      if (excluded.app == app) covered_routes.insert(excluded.route);
    }
  }
  TextSet router_routes;
  for (const ExtractedRoute& route : extract.routes) router_routes.insert(route.route);
  TextSet file_names;
  for (const SourceDigest& file : extract.files) file_names.insert(file.name);
  TextSet event_names;
  for (const ExtractedEvent& event : extract.events) event_names.insert(event.name);
  const LiteralIndex literals(extract);

  for (const ExtractedRoute& route : extract.routes) {
    // Only routes flagged as pages need coverage. A route with page false is never reported here.
    if (route.page && !covered_routes.contains(route.route)) {
      add(FindingRule::route_without_surface, route.route,
          route.file + " renders this page; no surface or exclusion covers it");
    }
  }
  for (const vocab::Surface* surface : app_surfaces) {
    if (!router_routes.contains(surface->route)) {
      add(FindingRule::surface_without_route, surface->id,
          "the router defines no route " + surface->route);
    }
  }

  for (const vocab::Feature& feature : vocabulary.features) {
    // An explicit app decides alone. Without one, a feature whose selector ids are {"a","b"}
    // belongs to this app if either a or b is one of its surfaces.
    bool of_app = feature.app ? *feature.app == app : names_any(feature.surface, app_surface_ids);
    if (!of_app) continue;
    if (feature.matchers) {
      for (const MatcherRow& row : matcher_rows) {
        std::string_view key = vocab::matcher_keys[row.key];
        for (const std::string& value : vocab::matcher_list(*feature.matchers, row.key)) {
          if (literals.bears_out(row, value)) continue;
          add(FindingRule::matcher_not_in_source, feature.id,
              std::string(key) + " " + quote_matcher_value(value) +
                  " is written by no source file");
        }
      }
    }
    // The citation is looked up among the file names after strip_line_suffix, while the message
    // quotes it whole.
    if (feature.source && !file_names.contains(strip_line_suffix(*feature.source))) {
      add(FindingRule::citation_not_in_source, feature.id, cites_detail(*feature.source));
    }
  }
  for (const vocab::Surface* surface : app_surfaces) {
    if (surface->source && !file_names.contains(strip_line_suffix(*surface->source))) {
      add(FindingRule::citation_not_in_source, surface->id, cites_detail(*surface->source));
    }
  }

  for (const vocab::ProductEvent& event : vocabulary.events) {
    if (event.app == app && !event_names.contains(event.name)) {
      add(FindingRule::event_not_in_source, event.name, "no source sends this event");
    }
  }
  // The set's order and its removal of repeats carry over to the returned list.
  return std::vector<ExtractFinding>(findings.begin(), findings.end());
}

// Steps run in this order: read the bytes, parse and check the header, require the extract's app
// in the vocabulary, then compare. The first failure ends the call.
Result<ExtractCheck> check_extract_file(const vocab::Vocabulary& vocabulary,
                                        std::string_view path) {
  Result<std::string> bytes = artifact::read_path_or_stdin(path);
  if (!bytes.ok()) return std::move(bytes.error());
  Result<VocabularyExtract> extract = load_vocabulary_extract(bytes.value(), path);
  if (!extract.ok()) return std::move(extract.error());
  // An app the vocabulary lacks is an error for the whole call, not a finding.
  if (vocab::find_app(vocabulary.apps, extract->app) == nullptr) {
    return Error::plain("the vocabulary has no app " + extract->app);
  }
  ExtractCheck check;
  check.findings = check_against_extract(vocabulary, extract.value());
  check.app = std::move(extract->app);
  // The digest covers the exact bytes read, not a rewritten form of the parsed extract.
  check.sha256 = artifact::sha256_hex(bytes.value());
  return check;
}

}  // namespace corvane::tooling
