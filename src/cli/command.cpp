/*
 * Turns the matches of a parsed command line into typed command values. read_command takes the
 * top-level subcommand and hands its matches to that command's reader, going one level deeper for
 * vocab and recordings; lift wraps the typed result into the enclosing variant. Each reader fills
 * its struct through one FieldReader in a fixed order, and shared groups such as output, network
 * and ask are read by their own readers against the same matches. A command is returned only when
 * every read succeeds, otherwise the first failure is.
 */
#include "cli/command.h"

#include <utility>

namespace corvane::cli {
namespace {

// Every required field that is absent reports through this one message, naming the argument id,
// for example "...was not provided: recording".
Error missing_argument(std::string_view id) {
  return Error(ArgumentError{},
               "the following required argument was not provided: " + std::string(id));
}

// Reads fields in declaration order; after the first failure the remaining
// reads are skipped and finish() returns that failure, so no partial value
// escapes.
class FieldReader {
 public:
  // Holds a reference, so the matches must outlive the reader and all its reads.
  explicit FieldReader(ArgMatches& matches) : matches_(matches) {}

  // The overload is picked by the type of out: a plain Path, string, number or count goes through
  // required, while an optional or a list goes through optional and may stay empty.
  void read(std::string_view id, Path& out) {
    if (failed()) return;
    required(matches_.take_path(id), id, out);
  }
  void read(std::string_view id, std::optional<Path>& out) {
    if (failed()) return;
    optional(matches_.take_path(id), out);
  }
  void read(std::string_view id, std::vector<Path>& out) {
    if (failed()) return;
    optional(matches_.take_paths(id), out);
  }
  void read(std::string_view id, std::string& out) {
    if (failed()) return;
    required(matches_.take_text(id), id, out);
  }
  void read(std::string_view id, std::optional<std::string>& out) {
    if (failed()) return;
    optional(matches_.take_text(id), out);
  }
  void read_number(std::string_view id, std::uint64_t& out) {
    if (failed()) return;
    required(matches_.take_number(id), id, out);
  }
  void read_number(std::string_view id, std::optional<std::uint64_t>& out) {
    if (failed()) return;
    optional(matches_.take_number(id), out);
  }
  void read_count(std::string_view id, std::size_t& out) {
    if (failed()) return;
    required(matches_.take_count(id), id, out);
  }
  void read_count(std::string_view id, std::optional<std::size_t>& out) {
    if (failed()) return;
    optional(matches_.take_count(id), out);
  }
  // Flags go through optional, so whatever take_flag yields is assigned and a flag is never
  // reported missing.
  void read_flag(std::string_view id, bool& out) {
    if (failed()) return;
    optional(matches_.take_flag(id), out);
  }
  // A shared structure, read by its own reader at its place in the list.
  template <class T>
  void group(Result<T> (*reader)(ArgMatches&), T& out) {
    if (failed()) return;
    optional(reader(matches_), out);
  }

  bool failed() const { return error_.has_value(); }
  // Returns the first failure, moved out of the reader, or an ok status when every read succeeded.
  Status finish() {
    if (error_) return std::move(*error_);
    return ok_status();
  }

 private:
  // Three outcomes: a take error is kept as it is; a successful take with no value becomes
  // missing_argument(id); otherwise the value is moved into out. T and U may differ, so the taken
  // value only has to convert to the field's type.
  template <class T, class U>
  void required(Result<std::optional<T>> taken, std::string_view id, U& out) {
    if (!taken.ok()) {
      error_ = std::move(taken).error();
    } else if (!taken->has_value()) {
      error_ = missing_argument(id);
    } else {
      out = std::move(**taken);
    }
  }
  // Unlike required, an absent value is no error: the taken value, possibly an empty optional,
  // overwrites out.
  template <class T, class U>
  void optional(Result<T> taken, U& out) {
    if (!taken.ok()) {
      error_ = std::move(taken).error();
    } else {
      out = std::move(*taken);
    }
  }

