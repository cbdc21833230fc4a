// The recordings pipelines: list and fetch.
#include <variant>

#include "cli/definition.h"
#include "cli/pipelines.h"
#include "core/remote/remote.h"

namespace corvane::cli {
namespace {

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
  options.default_host = std::string(posthog_cloud_host);
  return remote::recordings_list(options);
}

}  // namespace

Status recordings_command(RecordingsCommand command, std::uint64_t /*budget*/) {
  if (auto* list = std::get_if<List>(&command)) return recordings_list_command(std::move(*list));
  return not_available("recordings fetch");
}

}  // namespace corvane::cli
