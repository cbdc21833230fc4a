// Rendering compressed events for the recording artifact: each event's data
// with its compressed fields inflated, and the EventRenderer that renders a
// recording's compressed events ahead of the writer on helper threads.
#include "core/recording/recording_artifact.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "core/recording/compact_json.h"
#include "core/recording/decode_text.h"
#include "core/recording/decompress.h"
#include "core/recording/raw_json.h"
#include "core/system/threads.h"
#include "core/utf8/utf8.h"

namespace corvane::recording {

namespace {

// The members of a mutation's data that hold compressed text, in the order
// they are inflated; a style-sheet rule has the first two.
constexpr std::array<std::string_view, 4> mutation_members{"adds", "removes", "texts",
                                                           "attributes"};

// `text` without JSON whitespace at either end.
std::string_view trim_json_whitespace(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos) return std::string_view();
  return text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
}

// ---------------------------------------------------------------------------
// Rendering one event, apart from the recording's budget
//
// Compressed events are rendered ahead of the writing, several at a time,
// each against a budget of its own that is at least what the recording will
// have left when the event's turn comes. Every inflation is noted, and the
// writer charges the notes to the recording's budget in event order. So an
// event fails with TooLarge exactly when it would have failed rendered in
// turn: a field that fits the recording's budget fits the larger one and
// has the same size, and a field that did not fit the larger one cannot fit
// the smaller. An inflation that fails for another reason is charged
// nothing, but when it had already produced more than the recording has
// left, rendering in turn would have stopped it with TooLarge first.

// One inflation of a compressed field.
struct Inflation {
  std::uint64_t produced = 0;  // bytes inflated, also when it failed
  bool ok = false;
  bool too_large = false;  // failed for the event's own budget
};

// Charges one event's inflations to `budget` in order. TooLarge when one does
// not fit: the failure the event meets rendered in turn.
Status charge(ByteBudget& budget, std::span<const Inflation> inflations) {
  for (const Inflation& inflation : inflations) {
    if (inflation.too_large || inflation.produced > budget.remaining) {
      return artifact::too_large_error(budget.total);
    }
    if (inflation.ok) budget.remaining -= inflation.produced;
  }
  return ok_status();
}

// The bytes a compressed field's JSON string token stands for, read by the
// JSON reader (for what the fast conversion leaves), or its error.
Status field_bytes_read(std::string_view token, std::string& bytes) {
  json::Reader reader(token);
  std::string scratch;
  Result<std::string_view> text = reader.read_string(scratch);
  if (!text.ok()) return std::move(text.error());
  Status finished = reader.finish();
  if (!finished.ok()) return finished;
  bytes = compressed_field_bytes(text.value());
  return ok_status();
}

// Scratch space of one rendering thread, used again from event to event:
// fresh memory costs more to fault in than the bytes cost to copy.
struct RenderScratch {
  CompactJson compact;
  std::vector<RawMember> members;
  std::vector<std::size_t> taken;    // members whose bytes are in `fields`
  std::vector<std::string> outputs;  // per member: its re-encoded value
  std::vector<std::string> fields;   // per member: the bytes of a compressed field
  std::string bytes;                 // the bytes of a compressed snapshot
  std::string inflated;              // the latest inflation
};

// Inflates an event's fields under a budget of its own and notes each
// inflation.
class FieldInflater {
 public:
  FieldInflater(ByteBudget budget, std::vector<Inflation>& log, std::string& buffer)
      : budget_(budget), log_(log), buffer_(buffer) {}

  // The inflated field, valid until the next inflation.
  Result<std::string_view> inflate(std::string_view bytes) {
    Inflation noted;
    Result<std::string> inflated =
        inflate_compressed_field(budget_, bytes, noted.produced, std::move(buffer_));
    noted.ok = inflated.ok();
    noted.too_large = !inflated.ok() && is_too_large(inflated.error());
    log_.push_back(noted);
    if (!inflated.ok()) {
      buffer_ = std::string();
      return std::move(inflated.error());
    }
    buffer_ = std::move(inflated.value());
    return std::string_view(buffer_);
  }

  // A field given by the unescaped text of its JSON string.
  Result<std::string_view> inflate_text(std::string_view text) {
    return inflate(compressed_field_bytes(text));
  }

