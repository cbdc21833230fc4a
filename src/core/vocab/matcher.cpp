/*
 * Compiles a vocabulary once into a Matcher and answers two lookups against it. build_matcher
 * sorts the route expressions by parameter count, precomputes each surface's candidate feature
 * indices (features naming it, then its app's "*" features), compiles each feature's templates,
 * normalises its hrefs and picks the error patterns. match_surface walks the sorted routes of one
 * app; match_feature walks kinds in precedence, then chain elements, then candidates, and returns
 * the first hit. The Matcher keeps only a pointer to the vocabulary, and its stored indices point
 * into the vocabulary's surfaces and features, so those must stay unchanged while it is used.
 */
#include "core/vocab/matcher.h"

#include <algorithm>
#include <new>

#include "core/text/text.h"

namespace corvane::vocab {
namespace {

// Never finds a match: stands in for a route or template that the engine
// refuses (only possible for text that is not valid UTF-8), so such a
// surface or template matches nothing instead of ending the process.
const support::Regex& never_matches() {
  // A lookahead of nothing fails at every position, so every search with this expression returns
  // false; the function-local static is compiled once, on first call.
  static const support::Regex regex = support::Regex::compile_fixed("(?!)");
  return regex;
}

support::Regex compile_or_never(const std::string& pattern) {
  Result<support::Regex> compiled = support::Regex::compile(pattern);
  // The compile error is dropped and a copy of the never-matching expression is returned, so the
  // output keeps one expression per input.
  if (!compiled.ok()) return never_matches();
  return std::move(compiled).value();
}

// Counts every ":" in the route, not only those opening a segment: "/a/:id/b:c" counts 2.
std::size_t colon_count(std::string_view route) {
  return static_cast<std::size_t>(std::count(route.begin(), route.end(), ':'));
}

bool contains(const std::vector<std::string>& entries, std::string_view value) {
  return std::find(entries.begin(), entries.end(), value) != entries.end();
}

// Stops at the first expression that errs or finds, so list order decides which error is reported;
// an empty list yields false.
Result<bool> any_finds(const std::vector<support::Regex>& expressions, std::string_view text) {
  for (const support::Regex& expression : expressions) {
    Result<bool> found = expression.is_match(text);
    if (!found.ok() || found.value()) return found;
  }
  return false;
}

// Linear scan in attribute order; with a repeated key the first pair wins.
const std::string* data_value(const ElementData& data, std::string_view key) {
  for (const auto& [name, value] : data) {
    if (name == key) return &value;
  }
  return nullptr;
}

// Accepts "data-key=value", "key=value", "data-key" or "key": the prefix is stripped to meet the
// recorded keys, the split is at the first "=" so a value may hold "=", and the value must be
// equal byte for byte. For example "data-state=open" matches data {("state","open")}. One matching
// entry is enough.
bool data_attr_matches(const std::vector<std::string>& entries, const ElementData& data) {
  for (std::string_view entry : entries) {
    if (entry.size() >= 5 && entry.substr(0, 5) == "data-") entry.remove_prefix(5);
    std::size_t equals = entry.find('=');
    if (equals != std::string_view::npos) {
      const std::string* value = data_value(data, entry.substr(0, equals));
      if (value != nullptr && *value == entry.substr(equals + 1)) return true;
    } else {
      // Every grid cell carries its row and column; a bare row or col entry
      // would match every cell, so it matches nothing.
      if (entry == "row" || entry == "col") continue;
      if (data_value(data, entry) != nullptr) return true;
    }
  }
  return false;
}

// An entry followed by a space and a short tail (a count, a badge) still
// names the element: "Export 12 items" is the Export button.
bool text_matches(const std::vector<std::string>& entries, std::string_view text) {
  // The tail is measured from the space itself, in UTF-16 units: for "Export 12 items" and entry
  // "Export", " 12 items" is 9 units, at most 13, so it matches. The prefix comparison is exact
  // and case-sensitive.
  constexpr std::size_t max_tail_units = 13;  // the space and at most 12 more
  for (std::string_view entry : entries) {
    if (text == entry) return true;
    if (text.size() > entry.size() && text.substr(0, entry.size()) == entry &&
        text[entry.size()] == ' ' &&
        text::utf16_length(text.substr(entry.size())) <= max_tail_units) {
      return true;
    }
  }
  return false;
}

enum class Kind { testid, data_attr, aria, title, placeholder, href, text, role, class_contains };

// The order of this array is the match precedence that match_feature follows.
constexpr Kind kinds_in_precedence[] = {Kind::testid, Kind::data_attr,   Kind::aria,
                                        Kind::title,  Kind::placeholder, Kind::href,
                                        Kind::text,   Kind::role,        Kind::class_contains};

// aria, title, placeholder and text describe what the user pointed at, not
// its container, so only the first element of the chain is looked at.
bool first_element_only(Kind kind) {
  return kind == Kind::aria || kind == Kind::title || kind == Kind::placeholder ||
         kind == Kind::text;
}

// Exact list membership is tried first; only aria, title and text then fall back to template
// searches, which are the only way this can fail. class_contains is a substring search of the
// whole class attribute, so "btn" matches "btn-primary".
Result<bool> kind_matches(Kind kind, const Matchers& m, const CompiledFeature& compiled,
                          const ElementDescription& element,
                          const std::optional<std::string>& href) {
  switch (kind) {
    case Kind::testid:
      return element.testid && contains(m.testid, *element.testid);
    case Kind::data_attr:
      return data_attr_matches(m.data_attr, element.data);
    case Kind::aria:
      if (!element.aria) return false;
      if (contains(m.aria, *element.aria)) return true;
      return any_finds(compiled.aria_templates, *element.aria);
    case Kind::title:
      if (!element.title) return false;
      if (contains(m.title, *element.title)) return true;
      return any_finds(compiled.title_templates, *element.title);
    case Kind::placeholder:
      return element.placeholder && contains(m.placeholder, *element.placeholder);
    case Kind::href:
      // `href` is the element's normalised href, compared with the feature's hrefs normalised by
      // the same function at build time.
      return href && contains(compiled.normalized_hrefs, *href);
    case Kind::text:
      if (element.text.empty()) return false;
      if (text_matches(m.text, element.text)) return true;
      return any_finds(compiled.text_templates, element.text);
    case Kind::role:
      return element.role && contains(m.role, *element.role);
    case Kind::class_contains:
      if (!element.classes) return false;
      for (const std::string& entry : m.class_contains) {
        if (element.classes->find(entry) != std::string::npos) return true;
      }
      return false;
  }
  // Reached by no enumerator; it gives the function a return on every path.
  return false;
}

}  // namespace

const support::Regex& error_words() {
  static const support::Regex regex = support::Regex::compile_fixed(error_words_pattern);
  return regex;
}

const support::Regex& template_placeholder() {
  static const support::Regex regex = support::Regex::compile_fixed(template_placeholder_pattern);
  return regex;
}

// "/projects/:id" becomes "^/projects/[^/]+/?$": "/projects/42" and "/projects/42/" match,
// "/projects/42/edit" does not. A lone ":" piece is a parameter too.
std::string route_pattern_text(std::string_view route) {
  std::string pattern = "^";
  std::size_t start = 0;
  while (true) {
    std::size_t slash = route.find('/', start);
    std::string_view piece = route.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!piece.empty() && piece[0] == ':') {
      pattern += "[^/]+";
    } else {
      pattern += support::escape_regex(piece);
    }
    if (slash == std::string_view::npos) break;
    pattern += '/';
    start = slash + 1;
  }
  pattern += "/?$";
  return pattern;
}

