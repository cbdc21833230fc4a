/*
 * Checks artifact kinds and headers: each kind's snake_case name, display name and schema version,
 * and how serialize_header writes schema_version and kind. check_artifact_header is tested on text
 * in object, two-element array and single-key-map forms. Reader failures must become "invalid
 * <Kind> artifact" errors, and a wrong kind must be reported before a wrong version.
 * read_artifact_kind and deserialize_flattened_header work on parsed values, and each
 * ArtifactError variant has a fixed message; two helpers build the expected unknown-variant
 * message and pull the ArtifactError out of an error's cause.
 */
#include "core/artifact/header.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::artifact {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every kind name in declaration order, quoted as the reader lists them in an unknown-variant
// message.
constexpr std::string_view all_names =
    "`recording`, `trace`, `analysis_request`, `analysis`, `vocabulary_snapshot`, "
    "`vocabulary_check`, `vocabulary_extract`, `recording_page`, `session`";

// The exact message for a name that matches no kind.
std::string unknown(std::string_view name) {
  return "unknown variant `" + std::string(name) + "`, expected one of " + std::string(all_names);
}

// Gives null when the error's cause holds another alternative, such as a JsonError.
const ArtifactError* artifact_cause(const Error& error) {
  return std::get_if<ArtifactError>(&error.cause());
}

TEST(ArtifactKind, NamesDisplayNamesAndVersions) {
  struct Case {
    ArtifactKind kind;
    std::string_view name;
    std::string_view display;
    std::uint32_t version;
  };
  // Versions differ by kind, for example trace is at 3 while recording is at 1.
  const Case cases[] = {
      {ArtifactKind::recording, "recording", "Recording", 1},
      {ArtifactKind::trace, "trace", "Trace", 3},
      {ArtifactKind::analysis_request, "analysis_request", "AnalysisRequest", 2},
      {ArtifactKind::analysis, "analysis", "Analysis", 2},
      {ArtifactKind::vocabulary_snapshot, "vocabulary_snapshot", "VocabularySnapshot", 1},
      {ArtifactKind::vocabulary_check, "vocabulary_check", "VocabularyCheck", 1},
      {ArtifactKind::vocabulary_extract, "vocabulary_extract", "VocabularyExtract", 1},
      {ArtifactKind::recording_page, "recording_page", "RecordingPage", 2},
      {ArtifactKind::session, "session", "Session", 1},
  };
  ASSERT_EQ(artifact_kind_names().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<std::size_t>(c.kind), i);  // index order is declaration order
    EXPECT_EQ(all_artifact_kinds[i], c.kind);
    EXPECT_EQ(artifact_kind_names()[i], c.name);
    EXPECT_EQ(kind_name(c.kind), c.name);
    EXPECT_EQ(display_name(c.kind), c.display);
    EXPECT_EQ(schema_version_of(c.kind), c.version);
    Result<ArtifactKind> matched = match_artifact_kind_name(c.name);
    ASSERT_TRUE(matched.ok());
    EXPECT_EQ(*matched, c.kind);
  }
}