  const ByteBudget& budget() const { return budget_; }

 private:
  ByteBudget budget_;
  std::vector<Inflation>& log_;
  std::string& buffer_;
};

// `text` as compact JSON appended to `out`, read the generic way when the
// fast path leaves it: the JSON reader's error when it does not read.
Status append_compact(RenderScratch& scratch, std::string& out, std::string_view text,
                      std::size_t max_depth = 128) {
  if (scratch.compact.append(out, text, max_depth)) return ok_status();
  json::ReadOptions options;
  options.max_depth = max_depth;
  Result<json::Value> value = json::parse(text, options);
  if (!value.ok()) return std::move(value.error());
  json::Writer writer(out);
  writer.value(value.value());
  return ok_status();
}

// Rule of full snapshots given as one compressed string: the inflated text,
// checked to be one JSON value, with the surrounding whitespace dropped.
Status render_snapshot(std::string_view data, FieldInflater& inflater, RenderScratch& scratch,
                       std::string& out) {
  std::string& bytes = scratch.bytes;
  bytes.clear();
  const char* end = data.data() + data.size();
  if (take_field_string(data.data() + 1, end, bytes) != end) {
    json::Reader reader(data);
    std::string unescaped;
    Result<std::string_view> text = reader.read_string(unescaped);
    if (!text.ok()) return std::move(text.error());
    bytes = compressed_field_bytes(text.value());
  }
  Result<std::string_view> inflated = inflater.inflate(bytes);
  if (!inflated.ok()) return std::move(inflated.error());
  if (!utf8::is_valid(inflated.value())) return artifact::not_utf8_error("compressed snapshot");
  // The compact validator passes most snapshots faster than the reader; the
  // reader decides the rest and words the failure.
  Result<std::string_view> value = scratch.compact.validate(inflated.value())
                                       ? trim_json_whitespace(inflated.value())
                                       : parse_raw_value(inflated.value());
  if (!value.ok()) {
    return artifact::invalid_json_error("compressed snapshot", std::move(value.error()));
  }
  out.append(value.value());
  return ok_status();
}

// The compressed members of a mutation or style-sheet rule, from `source`:
// none when it is not the plain integer 0 or 8.
std::span<const std::string_view> members_of_source(const json::Value* source) {
  if (!source || !source->is_number() || source->number_type() != json::NumberType::u64) {
    return {};
  }
  if (source->as_u64() == IncrementalSource::Mutation) return mutation_members;
  if (source->as_u64() == IncrementalSource::StyleSheetRule) {
    return std::span<const std::string_view>(mutation_members).first(2);
  }
  return {};
}

// Any other compressed event, read into a value: the data re-read, with the
// compressed members of a mutation or style-sheet rule inflated in place,
// written compact. Serves the data that the fast path below leaves.
Status render_members_as_value(const EventView& view, FieldInflater& inflater, std::string& out) {
  Result<json::Value> parsed = json::parse(view.data);
  if (!parsed.ok()) return artifact::invalid_json_error("event data", std::move(parsed.error()));
  json::Value& value = parsed.value();
  if (view.event_type == EventType::IncrementalSnapshot && value.is_object()) {
    for (std::string_view name : members_of_source(value.find("source"))) {
      json::Value* member = value.find(name);
      if (!member || !member->is_string()) continue;
      Result<std::string_view> inflated = inflater.inflate_text(member->as_string());
      if (!inflated.ok()) return std::move(inflated.error());
      if (!utf8::is_valid(inflated.value())) return artifact::not_utf8_error("compressed field");
      Result<json::Value> field = json::parse(inflated.value());
      if (!field.ok()) {
        return artifact::invalid_json_error("compressed field", std::move(field.error()));
      }
      *member = std::move(field.value());
    }
  }
  json::Writer writer(out);
  writer.value(value);
  return ok_status();
}

bool is_mutation_member(std::string_view key) {
  return std::find(mutation_members.begin(), mutation_members.end(), key) != mutation_members.end();
}

// The same result without building values where the data allows: each
// member re-encoded from its text, the inflated fields too.
Status render_members(const EventView& view, FieldInflater& inflater, RenderScratch& scratch,
                      std::string& out) {
  if (view.event_type != EventType::IncrementalSnapshot) {
    Status whole = append_compact(scratch, out, view.data);
    if (!whole.ok()) return artifact::invalid_json_error("event data", std::move(whole.error()));
    return ok_status();
  }
  std::vector<RawMember>& members = scratch.members;
  std::vector<std::string>& fields = scratch.fields;
  std::vector<std::size_t>& taken = scratch.taken;
  taken.clear();
  // The strings of members that may hold compressed text are converted to
  // their bytes while the data is split, in the same pass.
  const bool split = scratch.compact.split_object(
      view.data, members,
      [&](std::size_t index, std::string_view key, const char* p, const char* end) -> const char* {
        if (!is_mutation_member(key)) return nullptr;
        if (fields.size() <= index) fields.resize(index + 1);
        fields[index].clear();
        const char* after = take_field_string(p, end, fields[index]);
        if (after != nullptr) taken.push_back(index);
        return after;
      });
  if (!split) return render_members_as_value(view, inflater, out);
  // Only the plain integer 0 or 8 counts as a source with compressed
  // members: no sign, fraction or exponent.
  std::span<const std::string_view> compressed_names;
  for (const RawMember& member : members) {
    if (member.key != "source") continue;
    if (member.value == "0") compressed_names = mutation_members;
    if (member.value == "8") {
      compressed_names = std::span<const std::string_view>(mutation_members).first(2);
    }
  }
  const auto is_compressed = [&](const RawMember& member) {
    return !member.value.empty() && member.value.front() == '"' &&
           std::find(compressed_names.begin(), compressed_names.end(), member.key) !=
               compressed_names.end();
  };
  // The whole data must read before anything is inflated: every other
  // member is re-encoded now, and each compressed one taken from its string.
  std::vector<std::string>& outputs = scratch.outputs;
  if (outputs.size() < members.size()) outputs.resize(members.size());
  if (fields.size() < members.size()) fields.resize(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    outputs[i].clear();
    if (is_compressed(members[i])) {
      if (std::find(taken.begin(), taken.end(), i) != taken.end()) continue;
      Status field = field_bytes_read(members[i].value, fields[i]);
      if (!field.ok()) return artifact::invalid_json_error("event data", std::move(field.error()));
      continue;
    }
    // Members sit one level down in the data object.
    Status member = append_compact(scratch, outputs[i], members[i].value, 127);
    if (!member.ok()) return artifact::invalid_json_error("event data", std::move(member.error()));
  }
  for (std::string_view name : compressed_names) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].key != name || !is_compressed(members[i])) continue;
      Result<std::string_view> inflated = inflater.inflate(fields[i]);
      if (!inflated.ok()) return std::move(inflated.error());
      if (!utf8::is_valid(inflated.value())) return artifact::not_utf8_error("compressed field");
      Status field = append_compact(scratch, outputs[i], inflated.value());
      if (!field.ok()) {
        return artifact::invalid_json_error("compressed field", std::move(field.error()));
      }
    }
  }
  std::size_t size = out.size() + 2;
  for (std::size_t i = 0; i < members.size(); ++i) {
    size += members[i].key.size() + outputs[i].size() + 4;
  }
  out.reserve(size);
  out += '{';
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += members[i].key;
    out += "\":";
    out += outputs[i];
  }
  out += '}';
  return ok_status();
}