// Placeholder names are dropped; each gap where a placeholder stood must hold at least one
// character and no line break, and the anchors make the whole text match.
std::string template_pattern_text(std::string_view template_text) {
  std::string pattern = "^";
  bool first = true;
  // The placeholder pattern is linear, so its search can only fail by
  // running out of memory, reported like any other allocation failure.
  Result<std::vector<std::string_view>> pieces = template_placeholder().split(template_text);
  if (!pieces.ok()) throw std::bad_alloc();
  for (std::string_view piece : pieces.value()) {
    // The gap pattern goes before every piece but the first, so it appears only between pieces.
    if (!first) pattern += "[^\\n\\r\\x{2028}\\x{2029}]+";
    first = false;
    pattern += support::escape_regex(piece);
  }
  pattern += '$';
  return pattern;
}

// Failures become never-matching entries instead of being skipped, so the result keeps the
// template order and count.
std::vector<support::Regex> compile_templates(std::span<const std::string> templates) {
  std::vector<support::Regex> compiled;
  compiled.reserve(templates.size());
  for (const std::string& text : templates) {
    compiled.push_back(compile_or_never(template_pattern_text(text)));
  }
  return compiled;
}

// Equal counts compare false both ways, which leaves their relative order to the caller's sort.
bool route_params_less(const Vocabulary& vocabulary, const RouteEntry& a, const RouteEntry& b) {
  return colon_count(vocabulary.surfaces[a.surface_index].route) <
         colon_count(vocabulary.surfaces[b.surface_index].route);
}

// The transparent Hash with std::equal_to<> lets a string_view find a string key without building
// a string.
const std::vector<std::uint32_t>* Matcher::candidates(std::string_view surface_id) const {
  auto it = features_by_surface_.find(surface_id);
  return it == features_by_surface_.end() ? nullptr : &it->second;
}

