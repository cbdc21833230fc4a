// `corvane analyze` end to end: the prepared request, the order of its
// checks, and `corvane versions`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/artifact/artifact.h"
#include "core/json/json.h"
#include "support/command_runner.h"

namespace corvane::cli {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixture paths are resolved once and shared by both fixtures in this file. The stored trace and
// the recording are expected to prepare to identical bytes (see
// CompiledAndStoredTracesGiveOneDigest).
const std::string shop_vocab = fixture("compile/shop.yaml");
const std::string web_trace = fixture("compile/web.trace.json");
const std::string web_recording = fixture("compile/web.jsonl");

// Builds the single JSON line that the command writes to standard error for a non-retryable
// failure, trailing newline included. The message is spliced in unescaped, so callers pass text
// without quotes or backslashes.
std::string error_line(const std::string& message) {
  return "{\"error\":\"" + message + "\",\"retryable\":false}\n";
}

// Analyze runs that stop once the request is built. The run and file helpers come from the
// CommandTest base.
class AnalyzeCommand : public CommandTest {
 protected:
  // --prepare-only over the stored web trace, plus `extra`.
  Outcome prepare(std::vector<std::string> extra = {}) {
    // --prepare-only prints the analysis request instead of answering it. Extra arguments are
    // appended after the fixed ones, so a flag given in `extra` comes last on the command line.
    std::vector<std::string> args = {"analyze", "--trace",  web_trace,
                                     "--vocab", shop_vocab, "--prepare-only"};
    args.insert(args.end(), extra.begin(), extra.end());
    return corvane(args);
  }

  // On unparsable output this records a non-fatal failure that shows the raw text, then returns a
  // default Value, so that text_at on the result yields empty strings.
  static json::Value parsed(const Outcome& run) {
    Result<json::Value> value = json::parse(run.out);
    EXPECT_TRUE(value.ok()) << run.out;
    return value.ok() ? std::move(value).value() : json::Value();
  }
  // Reads v[a], or v[a][b] when b is given. It returns "" when a key is absent or the value is not
  // a string, so a missing field shows up as a mismatch. For example, text_at(request, "prompt",
  // "name") reads request.prompt.name.
  static std::string text_at(const json::Value& v, std::string_view a, std::string_view b = "") {
    const json::Value* found = v.find(a);
    if (found != nullptr && !b.empty()) found = found->find(b);
    return found != nullptr && found->is_string() ? std::string(found->as_string()) : "";
  }
};

TEST_F(AnalyzeCommand, PreparesTheRequestOfAStoredTrace) {
  const Outcome run = prepare();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The header fields come first in a fixed order, so a byte-prefix check pins the schema version,
  // the kind and the app at once.
  EXPECT_THAT(run.out, StartsWith("{\"schema_version\":2,\"kind\":\"analysis_request\",\"app\":"
                                  "\"shop\",\"trace_digest\":\""));
  EXPECT_EQ(run.out.back(), '\n');
  const json::Value request = parsed(run);
  std::vector<std::string> keys;
  // The vector of member keys is compared in order, so this pins the serialised key order and not
  // just the set of keys.
  for (const json::Member& m : request.members()) keys.push_back(m.key.str());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "kind", "app", "trace_digest",
                                            "vocab_digest", "prompt", "request_digest", "messages",
                                            "response_schema"}));
  // Both digests are the SHA-256 of the raw input file bytes, so a stored trace is tied to the
  // exact file that was read.
  EXPECT_EQ(text_at(request, "trace_digest"), artifact::sha256_hex(read_file(web_trace)));
  EXPECT_EQ(text_at(request, "vocab_digest"), artifact::sha256_hex(read_file(shop_vocab)));
  // Without --system-prompt, the built-in prompt is used, and its name is "narrate".
  EXPECT_EQ(text_at(request, "prompt", "name"), "narrate");
  const json::Value& messages = *request.find("messages");
  ASSERT_EQ(messages.size(), 2u);
  // The second message carries the user content: the app line, the surfaces visited with their
  // routes, then a tab-separated trace table whose header starts with ref, t_s, win, kind.
  const std::string user(messages.items()[1].find("content")->as_string());
  EXPECT_THAT(user, StartsWith("App: shop — people buying garden tools\n\n"
                               "Surfaces visited in this session:\n- product (/p/:sku): Product\n"
                               "- cart (/cart): Cart\n\nTrace:\nref\tt_s\twin\tkind\t"));
  // The schema is written compact, in its stored key order.
  EXPECT_THAT(run.out, HasSubstr(",\"response_schema\":{\"type\":\"object\","
                                 "\"additionalProperties\":false,\"required\":[\"reasoning\","));
  // The only newline is the last byte: the whole request is one compact JSON line.
  EXPECT_EQ(run.out.find("\n"), run.out.size() - 1);
  // A second run must give identical bytes, so nothing in the request may vary from run to run.
  EXPECT_EQ(prepare().out, run.out);  // same request, same bytes
}

