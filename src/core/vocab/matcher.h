// The vocabulary compiled for one trace compilation: which surface a page
// path is, which feature an element is, and which texts are error texts.
//
// Everything is compiled once, when the matcher is built; lookups only run
// precompiled expressions and one map lookup per surface.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/support/support.h"
#include "core/vocab/element_description.h"
#include "core/vocab/model.h"

namespace corvane::vocab {

// The built-in error words, used when a vocabulary lists no error texts.
// Compiled once per process, on first use.
inline constexpr std::string_view error_words_pattern =
    "(?i)\\b(error|failed|failure|could not|couldn['\u2019]t|unable to|went wrong|try again)\\b";
const support::Regex& error_words();

// A "{name}" placeholder of a template. Compiled once per process.
inline constexpr std::string_view template_placeholder_pattern = "\\{[^}]+\\}";
const support::Regex& template_placeholder();

// One surface's compiled route.
struct RouteEntry {
  std::uint32_t surface_index = 0;  // into the vocabulary's surfaces
  support::Regex route_pattern;
};

// One feature's templates and hrefs, prepared once.
struct CompiledFeature {
  std::vector<support::Regex> aria_templates;
  std::vector<support::Regex> text_templates;
  std::vector<support::Regex> title_templates;
  std::vector<std::string> normalized_hrefs;
};

class Matcher {
 public:
  // The vocabulary the matcher was built from; it must outlive the matcher.
  const Vocabulary& vocabulary() const { return *vocabulary_; }

  // One entry per surface of every app, fewest ":" in the route first,
  // ties in the vocabulary's surface order.
  std::span<const RouteEntry> route_entries() const { return route_entries_; }
  // One per feature, in the vocabulary's feature order.
  std::span<const CompiledFeature> compiled_features() const { return compiled_features_; }
  // The candidate features of a surface (indices into the vocabulary's
  // features), in candidate order; nullptr for an id no surface has.
  const std::vector<std::uint32_t>* candidates(std::string_view surface_id) const;
  // The vocabulary's error-text expressions, or the built-in error words
  // when it has none; to be tried in this order.
  std::span<const support::Regex> error_patterns() const { return error_patterns_; }

  const Thresholds& thresholds() const { return vocabulary_->thresholds; }
  const GridRules& grid_rules() const { return vocabulary_->grid; }
  std::span<const std::string> telemetry() const { return vocabulary_->telemetry; }

 private:
  friend Matcher build_matcher(const Vocabulary& vocabulary);

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  const Vocabulary* vocabulary_ = nullptr;
  std::vector<RouteEntry> route_entries_;
  std::vector<CompiledFeature> compiled_features_;
  std::unordered_map<std::string, std::vector<std::uint32_t>, Hash, std::equal_to<>>
      features_by_surface_;
  std::vector<support::Regex> error_patterns_;
};

// Compiles `vocabulary` for matching. Never fails. The matcher keeps a
// reference to `vocabulary`, which must stay in place while it is used.
Matcher build_matcher(const Vocabulary& vocabulary);

// The first surface of `app`, in route order, whose route matches `path` as
// a whole (a trailing "/" is optional); nullptr when none does. The caller
// cuts any query off the path first. Fails only when a search cannot be
// decided (see regex.h).
Result<const Surface*> match_surface(const Matcher& matcher, std::string_view app,
                                     std::string_view path);

// The feature that the element chain (the acted-on element first, then its
// ancestors) is on the surface `surface_id`; nullptr when no surface is
// given or no candidate matches. Kinds take precedence over chain position,
// chain position over candidate order. Fails only when a template search
// cannot be decided (see regex.h).
Result<const Feature*> match_feature(const Matcher& matcher,
                                     std::optional<std::string_view> surface_id,
                                     std::span<const ElementDescription> chain);

// The pattern of a route: "^" + pieces joined by "/" + "/?$", where a piece
// starting with ":" is "[^/]+" and every other piece is escaped.
std::string route_pattern_text(std::string_view route);

// The pattern of a template: "^" + the escaped text between placeholders,
// joined by "[^\n\r\x{2028}\x{2029}]+" (one or more characters, no line
// break), + "$".
std::string template_pattern_text(std::string_view template_text);

// Compiles each template, in order. Never fails.
std::vector<support::Regex> compile_templates(std::span<const std::string> templates);

// True when `a`'s surface route holds fewer ":" characters than `b`'s.
bool route_params_less(const Vocabulary& vocabulary, const RouteEntry& a, const RouteEntry& b);

}  // namespace corvane::vocab