// How an event's data is written.
enum class DataKind : std::uint8_t {
  original,  // the event's data text as it stands
  skeleton,  // the empty screen skeleton
  rendered,  // the rendered text
};

// What rendering gave for one event.
struct RenderedEvent {
  DataKind kind = DataKind::original;
  // The rendered text, in a buffer of the caller's: one JSON value without
  // surrounding whitespace.
  std::size_t offset = 0;
  std::size_t size = 0;
  std::uint32_t first_inflation = 0;  // into the job's inflations
  std::uint32_t inflations = 0;
};

// The first matching rendering rule, its text appended to `text`; any
// InputError (with `text` as it was).
Status render_into(const EventView& view, FieldInflater& inflater, RenderScratch& scratch,
                   std::string& text, RenderedEvent& rendered) {
  if (view.synthetic_screen) {
    rendered.kind = DataKind::skeleton;
    return ok_status();
  }
  if (!view.compressed) {
    rendered.kind = DataKind::original;
    return ok_status();
  }
  const std::size_t start = text.size();
  Status status =
      view.event_type == EventType::FullSnapshot && !view.data.empty() && view.data[0] == '"'
          ? render_snapshot(view.data, inflater, scratch, text)
          : render_members(view, inflater, scratch, text);
  if (!status.ok()) {
    text.resize(start);
    return status;
  }
  rendered.kind = DataKind::rendered;
  rendered.offset = start;
  rendered.size = text.size() - start;
  return ok_status();
}

