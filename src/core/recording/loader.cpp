#include "core/recording/loader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/artifact/artifact.h"
#include "core/json/json.h"
#include "core/json/record.h"
#include "core/recording/decompress.h"
#include "core/recording/mobile/prepass.h"
#include "core/recording/raw_json.h"
#include "core/system/system.h"
#include "core/text/text.h"
#include "core/utf8/utf8.h"

namespace corvane::recording {

namespace {

constexpr std::int64_t first_synthetic_node_id = 100;

// The loaded recording's own text, which was checked as UTF-8 as a whole
// before anything reads it: its strings need no second check.
json::ReadOptions loaded_text() {
  json::ReadOptions options = json::ReadOptions::unlimited_depth();
  options.utf8_checked = true;
  return options;
}

// ---------------------------------------------------------------------------
// Text helpers

// The text without the UTF-8 byte-order mark some editors write at its
// start: a recording saved that way reads as if the mark were not there.
std::string_view without_byte_order_mark(std::string_view text) {
  constexpr std::string_view mark = "\xEF\xBB\xBF";
  if (text.substr(0, mark.size()) == mark) text.remove_prefix(mark.size());
  return text;
}

// The first byte after leading Unicode White_Space; nothing for a blank
// text. A NUL byte is a character like any other, not a blank.
std::optional<char> first_character(std::string_view text) {
  const std::string_view trimmed = text::trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed.front();
}

// Calls `on_line` for each line of `text`: split at every line feed, a line
// that ended with one losing it and one carriage return before it. An
// `on_line` that returns false stops the walk.
template <class F>
void for_each_line(std::string_view text, F&& on_line) {
  const auto call = [&](std::string_view line) {
    if constexpr (std::is_same_v<decltype(on_line(line)), bool>) {
      return on_line(line);
    } else {
      on_line(line);
      return true;
    }
  };
  std::size_t start = 0;
  for (;;) {
    const void* found = std::memchr(text.data() + start, '\n', text.size() - start);
    if (!found) {
      call(text.substr(start));
      return;
    }
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t end = at;
    if (end > start && text[end - 1] == '\r') --end;
    if (!call(text.substr(start, end - start))) return;
    start = at + 1;
  }
}

// ---------------------------------------------------------------------------
// Records over the pull reader: object or positional form, keys exact,
// undeclared keys skipped, a declared key twice refused; every error points
// at the last byte read.

constexpr json::RecordOptions pull_options{
    .long_array = json::LongArray::trailing,
    .missing_at = json::At::last_read,
    .duplicate_at = json::At::last_read,
    .type_at = json::At::last_read,
};

// The next value for a type message: scalars are read, containers skipped
// and shown by their kind ("sequence", "map").
Result<json::Value> value_for_message(json::Reader& reader) {
  const char c = reader.peek();
  const std::size_t at = reader.offset();
  if (c == '[' || c == '{') {
    Status skipped = reader.skip_value();
    if (!skipped.ok()) return std::move(skipped.error());
    json::Value v = c == '[' ? json::Value::array() : json::Value::object();
    v.set_offset(at);
    return v;
  }
  Result<json::Value> v = reader.read_value();
  if (v.ok()) v.value().set_offset(at);
  return v;
}

// The next value converted by `convert`, which fails on the value a fast
// path did not take.
template <class T>
Status convert_next(json::Reader& reader,
                    Result<T> (*convert)(const json::Value&, const json::ReadContext&), T& out) {
  Result<json::Value> v = value_for_message(reader);
  if (!v.ok()) return std::move(v.error());
  Result<T> converted = convert(v.value(), json::ReadContext::of_text(reader.text()));
  if (!converted.ok()) return std::move(converted.error());
  out = converted.value();
  return ok_status();
}

double number_as_double(const json::Number& number) {
  return number.type == json::NumberType::u64   ? static_cast<double>(number.u)
         : number.type == json::NumberType::i64 ? static_cast<double>(number.i)
                                                : number.d;
}

// An optional raw value: null counts as absent.
Result<std::optional<std::string_view>> read_optional_raw(json::Reader& reader) {
  Result<std::string_view> raw = reader.raw_value();
  if (!raw.ok()) return std::move(raw.error());
  if (raw.value() == "null") return std::optional<std::string_view>();
  return std::optional<std::string_view>(raw.value());
}

// The field reader that keeps member M's value raw, null as absent.
template <class T, std::optional<std::string_view> T::*M>
Status raw_into(json::Reader& reader, T& out) {
  Result<std::optional<std::string_view>> raw = read_optional_raw(reader);
  if (!raw.ok()) return std::move(raw.error());
  out.*M = raw.value();
  return ok_status();
}

// A DecodedEvent whose window id may still be borrowed from the text (when
// it has no escapes) or from the caller's scratch buffer.
struct DecodedEventView {
  std::uint32_t type = 0;
  double timestamp = 0;
  std::optional<std::string_view> data;
  std::string_view win;
};

// A decoded event being read, with the buffer an escaped window id is
// unescaped into.
struct DecodedEventRead {
  DecodedEventView event;
  std::string& win_scratch;
};

Status read_decoded_type(json::Reader& reader, DecodedEventRead& out) {
  // Fast path: a plain non-negative integer.
  if (reader.peek() >= '0' && reader.peek() <= '9') {
    const std::size_t at = reader.offset();
    Result<json::Number> n = reader.read_number();
    if (n.ok() && n.value().type == json::NumberType::u64 &&
        n.value().u <= std::numeric_limits<std::uint32_t>::max()) {
      out.event.type = static_cast<std::uint32_t>(n.value().u);
      return ok_status();
    }
    reader.seek(at);
  }
  return convert_next(reader, &json::read_u32, out.event.type);
}

Status read_decoded_timestamp(json::Reader& reader, DecodedEventRead& out) {
  const char c = reader.peek();
  if (c == '-' || (c >= '0' && c <= '9')) {
    Result<json::Number> n = reader.read_number();
    if (!n.ok()) return std::move(n.error());
    out.event.timestamp = number_as_double(n.value());
    return ok_status();
  }
  return convert_next(reader, &json::read_f64, out.event.timestamp);
}

Status read_decoded_data(json::Reader& reader, DecodedEventRead& out) {
  Result<std::optional<std::string_view>> data = read_optional_raw(reader);
  if (!data.ok()) return std::move(data.error());
  out.event.data = data.value();
  return ok_status();
}

Status read_decoded_win(json::Reader& reader, DecodedEventRead& out) {
  if (reader.peek() == '"') {
    Result<std::string_view> win = reader.read_string(out.win_scratch);
    if (!win.ok()) return std::move(win.error());
    out.event.win = win.value();
    return ok_status();
  }
  std::string unreachable;  // a value that is not a string fails to convert
  return convert_next(reader, &json::read_string, unreachable);
}

constexpr json::PullField<DecodedEventRead> decoded_event_fields[] = {
    {"type", read_decoded_type},
    {"timestamp", read_decoded_timestamp},
    {"data", read_decoded_data, json::Need::optional},
    {"win", read_decoded_win},
};
constexpr json::PullRecord<DecodedEventRead> decoded_event_record{
    "DecodedEvent", decoded_event_fields, pull_options};

Result<DecodedEventView> read_decoded_event_at(json::Reader& reader, std::string& win_scratch) {
  DecodedEventRead read{{}, win_scratch};
  Status status = json::read_record(reader, decoded_event_record, read);
  if (!status.ok()) return std::move(status.error());
  return read.event;
}

Result<DecodedEventView> read_whole_decoded_event(std::string_view text, std::string& win_scratch) {
  json::Reader reader(text, json::ReadOptions::unlimited_depth());
  Result<DecodedEventView> event = read_decoded_event_at(reader, win_scratch);
  if (!event.ok()) return event;
  Status finished = reader.finish();
  if (!finished.ok()) return std::move(finished.error());
  return event;
}

// "type" and "timestamp" of a probe: only a number counts; anything else is
// skipped, at any depth.
Status read_probe_type(json::Reader& reader, EventProbe& probe) {
  const char c = reader.peek();
  if (c != '-' && (c < '0' || c > '9')) return reader.skip_value();
  Result<json::Number> n = reader.read_number();
  if (!n.ok()) return std::move(n.error());
  if (n.value().type == json::NumberType::u64) probe.type = n.value().u;
  return ok_status();
}

Status read_probe_timestamp(json::Reader& reader, EventProbe& probe) {
  const char c = reader.peek();
  if (c != '-' && (c < '0' || c > '9')) return reader.skip_value();
  Result<json::Number> n = reader.read_number();
  if (!n.ok()) return std::move(n.error());
  probe.timestamp = number_as_double(n.value());
  return ok_status();
}

constexpr json::PullField<EventProbe> event_probe_fields[] = {
    {"type", read_probe_type, json::Need::optional},
    {"timestamp", read_probe_timestamp, json::Need::optional},
    {"data", raw_into<EventProbe, &EventProbe::data>, json::Need::optional},
    {"cv", raw_into<EventProbe, &EventProbe::cv>, json::Need::optional},
    {"window_id", raw_into<EventProbe, &EventProbe::window_id>, json::Need::optional},
    {"windowId", raw_into<EventProbe, &EventProbe::windowId>, json::Need::optional},
};
constexpr json::PullRecord<EventProbe> event_probe_record{"EventProbe", event_probe_fields,
                                                          pull_options};

Status read_event_probe_at(json::Reader& reader, EventProbe& probe) {
  return json::read_record(reader, event_probe_record, probe);
}

// How often the key occurs among the members of the one JSON object that
// the text is; nothing when the text is not exactly one object.
std::optional<std::size_t> count_object_key(std::string_view text, std::string_view wanted) {
  if (text::first_after_unicode_space(text) != '{') return std::nullopt;
  json::Reader reader(text, json::ReadOptions::unlimited_depth());
  if (reader.peek() != '{' || !reader.begin_object().ok()) return std::nullopt;
  std::size_t count = 0;
  std::string_view key;
  std::string scratch;
  for (;;) {
    Result<bool> more = reader.next_member(key, scratch);
    if (!more.ok()) return std::nullopt;
    if (!more.value()) break;
    if (key == wanted) ++count;
    if (!reader.skip_value().ok()) return std::nullopt;
  }
  if (!reader.finish().ok()) return std::nullopt;
  return count;
}

// "cv" marks a compressed PostHog event when it is the string "2024-10".
bool is_compression_marker(std::optional<std::string_view> cv) {
  if (!cv || cv->empty() || (*cv)[0] != '"') return false;
  if (*cv == "\"2024-10\"") return true;
  if (cv->find('\\') == std::string_view::npos) return false;
  json::Reader reader(*cv);
  std::string scratch;
  Result<std::string_view> text = reader.read_string(scratch);
  return text.ok() && text.value() == "2024-10";
}

// ---------------------------------------------------------------------------
// The builder: the recording under construction.

struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Window ids numbered in the order they are first seen; `ids` holds them by
// number.
class WindowTable {
 public:
  explicit WindowTable(std::vector<std::string>& ids) : ids_(ids) {}