// Only the prompt file's bytes feed prompt.sha256 and request_digest. Its file name goes into
// prompt.name alone. a and b share their bytes under different names, so their digests match. c
// differs from a by one character, so both of its digests change.
TEST_F(AnalyzeCommand, PromptFileNameIsNotHashedButItsBytesAre) {
  const std::string a = file("a/mine.md", "Describe the session.\n");
  const std::string b = file("b/other.md", "Describe the session.\n");
  const std::string c = file("c/mine.md", "Describe the session!\n");
  const json::Value ra = parsed(prepare({"--system-prompt", a}));
  const json::Value rb = parsed(prepare({"--system-prompt", b}));
  const json::Value rc = parsed(prepare({"--system-prompt", c}));
  EXPECT_EQ(text_at(ra, "prompt", "name"), "mine.md");
  EXPECT_EQ(text_at(rb, "prompt", "name"), "other.md");
  EXPECT_EQ(text_at(ra, "prompt", "sha256"), text_at(rb, "prompt", "sha256"));
  EXPECT_EQ(text_at(ra, "request_digest"), text_at(rb, "request_digest"));
  EXPECT_NE(text_at(ra, "prompt", "sha256"), text_at(rc, "prompt", "sha256"));
  EXPECT_NE(text_at(ra, "request_digest"), text_at(rc, "request_digest"));
}

