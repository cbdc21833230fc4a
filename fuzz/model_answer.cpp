// The model-answer reader and the answer gate, over the rows of a stored
// trace and the vocabulary it was compiled against; the verdict is written
// as analyze writes it.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <variant>

#include "core/analysis/analysis.h"
#include "core/json/json.h"
#include "core/trace/trace.h"
#include "core/vocab/vocab.h"
#include "fuzz_support.h"

namespace {

using namespace corvane;

// Reads a file under the CORVANE_FIXTURES directory in binary mode; a file that cannot be opened
// reads as empty, so both a missing and an empty fixture end the run.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(CORVANE_FIXTURES) + "/" + name, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) fuzz::fail("missing fixture " + name);
  return text;
}

struct Inputs {
  trace::TraceArtifact trace;
  vocab::Vocabulary vocabulary;
};

const Inputs& inputs() {
  // Both fixtures are parsed once, on the first input, into a heap object that is never deleted,
  // so the returned reference stays valid for every later input; either fixture failing to read
  // stops the run before any input is tried.
  static const Inputs* const loaded = [] {
    Result<trace::TraceArtifact> stored =
        trace::read_trace_artifact(read_fixture("compile/web.trace.json"));
    if (!stored.ok()) fuzz::fail("the fixture trace does not read: " + stored.error().chain_text());
    Result<vocab::Vocabulary> vocabulary =
        vocab::parse_vocabulary_text(read_fixture("compile/shop.yaml"));
    if (!vocabulary.ok())
      fuzz::fail("the fixture vocabulary does not read: " + vocabulary.error().chain_text());
    return new Inputs{std::move(stored.value()), std::move(vocabulary.value())};
  }();
  return *loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Inputs& in = inputs();
  analysis::GateVerdict verdict =
      analysis::gate_answer(fuzz::as_text(data, size), in.trace.actions, in.vocabulary);
  // Only an accepted verdict is written; any other verdict is an ordinary outcome. The accepted
  // summary and check are written as one object, then parsed back to confirm that the writer
  // produced JSON.
  if (auto* accepted = std::get_if<analysis::ValidatedAnalysis>(&verdict)) {
    std::string text;
    json::Writer out(text);
    out.begin_object();
    out.key("summary");
    analysis::serialize_session_summary(accepted->summary, out);
    out.key("check");
    analysis::serialize_check(accepted->check, out);
    out.end_object();
    if (!out.finish().ok()) fuzz::fail("writing an analysis to memory failed");
    if (!json::parse(text).ok()) fuzz::fail("the gated analysis is not JSON: " + text);
  }
  return 0;
}