TEST(SerializeHeader, OpensTheArtifactObject) {
  struct Case {
    ArtifactKind kind;
    std::string_view want;
  };
  // serialize_header adds only the two keys, version first, into an object the caller has opened,
  // so the caller's own keys follow them.
  const Case cases[] = {
      {ArtifactKind::trace, R"({"schema_version":3,"kind":"trace","app":"x"})"},
      {ArtifactKind::recording_page, R"({"schema_version":2,"kind":"recording_page","app":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    serialize_header(header_of(c.kind), writer);
    writer.key("app");
    writer.string("x");
    writer.end_object();
    ASSERT_TRUE(writer.finish().ok());
    EXPECT_EQ(out, c.want);
  }
}

TEST(MatchArtifactKindName, OnlyTheExactSnakeCaseName) {
  struct Case {
    std::string name;
    std::string shown;  // as the message quotes it
  };
  // None of these names match. `shown` is the name as the message quotes it, with each invalid or
  // truncated UTF-8 sequence replaced by one U+FFFD and valid characters kept.
  const Case cases[] = {
      {"Trace", "Trace"},
      {" trace", " trace"},
      {"trace ", "trace "},
      {"", ""},
      {"VocabularySnapshot", "VocabularySnapshot"},
      {"tr\xFF"
       "ce",
       "tr\xEF\xBF\xBD"
       "ce"},                                      // invalid byte
      {"\xE2\x82", "\xEF\xBF\xBD"},                // truncated sequence: one U+FFFD
      {"\xC3\xA9t\xE9", "\xC3\xA9t\xEF\xBF\xBD"},  // valid é kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ArtifactKind> matched = match_artifact_kind_name(c.name);
    ASSERT_FALSE(matched.ok());
    EXPECT_EQ(matched.error().chain_text(), unknown(c.shown));
    // The cause of a failed name match is a JsonError, not an ArtifactError.
    EXPECT_TRUE(std::holds_alternative<JsonError>(matched.error().cause()));
    // parse_artifact_kind must reject the same names with the same text.
    Result<ArtifactKind> parsed = parse_artifact_kind(c.name);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().chain_text(), unknown(c.shown));
  }
}

TEST(CheckArtifactHeader, AcceptsEveryHeaderForm) {
  // The accepted forms: either key order, the two-element array, kind as a one-key map to null,
  // repeated body keys, whitespace everywhere JSON allows it, and nested body values whose strings
  // hold brackets and escaped quotes.
  const std::string_view accepted[] = {
      R"({"schema_version":3,"kind":"trace"})",
      R"({"kind":"trace","schema_version":3})",  // key order does not matter
      R"([3,"trace"])",
      R"({"schema_version":3,"kind":{"trace":null}})",
      R"({"schema_version":3,"kind":"trace","app":1,"app":2})",  // body keys may repeat
      " \t\r\n{ \"schema_version\" : 3 , \"kind\" : { \"trace\" : null } } \n ",
      R"({"a":{"b":[1,2,{"c":"d\"}"}]},"schema_version":3,"x":null,"kind":"trace","z":[]})",
  };
  for (std::string_view text : accepted) {
    SCOPED_TRACE(text);
    Result<Header> header = check_artifact_header(text, ArtifactKind::trace);
    ASSERT_TRUE(header.ok()) << header.error().chain_text();
    EXPECT_EQ(*header, (Header{3, ArtifactKind::trace}));
  }
}

TEST(CheckArtifactHeader, ScansADeepBodyWithoutBuildingIt) {
  // A million levels of nested arrays in the body; the check only needs the body to be well
  // formed, not read into values.
  const std::size_t depth = 1'000'000;
  std::string text = R"({"schema_version":1,"kind":"recording","events":)";
  text.append(depth, '[');
  text.append(depth, ']');
  text += "}";
  Result<Header> header = check_artifact_header(text, ArtifactKind::recording);
  ASSERT_TRUE(header.ok()) << header.error().chain_text();

  // Unbalanced deep text is still a syntax error.
  text.pop_back();
  text.pop_back();
  text += "}";
  header = check_artifact_header(text, ArtifactKind::recording);
  ASSERT_FALSE(header.ok());
  // The unbalanced body is reported as a json failure, even though the header ahead of it was
  // fine.
  EXPECT_EQ(artifact_cause(header.error())->kind, ArtifactError::Kind::json);
}