// ---------------------------------------------------------------------------
// Rendering compressed events ahead of the writer, on helper threads

// A run of compressed events rendered together: [first, last) of the list
// of compressed events.
struct Job {
  std::size_t first = 0;
  std::size_t last = 0;
};

struct JobResult {
  std::vector<RenderedEvent> events;
  std::vector<Inflation> inflations;
  std::string text;  // the rendered texts, one after another
};

// Below this much compressed data, helper threads cost more than they save.
constexpr std::size_t parallel_minimum_bytes = std::size_t{1} << 20;
// Compressed data per job, and events per job at most.
constexpr std::size_t job_bytes = std::size_t{64} << 10;
constexpr std::size_t job_events = 512;
constexpr std::size_t max_render_threads = 8;

// A job as handed to the rendering: which one, and at least what the
// recording's budget will have left when its first event's turn comes.
struct RenderJob {
  std::size_t job = 0;
  std::uint64_t remaining = 0;
};

// Renders the compressed events of `jobs[j.job]` into `result`, each event
// against a budget of its own that starts from `j.remaining`.
void render_job(const LoadedRecording& recording, std::span<const std::size_t> events,
                std::span<const Job> jobs, const RenderJob& j, JobResult& result,
                RenderScratch& scratch) {
  const Job& job = jobs[j.job];
  result.events.resize(job.last - job.first);
  result.inflations.clear();
  result.text.clear();
  // Each event draws on what the ones before it in the job left.
  ByteBudget budget{j.remaining, recording.budget.total};
  for (std::size_t k = job.first; k < job.last; ++k) {
    const std::size_t index = events[k];
    const EventView view = event_view_for_writer(recording, index, recording.events[index]);
    RenderedEvent& rendered = result.events[k - job.first];
    rendered = RenderedEvent{};
    rendered.first_inflation = static_cast<std::uint32_t>(result.inflations.size());
    FieldInflater inflater(budget, result.inflations, scratch.inflated);
    Status status = render_into(view, inflater, scratch, result.text, rendered);
    rendered.inflations =
        static_cast<std::uint32_t>(result.inflations.size()) - rendered.first_inflation;
    budget = inflater.budget();
    if (!status.ok()) {
      rendered.kind = DataKind::original;
      // Out of budget here means out of budget in turn: nothing after
      // this event will be written.
      if (is_too_large(status.error())) {
        result.events.resize(k - job.first + 1);
        break;
      }
    }
  }
}

// The rendering runs on helper threads, one of them for each core beyond
// the writer's own, which renders a job itself when no helper has yet.
std::size_t default_render_threads() {
  const std::size_t cores = system::usable_cores();
  if (cores < 2) return 0;
  return std::min(cores - 1, max_render_threads);
}

bool renders(const RecordedEvent& event) {
  return event.compressed && event.data.state != DataState::synthetic_screen;
}

}  // namespace

Result<std::string> render_event_data(const LoadedRecording& recording, const EventView& view) {
  std::vector<Inflation> inflations;
  RenderScratch scratch;
  FieldInflater inflater(recording.budget, inflations, scratch.inflated);
  RenderedEvent rendered;
  std::string text;
  Status status = render_into(view, inflater, scratch, text, rendered);
  Status charged = charge(recording.budget, inflations);
  if (!charged.ok()) return std::move(charged.error());
  if (!status.ok()) return std::move(status.error());
  switch (rendered.kind) {
    case DataKind::skeleton:
      return std::string(synthetic_screen_skeleton());
    case DataKind::original:
      return std::string(view.data);
    case DataKind::rendered:
      break;
  }
  return text;
}

Result<std::string> decoded_event_data(const LoadedRecording& recording, const EventView& view) {
  Result<std::string> rendered = render_event_data(recording, view);
  if (rendered.ok() || is_too_large(rendered.error())) return rendered;
  return std::string(view.data);
}

