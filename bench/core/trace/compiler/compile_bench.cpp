// Compiling a generated 100 MB recording (one long session: mutations,
// clicks, inputs, scrolls) from its bytes to the trace's rows, beside
// simdjson's DOM parse of the same bytes in the same run.
//
// Counters of the compile benchmark:
//   vs_simdjson      simdjson's time over its own for the same bytes, simdjson
//                    parsing them in turn with each timed compilation
//                    (target: 1/5 or more)
//   peak_x_input     the most memory held at once, the input included, over
//                    the input's size (target: under 2.5)
//   x10_time_ratio   (100 MB run only) its time over the 10 MB run's, per
//                    tenfold input (target: 11 or less, no quadratic step)
//
// Counters of the many-windows benchmark (1,000,000 windows of one event
// each, a custom event or a click):
//   compile_peak_per_window  the most heap the compilation holds at once
//                            beyond the loaded recording, per window
//                            (target: a few hundred bytes)
//   peak_per_window          the same for loading and compiling together,
//                            the input bytes included
//
// The benchmark runs on the heap the command has (system::configure_allocator).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "bench_support.h"
#include "core/recording/loader.h"
#include "core/system/allocator.h"
#include "core/trace/compiler/compiler.h"
#include "core/vocab/load.h"
#include "core/vocab/matcher.h"
#include "heap_meter.h"