  std::uint32_t index(std::string_view id) {
    // Consecutive events mostly share a window.
    if (last_ && ids_[*last_] == id) return *last_;
    auto found = map_.find(id);
    std::uint32_t index = 0;
    if (found != map_.end()) {
      index = found->second;
    } else {
      index = static_cast<std::uint32_t>(ids_.size());
      ids_.emplace_back(id);
      map_.emplace(std::string(id), index);
    }
    last_ = index;
    return index;
  }

  // The window of a PostHog raw window id, without a copy when it is a plain
  // string seen before.
  std::uint32_t posthog(std::optional<std::string_view> raw) {
    if (!raw) return index("");
    const std::string_view r = *raw;
    if (r.size() >= 2 && r.front() == '"' && r.find('\\') == std::string_view::npos) {
      return index(r.substr(1, r.size() - 2));
    }
    return index(read_window_id(raw));
  }

  void clear() { map_.clear(); }
  void reset() {
    map_.clear();
    last_.reset();
  }

 private:
  std::vector<std::string>& ids_;
  std::unordered_map<std::string, std::uint32_t, TransparentHash, std::equal_to<>> map_;
  std::optional<std::uint32_t> last_;
};

RecordedEvent indexed_event(std::string_view text, std::uint32_t type, std::uint32_t window,
                            double timestamp, std::optional<std::string_view> data,
                            bool compressed) {
  RecordedEvent event;
  event.data = data ? EventData::of_span(span_in(text, *data)) : EventData::none();
  event.timestamp = timestamp;
  event.event_type = type;
  event.window = window;
  event.compressed = compressed;
  return event;
}

// Whether any event taken so far is mobile content, looked at as each event
// is taken, so that in a big text the look runs on the threads that read the
// lines; the mobile pre-pass runs only when one is. Compile bench, 10 MB on
// two cores (perf samples): the look's main-thread time went from 1.35 ms to
// 0.49 ms per run, the helper taking 0.6 ms, about 1.3% of the run.
struct MobileMark {
  bool seen = false;
  void note(std::uint32_t type, std::optional<std::string_view> data) {
    if (!seen && data) seen = mobile::marks_mobile(type, *data);
  }
};

// Events read from one stretch of snapshot lines on their own, their windows
// numbered within the stretch; the builder takes the stretches in order.
class LineBatch {
 public:
  explicit LineBatch(std::string_view text) : text_(text) {}
  LineBatch(LineBatch&&) = delete;

