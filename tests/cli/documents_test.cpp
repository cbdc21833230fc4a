// The examples of README.md and docs/*.md run as written, so the documents
// cannot go stale. In each document:
// - the ```sh blocks run in order, in one bash (set -eo pipefail), in a
//   scratch folder that links the checkout's examples/, tests/ and docs/;
//   `./corvane` there (and `corvane` on PATH) runs the built program, adding
//   the --host or --openrouter-url of a loopback fake to the commands that
//   call PostHog or OpenRouter. Each block must succeed with nothing on
//   standard error;
// - a block whose info string names a file (```yaml examples/demoit.yaml)
//   must equal that file of the checkout;
// - a block whose info string ends in "output" must equal what the sh block
//   before it wrote on standard output.
// A new example that calls a remote service needs its fake answers in
// `remote_answers` below.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "support/command_runner.h"
#include "support/compress.h"
#include "support/fake_http_server.h"

namespace corvane::cli {
namespace {

using namespace testing;
using corvane::testing::FakeHttpServer;
using corvane::testing::FakeResponse;

const fs::path checkout = fs::path(CORVANE_FIXTURES).parent_path().parent_path();

struct Block {
  std::string info;  // the fence's info string: "sh", "yaml examples/demoit.yaml", "text output"
  std::string body;  // the lines between the fences, each ending in "\n"
  int line = 0;      // the line of the opening fence, from 1
};

std::vector<Block> fenced_blocks(const std::string& text) {
  std::vector<Block> blocks;
  std::size_t at = 0;
  int line = 0;
  Block* open = nullptr;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string row = text.substr(at, end - at);
    ++line;
    if (row.rfind("```", 0) == 0) {
      if (open) {
        open = nullptr;
      } else {
        blocks.push_back({row.substr(3), "", line});
        open = &blocks.back();
      }
    } else if (open) {
      open->body += row + "\n";
    }
    at = end + 1;
  }
  return blocks;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// A chat completion whose answer is `content`.
FakeResponse completion(std::string_view content) {
  return FakeResponse::json(
      R"({"id":"gen-doc","model":"openai/gpt-4o-mini","choices":[{"message":{"role":"assistant","content":)" +
      json_string(content) +
      R"(},"finish_reason":"stop"}],"usage":{"prompt_tokens":900,"completion_tokens":300,"cost":0.0004}})");
}

// A page of the recordings query with the recordings `first` to `last`.
FakeResponse recordings_query(int first, int last) {
  std::string rows;
  for (int i = first; i <= last; ++i) {
    if (!rows.empty()) rows += ",";
    const std::string day = std::to_string(10 + i);
    rows += "[\"0194a3c2-5e1f-7b2d-8c4e-" + std::string(11, '0') + std::to_string(i) +
            "\",\"visitor-" + std::to_string(i) + "\",\"2026-01-" + day +
            "T09:00:00Z\",\"2026-01-" + day +
            "T09:01:21Z\",81,3,0,0,\"https://demoit.app/e/react\",98304,\"web\",\"web\",30]";
  }
  return FakeResponse::json(
      R"({"columns":["session_id","distinct_id","start_time","end_time","active_s","clicks","keypresses","console_errors","first_url","bytes","snapshot_source","snapshot_library","retention_period_days"],"results":[)" +
      rows + "]}");
}

// The demo recording as PostHog serves one session: its blob list, then the blob.
std::vector<FakeResponse> demo_session() {
  const std::string events = read_file(checkout / "tests/fixtures/realdata/rrweb-player-demo.json");
  return {FakeResponse::json(R"({"sources":[{"source":"blob_v2","blob_key":"0"}]})"),
          FakeResponse::with_status(
              200, test_support::snappy_frame("{\"window_id\":\"demo-window\",\"data\":" + events +
                                              "}\n"))};
}

struct RemoteAnswers {
  std::vector<FakeResponse> posthog;
  std::vector<FakeResponse> openrouter;
};

// What the remote services answer to a block, told by a text the block holds.
RemoteAnswers remote_answers(const std::string& block, const std::string& notes_vocabulary) {
  RemoteAnswers answers;
  const std::string demo_answer = read_file(checkout / "examples/demoit-answer.json");
  if (block.find("recordings list") != std::string::npos) {
    // --limit 2: a first page of 2 with a cursor (3 rows came back), a last page of 1.
    answers.posthog = {recordings_query(1, 3), recordings_query(3, 3)};
  } else if (block.find("--previous") != std::string::npos) {
    // Every visit's request is unchanged, so the model is not asked again.
    for (int i = 0; i < 3; ++i) {
      for (FakeResponse& r : demo_session()) answers.posthog.push_back(std::move(r));
    }
  } else if (block.find("xargs") != std::string::npos) {
    for (int i = 0; i < 3; ++i) {
      for (FakeResponse& r : demo_session()) answers.posthog.push_back(std::move(r));
      answers.openrouter.push_back(completion(demo_answer));
    }
  } else if (block.find("vocab build") != std::string::npos &&
             block.find("--model") != std::string::npos) {
    answers.openrouter.push_back(completion(notes_vocabulary));
  }
  return answers;
}

// `corvane` for the examples: the program under test, with the fakes' hosts
// added to the commands that call them. Parallel calls take turns, so the
// fakes' scripted answers stay in order.
constexpr std::string_view shim = R"(#!/usr/bin/env bash
set -euo pipefail
extra=()
given() { local a; for a in "${@:2}"; do [ "$a" = "$1" ] && return 0; done; return 1; }
if { [ "${1-}" = recordings ] || given --session "$@"; } && ! given --host "$@"; then
  extra+=(--host "$DOC_POSTHOG")
fi
if given --model "$@" && ! given --openrouter-url "$@"; then
  extra+=(--openrouter-url "$DOC_OPENROUTER")
fi
if ((${#extra[@]})); then
  exec flock "$DOC_LOCK" "$DOC_BINARY" "$@" "${extra[@]}"
fi
exec "$DOC_BINARY" "$@"
)";

class Documents : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    for (const char* name : {"examples", "tests", "docs"}) {
      fs::create_directory_symlink(checkout / name, dir_ / name);
    }
    fs::create_directory(dir_ / "bin");
    write_file(dir_ / "bin/corvane", shim);
    fs::permissions(dir_ / "bin/corvane", fs::perms::owner_all);
    fs::create_symlink(dir_ / "bin/corvane", dir_ / "corvane");
  }

  // The vocabulary a model would draft for examples/notes, as JSON.
  std::string notes_vocabulary() {
    const Outcome built =
        corvane({"vocab", "build", "--config", (checkout / "examples/notes/config.yaml").string(),
                 "--source", (checkout / "examples/notes/app/root.tsx").string(), "--candidate",
                 (checkout / "examples/notes/vocabulary.yaml").string()});
    EXPECT_EQ(built.status, 0) << built.err;
    return built.out;
  }

  void run_document(const std::string& name) {
    SCOPED_TRACE(name);
    const std::vector<Block> blocks = fenced_blocks(read_file(checkout / name));
    const std::string drafted = notes_vocabulary();
    RemoteAnswers all;
    std::string script = "set -eo pipefail\n";
    std::vector<const Block*> runs;
    for (const Block& block : blocks) {
      const std::vector<std::string> info = words(block.info);
      if (info.size() == 2 && info[1] != "output") {
        EXPECT_EQ(block.body, read_file(checkout / info[1]))
            << name << ":" << block.line << " differs from " << info[1];
      }
      if (info.empty() || info[0] != "sh") continue;
      RemoteAnswers answers = remote_answers(block.body, drafted);
      for (FakeResponse& r : answers.posthog) all.posthog.push_back(std::move(r));
      for (FakeResponse& r : answers.openrouter) all.openrouter.push_back(std::move(r));
      script += block.body + "printf '%s\\n' '" + std::string(end_mark) +
                "' >&2\nprintf '%s\\n' '" + std::string(end_mark) + "'\n";
      runs.push_back(&block);
    }
    if (runs.empty()) return;

    const FakeHttpServer::Options options{false, std::chrono::milliseconds(120'000)};
    FakeHttpServer posthog(std::move(all.posthog), options);
    FakeHttpServer openrouter(std::move(all.openrouter), options);
    write_file(dir_ / "examples.sh", script);
    const std::string command =
        "cd " + shell_quoted(dir_.string()) +
        " && env PATH=" + shell_quoted((dir_ / "bin").string() + ":" + getenv("PATH")) +
        " POSTHOG_API_KEY=phx_doc OPENROUTER_API_KEY=sk-or-doc DOC_POSTHOG=" +
        shell_quoted(posthog.url()) + " DOC_OPENROUTER=" + shell_quoted(openrouter.url()) +
        " DOC_LOCK=" + shell_quoted((dir_ / ".lock").string()) +
        " DOC_BINARY=" + shell_quoted(CORVANE_BINARY) +
        " bash examples.sh >stdout 2>stderr </dev/null";
    const int raw = std::system(command.c_str());
    const std::vector<std::string> outs = split(read_file(dir_ / "stdout"));
    const std::vector<std::string> errs = split(read_file(dir_ / "stderr"));

    // The blocks that finished, each with nothing on standard error.
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const int line = runs[i]->line;
      ASSERT_LT(i, errs.size() - 1) << name << ":" << line << " failed: " << errs.back()
                                    << "\nstandard output: " << outs.back();
      EXPECT_EQ(errs[i], "") << name << ":" << line << " wrote on standard error";
    }
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);

    // Output blocks equal the output of the sh block before them.
    std::size_t ran = 0;
    for (const Block& block : blocks) {
      const std::vector<std::string> info = words(block.info);
      if (!info.empty() && info[0] == "sh") ++ran;
      if (info.size() == 2 && info[1] == "output") {
        ASSERT_GT(ran, 0u) << name << ":" << block.line << " follows no sh block";
        EXPECT_EQ(outs[ran - 1], block.body) << name << ":" << block.line;
      }
    }
  }

  // Splits an output of the script at the marks that end each block.
  static std::vector<std::string> split(const std::string& text) {
    const std::string mark = std::string(end_mark) + "\n";
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(mark, at)) != std::string::npos;) {
      parts.push_back(text.substr(at, found - at));
      at = found + mark.size();
    }
    parts.push_back(text.substr(at));
    return parts;
  }

