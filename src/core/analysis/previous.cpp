// Reading an earlier session artifact back for reuse: the analyses of its
// visit entries, with their stored summary, check, model usage, gate version
// and answer, read as written (nothing is tested against a trace).
#include <array>
#include <span>
#include <string>
#include <utility>

#include "core/analysis/session.h"
#include "core/artifact/artifact.h"
#include "core/trace/trace.h"

namespace corvane::analysis {
namespace {

using json::FieldSpec;
using json::ReadContext;
using json::Value;

Status read_text(const Value& v, const ReadContext& ctx, std::string& out) {
  Result<std::string> text = json::read_string(v, ctx);
  if (!text.ok()) return std::move(text).error();
  out = std::move(text).value();
  return Done{};
}

Status read_optional_text(const Value& v, const ReadContext& ctx, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return Done{};
  }
  std::string text;
  if (Status read = read_text(v, ctx, text); !read.ok()) return read;
  out = std::move(text);
  return Done{};
}

Status read_float(const Value& v, const ReadContext& ctx, double& out) {
  Result<double> number = json::read_f64(v, ctx);
  if (!number.ok()) return std::move(number).error();
  out = number.value();
  return Done{};
}

// A count: a JSON integer from 0 to 2^64 - 1; "usize" is the type the
// messages name.
Status read_count(const Value& v, const ReadContext& ctx, std::uint64_t& out) {
  if (v.is_number() && v.number_type() == json::NumberType::u64) {
    out = v.as_u64();
    return Done{};
  }
  if (v.is_number() && v.number_type() == json::NumberType::i64) {
    return json::invalid_value(v, "usize", ctx);
  }
  return json::invalid_type(v, "usize", ctx);
}

template <class T, class F>
Status read_list(const Value& v, const ReadContext& ctx, std::vector<T>& out, F&& read_one) {
  Result<std::span<const Value>> items = json::read_seq(v, ctx);
  if (!items.ok()) return std::move(items).error();
  out.clear();
  out.reserve(items->size());
  for (const Value& item : items.value()) {
    T element{};
    if (Status read = read_one(item, element); !read.ok()) return read;
    out.push_back(std::move(element));
  }
  return Done{};
}

Status read_texts(const Value& v, const ReadContext& ctx, std::vector<std::string>& out) {
  return read_list(v, ctx, out, [&ctx](const Value& item, std::string& text) {
    return read_text(item, ctx, text);
  });
}

Status read_ref(const Value& v, const ReadContext& ctx, trace::TraceRef& out) {
  std::string text;
  if (Status read = read_text(v, ctx, text); !read.ok()) return read;
  Result<trace::TraceRef> ref = trace::parse_trace_ref(text);
  if (!ref.ok()) return ctx.error(ref.error().message(), v);
  out = ref.value();
  return Done{};
}

Status read_refs(const Value& v, const ReadContext& ctx, std::vector<trace::TraceRef>& out) {
  return read_list(v, ctx, out, [&ctx](const Value& item, trace::TraceRef& ref) {
    return read_ref(item, ctx, ref);
  });
}

template <class E, std::size_t N>
Status read_name(const Value& v, const ReadContext& ctx,
                 const std::array<std::string_view, N>& names, E& out) {
  Result<std::size_t> index = json::read_enum(v, ctx, names);
  if (!index.ok()) return std::move(index).error();
  out = static_cast<E>(index.value());
  return Done{};
}

// A record that is only read from an object ("invalid type: {}, expected
// struct {name}" for an array too).
template <class F>
Status read_object_record(const Value& v, const ReadContext& ctx, std::string_view name,
                          std::span<const FieldSpec> fields, F&& on_field) {
  if (!v.is_object()) return json::invalid_type(v, "struct " + std::string(name), ctx);
  return json::read_record(v, ctx, name, fields, std::forward<F>(on_field));
}

constexpr std::array<FieldSpec, 2> intent_fields = {{{"text"}, {"confidence"}}};
constexpr std::array<FieldSpec, 2> outcome_fields = {{{"success"}, {"text"}}};
constexpr std::array<FieldSpec, 10> task_fields = {{{"goal"},
                                                    {"refs"},
                                                    {"outcome"},
                                                    {"obstacle"},
                                                    {"start_s"},
                                                    {"end_s"},
                                                    {"active_s"},
                                                    {"path"},
                                                    {"actions"},
                                                    {"changes"}}};
constexpr std::array<FieldSpec, 9> step_fields = {{{"refs"},
                                                   {"action"},
                                                   {"response"},
                                                   {"feature"},
                                                   {"outcome"},
                                                   {"at_s"},
                                                   {"surface", false},
                                                   {"changes"},
                                                   {"unverified"}}};
constexpr std::array<FieldSpec, 5> friction_fields = {
    {{"refs"}, {"kind"}, {"what"}, {"why"}, {"severity"}}};
constexpr std::array<FieldSpec, 6> flagged_fields = {
    {{"ref"}, {"at_s"}, {"surface", false}, {"target", false}, {"flags"}, {"explained_by"}}};
constexpr std::array<FieldSpec, 9> summary_fields = {{{"reasoning"},
                                                      {"who"},
                                                      {"intent"},
                                                      {"tasks"},
                                                      {"steps"},
                                                      {"friction"},
                                                      {"signals"},
                                                      {"outcome"},
                                                      {"summary"}}};
constexpr std::array<FieldSpec, 8> check_fields = {{{"bad_refs"},
                                                    {"bad_ref_ratio"},
                                                    {"dropped_friction"},
                                                    {"unknown_features"},
                                                    {"corrected"},
                                                    {"unverified_numbers"},
                                                    {"unexplained_signals"},
                                                    {"uncited_gestures"}}};
constexpr std::array<FieldSpec, 5> usage_fields = {
    {{"model"}, {"attempts"}, {"tokens_in"}, {"tokens_out"}, {"cost_usd"}}};
constexpr std::array<FieldSpec, 6> analysis_fields = {{{"request_digest"},
                                                       {"summary"},
                                                       {"check"},
                                                       {"model", false},
                                                       {"gate_version", false},
                                                       {"answer", false}}};
constexpr std::array<FieldSpec, 1> visit_fields = {{{"analysis", false}}};
constexpr std::array<FieldSpec, 1> previous_fields = {{{"visits"}}};

Status read_intent(const Value& v, const ReadContext& ctx, Intent& out) {
  return json::read_record(v, ctx, "Intent", intent_fields, [&](std::size_t i, const Value& f) {
    return i == 0 ? read_text(f, ctx, out.text) : read_float(f, ctx, out.confidence);
  });
}

Status read_outcome(const Value& v, const ReadContext& ctx, Outcome& out) {
  return json::read_record(v, ctx, "Outcome", outcome_fields, [&](std::size_t i, const Value& f) {
    return i == 0 ? read_name(f, ctx, success_names, out.success) : read_text(f, ctx, out.text);
  });
}

Status read_validated_task(const Value& v, const ReadContext& ctx, ValidatedTask& out) {
  return read_object_record(v, ctx, "ValidatedTask", task_fields,
                            [&](std::size_t i, const Value& f) -> Status {
                              switch (i) {
                                case 0:
                                  return read_text(f, ctx, out.goal);
                                case 1:
                                  return read_texts(f, ctx, out.refs);
                                case 2:
                                  return read_name(f, ctx, task_outcome_names, out.outcome);
                                case 3:
                                  return read_optional_text(f, ctx, out.obstacle);
                                case 4:
                                  return read_float(f, ctx, out.start_s);
                                case 5:
                                  return read_float(f, ctx, out.end_s);
                                case 6:
                                  return read_float(f, ctx, out.active_s);
                                case 7:
                                  return read_texts(f, ctx, out.path);
                                case 8:
                                  return read_count(f, ctx, out.actions);
                                default:
                                  return read_count(f, ctx, out.changes);
                              }
                            });
}

Status read_validated_step(const Value& v, const ReadContext& ctx, ValidatedStep& out) {
  return read_object_record(v, ctx, "ValidatedStep", step_fields,
                            [&](std::size_t i, const Value& f) -> Status {
                              switch (i) {
                                case 0:
                                  return read_texts(f, ctx, out.refs);
                                case 1:
                                  return read_text(f, ctx, out.action);
                                case 2:
                                  return read_text(f, ctx, out.response);
                                case 3:
                                  return read_optional_text(f, ctx, out.feature);
                                case 4:
                                  return read_name(f, ctx, step_outcome_names, out.outcome);
                                case 5:
                                  return read_float(f, ctx, out.at_s);
                                case 6:
                                  return read_optional_text(f, ctx, out.surface);
                                case 7:
                                  return read_texts(f, ctx, out.changes);
                                default:
                                  return read_texts(f, ctx, out.unverified);
                              }
                            });
}

Status read_friction(const Value& v, const ReadContext& ctx, Friction& out) {
  return json::read_record(v, ctx, "Friction", friction_fields,
                           [&](std::size_t i, const Value& f) -> Status {
                             switch (i) {
                               case 0:
                                 return read_texts(f, ctx, out.refs);
                               case 1:
                                 return read_name(f, ctx, friction_kind_names, out.kind);
                               case 2:
                                 return read_text(f, ctx, out.what);
                               case 3:
                                 return read_optional_text(f, ctx, out.why);
                               default:
                                 return read_name(f, ctx, severity_names, out.severity);
                             }
                           });
}

Status read_flagged_action(const Value& v, const ReadContext& ctx, FlaggedAction& out) {
  return json::read_record(
      v, ctx, "FlaggedAction", flagged_fields, [&](std::size_t i, const Value& f) -> Status {
        switch (i) {
          case 0:
            return read_ref(f, ctx, out.ref);
          case 1:
            return read_float(f, ctx, out.at_s);
          case 2:
            return read_optional_text(f, ctx, out.surface);
          case 3:
            return read_optional_text(f, ctx, out.target);
          case 4: {
            Result<std::vector<trace::SignalKind>> flags = trace::read_signal_kinds(f, ctx);
            if (!flags.ok()) return std::move(flags).error();
            out.flags = std::move(flags).value();
            return Done{};
          }
          default:
            return read_list(f, ctx, out.explained_by, [&ctx](const Value& item, std::uint64_t& n) {
              return read_count(item, ctx, n);
            });
        }
      });
}

Status read_summary_into(const Value& v, const ReadContext& ctx, SessionSummary& out) {
  return json::read_record(
      v, ctx, "SessionSummary", summary_fields, [&](std::size_t i, const Value& f) -> Status {
        switch (i) {
          case 0:
            return read_text(f, ctx, out.reasoning);
          case 1:
            return read_text(f, ctx, out.who);
          case 2:
            return read_intent(f, ctx, out.intent);
          case 3:
            return read_list(f, ctx, out.tasks, [&ctx](const Value& item, ValidatedTask& task) {
              return read_validated_task(item, ctx, task);
            });
          case 4:
            return read_list(f, ctx, out.steps, [&ctx](const Value& item, ValidatedStep& step) {
              return read_validated_step(item, ctx, step);
            });
          case 5:
            return read_list(f, ctx, out.friction, [&ctx](const Value& item, Friction& entry) {
              return read_friction(item, ctx, entry);
            });
          case 6:
            return read_list(f, ctx, out.signals, [&ctx](const Value& item, FlaggedAction& row) {
              return read_flagged_action(item, ctx, row);
            });
          case 7:
            return read_outcome(f, ctx, out.outcome);
          default:
            return read_text(f, ctx, out.summary);
        }
      });
}

Status read_check_into(const Value& v, const ReadContext& ctx, Check& out) {
  return json::read_record(v, ctx, "Check", check_fields,
                           [&](std::size_t i, const Value& f) -> Status {
                             switch (i) {
                               case 0:
                                 return read_texts(f, ctx, out.bad_refs);
                               case 1:
                                 return read_float(f, ctx, out.bad_ref_ratio);
                               case 2:
                                 return read_texts(f, ctx, out.dropped_friction);
                               case 3:
                                 return read_texts(f, ctx, out.unknown_features);
                               case 4:
                                 return read_texts(f, ctx, out.corrected);
                               case 5:
                                 return read_count(f, ctx, out.unverified_numbers);
                               case 6:
                                 return read_refs(f, ctx, out.unexplained_signals);
                               default:
                                 return read_refs(f, ctx, out.uncited_gestures);
                             }
                           });
}

Status read_u64_into(const Value& v, const ReadContext& ctx, std::uint64_t& out) {
  Result<std::uint64_t> number = json::read_u64(v, ctx);
  if (!number.ok()) return std::move(number).error();
  out = number.value();
  return Done{};
}

// A missing key or null: no usage; otherwise all five keys.
Status read_model_usage(const Value& v, const ReadContext& ctx, std::optional<ModelUsage>& out) {
  if (v.is_null()) {
    out.reset();
    return Done{};
  }
  ModelUsage usage;
  Status read = json::read_record(v, ctx, "ModelUsage", usage_fields,
                                  [&](std::size_t i, const Value& f) -> Status {
                                    switch (i) {
                                      case 0:
                                        return read_text(f, ctx, usage.model);
                                      case 1: {
                                        Result<std::uint32_t> attempts = json::read_u32(f, ctx);
                                        if (!attempts.ok()) return std::move(attempts).error();
                                        usage.attempts = attempts.value();
                                        return Done{};
                                      }
                                      case 2:
                                        return read_u64_into(f, ctx, usage.tokens_in);
                                      case 3:
                                        return read_u64_into(f, ctx, usage.tokens_out);
                                      default:
                                        return read_float(f, ctx, usage.cost_usd);
                                    }
                                  });
  if (!read.ok()) return read;
  out = std::move(usage);
  return Done{};
}

Status read_previous_analysis(const Value& v, const ReadContext& ctx, PreviousAnalysis& out) {
  return json::read_record(v, ctx, "PreviousAnalysis", analysis_fields,
                           [&](std::size_t i, const Value& f) -> Status {
                             switch (i) {
                               case 0:
                                 return read_text(f, ctx, out.request_digest);
                               case 1:
                                 return read_summary_into(f, ctx, out.summary);
                               case 2:
                                 return read_check_into(f, ctx, out.check);
                               case 3:
                                 return read_model_usage(f, ctx, out.model);
                               case 4: {
                                 Result<std::uint32_t> version = json::read_u32(f, ctx);
                                 if (!version.ok()) return std::move(version).error();
                                 out.gate_version = version.value();
                                 return Done{};
                               }
                               default:
                                 return read_optional_text(f, ctx, out.answer);
                             }
                           });
}

}  // namespace