  std::string_view text() const { return text_; }
  void reserve_events(std::size_t count) { events_.reserve(count); }
  void count_malformed() { ++malformed_; }
  std::uint32_t posthog_window(std::optional<std::string_view> raw) {
    return windows_.posthog(raw);
  }
  void push_indexed(std::uint32_t type, std::uint32_t window, double timestamp,
                    std::optional<std::string_view> data, bool compressed) {
    events_.push_back(indexed_event(text_, type, window, timestamp, data, compressed));
    mobile_.note(type, data);
  }

  std::vector<RecordedEvent>& events() { return events_; }
  const std::vector<std::string>& window_ids() const { return window_ids_; }
  std::size_t malformed() const { return malformed_; }
  bool marks_mobile() const { return mobile_.seen; }

 private:
  std::string_view text_;  // the whole recording text, for spans
  std::vector<RecordedEvent> events_;
  std::vector<std::string> window_ids_;
  WindowTable windows_{window_ids_};
  std::size_t malformed_ = 0;
  MobileMark mobile_;
};

class Builder {
 public:
  Builder(std::string text, ByteBudget budget, const LineStretches& stretches)
      : stretches_(stretches) {
    recording_.text = std::move(text);
    recording_.budget = budget;
  }

  std::string_view text() const { return recording_.text; }
  const LineStretches& stretches() const { return stretches_; }

  // Room for `count` more events, so that a big recording's event list is
  // not regrown (and its fresh pages faulted in) many times over.
  void reserve_events(std::size_t count) {
    std::vector<RecordedEvent>& events = recording_.events;
    if (events.size() + count <= events.capacity()) return;
    events.reserve(events.size() + count);
    system::advise_huge_pages(reinterpret_cast<char*>(events.data()),
                              events.capacity() * sizeof(RecordedEvent));
  }

  void count_malformed() { ++recording_.malformed; }

  // Appends one event; `data` must be a view into the recording's text.
  void push_event(std::uint32_t type, std::string_view window_id, double timestamp,
                  std::optional<std::string_view> data, bool compressed) {
    recording_.events.push_back(
        indexed_event(recording_.text, type, window_index(window_id), timestamp, data, compressed));
    mobile_.note(type, data);
  }

  std::uint32_t posthog_window(std::optional<std::string_view> raw) {
    return windows_.posthog(raw);
  }

  void push_indexed(std::uint32_t type, std::uint32_t window, double timestamp,
                    std::optional<std::string_view> data, bool compressed) {
    recording_.events.push_back(
        indexed_event(recording_.text, type, window, timestamp, data, compressed));
    mobile_.note(type, data);
  }

  // Appends the events of a stretch read on its own, renumbering its windows
  // as if its lines had been read here.
  void append(LineBatch& batch) {
    std::vector<std::uint32_t> windows;
    windows.reserve(batch.window_ids().size());
    for (const std::string& id : batch.window_ids()) windows.push_back(window_index(id));
    std::vector<RecordedEvent>& events = recording_.events;
    for (RecordedEvent& event : batch.events()) {
      event.window = windows[event.window];
      events.push_back(event);
    }
    recording_.malformed += batch.malformed();
    mobile_.seen = mobile_.seen || batch.marks_mobile();
    std::vector<RecordedEvent>().swap(batch.events());
  }

  void sort_events() {
    std::vector<RecordedEvent>& events = recording_.events;
    // A comparison with a timestamp that is not a number counts as equal.
    const auto earlier = [](const RecordedEvent& a, const RecordedEvent& b) {
      return a.timestamp < b.timestamp;
    };
    if (std::is_sorted(events.begin(), events.end(), earlier)) return;
    std::stable_sort(events.begin(), events.end(), earlier);
  }

  // Forgets every event, window and count taken so far.
  void discard_events() {
    recording_.events.clear();
    recording_.window_ids.clear();
    recording_.malformed = 0;
    mobile_ = MobileMark{};
    windows_.reset();
  }

  // The text back, when loading stops.
  std::string release_text() && { return std::move(recording_.text); }