TEST(CheckArtifactHeader, ReaderFailuresAreInvalidArtifact) {
  struct Case {
    std::string_view text;
    std::string message;  // the reader's message, before " at line"; empty: any
  };
  // Covers empty input, bad kind and version values, duplicate and missing fields, wrong array
  // lengths, top-level values that are neither object nor array, trailing text, and syntax errors
  // after a header of a different kind.
  const Case cases[] = {
      {"", ""},
      {" \n\t ", ""},
      {"{", ""},
      {R"({"schema_version":3,"kind":"Trace"})", unknown("Trace")},
      {R"({"schema_version":3,"kind":{"Trace":null}})", unknown("Trace")},
      {R"({"schema_version":3,"kind":{"trace":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"schema_version":3,"kind":{"trace":[]}})", "invalid type: sequence, expected unit"},
      {R"({"schema_version":3,"kind":{}})", "expected value"},
      {R"({"schema_version":3,"kind":{"trace":null,"x":null}})", "expected value"},
      {R"({"schema_version":3,"kind":3})", "expected value"},
      {R"({"schema_version":3,"kind":null})", "expected value"},
      {R"({"schema_version":3,"kind":true})", "expected value"},
      {R"({"schema_version":3,"kind":["trace"]})", "expected value"},
      {R"({"schema_version":3.0,"kind":"trace"})",
       "invalid type: floating point `3.0`, expected u32"},
      {R"({"schema_version":3e0,"kind":"trace"})",
       "invalid type: floating point `3.0`, expected u32"},
      {R"({"schema_version":-1,"kind":"trace"})", "invalid value: integer `-1`, expected u32"},
      {R"({"schema_version":4294967296,"kind":"trace"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"schema_version":"3","kind":"trace"})", "invalid type: string \"3\", expected u32"},
      {R"({"schema_version":{},"kind":"trace"})", "invalid type: map, expected u32"},
      {R"({"schema_version":3,"kind":"trace","kind":"trace"})", "duplicate field `kind`"},
      {R"({"schema_version":3,"schema_version":3,"kind":"trace"})",
       "duplicate field `schema_version`"},
      {R"({"kind":"trace"})", "missing field `schema_version`"},
      {R"({})", "missing field `schema_version`"},
      {R"({"schema_version":3})", "missing field `kind`"},
      {R"([])", "invalid length 0, expected struct Header with 2 elements"},
      {R"([3])", "invalid length 1, expected struct Header with 2 elements"},
      {R"([3,"trace",1])", "trailing characters"},
      {R"("trace")", "invalid type: string \"trace\", expected struct Header"},
      {R"(3)", "invalid type: integer `3`, expected struct Header"},
      {R"(null)", "invalid type: null, expected struct Header"},
      {R"({"schema_version":3,"kind":"trace"} {})", "trailing characters"},
      {R"({"schema_version":3,"kind":"trace"}x)", "trailing characters"},
      {R"([3,"trace"],)", "trailing characters"},
      // A syntax error past a header of another kind: invalid, not the wrong kind.
      {R"({"schema_version":1,"kind":"recording","events":[1,]})", ""},
      {R"({"schema_version":1,"kind":"recording","events":[{"a" 1}]})", ""},
      {R"({"schema_version":1,"kind":"recording"} {)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Every case is checked as a trace, so the last three cases would be a wrong kind if their
    // text were valid.
    Result<Header> header = check_artifact_header(c.text, ArtifactKind::trace);
    ASSERT_FALSE(header.ok());
    const Error& error = header.error();
    ASSERT_NE(artifact_cause(error), nullptr);
    EXPECT_EQ(artifact_cause(error)->kind, ArtifactError::Kind::json);
    EXPECT_NE(error.find<JsonError>(), nullptr);
    // The last link of the chain carries the "invalid Trace artifact" context around the reader's
    // message.
    EXPECT_EQ(error.links().back().message, "invalid Trace artifact");
    // An empty message accepts any reader text, as long as a position follows it.
    if (!c.message.empty()) {
      EXPECT_THAT(error.chain_text(),
                  StartsWith("invalid Trace artifact: " + c.message + " at line 1 column "));
    } else {
      EXPECT_THAT(error.chain_text(), StartsWith("invalid Trace artifact: "));
      EXPECT_THAT(error.chain_text(), HasSubstr(" at line "));
    }
  }
}

TEST(CheckArtifactHeader, MessagesEndWhereReadingStopped) {
  struct Case {
    std::string_view text;
    std::string_view chain;
  };
  const Case cases[] = {
      {R"({"schema_version":3})",
       "invalid Trace artifact: missing field `kind` at line 1 column 20"},
      {"{\n  \"schema_version\": 3,\n  \"kind\": 3\n}",
       "invalid Trace artifact: expected value at line 3 column 11"},
      {R"([3])",
       "invalid Trace artifact: invalid length 1, expected struct Header with 2 elements at line 1 "
       "column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Header> header = check_artifact_header(c.text, ArtifactKind::trace);
    ASSERT_FALSE(header.ok());
    EXPECT_EQ(header.error().chain_text(), c.chain);
  }
}

TEST(CheckArtifactHeader, KindBeforeVersion) {
  struct Case {
    std::string_view text;
    ArtifactKind expected;
    ArtifactError::Kind cause;
    std::string_view message;
  };
  // Versions above and below the one this build reads are both refused, and a wrong kind is
  // reported whatever its version.
  const Case cases[] = {
      {R"({"schema_version":2,"kind":"trace"})", ArtifactKind::trace,
       ArtifactError::Kind::schema_version,
       "unsupported Trace schema version 2 (this build reads 3)"},
      {R"({"schema_version":4,"kind":"trace"})", ArtifactKind::trace,
       ArtifactError::Kind::schema_version,
       "unsupported Trace schema version 4 (this build reads 3)"},
      {R"({"schema_version":0,"kind":"session"})", ArtifactKind::session,
       ArtifactError::Kind::schema_version,
       "unsupported Session schema version 0 (this build reads 1)"},
      {R"({"schema_version":1,"kind":"recording"})", ArtifactKind::trace,
       ArtifactError::Kind::wrong_kind, "expected a Trace artifact, got Recording"},
      // The wrong kind wins whatever the version.
      {R"({"schema_version":99,"kind":"recording"})", ArtifactKind::trace,
       ArtifactError::Kind::wrong_kind, "expected a Trace artifact, got Recording"},
      {R"({"schema_version":2,"kind":"analysis"})", ArtifactKind::analysis_request,
       ArtifactError::Kind::wrong_kind, "expected a AnalysisRequest artifact, got Analysis"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Header> header = check_artifact_header(c.text, c.expected);
    ASSERT_FALSE(header.ok());
    ASSERT_NE(artifact_cause(header.error()), nullptr);
    EXPECT_EQ(artifact_cause(header.error())->kind, c.cause);
    EXPECT_EQ(header.error().chain_text(), c.message);  // these end the chain
  }
}

TEST(CheckArtifactHeader, EveryKindAtItsOwnVersion) {
  // Each kind's own header, written by serialize_header and read back, must pass the check and
  // come back unchanged.
  for (ArtifactKind kind : all_artifact_kinds) {
    SCOPED_TRACE(kind_name(kind));
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    serialize_header(header_of(kind), writer);
    writer.end_object();
    ASSERT_TRUE(writer.finish().ok());
    Result<Header> header = check_artifact_header(text, kind);
    ASSERT_TRUE(header.ok()) << header.error().chain_text();
    EXPECT_EQ(*header, header_of(kind));
  }
}

TEST(ReadArtifactKind, FromParsedValue) {
  struct Case {
    std::string_view json;
    std::optional<ArtifactKind> want;
    std::string message;  // prefix of the failure
  };
  // A parsed kind is either its name as a string or a one-key map from the name to null; empty
  // maps, maps with two keys and non-null values are all refused.
  const Case cases[] = {
      {R"("session")", ArtifactKind::session, ""},
      {R"({"vocabulary_snapshot":null})", ArtifactKind::vocabulary_snapshot, ""},
      {R"("Session")", std::nullopt, unknown("Session")},
      {R"({})", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"({"trace":null,"session":null})", std::nullopt,
       "invalid value: map, expected map with a single key"},
      {R"({"trace":1})", std::nullopt, "invalid type: integer `1`, expected unit"},
      {R"(3)", std::nullopt, "invalid type: integer `3`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Result<json::Value> value = json::parse(c.json);
    ASSERT_TRUE(value.ok());
    Result<ArtifactKind> kind = read_artifact_kind(*value, json::ReadContext::of_value());
    if (c.want) {
      ASSERT_TRUE(kind.ok()) << kind.error().chain_text();
      EXPECT_EQ(*kind, *c.want);
    } else {
      ASSERT_FALSE(kind.ok());
      EXPECT_THAT(kind.error().chain_text(), StartsWith(c.message));
    }
  }
}

TEST(DeserializeFlattenedHeader, TakesTheTwoEntriesWhereverTheyStand) {
  struct Case {
    std::string_view json;
    std::optional<Header> want;
    std::string message;  // prefix of the failure
  };
  // The two keys may stand anywhere among other keys. The version is not checked here, so 9 comes
  // back as is.
  const Case cases[] = {
      {R"({"app":"a","kind":"trace","tsv":"","schema_version":3})", Header{3, ArtifactKind::trace},
       ""},
      {R"({"schema_version":9,"kind":{"session":null}})", Header{9, ArtifactKind::session}, ""},
      {R"({"schema_version":3,"kind":"trace","kind":"trace"})", std::nullopt,
       "duplicate field `kind`"},
      {R"({"schema_version":3,"kind":"trace","schema_version":3})", std::nullopt,
       "duplicate field `schema_version`"},
      {R"({"app":"a"})", std::nullopt, "missing field `schema_version`"},
      {R"({"kind":"trace"})", std::nullopt, "missing field `schema_version`"},
      {R"({"schema_version":3})", std::nullopt, "missing field `kind`"},
      {R"({"schema_version":3.5,"kind":"trace"})", std::nullopt,
       "invalid type: floating point `3.5`, expected u32"},
      {R"({"schema_version":3,"kind":"Trace"})", std::nullopt, unknown("Trace")},
      {R"({"schema_version":3,"kind":{}})", std::nullopt,
       "invalid value: map, expected map with a single key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Parsing with these options succeeds even with duplicate keys, which leaves the
    // duplicate-field error to deserialize_flattened_header.
    const json::ReadOptions options = json::ReadOptions::for_records();
    Result<json::Value> value = json::parse(c.json, options);
    ASSERT_TRUE(value.ok());
    Result<Header> header =
        deserialize_flattened_header(*value, json::ReadContext::of_text(c.json));
    if (c.want) {
      ASSERT_TRUE(header.ok()) << header.error().chain_text();
      EXPECT_EQ(*header, *c.want);
    } else {
      ASSERT_FALSE(header.ok());
      EXPECT_THAT(header.error().chain_text(), StartsWith(c.message));
      // As with the name match, these failures carry a JsonError cause.
      EXPECT_TRUE(std::holds_alternative<JsonError>(header.error().cause()));
    }
  }
}

TEST(ArtifactErrorMessages, EachVariantHasItsFixedText) {
  struct Case {
    Error error;
    ArtifactError::Kind kind;
    std::string_view chain;
  };
  // One case per constructor. The compiler version error takes the artifact's version first and
  // the build's second, the visit error takes the visit index, and the invalid-artifact error
  // prefixes the kind's context to the wrapped reader message.
  const Case cases[] = {
      {wrong_kind_error(ArtifactKind::trace, ArtifactKind::recording),
       ArtifactError::Kind::wrong_kind, "expected a Trace artifact, got Recording"},
      {schema_version_error(ArtifactKind::vocabulary_snapshot, 2, 1),
       ArtifactError::Kind::schema_version,
       "unsupported VocabularySnapshot schema version 2 (this build reads 1)"},
      {compiler_version_error(6, 7), ArtifactError::Kind::compiler_version,
       "trace was compiled by compiler version 6; this build is version 7"},
      {digest_mismatch_error(), ArtifactError::Kind::digest_mismatch,
       "vocabulary snapshot content does not match its digest"},
      {invalid_visit_error(0), ArtifactError::Kind::invalid_visit,
       "trace visit 0 has invalid bounds or refs"},
      {tsv_mismatch_error(), ArtifactError::Kind::tsv_mismatch,
       "trace TSV does not match its actions"},
      {invalid_artifact_error(ArtifactKind::trace, json::make_error("missing field `kind`")),
       ArtifactError::Kind::json, "invalid Trace artifact: missing field `kind`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain);
    ASSERT_NE(artifact_cause(c.error), nullptr);
    EXPECT_EQ(artifact_cause(c.error)->kind, c.kind);
    // Each message is the whole chain text, with no further links after it.
    EXPECT_EQ(c.error.chain_text(), c.chain);
  }
}

}  // namespace
}  // namespace corvane::artifact