namespace {

using corvane::bench::Clock;
using corvane::recording::LoadedRecording;
using corvane::trace::compiler::CompiledTrace;

constexpr std::size_t megabyte = 1u << 20;

const std::string& input_of(std::size_t bytes) {
  static std::map<std::size_t, std::string> inputs;
  std::string& text = inputs[bytes];
  if (text.empty()) text = corvane::bench::make_recording_lines(bytes);
  return text;
}

const corvane::vocab::Vocabulary& vocabulary() {
  static const corvane::vocab::Vocabulary value = [] {
    corvane::Result<corvane::vocab::Vocabulary> parsed = corvane::vocab::parse_vocabulary_text(
        "version: 1\n"
        "apps: {web: {project: 1, host: https://eu.posthog.com, audience: people}}\n"
        "surfaces:\n"
        "  - {id: dashboard, app: web, route: /dashboard/:id, name: Dashboard}\n"
        "  - {id: settings, app: web, route: /projects/:id/settings, name: Settings}\n");
    return parsed.ok() ? std::move(parsed).value() : corvane::vocab::Vocabulary{};
  }();
  return value;
}

// Loads and compiles `bytes` as the command does, from the buffer the input
// was read into, which the loader takes as the recording's text; false when
// it fails.
bool load_and_compile(std::string& bytes, const corvane::vocab::Matcher& matcher) {
  corvane::Result<LoadedRecording> loaded =
      corvane::recording::load_recording_taking(bytes, std::uint64_t{1} << 32);
  if (!loaded.ok() || loaded->events.empty()) return false;
  corvane::Result<CompiledTrace> compiled =
      corvane::trace::compiler::compile_trace(loaded.value(), matcher, "web");
  if (!compiled.ok() || compiled->actions.empty()) return false;
  benchmark::DoNotOptimize(compiled.value());
  return true;
}

double seconds_per_byte_10mb = 0;

void bench_simdjson_dom_parse(benchmark::State& state) {
  const std::string& input = input_of(100 * megabyte);
  corvane::bench::SimdjsonLines simdjson_lines(input);
  if (!simdjson_lines.ready()) {
    state.SkipWithError("simdjson could not allocate");
    return;
  }
  for (auto _ : state) {
    if (!simdjson_lines.parse_all()) {
      state.SkipWithError("simdjson failed");
      return;
    }
  }
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(input.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(bench_simdjson_dom_parse)->Unit(benchmark::kMillisecond)->MinTime(2);

// From the input bytes to the compiled rows: loading (form recognition,
// event spans, ordering) and compiling every event.
void bench_compile_recording(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * megabyte;
  const std::string& input = input_of(size);
  // One run with the heap counted, for the most bytes held at once. The
  // read buffer is counted too: the command holds the input while it
  // compiles, so the figure is the whole peak against the input's size.
  std::size_t most_held = 0;
  {
    const corvane::vocab::Matcher matcher = corvane::vocab::build_matcher(vocabulary());
    corvane::test::HeapMeter meter;
    std::string bytes = input;
    if (!load_and_compile(bytes, matcher)) {
      state.SkipWithError("recording failed to load or compile");
      return;
    }
    most_held = static_cast<std::size_t>(meter.peak_bytes());
  }
  const corvane::vocab::Matcher matcher = corvane::vocab::build_matcher(vocabulary());
  // simdjson parses the same bytes right before each timed compilation, so
  // that both are timed on the machine as it is at that moment: on a shared
  // host the speed of both drifts by a third within a minute, and a
  // reference timed apart from the compilations put the ratio of one state
  // of the machine over another (10 MB: 0.17 to 0.24 in runs of one binary).
  corvane::bench::SimdjsonLines reference(input);
  if (!reference.ready()) {
    state.SkipWithError("simdjson could not allocate");
    return;
  }
  double seconds = 0;
  double reference_seconds = 0;
  for (auto _ : state) {
    const Clock parse;
    if (!reference.parse_all()) {
      state.SkipWithError("simdjson failed");
      return;
    }
    reference_seconds += parse.seconds();
    // The loader takes the bytes as the recording's text, as the command's
    // does with the buffer it read: each run starts from a fresh copy.
    std::string bytes = input;
    const Clock clock;
    if (!load_and_compile(bytes, matcher)) {
      state.SkipWithError("recording failed to load or compile");
      return;
    }
    const double elapsed = clock.seconds();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(input.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["vs_simdjson"] = reference_seconds / seconds;
  // The pipeline holds the input bytes while it loads them.
  state.counters["peak_x_input"] =
      static_cast<double>(input.size() + most_held) / static_cast<double>(input.size());
  const double seconds_per_byte = seconds / bytes;
  if (size == 10 * megabyte) {
    seconds_per_byte_10mb = seconds_per_byte;
  } else if (size == 100 * megabyte && seconds_per_byte_10mb > 0) {
    state.counters["x10_time_ratio"] = 10 * seconds_per_byte / seconds_per_byte_10mb;
  }
}
BENCHMARK(bench_compile_recording)
    ->Arg(10)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// One line per window: a window id no other line uses and one event, a
// custom event (kind 0) or a click (kind 1).
std::string one_event_windows(std::size_t windows, int kind) {
  std::string out;
  out.reserve(windows * 96);
  for (std::size_t i = 0; i < windows; ++i) {
    out += "{\"type\":";
    out += kind == 0 ? "5" : "3";
    out += ",\"timestamp\":";
    out += std::to_string(1'700'000'000'000 + i);
    out += kind == 0 ? ",\"data\":{\"tag\":\"t\"}" : ",\"data\":{\"source\":2,\"type\":2,\"id\":7}";
    out += ",\"windowId\":\"w";
    out += std::to_string(i);
    out += "\"}\n";
  }
  return out;
}

// Memory per window id: every window id costs the compiler its tab state,
// so a recording of many tiny windows shows what an idle tab costs.
void bench_compile_one_event_windows(benchmark::State& state) {
  constexpr std::size_t windows = 1'000'000;
  const std::string input = one_event_windows(windows, static_cast<int>(state.range(0)));
  const corvane::vocab::Matcher matcher = corvane::vocab::build_matcher(vocabulary());
  std::int64_t compile_peak = 0;
  std::int64_t pipeline_peak = 0;
  for (auto _ : state) {
    corvane::test::HeapMeter meter;
    corvane::Result<LoadedRecording> loaded =
        corvane::recording::load_recording(input, std::uint64_t{1} << 32);
    if (!loaded.ok() || loaded->window_ids.size() != windows) {
      state.SkipWithError("recording failed to load");
      return;
    }
    // The compilation's own peak starts from what the loaded recording holds.
    const std::int64_t loaded_bytes = meter.live_bytes();
    const auto load_peak = static_cast<std::int64_t>(meter.peak_bytes());
    meter.restart_peak();
    corvane::Result<CompiledTrace> compiled =
        corvane::trace::compiler::compile_trace(loaded.value(), matcher, "web");
    const auto compile_and_load_peak = static_cast<std::int64_t>(meter.peak_bytes());
    if (!compiled.ok()) {
      state.SkipWithError("recording failed to compile");
      return;
    }
    benchmark::DoNotOptimize(compiled.value());
    compile_peak = compile_and_load_peak - loaded_bytes;
    pipeline_peak = std::max(load_peak, compile_and_load_peak);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
  state.counters["compile_peak_per_window"] =
      static_cast<double>(compile_peak) / static_cast<double>(windows);
  state.counters["peak_per_window"] =
      static_cast<double>(pipeline_peak + static_cast<std::int64_t>(input.size())) /
      static_cast<double>(windows);
}
BENCHMARK(bench_compile_one_event_windows)
    ->ArgName("click")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  corvane::system::configure_allocator();
  return corvane::bench::run_benchmarks(argc, argv);
}
