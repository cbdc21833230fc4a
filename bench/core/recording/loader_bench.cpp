// Loading a 100 MB JSON-lines recording, plain, gzip, zstd, in PostHog's
// batch lines, as a recording artifact and as decoded-event lines, beside simdjson's DOM parse of
// the same plain bytes and the decompressors alone, all measured in the same
// run. Counters:
// - "vs_simdjson": simdjson's time over ours (higher is faster);
// - "of_target": our time over the time the target allows: 1.5x simdjson
//   for a plain load, the plain load plus 1.2x the decompressor alone for a
//   compressed one, the plain load for the same events in PostHog's batch
//   lines or a recording artifact (at most 1 meets the target);
// - "held_per_input_byte": what the loaded recording holds (text and event
//   list) per byte of input, beside the input buffer the caller keeps.
#include <zlib.h>
#include <zstd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "bench_support.h"
#include "core/recording/decompress.h"
#include "core/recording/recording.h"

namespace {

using corvane::recording::ByteBudget;
using corvane::recording::LoadedRecording;
using corvane::recording::RecordedEvent;

constexpr std::size_t input_bytes = 100u << 20;
constexpr std::uint64_t budget = std::uint64_t{1} << 31;

const std::string& plain() {
  static const std::string text = corvane::bench::make_recording_lines(input_bytes);
  return text;
}

const std::string& gzipped() {
  static const std::string compressed = [] {
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(plain().size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain().data()));
    stream.avail_in = static_cast<uInt>(plain().size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
  }();
  return compressed;
}

const std::string& zstd_compressed() {
  static const std::string compressed = [] {
    std::string out(ZSTD_compressBound(plain().size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), plain().data(), plain().size(), 3));
    return out;
  }();
  return compressed;
}

// The same events as PostHog writes its snapshot lines: batches of 50
// consecutive events, each line one window's batch.
const std::string& batched() {
  static const std::string text = [] {
    std::string out;
    out.reserve(plain().size() + plain().size() / 64);
    std::size_t in_line = 0;
    for (std::string_view event : corvane::bench::split_lines(plain())) {
      out += in_line == 0 ? "{\"window_id\":\"w1\",\"data\":[" : ",";
      out += event;
      if (++in_line == 50) {
        out += "]}\n";
        in_line = 0;
      }
    }
    if (in_line != 0) out += "]}\n";
    return out;
  }();
  return text;
}

// The same events as a recording artifact, the form `decode` writes.
const std::string& artifact() {
  static const std::string text = [] {
    std::string out = "{\"schema_version\":1,\"kind\":\"recording\",\"events\":[";
    out.reserve(plain().size() + plain().size() / 32);
    bool first = true;
    for (std::string_view event : corvane::bench::split_lines(plain())) {
      if (!first) out += ',';
      first = false;
      event.remove_suffix(1);  // the closing brace
      out += event;
      out += ",\"win\":\"w1\"}";
    }
    out += "]}";
    return out;
  }();
  return text;
}

// The same events as lines of decoded events, the form a recording artifact's
// events take one per line.
const std::string& decoded_lines() {
  static const std::string text = [] {
    std::string out;
    out.reserve(plain().size() + plain().size() / 32);
    for (std::string_view event : corvane::bench::split_lines(plain())) {
      event.remove_suffix(1);  // the closing brace
      out += event;
      out += ",\"win\":\"w1\"}\n";
    }
    return out;
  }();
  return text;
}

// Wall-clock time: a big load reads its lines on several threads, so the
// time a caller waits is what counts (the calling thread's CPU time would
// leave the helper threads out). Run it on an otherwise idle machine.
using corvane::bench::Clock;

// Seconds per iteration of each reference, measured earlier in the run.
double simdjson_seconds = 0;
double plain_load_seconds = 0;
double gunzip_seconds = 0;
double unzstd_seconds = 0;

double report(benchmark::State& state, double seconds) {
  const double per_iteration = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(plain().size()));
  if (simdjson_seconds > 0) state.counters["vs_simdjson"] = simdjson_seconds / per_iteration;
  return per_iteration;
}

void bench_simdjson_dom_parse(benchmark::State& state) {
  corvane::bench::SimdjsonLines simdjson_lines(plain());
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
  simdjson_seconds = clock.seconds() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(plain().size()));
}
BENCHMARK(bench_simdjson_dom_parse)->Unit(benchmark::kMillisecond)->MinTime(2);

// Decompression alone: the same inflation the loader runs, into a fresh
// buffer each time, as the loader's is.
void bench_decompress(benchmark::State& state, const std::string& compressed, double& seconds) {
  Clock clock;
  for (auto _ : state) {
    ByteBudget charged = ByteBudget::of(budget);
    corvane::Result<std::string> out = corvane::recording::decompress_input(charged, compressed);
    if (!out.ok() || out.value().size() != plain().size()) {
      state.SkipWithError("fixture failed to inflate");
      return;
    }
    benchmark::DoNotOptimize(out.value().data());
  }
  seconds = report(state, clock.seconds());
}
void bench_gunzip(benchmark::State& state) { bench_decompress(state, gzipped(), gunzip_seconds); }
void bench_unzstd(benchmark::State& state) {
  bench_decompress(state, zstd_compressed(), unzstd_seconds);
}
BENCHMARK(bench_gunzip)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(bench_unzstd)->Unit(benchmark::kMillisecond)->MinTime(2);

void bench_load(benchmark::State& state, const std::string& input, double reference_seconds,
                double* out_seconds, double allowed_seconds_factor, double decompressor_seconds) {
  double held = 0;
  Clock clock;
  for (auto _ : state) {
    corvane::Result<LoadedRecording> loaded = corvane::recording::load_recording(input, budget);
    if (!loaded.ok() || loaded.value().events.empty() || loaded.value().malformed != 0) {
      state.SkipWithError("fixture failed to load");
      return;
    }
    const LoadedRecording& recording = loaded.value();
    held = static_cast<double>(recording.text.capacity() +
                               recording.events.capacity() * sizeof(RecordedEvent));
    benchmark::DoNotOptimize(recording.events.data());
  }
  const double seconds = report(state, clock.seconds());
  if (out_seconds) *out_seconds = seconds;
  const double allowed = allowed_seconds_factor * reference_seconds + 1.2 * decompressor_seconds;
  if (allowed > 0) state.counters["of_target"] = seconds / allowed;
  state.counters["held_per_input_byte"] = held / static_cast<double>(plain().size());
}

void bench_load_plain(benchmark::State& state) {
  bench_load(state, plain(), simdjson_seconds, &plain_load_seconds, 1.5, 0);
}
void bench_load_gzip(benchmark::State& state) {
  bench_load(state, gzipped(), plain_load_seconds, nullptr, 1.0, gunzip_seconds);
}
void bench_load_zstd(benchmark::State& state) {
  bench_load(state, zstd_compressed(), plain_load_seconds, nullptr, 1.0, unzstd_seconds);
}
void bench_load_batches(benchmark::State& state) {
  bench_load(state, batched(), plain_load_seconds, nullptr, 1.0, 0);
}
void bench_load_artifact(benchmark::State& state) {
  bench_load(state, artifact(), plain_load_seconds, nullptr, 1.0, 0);
}
void bench_load_decoded_lines(benchmark::State& state) {
  bench_load(state, decoded_lines(), 0, nullptr, 1.0, 0);
}
BENCHMARK(bench_load_plain)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(bench_load_artifact)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(bench_load_decoded_lines)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(bench_load_batches)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(bench_load_gzip)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(bench_load_zstd)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
