// The reader of an earlier session artifact, whose stored analyses run
// reuses. The analyses it reads, written back into a session artifact, must
// read again to analyses that write the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/analysis/analysis.h"
#include "core/artifact/artifact.h"
#include "core/json/json.h"
#include "fuzz_support.h"

namespace analysis = corvane::analysis;

namespace {

// Writes analyses as a session artifact: the session header, then one object per analysis under
// visits, each holding its fields under analysis. model and answer are written only when present,
// so an absent optional stays absent when read back.
std::string session_of(const std::vector<analysis::PreviousAnalysis>& analyses) {
  std::string text;
  corvane::json::Writer out(text);
  out.begin_object();
  corvane::artifact::serialize_header(
      corvane::artifact::header_of(corvane::artifact::ArtifactKind::session), out);
  out.key("visits");
  out.begin_array();
  for (const analysis::PreviousAnalysis& previous : analyses) {
    out.begin_object();
    out.key("analysis");
    out.begin_object();
    out.key("request_digest");
    out.string(previous.request_digest);
    out.key("summary");
    analysis::serialize_session_summary(previous.summary, out);
    out.key("check");
    analysis::serialize_check(previous.check, out);
    if (previous.model) {
      out.key("model");
      analysis::serialize_model_usage(*previous.model, out);
    }
    out.key("gate_version");
    out.u64(previous.gate_version);
    if (previous.answer) {
      out.key("answer");
      out.string(*previous.answer);
    }
    out.end_object();
    out.end_object();
  }
  out.end_array();
  out.end_object();
  if (!out.finish().ok()) corvane::fuzz::fail("writing a session to memory failed");
  return text + "\n";
}

}  // namespace

// Inputs that do not read are ignored. What was read is written, read again and written again; the
// two writes must match byte for byte, so every field that survives reading also survives writing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvane::Result<std::vector<analysis::PreviousAnalysis>> read =
      analysis::read_previous_session(corvane::fuzz::as_text(data, size));
  if (!read.ok()) return 0;
  const std::string first = session_of(*read);
  corvane::Result<std::vector<analysis::PreviousAnalysis>> again =
      analysis::read_previous_session(first);
  if (!again.ok())
    corvane::fuzz::fail("a written session does not read back: " + again.error().chain_text());
  // Compared before the bytes so that a lost or gained visit is reported apart from a change
  // inside a visit.
  if (again->size() != read->size()) corvane::fuzz::fail("a written session reads other visits");
  if (session_of(*again) != first) corvane::fuzz::fail("a session read back writes other bytes");
  return 0;
}