Result<SessionSummary> read_session_summary(const Value& v, const ReadContext& ctx) {
  SessionSummary summary;
  if (Status read = read_summary_into(v, ctx, summary); !read.ok()) return std::move(read).error();
  return summary;
}

Result<Check> read_check(const Value& v, const ReadContext& ctx) {
  Check check;
  if (Status read = read_check_into(v, ctx, check); !read.ok()) return std::move(read).error();
  return check;
}

Result<std::vector<PreviousAnalysis>> read_previous_session(std::string_view text) {
  constexpr artifact::ArtifactKind kind = artifact::ArtifactKind::session;
  if (Result<artifact::Header> header = artifact::check_artifact_header(text, kind); !header.ok()) {
    return std::move(header.error());
  }
  json::ReadOptions options;
  options.keep_duplicate_keys = true;
  options.record_offsets = true;
  Result<Value> document = json::parse(text, options);
  if (!document.ok()) return artifact::invalid_artifact_error(kind, std::move(document.error()));
  const ReadContext ctx = ReadContext::of_text(text);

  std::vector<PreviousAnalysis> analyses;
  const auto read_entry = [&](const Value& entry) {
    return json::read_record(entry, ctx, "PreviousVisit", visit_fields,
                             [&](std::size_t, const Value& analysis) -> Status {
                               if (analysis.is_null()) return Done{};
                               PreviousAnalysis previous;
                               Status one = read_previous_analysis(analysis, ctx, previous);
                               if (!one.ok()) return one;
                               analyses.push_back(std::move(previous));
                               return Done{};
                             });
  };
  Status read = json::read_record(document.value(), ctx, "Previous", previous_fields,
                                  [&](std::size_t, const Value& visits) -> Status {
                                    Result<std::span<const Value>> entries =
                                        json::read_seq(visits, ctx);
                                    if (!entries.ok()) return std::move(entries).error();
                                    for (const Value& entry : entries.value()) {
                                      if (Status one = read_entry(entry); !one.ok()) return one;
                                    }
                                    return Done{};
                                  });
  if (!read.ok()) return artifact::invalid_artifact_error(kind, std::move(read).error());
  return analyses;
}

Result<std::vector<PreviousAnalysis>> load_previous_session(std::string_view path) {
  Result<std::string> bytes = artifact::read_path_or_stdin(path);
  if (!bytes.ok()) return std::move(bytes).error();
  Result<std::vector<PreviousAnalysis>> previous = read_previous_session(bytes.value());
  if (!previous.ok()) {
    return std::move(previous).error().with_context("loading previous session " +
                                                    std::string(path));
  }
  return previous;
}

}  // namespace corvane::analysis
