// `vocab check`: the report's counts and warnings, its writing, and the
// command's order of work. The comparison with an extract is in
// extract_check.cpp.
#include "core/tooling/check.h"

#include <utility>

#include "core/artifact/artifact.h"
#include "core/vocab/vocab.h"

namespace corvane::tooling {

// Gives each rule the name the report writes in a finding's "rule" field. The empty string after
// the switch is reached only for a value outside the five enumerators.
std::string_view finding_rule_name(FindingRule rule) {
  switch (rule) {
    case FindingRule::route_without_surface:
      return "route_without_surface";
    case FindingRule::surface_without_route:
      return "surface_without_route";
    case FindingRule::matcher_not_in_source:
      return "matcher_not_in_source";
    case FindingRule::citation_not_in_source:
      return "citation_not_in_source";
    case FindingRule::event_not_in_source:
      return "event_not_in_source";
  }
  return "";
}

// Checks each feature on its own and adds at most one warning per feature, so the warnings follow
// the order of vocabulary.features.
std::vector<std::string> collect_vocabulary_warnings(const vocab::Vocabulary& vocabulary) {
  std::vector<std::string> warnings;
  for (const vocab::Feature& feature : vocabulary.features) {
    // The single "*" means every surface of the feature's app; without an
    // app there is nothing for it to mean. A list holding "*" is an ordinary
    // (if unlikely) surface id and is not chrome.
    if (feature.surface.is_app_wide() && !feature.app) {
      warnings.push_back("feature " + feature.id +
                         " is app chrome (surface \"*\") without an app: it never matches");
    }
  }
  return warnings;
}

std::string_view strip_line_suffix(std::string_view text) {
  // Only the last colon is tried, so "src/a.ts:12" gives "src/a.ts" and "a:1:2" gives "a:1". "a:"
  // and "a:12x" come back whole.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return text;
  std::string_view digits = text.substr(colon + 1);
  if (digits.empty()) return text;
  for (char c : digits) {
    if (c < '0' || c > '9') return text;
  }
  return text.substr(0, colon);
}

std::string normalize_template(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Set from an opening brace until the next closing one; while it is set, every byte except "}"
  // is dropped. For example, "Hi {name}!" becomes "Hi {}!". "{a{b}c}" becomes "{}{}c}", because
  // the inner "{" writes a second "{}" and the last "}" has no opening brace left.
  bool in_placeholder = false;
  // Braces are ASCII, so walking bytes walks the characters: a byte of a
  // multi-byte character is never a brace.
  for (char c : text) {
    if (c == '{') {
      out += "{}";
      in_placeholder = true;
    } else if (c == '}') {
      if (in_placeholder) {
        in_placeholder = false;
      } else {
        out.push_back(c);
      }
    } else if (!in_placeholder) {
      out.push_back(c);
    }
  }
  return out;
}

// Keys go out in a fixed order: header, sha256, apps, the two counts, then warnings. The "extract"
// object is written only when an extract was checked.
void serialize_check_report(const VocabularyCheckReport& report, json::Writer& out) {
  out.begin_object();
  artifact::serialize_header(report.header, out);
  out.key("sha256");
  out.string(report.sha256);
  vocab::write_apps(out, report.apps);
  out.key("surfaces");
  out.u64(report.surfaces);
  out.key("features");
  out.u64(report.features);
  out.key("warnings");
  out.begin_array();
  for (const std::string& warning : report.warnings) out.string(warning);
  out.end_array();
  if (report.extract) {
    const ExtractCheck& check = *report.extract;
    out.key("extract");
    out.begin_object();
    out.key("app");
    out.string(check.app);
    out.key("sha256");
    out.string(check.sha256);
    out.key("findings");
    out.begin_array();
    for (const ExtractFinding& finding : check.findings) {
      out.begin_object();
      out.key("rule");
      out.string(finding_rule_name(finding.rule));
      out.key("subject");
      out.string(finding.subject);
      out.key("detail");
      out.string(finding.detail);
      out.end_object();
    }
    out.end_array();
    out.end_object();
  }
  out.end_object();
}

Status vocab_check(const VocabCheckOptions& options) {
  Result<vocab::LoadedVocabulary> loaded = vocab::load_vocabulary(options.vocab);
  if (!loaded.ok()) return std::move(loaded.error());
  const vocab::Vocabulary& vocabulary = loaded->vocabulary;

  VocabularyCheckReport report;
  // The extract is read and compared before the report is filled or written. A bad extract file
  // therefore fails the command with nothing published.
  if (options.extract) {
    Result<ExtractCheck> check = check_extract_file(vocabulary, *options.extract);
    if (!check.ok()) return std::move(check.error());
    report.extract = std::move(check.value());
  }
  report.sha256 = loaded->digest;
  report.apps = vocabulary.apps;
  report.surfaces = vocabulary.surfaces.size();
  report.features = vocabulary.features.size();
  report.warnings = collect_vocabulary_warnings(vocabulary);

  // The report is published before the strict check below. A strict failure still leaves the full
  // report at `out` or on standard output.
  Status written =
      artifact::publish_artifact_unhashed(options.out, [&](json::Writer& out) -> Status {
        serialize_check_report(report, out);
        return ok_status();
      });
  if (!written.ok()) return written;

  // Without an extract there are no findings, so `strict` alone can never fail the command. With 3
  // findings, the error reads "...in 3 place(s); see the report".
  std::size_t findings = report.extract ? report.extract->findings.size() : 0;
  if (options.strict && findings > 0) {
    return Error::plain("the vocabulary disagrees with its source in " + std::to_string(findings) +
                        " place(s); see the report");
  }
  return ok_status();
}

}  // namespace corvane::tooling