  static constexpr std::string_view end_mark = "<<end of a documented example>>";
};

TEST_F(Documents, ReadmeExamplesRun) { run_document("README.md"); }

TEST_F(Documents, EveryDocumentsExamplesRun) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(checkout / "docs")) {
    if (entry.path().extension() == ".md")
      names.push_back("docs/" + entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    run_document(name);
    fs::remove_all(dir_);
    SetUp();
  }
}

// The texts of the error tables of docs/VOCABULARY.md's "Errors you may meet",
// as written (the first cell of each row, without its backticks).
std::vector<std::string> documented_vocabulary_errors() {
  const std::string text = read_file(checkout / "docs/VOCABULARY.md");
  const std::size_t start = text.find("\n## Errors you may meet\n");
  EXPECT_NE(start, std::string::npos);
  if (start == std::string::npos) return {};
  const std::size_t end = text.find("\n## ", start + 1);
  std::istringstream rows(text.substr(start, end - start));
  std::vector<std::string> errors;
  for (std::string row; std::getline(rows, row);) {
    if (row.rfind("| `", 0) != 0) continue;
    // `text`, or ``text`` (with a space before the closing fence where
    // the text itself ends in a backtick).
    std::string cell = row.substr(2, row.find(" | ") - 2);
    const std::size_t fence = cell.rfind("``", 0) == 0 ? 2 : 1;
    cell = cell.substr(fence, cell.size() - 2 * fence);
    while (!cell.empty() && cell.back() == ' ') cell.pop_back();
    errors.push_back(cell);
  }
  return errors;
}

