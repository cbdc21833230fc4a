// The stored trace reader. What it accepts must write back to a text that
// reads again to the same bytes: a trace read by analyze is the trace that
// compile wrote.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json/json.h"
#include "core/trace/trace.h"
#include "fuzz_support.h"

namespace trace = corvane::trace;

namespace {

std::string written(const trace::TraceArtifact& artifact) {
  std::string text;
  corvane::json::Writer out(text);
  trace::serialize_trace_artifact(artifact, out);
  if (!out.finish().ok()) corvane::fuzz::fail("writing a trace to memory failed");
  return text + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvane::Result<trace::TraceArtifact> read =
      trace::read_trace_artifact(corvane::fuzz::as_text(data, size));
  if (!read.ok()) return 0;
  const std::string first = written(read.value());
  corvane::Result<trace::TraceArtifact> again = trace::read_trace_artifact(first);
  if (!again.ok())
    corvane::fuzz::fail("a trace that was read does not read back: " + again.error().chain_text());
  if (written(again.value()) != first) corvane::fuzz::fail("a trace read back writes other bytes");
  return 0;
}