// Each case targets one check and expects that check's message. The listed order is visit index,
// app against the trace, app in the vocabulary, vocabulary digest, readable --context, and then
// the presence of an answer option. The last one is a usage error and exits with 2 instead of 1.
TEST_F(AnalyzeCommand, ReportsEachCheckInOrder) {
  // This is the same vocabulary with a trailing comment line added: the content is still the same,
  // but the file digest differs, which triggers the vocabulary-digest check.
  const std::string other_vocab = file("other.yaml", read_file(shop_vocab) + "# changed\n");
  // Truncated JSON, used for the load failure checked after the loop.
  const std::string corrupt = file("corrupt.json", "{\"schema_version\":3,");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // --visit is zero-based. The stored trace has a single visit, so "1" is out of range, while
  // RecordsTheVisitOnlyWhenGiven uses "0".
  const Case cases[] = {
      {"visit out of range",
       {"analyze", "--trace", web_trace, "--vocab", shop_vocab, "--prepare-only", "--visit", "1"},
       1,
       error_line("the trace has 1 visits; --visit 1 is out of range")},
      {"app disagrees with the trace",
       {"analyze", "--trace", web_trace, "--app", "backoffice", "--vocab", shop_vocab,
        "--prepare-only"},
       1,
       error_line("--app backoffice disagrees with the trace's app shop")},
      {"app missing from the vocabulary",
       {"analyze", "--recording", web_recording, "--app", "backoffice", "--vocab", shop_vocab,
        "--prepare-only"},
       1,
       error_line("the vocabulary has no app backoffice")},
      {"vocabulary digest differs",
       {"analyze", "--trace", web_trace, "--vocab", other_vocab, "--prepare-only"},
       1,
       error_line("the trace was compiled against a different vocabulary than --vocab")},
      {"missing context before the model check",
       {"analyze", "--trace", web_trace, "--vocab", shop_vocab, "--context",
        (dir_ / "missing.txt").string()},
       1,
       error_line("reading " + (dir_ / "missing.txt").string() +
                  ": No such file or directory (os error 2)")},
      {"no answer option",
       {"analyze", "--trace", web_trace, "--vocab", shop_vocab},
       2,
       error_line("--model is required unless --response or --prepare-only is given")},
  };
  // Every failure must leave standard output empty and write exactly the error line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = corvane(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  // The parse error detail comes from the JSON reader, so only the prefix naming the trace path is
  // pinned.
  const Outcome broken =
      corvane({"analyze", "--trace", corrupt, "--vocab", shop_vocab, "--prepare-only"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_THAT(broken.err, StartsWith("{\"error\":\"loading trace " + corrupt + ": "));
}

// --prepare-only takes precedence over --model: the output matches a plain prepare byte for byte.
TEST_F(AnalyzeCommand, PrepareOnlyWinsOverModel) {
  const Outcome run = prepare({"--model", "some/model"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, prepare().out);
}

// trace_digest is the SHA-256 of web.trace.json. Matching bytes therefore require the trace
// compiled from the recording with --app shop to serialise to exactly that file.
TEST_F(AnalyzeCommand, CompiledAndStoredTracesGiveOneDigest) {
  const Outcome compiled = corvane({"analyze", "--recording", web_recording, "--app", "shop",
                                    "--vocab", shop_vocab, "--prepare-only"});
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  EXPECT_EQ(compiled.out, prepare().out);
}

TEST_F(AnalyzeCommand, PreparesEveryRealRecording) {
  // Every file in realdata except the .md files is treated as a recording of app shop.
  const fs::path realdata = fs::path(CORVANE_FIXTURES) / "realdata";
  int prepared = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(realdata)) {
    if (entry.path().extension() == ".md") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const Outcome run = corvane({"analyze", "--recording", entry.path().string(), "--app", "shop",
                                 "--vocab", shop_vocab, "--prepare-only"});
    ASSERT_EQ(run.status, 0) << run.err;
    // In the JSON output, the prompt's newlines and tabs are escaped, hence the \\n and \\t in the
    // needle.
    EXPECT_THAT(run.out, HasSubstr("Trace:\\nref\\tt_s\\t"));
    ++prepared;
  }
  // Requiring at least four prepared recordings keeps an empty or misread directory from passing
  // vacuously.
  EXPECT_GE(prepared, 4);
}

// The prompt digest reported by versions must equal the one in a request built with the built-in
// prompt. It must differ once a replacement file is given, even one named narrate.md, because only
// the bytes are hashed.
TEST_F(AnalyzeCommand, VersionsReportsTheBuiltInPromptDigest) {
  const Outcome first = corvane({"versions"});
  ASSERT_EQ(first.status, 0) << first.err;
  // Repeated runs must print identical output.
  EXPECT_EQ(corvane({"versions"}).out, first.out);
  EXPECT_THAT(first.out,
              StartsWith("{\"corvane\":\"0.1.3\",\"schemas\":{\"recording\":1,\"recording_page\":"
                         "2,\"trace\":3,\"analysis_request\":2,\"analysis\":2,\"session\":1,"
                         "\"vocabulary_snapshot\":1,\"vocabulary_check\":1,\"vocabulary_"
                         "extract\":1},\"compiler\":7,\"gate\":1,\"prompt\":{\"name\":\"narrate\","
                         "\"sha256\":\""));
  const json::Value versions = json::parse(first.out).value();
  const json::Value builtin = parsed(prepare());
  EXPECT_EQ(text_at(versions, "prompt", "sha256"), text_at(builtin, "prompt", "sha256"));
  const json::Value replaced =
      parsed(prepare({"--system-prompt", file("narrate.md", "Another prompt.\n")}));
  EXPECT_NE(text_at(versions, "prompt", "sha256"), text_at(replaced, "prompt", "sha256"));
}

}  // namespace
}  // namespace corvane::cli