Matcher build_matcher(const Vocabulary& vocabulary) {
  Matcher matcher;
  matcher.vocabulary_ = &vocabulary;
  const std::vector<Surface>& surfaces = vocabulary.surfaces;
  const std::vector<Feature>& features = vocabulary.features;

  // Routes: fewer parameters first, so /projects/new wins over
  // /projects/:id whatever their declaration order.
  matcher.route_entries_.reserve(surfaces.size());
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    matcher.route_entries_.push_back(RouteEntry{
        static_cast<std::uint32_t>(i), compile_or_never(route_pattern_text(surfaces[i].route))});
  }
  // stable_sort keeps the vocabulary order among routes with the same count.
  std::stable_sort(matcher.route_entries_.begin(), matcher.route_entries_.end(),
                   [&](const RouteEntry& a, const RouteEntry& b) {
                     return route_params_less(vocabulary, a, b);
                   });

  // Candidates: the features naming the surface, then its app's "*"
  // features. Ids are unique after loading; should one repeat, the first
  // surface keeps the entry.
  for (const Surface& surface : surfaces) {
    std::vector<std::uint32_t> list;
    for (std::size_t f = 0; f < features.size(); ++f) {
      const SurfaceSelector& selector = features[f].surface;
      // In the list form "*" is compared as an ordinary id; in the single form "*" is left out
      // here and added by the app-wide pass below.
      bool names = selector.form == SurfaceSelector::Form::many
                       ? contains(selector.ids, surface.id)
                       : !selector.is_app_wide() && selector.ids.size() == 1 &&
                             selector.ids[0] == surface.id;
      if (names) list.push_back(static_cast<std::uint32_t>(f));
    }
    // App-wide features come after all the named ones; a "*" feature with no app never becomes a
    // candidate of any surface.
    for (std::size_t f = 0; f < features.size(); ++f) {
      const Feature& feature = features[f];
      if (feature.surface.is_app_wide() && feature.app && *feature.app == surface.app &&
          std::find(list.begin(), list.end(), f) == list.end()) {
        list.push_back(static_cast<std::uint32_t>(f));
      }
    }
    matcher.features_by_surface_.try_emplace(surface.id, std::move(list));
  }

  // One entry per feature, even without matchers, so compiled_features()[index] lines up with
  // vocabulary.features[index].
  matcher.compiled_features_.reserve(features.size());
  for (const Feature& feature : features) {
    CompiledFeature compiled;
    if (feature.matchers) {
      const Matchers& m = *feature.matchers;
      compiled.aria_templates = compile_templates(m.aria_template);
      compiled.text_templates = compile_templates(m.text_template);
      compiled.title_templates = compile_templates(m.title_template);
      compiled.normalized_hrefs.reserve(m.href.size());
      for (const std::string& href : m.href) {
        compiled.normalized_hrefs.push_back(support::normalize_href(href));
      }
    }
    matcher.compiled_features_.push_back(std::move(compiled));
  }

  // The vocabulary's own error texts replace the built-in words.
  if (vocabulary.error_text.empty()) {
    matcher.error_patterns_.push_back(error_words());
  } else {
    matcher.error_patterns_ = vocabulary.error_text;
  }
  return matcher;
}

Result<const Surface*> match_surface(const Matcher& matcher, std::string_view app,
                                     std::string_view path) {
  const std::vector<Surface>& surfaces = matcher.vocabulary().surfaces;
  // Route entries cover every app, so other apps' surfaces are skipped; the first match in sorted
  // order wins, and a search that errs ends the walk even if a later route would match.
  for (const RouteEntry& entry : matcher.route_entries()) {
    const Surface& surface = surfaces[entry.surface_index];
    if (surface.app != app) continue;
    Result<bool> found = entry.route_pattern.is_match(path);
    if (!found.ok()) return std::move(found).error();
    if (found.value()) return &surface;
  }
  // The cast gives the Result a pointer type to hold instead of nullptr_t.
  return static_cast<const Surface*>(nullptr);
}

Result<const Feature*> match_feature(const Matcher& matcher,
                                     std::optional<std::string_view> surface_id,
                                     std::span<const ElementDescription> chain) {
  const Feature* const none = nullptr;
  const Vocabulary& vocabulary = matcher.vocabulary();
  if (!surface_id || vocabulary.surfaces.empty() || chain.empty()) return none;
  const std::vector<std::uint32_t>* candidates = matcher.candidates(*surface_id);
  if (candidates == nullptr || candidates->empty()) return none;

  // The elements' own hrefs, normalised once for all candidates, and only
  // when the earlier kinds found nothing.
  std::vector<std::optional<std::string>> hrefs(chain.size());

  for (Kind kind : kinds_in_precedence) {
    if (kind == Kind::href) {
      for (std::size_t i = 0; i < chain.size(); ++i) {
        if (chain[i].href) hrefs[i] = support::normalize_href(*chain[i].href);
      }
    }
    // Every candidate is tried on one element before moving to the next element, and every element
    // before the next kind: a testid on an ancestor beats an aria-label on the acted-on element.
    const std::size_t elements = first_element_only(kind) ? 1 : chain.size();
    for (std::size_t e = 0; e < elements; ++e) {
      for (std::uint32_t index : *candidates) {
        const Feature& feature = vocabulary.features[index];
        if (!feature.matchers) continue;
        Result<bool> found = kind_matches(kind, *feature.matchers,
                                          matcher.compiled_features()[index], chain[e], hrefs[e]);
        // The first undecided search ends matching with its error.
        if (!found.ok()) return std::move(found).error();
        if (found.value()) return &feature;
      }
    }
  }
  return none;
}

}  // namespace corvane::vocab