// Whether `message` is `documented`, where each "…" stands for any text.
bool matches_documented(const std::string& message, const std::string& documented) {
  const std::string any = "\xE2\x80\xA6";
  std::vector<std::string> pieces;
  for (std::size_t from = 0;;) {
    const std::size_t cut = documented.find(any, from);
    pieces.push_back(documented.substr(from, cut == std::string::npos ? cut : cut - from));
    if (cut == std::string::npos) break;
    from = cut + any.size();
  }
  if (pieces.size() == 1) return message == documented;
  const std::string& last = pieces.back();
  if (message.rfind(pieces.front(), 0) != 0 ||
      message.size() < pieces.front().size() + last.size() ||
      message.compare(message.size() - last.size(), last.size(), last) != 0) {
    return false;
  }
  std::size_t at = pieces.front().size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    at = message.find(pieces[i], at);
    if (at == std::string::npos) return false;
    at += pieces[i].size();
  }
  return at <= message.size() - last.size();
}

// Every error the vocabulary page documents is the program's own text, met
// the way the page says; a new row needs a case here.
TEST_F(Documents, VocabularyErrorsAreThoseTheProgramWrites) {
  const std::string good = R"(version: 1
apps: {demoit: {project: 1, host: h, audience: visitors}}
surfaces: [{id: editor, app: demoit, route: "/", name: Editor, purpose: edit}]
)";
  const std::string feature = "features: [{id: f, surface: editor, name: F, matchers: ";
  const std::string snapshot = notes_vocabulary();
  std::string damaged = snapshot;
  const std::size_t name_at = damaged.find("\"notes\"");
  ASSERT_NE(name_at, std::string::npos);
  damaged.replace(name_at, 7, "\"notez\"");
  std::string edited = read_file(checkout / "examples/demoit.yaml") + "# edited\n";
  const std::string recording =
      (checkout / "tests/fixtures/realdata/rrweb-player-demo.json").string();
  const Outcome compiled = corvane({"compile", "--recording", recording, "--vocab",
                                    (checkout / "examples/demoit.yaml").string(), "--app", "demoit",
                                    "--out", (dir_ / "trace.json").string()});
  ASSERT_EQ(compiled.status, 0) << compiled.err;

  struct Case {
    std::string documented;
    std::string vocabulary;         // written to v.yaml and checked with `vocab check`
    std::vector<std::string> args;  // or, when not empty, these arguments instead
  };
  const std::vector<Case> cases = {
      {"vocabulary is not YAML/JSON: \xE2\x80\xA6", good + "---\nversion: 1\n", {}},
      {"invalid vocabulary: missing field `apps`", "version: 1\nsurfaces: []\n", {}},
      {"invalid vocabulary: invalid type: null, expected struct Vocabulary", "", {}},
      {"invalid vocabulary: invalid type: string \"Save\", expected a sequence",
       good + feature + "{text: Save}}]\n",
       {}},
      {"invalid vocabulary: unknown field `label`, expected one of \xE2\x80\xA6",
       good + feature + "{label: [Save]}}]\n",
       {}},
      {"invalid vocabulary: data did not match any variant of untagged enum SurfaceSelector",
       good + "features: [{id: f, surface: 3, name: F, matchers: {text: [Save]}}]\n",
       {}},
      {"invalid vocabulary: invalid value: integer `-1`, expected u64",
       "version: 1\napps: {demoit: {project: -1, host: h, audience: a}}\nsurfaces: []\n",
       {}},
      {"invalid vocabulary: invalid value: integer `-1`, expected u32",
       "version: -1\napps: {}\nsurfaces: []\n",
       {}},
      {"invalid vocabulary: invalid type: floating point `2.5`, expected usize",
       good + "thresholds: {rage_clicks: 2.5}\n",
       {}},
      {"invalid vocabulary: invalid pattern \"(\": \xE2\x80\xA6", good + "error_text: ['(']\n", {}},
      {"unsupported vocabulary version 2 (this build reads 1)",
       "version: 2\napps: {}\nsurfaces: []\n",
       {}},
      {"surface id editor is declared more than once",
       "version: 1\napps: {demoit: {project: 1, host: h, audience: a}}\nsurfaces:\n"
       "  - {id: editor, app: demoit, route: /, name: Editor, purpose: edit}\n"
       "  - {id: editor, app: demoit, route: /x, name: Again, purpose: edit}\n",
       {}},
      {"invalid vocabulary snapshot: \xE2\x80\xA6", damaged, {}},
      {"the vocabulary has no app demoit",
       "version: 1\napps: {other: {project: 1, host: h, audience: a}}\nsurfaces: []\n",
       {"compile", "--recording", recording, "--vocab", "v.yaml", "--app", "demoit"}},
      {"the trace was compiled against a different vocabulary than --vocab",
       edited,
       {"analyze", "--trace", (dir_ / "trace.json").string(), "--vocab", "v.yaml", "--response",
        (checkout / "examples/demoit-answer.json").string()}},
  };

  std::vector<std::string> tested;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.documented);
    tested.push_back(c.documented);
    const std::string path = file("v.yaml", c.vocabulary);
    std::vector<std::string> args = c.args;
    if (args.empty()) args = {"vocab", "check", "--vocab", "v.yaml"};
    for (std::string& arg : args) {
      if (arg == "v.yaml") arg = path;
    }
    const Outcome run = corvane(args);
    EXPECT_EQ(run.status, 1);
    Result<json::Value> line = json::parse(run.err);
    ASSERT_TRUE(line.ok() && line->find("error")) << run.err;
    std::string message(line->find("error")->as_string());
    // The errors of the file itself name it first.
    const std::string named = "loading vocabulary " + path + ": ";
    if (message.rfind(named, 0) == 0) message = message.substr(named.size());
    EXPECT_TRUE(matches_documented(message, c.documented)) << "the program wrote: " << message;
  }
  std::vector<std::string> documented = documented_vocabulary_errors();
  std::sort(documented.begin(), documented.end());
  std::sort(tested.begin(), tested.end());
  EXPECT_EQ(documented, tested);
}

}  // namespace
}  // namespace corvane::cli