  ArgMatches& matches_;
  // Holds at most the first failure, since every read returns early once it is set.
  std::optional<Error> error_;
};

// Grouped into compile, analyze, run and vocab check, which each read the vocab argument at the
// point where the group sits in their list.
Result<Vocab> read_vocab_args(ArgMatches& matches) {
  FieldReader r(matches);
  Vocab out;
  r.read("vocab", out.vocab);
  if (Status s = r.finish(); !s.ok()) return std::move(s).error();
  return out;
}

// Used as a group only by fetch; list reads project and host itself.
Result<PostHog> read_posthog_args(ArgMatches& matches) {
  FieldReader r(matches);
  PostHog out;
  r.read_number("project", out.project);
  r.read("host", out.host);
  if (Status s = r.finish(); !s.ok()) return std::move(s).error();
  return out;
}

// Converts the reader's status into a Result holding the filled struct, so each command reader
// ends in one line.
template <class T>
Result<T> finish(FieldReader& r, T value) {
  if (Status s = r.finish(); !s.ok()) return std::move(s).error();
  return value;
}

Result<DecodeArgs> read_decode(ArgMatches& m) {
  FieldReader r(m);
  DecodeArgs out;
  r.read("recording", out.recording);
  r.group(read_output_args, out.output);
  return finish(r, std::move(out));
}

// Read order decides which error is reported: if recording and vocab both fail, only recording's
// error comes back, because it is read first and every later read is skipped.
Result<CompileArgs> read_compile(ArgMatches& m) {
  FieldReader r(m);
  CompileArgs out;
  r.read("recording", out.recording);
  r.group(read_vocab_args, out.vocab);
  r.read("app", out.app);
  r.read_flag("timings", out.timings);
  r.group(read_output_args, out.output);
  return finish(r, std::move(out));
}

Result<AnalyzeArgs> read_analyze(ArgMatches& m) {
  FieldReader r(m);
  AnalyzeArgs out;
  r.read("trace", out.trace);
  r.read("recording", out.recording);
  r.read("app", out.app);
  r.group(read_vocab_args, out.vocab);
  r.read_count("visit", out.visit);
  r.read("response", out.response);
  r.group(read_ask_args, out.ask);
  r.group(read_network_args, out.network);
  r.group(read_output_args, out.output);
  return finish(r, std::move(out));
}

Result<RunArgs> read_run(ArgMatches& m) {
  FieldReader r(m);
  RunArgs out;
  r.read("session", out.session);
  r.read("recording", out.recording);
  r.read_number("project", out.project);
  r.read("host", out.host);
  r.read_count("max_requests", out.max_requests);
  r.read_number("max_wait", out.max_wait);
  r.group(read_vocab_args, out.vocab);
  r.read("app", out.app);
  r.read_count("visit", out.visit);
  r.read("save_recording", out.save_recording);
  r.read("save_trace", out.save_trace);
  r.read("previous", out.previous);
  r.group(read_ask_args, out.ask);
  r.group(read_network_args, out.network);
  r.group(read_output_args, out.output);
  return finish(r, std::move(out));
}

Result<VocabBuildArgs> read_vocab_build(ArgMatches& m) {
  FieldReader r(m);
  VocabBuildArgs out;
  r.read("config", out.config);
  r.read("sources", out.sources);
  r.read("candidate", out.candidate);
  r.read("model", out.model);
  r.read("source_revision", out.source_revision);
  r.read("openrouter_url", out.openrouter_url);
  r.group(read_network_args, out.network);
  r.group(read_output_args, out.output);
  return finish(r, std::move(out));
}

Result<VocabCheckArgs> read_vocab_check(ArgMatches& m) {
  FieldReader r(m);
  VocabCheckArgs out;
  r.group(read_vocab_args, out.vocab);
  r.read("extract", out.extract);
  r.read_flag("strict", out.strict);
  r.group(read_output_args, out.output);
  return finish(r, std::move(out));
}

Result<VocabExtractArgs> read_vocab_extract(ArgMatches& m) {
  FieldReader r(m);
  VocabExtractArgs out;
  r.read("app", out.app);
  r.read("root", out.root);
  r.read("routes", out.routes);
  r.group(read_output_args, out.output);
  return finish(r, std::move(out));
}

Result<List> read_list(ArgMatches& m) {
  FieldReader r(m);
  List out;
  r.read_number("project", out.project);
  r.read("host", out.host);
  r.read("since", out.since);
  r.read("until", out.until);
  r.read_count("limit", out.limit);
  r.read("cursor", out.cursor);
  r.group(read_network_args, out.network);
  r.group(read_output_args, out.output);
  return finish(r, std::move(out));
}

Result<Fetch> read_fetch(ArgMatches& m) {
  FieldReader r(m);
  Fetch out;
  r.group(read_posthog_args, out.posthog);
  r.read("session", out.session);
  r.read_count("max_requests", out.max_requests);
  r.read_number("max_wait", out.max_wait);
  r.group(read_network_args, out.network);
  r.group(read_output_args, out.output);
  return finish(r, std::move(out));
}

// The subcommand chosen at one level, or the reading error for its absence.
Result<std::pair<std::string, ArgMatches>> take_subcommand(ArgMatches& matches) {
  // An absent subcommand becomes an ArgumentError, like a missing field.
  std::optional<std::pair<std::string, ArgMatches>> sub = matches.take_subcommand();
  if (!sub) {
    return Error(ArgumentError{}, "a subcommand is required but one was not provided");
  }
  return std::move(*sub);
}

Error unrecognized(std::string_view name) {
  return Error(ArgumentError{}, "the subcommand '" + std::string(name) + "' wasn't recognized");
}

// Lifts the result of reading one alternative into the enclosing union.
template <class Union, class T>
Result<Union> lift(Result<T> read) {
  // An error passes through unchanged; a value is moved into Union through its converting
  // constructor, so T must convert to Union.
  if (!read.ok()) return std::move(read).error();
  return Union(std::move(read).value());
}

// Second level of dispatch for vocab: build, check or extract. Any other name, even one valid
// elsewhere such as list, is unrecognized.
Result<VocabCommand> read_vocab(ArgMatches& m) {
  Result<std::pair<std::string, ArgMatches>> sub = take_subcommand(m);
  if (!sub.ok()) return std::move(sub).error();
  auto& [name, matches] = sub.value();
  if (name == "build") return lift<VocabCommand>(read_vocab_build(matches));
  if (name == "check") return lift<VocabCommand>(read_vocab_check(matches));
  if (name == "extract") return lift<VocabCommand>(read_vocab_extract(matches));
  return unrecognized(name);
}

Result<RecordingsCommand> read_recordings(ArgMatches& m) {
  Result<std::pair<std::string, ArgMatches>> sub = take_subcommand(m);
  if (!sub.ok()) return std::move(sub).error();
  auto& [name, matches] = sub.value();
  if (name == "list") return lift<RecordingsCommand>(read_list(matches));
  if (name == "fetch") return lift<RecordingsCommand>(read_fetch(matches));
  return unrecognized(name);
}

}  // namespace

// Exported so that analyze and run can read it as a group. prepare_only and model are both read
// whatever their values; choose_model_source decides between them and lets prepare_only win.
Result<Ask> read_ask_args(ArgMatches& m) {
  FieldReader r(m);
  Ask out;
  r.read("context", out.context);
  r.read("system_prompt", out.system_prompt);
  r.read_flag("prepare_only", out.prepare_only);
  r.read("model", out.model);
  r.read("openrouter_url", out.openrouter_url);
  return finish(r, std::move(out));
}

// Shared by analyze, run, vocab build, list and fetch; it reads only the timeout.
Result<Network> read_network_args(ArgMatches& m) {
  FieldReader r(m);
  Network out;
  r.read_number("timeout", out.timeout);
  return finish(r, out);
}

// Output is the last group read by every reader here, so its error is reported only when every
// earlier field read.
Result<Output> read_output_args(ArgMatches& m) {
  FieldReader r(m);
  Output out;
  r.read("out", out.out);
  return finish(r, std::move(out));
}

Result<CliCommand> read_command(ArgMatches& top) {
  Result<std::pair<std::string, ArgMatches>> sub = take_subcommand(top);
  if (!sub.ok()) return std::move(sub).error();
  auto& [name, m] = sub.value();
  if (name == "decode") return lift<CliCommand>(read_decode(m));
  if (name == "compile") return lift<CliCommand>(read_compile(m));
  if (name == "analyze") return lift<CliCommand>(read_analyze(m));
  if (name == "run") return lift<CliCommand>(read_run(m));
  if (name == "vocab") return lift<CliCommand>(read_vocab(m));
  if (name == "recordings") return lift<CliCommand>(read_recordings(m));
  // versions takes no fields, so it is built directly and its matches are not read.
  if (name == "versions") return CliCommand(VersionsArgs{});
  return unrecognized(name);
}

}  // namespace corvane::cli
