// Decoding speed of every event of a 100 MB recording, beside simdjson's DOM
// parse of the same bytes. The decode benchmark reports "vs_simdjson": its
// bytes per second over those of simdjson's per-line parse, measured earlier
// in the same run (the target is at least 1/3).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "bench_support.h"
#include "core/recording/event.h"
#include "core/recording/loader.h"

namespace {

using corvane::recording::DecodedRecordingEvent;
using corvane::recording::LoadedRecording;

constexpr std::size_t input_bytes = 100u << 20;

const std::string& input() {
  static const std::string text = corvane::bench::make_recording_lines(input_bytes);
  return text;
}

// Set by the simdjson benchmark's report and read by later ones, so vs_simdjson appears only when
// that benchmark ran earlier in the same process, as registration order arranges.
double simdjson_bytes_per_second = 0;

using corvane::bench::Clock;

// Counts the whole input once per iteration; e.g. 12 iterations of the 100 MiB input in 3 s give
// 1258291200 / 3 = 419430400 bytes per second.
void report(benchmark::State& state, double seconds, bool reference = false) {
  double bytes = static_cast<double>(state.iterations()) * static_cast<double>(input().size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  double rate = seconds > 0 ? bytes / seconds : 0;
  if (reference) {
    simdjson_bytes_per_second = rate;
  } else if (simdjson_bytes_per_second > 0) {
    state.counters["vs_simdjson"] = rate / simdjson_bytes_per_second;
  }
}

void bench_simdjson_dom_parse(benchmark::State& state) {
  // The padded copy and the line split are built before the clock starts, so only the parses are
  // timed.
  corvane::bench::SimdjsonLines simdjson_lines(input());
  if (!simdjson_lines.ready()) {
    state.SkipWithError("simdjson could not allocate");
    return;
  }
  Clock clock;
  for (auto _ : state) {
    if (!simdjson_lines.parse_all()) {
      state.SkipWithError("simdjson failed");
      return;
    }
  }
  report(state, clock.seconds(), true);
}
BENCHMARK(bench_simdjson_dom_parse)->Unit(benchmark::kMillisecond)->MinTime(2);

void bench_decode_every_event(benchmark::State& state) {
  // Loading happens once, before the clock starts, so the loop times only event_view and
  // decode_event.
  corvane::Result<LoadedRecording> loaded =
      corvane::recording::load_recording(input(), std::uint64_t{1} << 31);
  if (!loaded.ok() || loaded->events.empty()) {
    state.SkipWithError("fixture failed to load");
    return;
  }
  const LoadedRecording& recording = loaded.value();
  Clock clock;
  for (auto _ : state) {
    std::size_t unusable = 0;
    for (std::size_t i = 0; i < recording.events.size(); ++i) {
      DecodedRecordingEvent decoded = corvane::recording::decode_event(
          recording, corvane::recording::event_view(recording, i, recording.events[i]));
      // Any malformed or error event skips the benchmark after that pass, so no rate is reported
      // for an input that does not fully decode.
      if (decoded.kind() == DecodedRecordingEvent::Kind::malformed ||
          decoded.kind() == DecodedRecordingEvent::Kind::error) {
        ++unusable;
      }
      benchmark::DoNotOptimize(decoded);
    }
    if (unusable != 0) {
      state.SkipWithError("events failed to decode");
      return;
    }
  }
  report(state, clock.seconds());
}
BENCHMARK(bench_decode_every_event)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
