// Helpers of the event decoding tests: one-event recordings and PostHog
// compressed fields.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/recording/event.h"
#include "core/recording/event_view.h"
#include "core/recording/loaded_recording.h"

namespace corvane::recording::testing {

// A recording of one event of `type` whose data is `data` (no data when
// `data` is empty), in window "w", with `budget` bytes left.
inline LoadedRecording one_event_recording(std::string data, std::uint32_t type,
                                           bool compressed = false,
                                           std::uint64_t budget = 1u << 20) {
  LoadedRecording recording;
  recording.text = std::move(data);
  RecordedEvent event;
  if (!recording.text.empty()) event.data = EventData::of_span(TextSpan{0, recording.text.size()});
  event.timestamp = 1000;
  event.event_type = type;
  event.compressed = compressed;
  recording.events.push_back(event);
  recording.window_ids.push_back("w");
  recording.next_node_ids.push_back(100);
  recording.budget = ByteBudget::of(budget);
  return recording;
}

inline EventView only_view(const LoadedRecording& recording) {
  return event_view(recording, 0, recording.events[0]);
}

struct DecodeOptions {
  bool compressed = false;
  bool mobile_window = false;
  std::uint64_t budget = 1u << 20;
};

// Decodes one event with the given data and type.
inline DecodedRecordingEvent decode_one(std::string data, std::uint32_t type,
                                        DecodeOptions options = {}) {
  LoadedRecording recording =
      one_event_recording(std::move(data), type, options.compressed, options.budget);
  EventView view = only_view(recording);
  view.geometry.mobile_window = options.mobile_window;
  return decode_event(recording, view);
}

// The gzip member of `text`.
inline std::string gzip(std::string_view text) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A JSON string literal holding `bytes` one character per byte, as PostHog
// writes its compressed fields.
inline std::string byte_string_literal(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\') {
      out += ch;
    } else {
      out += "\\u00";
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  out += '"';
  return out;
}

// A compressed field holding `json`.
inline std::string packed(std::string_view json) { return byte_string_literal(gzip(json)); }

}  // namespace corvane::recording::testing