// The compressed events of a recording, grouped into jobs of about equal
// work, and the pipeline rendering them. At most a few jobs per thread are
// held ahead of the writer, which bounds the memory of rendered text; enough
// that the others keep working while a helper the system has paused holds
// the job the writer waits for.
struct EventRenderer::State {
  State(const LoadedRecording& rendered_recording, std::size_t render_threads)
      : recording(rendered_recording) {
    std::size_t rendered_bytes = 0;
    std::size_t job_size = 0;
    for (std::size_t i = 0; i < recording.events.size(); ++i) {
      const RecordedEvent& event = recording.events[i];
      if (!renders(event)) continue;
      if (jobs.empty() || job_size >= job_bytes ||
          jobs.back().last - jobs.back().first >= job_events) {
        jobs.push_back(Job{rendered_events.size(), rendered_events.size()});
        job_size = 0;
      }
      rendered_events.push_back(i);
      ++jobs.back().last;
      const std::size_t size = event.data.has_span() ? event.data.span.size() : 4;
      job_size += size;
      rendered_bytes += size;
    }
    if (jobs.empty()) return;
    if (render_threads == automatic_render_threads) {
      render_threads = rendered_bytes >= parallel_minimum_bytes ? default_render_threads() : 0;
    }
    const std::size_t window = 4 * render_threads + 4;
    pipeline.emplace(render_threads, window, [this] {
      auto scratch = std::make_shared<RenderScratch>();
      return [this, scratch](const RenderJob& job, JobResult& result) {
        render_job(recording, rendered_events, jobs, job, result, *scratch);
        return ok_status();
      };
    });
    // Until the writing starts, every job sees the whole budget the recording has left.
    while (submitted < jobs.size() && !pipeline->full()) {
      pipeline->submit(RenderJob{submitted++, recording.budget.remaining});
    }
  }

  const LoadedRecording& recording;
  std::vector<std::size_t> rendered_events;
  std::vector<Job> jobs;
  std::size_t submitted = 0;  // jobs handed to the pipeline
  std::optional<system::OrderedPipeline<RenderJob, JobResult>> pipeline;
  bool used = false;

  // Where the writer is: the job whose result it reads, and the next
  // compressed event (an index into rendered_events).
  std::size_t job = 0;
  std::size_t next_rendered = 0;
  JobResult* current = nullptr;
};

EventRenderer::EventRenderer(const LoadedRecording& recording)
    : state_(std::make_unique<State>(recording, automatic_render_threads)) {}

EventRenderer::EventRenderer(const LoadedRecording& recording, std::size_t render_threads)
    : state_(std::make_unique<State>(recording, render_threads)) {}

EventRenderer::~EventRenderer() = default;

bool EventRenderer::serves(const LoadedRecording& recording) {
  if (&state_->recording != &recording || state_->used) return false;
  state_->used = true;
  return true;
}

Result<std::optional<std::string_view>> EventRenderer::next_event_data() {
  State& state = *state_;
  const std::vector<Job>& jobs = state.jobs;
  if (state.current == nullptr || state.next_rendered == jobs[state.job].last) {
    if (state.current != nullptr) {
      // Done with this job: its slot takes the next job to hand on, which
      // can count on at least what the budget has left now.
      ++state.job;
      if (state.submitted < jobs.size()) {
        state.pipeline->submit(RenderJob{state.submitted++, state.recording.budget.remaining});
      }
    }
    Result<JobResult*> taken = state.pipeline->take();
    if (!taken.ok()) return std::move(taken.error());  // rendering does not fail
    state.current = taken.value();
  }
  const JobResult& result = *state.current;
  const RenderedEvent& rendered = result.events[state.next_rendered - jobs[state.job].first];
  ++state.next_rendered;
  Status charged =
      charge(state.recording.budget, std::span<const Inflation>(result.inflations)
                                         .subspan(rendered.first_inflation, rendered.inflations));
  if (!charged.ok()) return std::move(charged.error());
  if (rendered.kind != DataKind::rendered) return std::optional<std::string_view>();
  return std::optional<std::string_view>(
      std::string_view(result.text).substr(rendered.offset, rendered.size));
}

}  // namespace corvane::recording
