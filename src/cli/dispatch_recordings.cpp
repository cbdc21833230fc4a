// The recordings pipelines: list and fetch.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "cli/definition.h"
#include "cli/pipelines.h"
#include "core/recording/recording.h"
#include "core/remote/remote.h"

namespace corvane::cli {
namespace {

// Copies each list option into the remote options. The strings are moved out of args, which this
// function owns by value.
Status recordings_list_command(List args) {
  remote::RecordingsListOptions options;
  options.project = args.project;
  options.host = std::move(args.host);
  options.since = std::move(args.since);
  options.until = std::move(args.until);
  options.limit = args.limit;
  options.cursor = std::move(args.cursor);
  options.timeout_seconds = args.network.timeout;
  if (args.output.out) options.out = args.output.out->string();
  // The cloud host constant is passed as default_host, separately from the host given on the
  // command line.
  options.default_host = std::string(posthog_cloud_host);
  return remote::recordings_list(options);
}

// Downloads one recording and writes it as the recording artifact, the same
// bytes `run --save-recording` writes for the session. The client is gone
// before the artifact is written.
Status recordings_fetch_command(Fetch args, std::uint64_t budget) {
  remote::SnapshotFetch request;
  request.host = std::move(args.posthog.host);
  request.session_id = std::move(args.session);
  request.project = args.posthog.project;
  request.max_requests = args.max_requests;
  request.max_wait = args.max_wait;
  // The byte budget is handed to the fetch as its max_bytes limit.
  request.max_bytes = budget;
  Result<recording::RecordingArtifact> fetched =
      remote::fetch_recording(request, args.network.timeout);
  // A failed fetch returns before any output target is resolved.
  if (!fetched.ok()) return std::move(fetched).error();
  std::optional<std::string> out;
  if (args.output.out) out = args.output.out->string();
  std::optional<std::string_view> target;
  // target views the string held in out, so out must outlive the write call below.
  if (out) target = *out;
  Result<std::string> digest = recording::write_recording_artifact(fetched.value(), target);
  // The digest is checked only for failure. On success the command reports Done without printing
  // it.
  if (!digest.ok()) return std::move(digest).error();
  return Done{};
}

}  // namespace

// A List runs the list command, which takes no budget. Anything else is read as Fetch through
// std::get and gets the budget.
Status recordings_command(RecordingsCommand command, std::uint64_t budget) {
  if (auto* list = std::get_if<List>(&command)) return recordings_list_command(std::move(*list));
  return recordings_fetch_command(std::move(std::get<Fetch>(command)), budget);
}

}  // namespace corvane::cli
