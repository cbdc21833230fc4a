/*
 * Builds this build's version record from its sources and prints it as one line of JSON on
 * standard output. build_versions fills the record, with schema versions in versions_schema_order;
 * serialize_versions writes its fields in a fixed order; write_versions serializes the record,
 * adds a newline and flushes.
 */
#include "core/artifact/versions.h"

namespace corvane::artifact {

BuildVersions build_versions(const VersionSources& sources) {
  BuildVersions versions;
  versions.corvane = std::string(sources.program_version);
  versions.schemas.reserve(versions_schema_order.size());
  // The vector keeps this order, so the "schemas" object lists its keys in versions_schema_order.
  for (ArtifactKind kind : versions_schema_order) {
    versions.schemas.emplace_back(kind, schema_version_of(kind));
  }
  versions.compiler = sources.compiler_version;
  versions.gate = sources.gate_version;
  // Only the built-in texts: a replacement prompt given to one command never
  // changes what this build reports.
  versions.prompt = digest_prompt("narrate", {sources.system_prompt, sources.schema_text});
  return versions;
}

void serialize_versions(const BuildVersions& versions, json::Writer& out) {
  out.begin_object();
  out.key("corvane");
  out.string(versions.corvane);
  out.key("schemas");
  out.begin_object();
  for (const auto& [kind, version] : versions.schemas) {
    out.key(kind_name(kind));
    out.u64(version);
  }
  out.end_object();
  out.key("compiler");
  out.u64(versions.compiler);
  out.key("gate");
  out.u64(versions.gate);
  out.key("prompt");
  serialize_prompt_digest(versions.prompt, out);
  out.end_object();
}

Status write_versions(const BuildVersions& versions) {
  DigestWriter output = DigestWriter::over_standard_output();
  {
    json::Writer writer(output);
    serialize_versions(versions, writer);
    writer.bytes("\n");
    Status written = writer.finish();
    // A writer failure is returned as is, and the output is then never flushed.
    if (!written.ok()) return written;
  }
  // The writer's block has ended, so the writer is done with `output` before the flush.
  return output.flush();
}

}  // namespace corvane::artifact
