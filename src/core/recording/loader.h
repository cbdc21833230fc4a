// Loading a recording: recognising its form (whole input gzip or zstd, a
// recording artifact, decoded events as an array or lines, rrweb or PostHog
// events, PostHog snapshot lines), interning window ids and ordering the
// events by time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/recording/loaded_recording.h"
#include "core/result.h"

namespace corvane::recording {

// How a big text of PostHog snapshot lines is read on several threads: in at
// most `most` stretches of whole lines (0: one per usable core, up to 8), each
// at least `min_bytes` long. The events, their windows' numbering and the
// counts come out as if the text had been read line by line; tests set small
// sizes to run the stretches on KiB inputs.
struct LineStretches {
  std::size_t min_bytes = std::size_t{2} << 20;
  std::size_t most = 0;
};

// Loads the recording input as read (within `max_bytes`, the byte budget).
// The input is neither changed nor kept. Fails with an InputError, without
// context: TooLarge, UnknownCompression never (only recognised compression
// is inflated), Corrupt, NotUtf8 "recording", Json "recording artifact",
// "recording event" or "event on line {}".
Result<LoadedRecording> load_recording(std::string_view input, std::uint64_t max_bytes,
                                       const LineStretches& stretches = {});

// The same load without a copy of a plain input: `input`'s own buffer
// becomes the recording's text, and `input` is left empty on success. Its
// bytes are never written (compressed input is inflated elsewhere, and a text
// that needs repair is repaired in a copy), so another thread may go on
// reading them while the load runs and for as long as the recording lives.
// On failure `input` is left as it was.
Result<LoadedRecording> load_recording_taking(std::string& input, std::uint64_t max_bytes,
                                              const LineStretches& stretches = {});

// Loads the snapshot texts of a PostHog recording, in order, as PostHog
// snapshot lines. The joined text (one line feed between neighbours) is
// charged to `max_bytes` before it is built.
Result<LoadedRecording> load_recording_from_blobs(std::span<const std::string> blobs,
                                                  std::uint64_t max_bytes,
                                                  const LineStretches& stretches = {});

// ---------------------------------------------------------------------------
// The pieces of the form decision, for the decoders and for tests.

// One event of a recording artifact or of a list of decoded events. `data`
// is a view into the text read; `win` too, or into the caller's scratch
// buffer when the window id has escapes to undo.
struct DecodedEvent {
  std::uint32_t type = 0;
  double timestamp = 0;
  std::optional<std::string_view> data;  // raw; null counts as absent
  std::string_view win;
};

// The outline of a PostHog snapshot line or event. Raw values are views into
// the text read; null counts as absent.
struct EventProbe {
  std::optional<std::uint64_t> type;  // only a JSON integer 0 ..= 2^64 - 1
  std::optional<double> timestamp;    // only a JSON number
  std::optional<std::string_view> data;
  std::optional<std::string_view> cv;
  std::optional<std::string_view> window_id;
  std::optional<std::string_view> windowId;  // NOLINT: named like its key
};

// True when the text (after leading Unicode white space) starts with "{" and
// reads as exactly one JSON object in which "win" occurs exactly once.
bool has_decoded_window_key(std::string_view text);

// Reads the text as exactly one DecodedEvent (object or array form) with JSON
// whitespace around it, an escaped window id unescaped into `win_scratch`;
// otherwise the reader's error.
Result<DecodedEvent> read_decoded_event(std::string_view text, std::string& win_scratch);

// Reads the text as exactly one EventProbe with JSON whitespace around it;
// otherwise the reader's error (bad JSON, a repeated key among the six, text
// after the object).
Result<EventProbe> read_event_probe(std::string_view text);

// The window id text of a raw PostHog window id: "" for none, "" (the JSON
// string), null, false and values nested too deep to read; a string's text;
// JavaScript's String() of true, numbers, arrays and objects.
std::string read_window_id(std::optional<std::string_view> raw);

}  // namespace corvane::recording
