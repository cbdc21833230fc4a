// `vocab check`: what a vocabulary holds, which of its features can never
// match, and (given an extract of one app's source) every place where the
// vocabulary claims something the source does not bear out. The result is
// the vocabulary_check report.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/artifact/header.h"
#include "core/json/json.h"
#include "core/result.h"
#include "core/vocab/model.h"

namespace corvane::tooling {

// The rules of the extract check, in the order their findings are listed.
enum class FindingRule : std::uint8_t {
  route_without_surface,
  surface_without_route,
  matcher_not_in_source,
  citation_not_in_source,
  event_not_in_source,
};

// The name a rule is written by ("route_without_surface").
std::string_view finding_rule_name(FindingRule rule);

// One disagreement between the vocabulary and the source. Findings order by
// rule, then subject, then detail, the texts byte by byte.
struct ExtractFinding {
  FindingRule rule = FindingRule::route_without_surface;
  std::string subject;
  std::string detail;

  friend bool operator==(const ExtractFinding&, const ExtractFinding&) = default;
  friend std::strong_ordering operator<=>(const ExtractFinding&, const ExtractFinding&) = default;
};

// The "extract" part of the report.
struct ExtractCheck {
  std::string app;
  std::string sha256;  // of the extract file's bytes as read
  std::vector<ExtractFinding> findings;
};

struct VocabularyCheckReport {
  artifact::Header header = artifact::header_of(artifact::ArtifactKind::vocabulary_check);
  std::string sha256;  // of the vocabulary file's bytes as read
  vocab::AppMap apps;
  std::uint64_t surfaces = 0;
  std::uint64_t features = 0;
  std::vector<std::string> warnings;
  std::optional<ExtractCheck> extract;  // only when an extract was given
};

// The inputs of one `vocab check`; "-" as an input path is standard input.
struct VocabCheckOptions {
  std::string vocab;
  std::optional<std::string> extract;
  bool strict = false;
  std::optional<std::string> out;  // absent: standard output
};

// A warning for each feature, in vocabulary order, whose surface is the
// single "*" but which names no app: such a feature can never match.
std::vector<std::string> collect_vocabulary_warnings(const vocab::Vocabulary& vocabulary);

// `text` without one trailing ":{digits}" (a line number of a citation);
// the text whole when it has none.
std::string_view strip_line_suffix(std::string_view text);

// `text` with every placeholder from "{" to the next "}" written as "{}"; a
// "}" without an opening brace stays, and an unclosed "{" drops the rest.
std::string normalize_template(std::string_view text);

struct VocabularyExtract;

// The findings of the vocabulary against an extract whose header and app
// have been checked, ordered by rule, subject and detail, each once.
std::vector<ExtractFinding> check_against_extract(const vocab::Vocabulary& vocabulary,
                                                  const VocabularyExtract& extract);

// A matcher value as findings quote it: between double quotes, with \", \\,
// \t, \r, \n, \0 and \u{hex} for other characters that are not printable.
std::string quote_matcher_value(std::string_view value);

// Reads the extract file at `path` ("-": standard input), checks its header
// and app, and compares it with the vocabulary.
Result<ExtractCheck> check_extract_file(const vocab::Vocabulary& vocabulary, std::string_view path);

// Writes the report object (header first) without the final newline.
void serialize_check_report(const VocabularyCheckReport& report, json::Writer& out);

// Loads the vocabulary (and the extract), writes the report to `out` or
// standard output, and with `strict` then fails when there are findings.
Status vocab_check(const VocabCheckOptions& options);

}  // namespace corvane::tooling