namespace corvane::cli {
namespace {

using namespace testing;

// These are golden files: a recorded model response and the analysis that answering with it must
// produce.
const std::string web_response = fixture("analysis/web.response.json");
const std::string web_analysis = fixture("analysis/web.analysis.json");

// Analyze runs that take the model's answer from --response instead of asking a model.
class AnalyzeResponse : public CommandTest {
 protected:
  // `response` is a path, or "-" to read from standard input, in which case stdin_text is what the
  // process receives.
  Outcome respond(const std::string& response, std::vector<std::string> extra = {},
                  const std::string& stdin_text = "") {
    std::vector<std::string> args = {"analyze",  "--trace",    web_trace, "--vocab",
                                     shop_vocab, "--response", response};
    args.insert(args.end(), extra.begin(), extra.end());
    return corvane(args, stdin_text);
  }
};

TEST_F(AnalyzeResponse, WritesTheGoldenAnalysis) {
  const Outcome run = respond(web_response);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // With CORVANE_UPDATE_GOLDEN set, the golden file is rewritten from this run before the
  // comparison, so the check passes by construction; the changed file is what needs inspecting.
  if (std::getenv("CORVANE_UPDATE_GOLDEN") != nullptr) write_file(web_analysis, run.out);
  EXPECT_EQ(run.out, read_file(web_analysis));
  // Standard input gives the same analysis; beside --model no client is made,
  // so no key is needed.
  EXPECT_EQ(respond("-", {}, read_file(web_response)).out, run.out);
  // --model beside --response is accepted and changes nothing in the output.
  const Outcome with_model = respond(web_response, {"--model", "some/model"});
  EXPECT_EQ(with_model.status, 0) << with_model.err;
  EXPECT_EQ(with_model.out, run.out);
}

// The visit field appears only when --visit is given. With --visit 0, it sits right after
// request_digest and before summary.
TEST_F(AnalyzeResponse, RecordsTheVisitOnlyWhenGiven) {
  const Outcome whole = respond(web_response);
  const Outcome visit = respond(web_response, {"--visit", "0"});
  ASSERT_EQ(visit.status, 0) << visit.err;
  EXPECT_EQ(whole.out.find("\"visit\":"), std::string::npos);
  EXPECT_NE(visit.out.find("\"request_digest\":\""), std::string::npos);
  EXPECT_NE(visit.out.find("\",\"visit\":0,\"summary\":"), std::string::npos);
}

// A response that fails the schema is reported after "model response rejected: " with the
// validator's wording. A file that is not valid UTF-8 is refused with an error that names its
// path.
TEST_F(AnalyzeResponse, ReportsRejectionsAndUnreadableFiles) {
  const std::string bad = file("bad.json", R"({"reasoning":1})");
  const Outcome rejected = respond(bad);
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(rejected.out, "");
  EXPECT_EQ(rejected.err,
            "{\"error\":\"model response rejected: That does not match the schema: invalid type: "
            "integer `1`, expected a string.\",\"retryable\":false}\n");
  // A lone \xe9 byte is not a valid UTF-8 sequence.
  const std::string latin1 = file("latin1.json", "{\"who\":\"Jos\xe9\"}");
  const Outcome not_utf8 = respond(latin1);
  EXPECT_EQ(not_utf8.status, 1);
  EXPECT_THAT(not_utf8.err, ::testing::StartsWith("{\"error\":\"" + latin1 + " is not UTF-8: "));
}

}  // namespace
}  // namespace corvane::cli