  LoadedRecording finish() && {
    sort_events();
    windows_.clear();
    const std::size_t window_count = recording_.window_ids.size();
    // Mobile recordings: the pre-pass follows each window's screen state and
    // may insert synthetic screen snapshots.
    std::optional<mobile::MobileConversion> conversion;
    if (mobile_.seen) {
      conversion =
          mobile::convert_mobile_snapshot(recording_.events, recording_.text, window_count);
    }
    if (conversion) {
      recording_.states = std::move(conversion->states);
      recording_.used_wireframe_ids = std::move(conversion->used_wireframe_ids);
    }
    recording_.next_node_ids.assign(window_count, first_synthetic_node_id);
    return std::move(recording_);
  }

 private:
  std::uint32_t window_index(std::string_view id) { return windows_.index(id); }

  LineStretches stretches_;
  LoadedRecording recording_;
  WindowTable windows_{recording_.window_ids};
  MobileMark mobile_;
};

// Pushes the event a successful probe describes, as a PostHog event.
template <class Sink>
void push_probed_event(Sink& builder, const EventProbe& probe, std::uint32_t window) {
  // Without a usable type or time the event is passed over, uncounted.
  if (!probe.type || !probe.timestamp) return;
  if (*probe.type > std::numeric_limits<std::uint32_t>::max()) {
    builder.count_malformed();
    return;
  }
  builder.push_indexed(static_cast<std::uint32_t>(*probe.type), window, *probe.timestamp,
                       probe.data, is_compression_marker(probe.cv));
}

// What one object of an event array came to, read in place: its probe, or
// malformed when it is JSON but no probe (a key of the six given twice).
struct ProbedElement {
  EventProbe probe;
  bool malformed = false;
};

// Probes the object at the reader (peeked: at its "{") as an event and moves
// the reader past it, as reading the object's own text alone would. Fails
// only where the object is not JSON. The probe reads every byte of an
// object it accepts, so the object's text needs no other check.
Status probe_element(json::Reader& reader, ProbedElement& out) {
  const std::size_t at = reader.offset();
  json::Reader element(reader.text().substr(at), reader.options());
  if (read_event_probe_at(element, out.probe).ok()) {
    reader.seek(at + element.offset());
    return ok_status();
  }
  out = ProbedElement{};
  out.malformed = true;
  return reader.skip_value();
}

// Pushes what probing an element came to, in the window given.
template <class Sink>
void push_element(Sink& builder, const ProbedElement& element, std::uint32_t window) {
  if (element.malformed) {
    builder.count_malformed();
    return;
  }
  push_probed_event(builder, element.probe, window);
}

// The probe of a snapshot line that is an object. When its "data" is an
// array (a batch) the array's object elements are probed as events in the
// same pass over the line, so each event is read once; they count only once
// the whole line has read.
struct LineProbe {
  EventProbe probe;
  std::vector<ProbedElement>& batch;
  bool is_batch = false;
};

template <Status (*Read)(json::Reader&, EventProbe&)>
Status into_line_probe(json::Reader& reader, LineProbe& line) {
  return Read(reader, line.probe);
}

Status read_line_data(json::Reader& reader, LineProbe& line) {
  if (reader.peek() != '[') return raw_into<EventProbe, &EventProbe::data>(reader, line.probe);
  const std::size_t start = reader.offset();
  line.batch.clear();
  Status opened = reader.begin_array();
  if (!opened.ok()) return opened;
  for (;;) {
    Result<bool> more = reader.next_element();
    if (!more.ok()) return std::move(more.error());
    if (!more.value()) break;
    // Elements that are not objects are passed over, uncounted.
    if (reader.peek() != '{') {
      Status skipped = reader.skip_value();
      if (!skipped.ok()) return skipped;
      continue;
    }
    Status probed = probe_element(reader, line.batch.emplace_back());
    if (!probed.ok()) return probed;
  }
  line.probe.data = reader.text().substr(start, reader.offset() - start);
  line.is_batch = true;
  return ok_status();
}

constexpr json::PullField<LineProbe> line_probe_fields[] = {
    {"type", into_line_probe<read_probe_type>, json::Need::optional},
    {"timestamp", into_line_probe<read_probe_timestamp>, json::Need::optional},
    {"data", read_line_data, json::Need::optional},
    {"cv", into_line_probe<raw_into<EventProbe, &EventProbe::cv>>, json::Need::optional},
    {"window_id", into_line_probe<raw_into<EventProbe, &EventProbe::window_id>>,
     json::Need::optional},
    {"windowId", into_line_probe<raw_into<EventProbe, &EventProbe::windowId>>,
     json::Need::optional},
};
constexpr json::PullRecord<LineProbe> line_probe_record{"EventProbe", line_probe_fields,
                                                        pull_options};

// A pair line: the window, then the event; further elements are only
// checked. The event is probed in the same pass that reads the pair.
template <class Sink>
void parse_pair_line(Sink& builder, std::string_view line) {
  json::Reader reader(line, loaded_text());
  std::string_view window;
  std::optional<ProbedElement> event;  // nothing: the event is not an object
  std::size_t count = 0;
  Status read = reader.begin_array();
  while (read.ok()) {
    Result<bool> more = reader.next_element();
    if (!more.ok()) {
      read = std::move(more.error());
      break;
    }
    if (!more.value()) break;
    if (count == 0) {
      Result<std::string_view> raw = reader.raw_value();
      if (raw.ok()) {
        window = raw.value();
      } else {
        read = std::move(raw.error());
      }
    } else if (count == 1 && reader.peek() == '{') {
      read = probe_element(reader, event.emplace());
    } else {
      read = reader.skip_value();
    }
    ++count;
  }
  if (!read.ok() || !reader.finish().ok() || count < 2) {
    builder.count_malformed();
    return;
  }
  const std::uint32_t index = builder.posthog_window(window);
  if (event) push_element(builder, *event, index);
}

// The number of lines of a text.
std::size_t count_lines(std::string_view text) {
  std::size_t count = 1;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Per-byte counters (a match is -1, so subtracting counts up), summed
  // before any of them can wrap.
  const __m128i line_feed = _mm_set1_epi8('\n');
  while (i + 16 <= text.size()) {
    __m128i counters = _mm_setzero_si128();
    for (int round = 0; round < 255 && i + 16 <= text.size(); ++round, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(v, line_feed));
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < text.size(); ++i) count += text[i] == '\n';
  return count;
}

// One PostHog snapshot line: a pair, a batch or a lone event. What cannot be
// used is counted. `batch` is scratch for a batch's events.
template <class Sink>
void parse_event_line(Sink& builder, std::string_view line, std::vector<ProbedElement>& batch) {
  const std::optional<char> first = first_character(line);
  if (!first) return;
  if (*first == '[') {
    parse_pair_line(builder, line);
    return;
  }
  if (*first != '{') {
    builder.count_malformed();
    return;
  }
  LineProbe probe{{}, batch};
  json::Reader reader(line, loaded_text());
  if (!json::read_record(reader, line_probe_record, probe).ok() || !reader.finish().ok()) {
    builder.count_malformed();
    return;
  }
  if (probe.is_batch) {
    // A batch: its events share the line's window.
    const std::uint32_t window = builder.posthog_window(
        probe.probe.window_id ? probe.probe.window_id : probe.probe.windowId);
    for (const ProbedElement& element : batch) push_element(builder, element, window);
    return;
  }
  // A lone event; only "windowId" names its window. Reading the line
  // again as the event would give the same probe.
  push_probed_event(builder, probe.probe, builder.posthog_window(probe.probe.windowId));
}

// Reads a stretch of lines into `sink`, with room for `room` events: the
// stretch's line count, one event per line, unless a caller knows better.
template <class Sink>
void parse_line_stretch(Sink& sink, std::string_view lines, std::size_t room) {
  sink.reserve_events(room);
  std::vector<ProbedElement> batch;
  for_each_line(lines, [&](std::string_view line) { parse_event_line(sink, line, batch); });
}

// Stretches of whole lines, each at least `stretches.min_bytes` bytes (but
// the last), at most `stretches.most` of them (0: one per usable core, up to
// 8). Stretches of 2 MiB rather than 8 let a 10 MB text use its threads too
// (compile bench, 10 MB on two cores: 69-83 ms -> 59-72 ms, peak unchanged).
std::vector<std::string_view> split_lines_evenly(std::string_view text,
                                                 const LineStretches& stretches) {
  const std::size_t most =
      stretches.most > 0 ? stretches.most : std::min<std::size_t>(system::usable_cores(), 8);
  const std::size_t min_bytes = std::max<std::size_t>(stretches.min_bytes, 1);
  const std::size_t count = std::max<std::size_t>(1, std::min(most, text.size() / min_bytes));
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t k = 1; k < count && start < text.size(); ++k) {
    const std::size_t target = std::max(start, text.size() / count * k);
    const std::size_t line_feed = text.find('\n', target);
    if (line_feed == std::string_view::npos) break;
    parts.push_back(text.substr(start, line_feed + 1 - start));
    start = line_feed + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// PostHog snapshot lines: every line of the builder's text is a pair, a
// batch or a lone event. Never fails: what cannot be used is counted. A big
// text is read in stretches on several threads; the events, their windows'
// numbering and the count come out as if it had been read line by line.
void parse_event_lines(Builder& builder) {
  const std::string_view text = without_byte_order_mark(builder.text());
  const std::vector<std::string_view> stretches = split_lines_evenly(text, builder.stretches());
  if (stretches.size() == 1) {
    parse_line_stretch(builder, text, count_lines(text));
    builder.sort_events();
    return;
  }
  // The first stretch is read straight into the builder, as if it were the
  // whole text; the others are read on their own and appended after it, their
  // windows renumbered once the first stretch has numbered its own.
  // The builder's room is the first stretch's lines scaled to the whole text,
  // so the appended events mostly fit without a regrowth. Compile bench, 10 MB
  // on two cores, runs repeated in one process: a run faulted in about 880
  // fresh pages instead of 965, and no longer copies the first stretch's
  // events (peak_x_input 2.444 -> 2.449, the room not filled).
  std::vector<std::unique_ptr<LineBatch>> batches;
  for (std::size_t k = 1; k < stretches.size(); ++k) {
    batches.push_back(std::make_unique<LineBatch>(builder.text()));
  }
  system::run_parts(stretches.size(), [&](std::size_t k) {
    const std::string_view lines = stretches[k];
    const std::size_t count = count_lines(lines);
    if (k > 0) {
      parse_line_stretch(*batches[k - 1], lines, count);
      return;
    }
    // The stretches are of about one size; an eighth more allows for some
    // spread in their lines' lengths.
    const double scale = static_cast<double>(text.size()) / static_cast<double>(lines.size());
    const auto whole = static_cast<std::size_t>(static_cast<double>(count) * scale * 1.125);
    parse_line_stretch(builder, lines, std::max(count, whole));
  });
  std::size_t more = 0;
  for (const auto& batch : batches) more += batch->events().size();
  builder.reserve_events(more);
  for (const auto& batch : batches) builder.append(*batch);
  builder.sort_events();
}

// Decoded-event lines: every non-blank line must be one decoded event.
Status read_decoded_lines(Builder& builder, std::string_view body) {
  builder.reserve_events(count_lines(body));
  std::size_t number = 0;
  std::string scratch;
  Status status = ok_status();
  for_each_line(body, [&](std::string_view line) {
    ++number;
    if (!status.ok() || !first_character(line)) return;
    Result<DecodedEventView> event = read_whole_decoded_event(line, scratch);
    if (!event.ok()) {
      status = artifact::invalid_json_error("event on line " + std::to_string(number),
                                            std::move(event.error()));
      return;
    }
    const DecodedEventView& e = event.value();
    builder.push_event(e.type, e.win, e.timestamp, e.data, false);
  });
  return status;
}

// What decides the form of lines: whether a line is one JSON value, and
// whether it is then an object in which "win" occurs exactly once.
struct LineShape {
  bool single_value = false;
  bool decoded = false;
};

// The shape of a line, an object's read in one pass over it.
LineShape line_shape(std::string_view line) {
  LineShape shape;
  json::Reader reader(line, json::ReadOptions::unlimited_depth());
  if (reader.peek() == '{' && reader.begin_object().ok()) {
    std::size_t wins = 0;
    std::string_view key;
    std::string scratch;
    for (;;) {
      Result<bool> more = reader.next_member(key, scratch);
      if (!more.ok()) break;
      if (!more.value()) {
        if (!reader.finish().ok()) break;
        shape.single_value = true;
        shape.decoded = wins == 1;
        return shape;
      }
      if (key == "win") ++wins;
      if (!reader.skip_value().ok()) break;
    }
  }
  // Not an object that reads: only whether it is one value at all.
  shape.single_value = is_single_json_value(line).ok();
  return shape;
}

// Lines of the body: decoded events when the first line that is one JSON
// value carries "win", PostHog snapshot lines otherwise.
Status read_lines(Builder& builder, std::string_view body) {
  LineShape deciding;
  for_each_line(body, [&](std::string_view line) {
    deciding = line_shape(line);
    return !deciding.single_value;
  });
  if (deciding.decoded) return read_decoded_lines(builder, body);
  parse_event_lines(builder);
  return ok_status();
}

struct Probe {
  std::optional<std::string_view> events;
  std::optional<std::string_view> kind;
  std::optional<std::string_view> schema_version;
};

constexpr json::PullField<Probe> probe_fields[] = {
    {"events", raw_into<Probe, &Probe::events>, json::Need::optional},
    {"kind", raw_into<Probe, &Probe::kind>, json::Need::optional},
    {"schema_version", raw_into<Probe, &Probe::schema_version>, json::Need::optional},
};
constexpr json::PullRecord<Probe> probe_record{"Probe", probe_fields, pull_options};

// Reads the whole body as the Probe of a recording artifact.
std::optional<Probe> read_probe(std::string_view body) {
  Probe probe;
  json::Reader reader(body, loaded_text());
  if (!json::read_record(reader, probe_record, probe).ok() || !reader.finish().ok()) {
    return std::nullopt;
  }
  return probe;
}

// A recording artifact's events going into the recording.
struct EventsDocument {
  Builder& builder;
  std::string win_scratch;
};

Status read_document_events(json::Reader& reader, EventsDocument& document) {
  if (reader.peek() != '[') {
    Result<json::Value> found = value_for_message(reader);
    if (!found.ok()) return std::move(found.error());
    return reader.error("invalid type: " + json::unexpected_text(found.value()) +
                        ", expected a sequence");
  }
  Status opened = reader.begin_array();
  if (!opened.ok()) return opened;
  for (;;) {
    Result<bool> more = reader.next_element();
    if (!more.ok()) return std::move(more.error());
    if (!more.value()) return ok_status();
    Result<DecodedEventView> event = read_decoded_event_at(reader, document.win_scratch);
    if (!event.ok()) return std::move(event.error());
    const DecodedEventView& e = event.value();
    document.builder.push_event(e.type, e.win, e.timestamp, e.data, false);
  }
}

constexpr json::PullField<EventsDocument> events_document_fields[] = {
    {"events", read_document_events},
};
constexpr json::PullRecord<EventsDocument> events_document_record{
    "EventsDocument", events_document_fields, [] {
      json::RecordOptions options = pull_options;
      options.always_plural = true;
      return options;
    }()};

// The events of a recording artifact.
Status read_events_document(Builder& builder, std::string_view body) {
  json::Reader reader(body, loaded_text());
  EventsDocument document{builder, {}};
  Status read = json::read_record(reader, events_document_record, document);
  if (read.ok()) read = reader.finish();
  if (!read.ok())
    return artifact::invalid_json_error("recording artifact", std::move(read.error()));
  return ok_status();
}

// An object body read once for the form decision and, when it is a
// recording artifact, for its events: "events" is read into the builder as
// the body is read, "kind" and "schema_version" are kept raw (null too).
struct ObjectBody {
  EventsDocument document;
  std::optional<std::string_view> kind;
  std::optional<std::string_view> schema_version;
  bool events = false;         // events other than null were read
  bool events_failed = false;  // reading them failed
};

Status read_body_events(json::Reader& reader, ObjectBody& body) {
  if (reader.peek() == 'n') {
    // Null counts as absent.
    Result<std::optional<std::string_view>> raw = read_optional_raw(reader);
    if (!raw.ok()) return std::move(raw.error());
    if (!raw.value()) return ok_status();
  }
  Status read = read_document_events(reader, body.document);
  if (!read.ok()) {
    body.events_failed = true;
    return read;
  }
  body.events = true;
  return ok_status();
}

template <std::optional<std::string_view> ObjectBody::*M>
Status keep_raw(json::Reader& reader, ObjectBody& body) {
  Result<std::string_view> raw = reader.raw_value();
  if (!raw.ok()) return std::move(raw.error());
  body.*M = raw.value();
  return ok_status();
}

constexpr json::PullField<ObjectBody> object_body_fields[] = {
    {"events", read_body_events, json::Need::optional},
    {"kind", keep_raw<&ObjectBody::kind>, json::Need::optional},
    {"schema_version", keep_raw<&ObjectBody::schema_version>, json::Need::optional},
};
constexpr json::PullRecord<ObjectBody> object_body_record{"Probe", object_body_fields,
                                                          pull_options};

bool given(std::optional<std::string_view> raw) { return raw && *raw != "null"; }

// The header check of a recording artifact whose body is one JSON object in
// which "kind" and "schema_version" occur at most once: it reads those two
// values only, so they are checked on their own.
Result<artifact::Header> check_recording_header(std::optional<std::string_view> kind,
                                                std::optional<std::string_view> schema_version) {
  std::string header = "{";
  const auto add = [&header](std::string_view key, std::optional<std::string_view> raw) {
    if (!raw) return;
    if (header.size() > 1) header += ',';
    header += key;
    header += *raw;
  };
  // In the body's order.
  if (kind && schema_version && kind->data() < schema_version->data()) {
    add("\"kind\":", kind);
    add("\"schema_version\":", schema_version);
  } else {
    add("\"schema_version\":", schema_version);
    add("\"kind\":", kind);
  }
  header += '}';
  return artifact::check_artifact_header(header, artifact::ArtifactKind::recording);
}

// The message of the artifact error in a header check's failure.
std::string artifact_message(const Error& error) {
  const std::vector<ErrorLink>& links = error.links();
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    if (it->cause && std::holds_alternative<ArtifactError>(*it->cause)) return it->message;
  }
  return links.back().message;
}

// The failure an artifact header check gives the load: only the header
// check's own message is carried, not what the reader found behind it.
Error header_failure(const Error& error) {
  return artifact::invalid_json_error("recording artifact",
                                      json::make_error(artifact_message(error)));
}

// An object body read question by question: is it one JSON value with no
// key of the probe twice, does its header check, are there events.
Status read_object_body_in_steps(Builder& builder, std::string_view body) {
  std::optional<Probe> probe = read_probe(body);
  if (probe) {
    if (probe->kind || probe->schema_version) {
      Result<artifact::Header> header =
          artifact::check_artifact_header(body, artifact::ArtifactKind::recording);
      if (!header.ok()) return header_failure(header.error());
    }
    if (probe->events) return read_events_document(builder, body);
  }
  return read_lines(builder, body);
}

// The first element of an array body, which decides its form.
struct FirstElement {
  bool readable = false;            // false: the body is not one JSON array
  bool empty = false;               // the body is "[]"
  std::optional<std::size_t> wins;  // "win" in it, when it is one object
};

// Reads the array body up to its first element. An element that reads
// leaves the rest of the body unread: the form's own reading checks it.
FirstElement first_element(std::string_view body) {
  FirstElement out;
  json::Reader reader(body, loaded_text());
  if (!reader.begin_array().ok()) return out;
  Result<bool> more = reader.next_element();
  if (!more.ok()) return out;
  if (!more.value()) {
    out.readable = reader.finish().ok();
    out.empty = true;
    return out;
  }
  Result<std::string_view> first = reader.raw_value();
  if (!first.ok()) return out;
  out.readable = true;
  out.wins = count_object_key(first.value(), "win");
  return out;
}

// Probes each object element of the array body as an event, in one pass
// over it; elements that are not objects are passed over. False when the
// body is not one JSON array.
bool probe_event_array(std::string_view body, std::vector<ProbedElement>& events) {
  json::Reader reader(body, loaded_text());
  if (!reader.begin_array().ok()) return false;
  for (;;) {
    Result<bool> more = reader.next_element();
    if (!more.ok()) return false;
    if (!more.value()) break;
    if (reader.peek() != '{') {
      if (!reader.skip_value().ok()) return false;
      continue;
    }
    if (!probe_element(reader, events.emplace_back()).ok()) return false;
  }
  return reader.finish().ok();
}

// Reads the array body's elements as decoded events into the builder, each
// as if read from its own text (an error's position is within the element),
// until the first that does not read, whose error is kept in `failed`; the
// rest is only checked. False when the body is not one JSON array.
bool read_decoded_event_array(Builder& builder, std::string_view body,
                              std::optional<Error>& failed) {
  json::Reader reader(body, loaded_text());
  if (!reader.begin_array().ok()) return false;
  std::string scratch;
  for (;;) {
    Result<bool> more = reader.next_element();
    if (!more.ok()) return false;
    if (!more.value()) break;
    if (!failed) {
      reader.peek();
      const std::size_t at = reader.offset();
      json::Reader element(body.substr(at), json::ReadOptions::unlimited_depth());
      Result<DecodedEventView> event = read_decoded_event_at(element, scratch);
      if (event.ok()) {
        const DecodedEventView& e = event.value();
        builder.push_event(e.type, e.win, e.timestamp, e.data, false);
        reader.seek(at + element.offset());
        continue;
      }
      failed = std::move(event.error());
    }
    if (!reader.skip_value().ok()) return false;
  }
  return reader.finish().ok();
}

// Decides the form of the trimmed, non-empty body and reads its events.
Status read_body(Builder& builder, std::string_view body) {
  if (body[0] == '{') {
    // One pass over the body decides its form and reads the events of a
    // recording artifact. Only when its events fail to read is the body
    // read again, question by question, for the failure to report.
    ObjectBody read{{builder, {}}, {}, {}};
    json::Reader reader(body, loaded_text());
    Status status = json::read_record(reader, object_body_record, read);
    if (status.ok()) status = reader.finish();
    if (!status.ok()) {
      builder.discard_events();
      if (read.events_failed) return read_object_body_in_steps(builder, body);
      // A body that is not one JSON value, or gives a key twice: lines.
      return read_lines(builder, body);
    }
    // Any artifact header is checked, "events" or not: a stored artifact
    // of another kind must not pass for an empty recording.
    if (given(read.kind) || given(read.schema_version)) {
      Result<artifact::Header> header = check_recording_header(read.kind, read.schema_version);
      if (!header.ok()) return header_failure(header.error());
    }
    if (read.events) return ok_status();
    return read_lines(builder, body);
  }
  if (body[0] == '[') {
    // A body starting with "[" that is not one array is not one value.
    const FirstElement first = first_element(body);
    if (!first.readable) return read_lines(builder, body);
    if (first.empty) return ok_status();
    const std::optional<std::size_t> wins = first.wins;
    if (wins == 0) {
      // An array of events without "win", as the rrweb recorder exports
      // them: each element is a lone event in the window of its own
      // "windowId", exactly as if the elements stood one per line. They are
      // probed as the array is read, and count once all of it has read.
      std::vector<ProbedElement> events;
      if (!probe_event_array(body, events)) return read_lines(builder, body);
      builder.reserve_events(events.size());
      for (const ProbedElement& event : events) {
        push_element(builder, event, builder.posthog_window(event.probe.windowId));
      }
      return ok_status();
    }
    if (wins == 1) {
      // Decoded events, read as the array is read. An event that does not
      // read fails the load only once the rest shows the body to be one
      // array; otherwise the body is snapshot lines.
      std::optional<Error> failed;
      if (!read_decoded_event_array(builder, body, failed)) {
        builder.discard_events();
        return read_lines(builder, body);
      }
      if (failed) return artifact::invalid_json_error("recording event", std::move(*failed));
      return ok_status();
    }
  }
  return read_lines(builder, body);
}

// What the load checks of a whole plain text before reading it.
struct TextCheck {
  bool utf8 = true;
  bool lone_surrogate = false;
};

// Checks that `text` is UTF-8 and whether it holds a lone surrogate escape.
TextCheck check_text(std::string_view text) {
  TextCheck check;
  check.utf8 = utf8::is_valid(text);
  if (check.utf8) check.lone_surrogate = has_lone_surrogate(text);
  return check;
}

// Loads a whole recording text that `text` holds, repaired already. Its
// buffer becomes the recording's text; on failure it is handed back in
// `text`, unchanged.
Result<LoadedRecording> load_repaired_text(std::string& text, ByteBudget budget,
                                           bool posthog_lines_only,
                                           const LineStretches& stretches) {
  Builder builder(std::move(text), budget, stretches);
  if (posthog_lines_only) {
    parse_event_lines(builder);
  } else {
    const std::string_view body = text::trim_unicode_space(without_byte_order_mark(builder.text()));
    if (!body.empty()) {
      Status read = read_body(builder, body);
      if (!read.ok()) {
        text = std::move(builder).release_text();
        return std::move(read.error());
      }
    }
  }
  return std::move(builder).finish();
}

Result<LoadedRecording> load_text(std::string text, ByteBudget budget, bool posthog_lines_only,
                                  const LineStretches& stretches) {
  repair_lone_surrogates(text);
  return load_repaired_text(text, budget, posthog_lines_only, stretches);
}

}  // namespace

bool has_decoded_window_key(std::string_view text) { return count_object_key(text, "win") == 1; }

Result<DecodedEvent> read_decoded_event(std::string_view text) {
  std::string scratch;
  Result<DecodedEventView> view = read_whole_decoded_event(text, scratch);
  if (!view.ok()) return std::move(view.error());
  DecodedEvent event;
  event.type = view.value().type;
  event.timestamp = view.value().timestamp;
  event.data = view.value().data;
  event.win = std::string(view.value().win);
  return event;
}

Result<EventProbe> read_event_probe(std::string_view text) {
  EventProbe probe;
  json::Reader reader(text, json::ReadOptions::unlimited_depth());
  Status read = read_event_probe_at(reader, probe);
  if (read.ok()) read = reader.finish();
  if (!read.ok()) return std::move(read.error());
  return probe;
}

std::string read_window_id(std::optional<std::string_view> raw) {
  if (!raw || *raw == "\"\"" || *raw == "null") return std::string();
  // Window ids are small event data: the reader's usual nesting limit holds.
  Result<json::Value> value = json::parse(*raw);
  if (!value.ok()) return std::string();
  const json::Value& v = value.value();
  if (v.is_string()) return std::string(v.as_string());
  if (v.is_bool() && !v.as_bool()) return std::string();
  return text::js_string_of_value(v);
}

Result<LoadedRecording> load_recording(std::string_view input, std::uint64_t max_bytes,
                                       const LineStretches& stretches) {
  ByteBudget budget = ByteBudget::of(max_bytes);
  std::string text;
  if (looks_compressed(input)) {
    Result<std::string> inflated = decompress_input(budget, input);
    if (!inflated.ok()) return std::move(inflated.error());
    text = std::move(inflated.value());
    if (!utf8::is_valid(text)) return artifact::not_utf8_error("recording");
  } else {
    if (input.size() > max_bytes) return artifact::too_large_error(max_bytes);
    budget.remaining = max_bytes - input.size();
    system::reserve_big(text, input.size());
    if (!utf8::append_valid(text, input)) return artifact::not_utf8_error("recording");
  }
  return load_text(std::move(text), budget, false, stretches);
}

Result<LoadedRecording> load_recording_taking(std::string& input, std::uint64_t max_bytes,
                                              const LineStretches& stretches) {
  // Compressed input is inflated into a text of its own anyway, and a text
  // that needs repair is repaired in a copy: `input` is never written.
  // A short input is copied as well: it costs nothing, and a short string
  // may keep its bytes inside the string object, which a move rewrites.
  constexpr std::size_t short_input = 4096;
  if (input.size() < short_input || looks_compressed(input) || input.size() > max_bytes) {
    return load_recording(input, max_bytes, stretches);
  }
  const TextCheck check = check_text(input);
  if (!check.utf8) return artifact::not_utf8_error("recording");
  if (check.lone_surrogate) return load_recording(input, max_bytes, stretches);
  ByteBudget budget = ByteBudget::of(max_bytes);
  budget.remaining = max_bytes - input.size();
  return load_repaired_text(input, budget, false, stretches);
}

Result<LoadedRecording> load_recording_from_blobs(std::span<const std::string> blobs,
                                                  std::uint64_t max_bytes,
                                                  const LineStretches& stretches) {
  // Charge the joined size before joining, so oversized snapshots are
  // refused without being copied.
  std::uint64_t remaining = max_bytes;
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    const std::uint64_t separator = i > 0 ? 1 : 0;
    const std::uint64_t size = blobs[i].size();
    if (size > remaining || separator > remaining - size) {
      return artifact::too_large_error(max_bytes);
    }
    remaining -= size + separator;
  }
  std::string text;
  system::reserve_big(text, static_cast<std::size_t>(max_bytes - remaining));
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    if (i > 0) text += '\n';
    if (!utf8::append_valid(text, blobs[i])) return artifact::not_utf8_error("recording");
  }
  return load_text(std::move(text), ByteBudget{remaining, max_bytes}, true, stretches);
}

}  // namespace corvane::recording
