// Reading and writing speed of the JSON module on recording-like JSON lines,
// beside simdjson's DOM parser on the same bytes. Each benchmark of ours
// reports "vs_simdjson": its bytes per second over those of simdjson's
// per-line DOM parse, measured earlier in the same run.
#include <ctime>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "bench_support.h"
#include "core/json/json.h"

namespace {

using corvane::json::Reader;
using corvane::json::Value;

constexpr std::size_t input_bytes = 100u << 20;

const std::string& input() {
  static const std::string text = corvane::bench::make_recording_lines(input_bytes);
  return text;
}

const std::vector<std::string_view>& lines() {
  static const std::vector<std::string_view> split = corvane::bench::split_lines(input());
  return split;
}

double simdjson_bytes_per_second = 0;

// CPU time of the calling thread, as the benchmark library measures it: the
// ratios then hold up on a busy machine.
class Clock {
 public:
  Clock() : start_(now()) {}
  double seconds() const { return now() - start_; }

 private:
  static double now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
  double start_;
};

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
  simdjson::padded_string padded(input());
  std::vector<std::string_view> views;
  for (std::string_view line : lines()) {
    views.emplace_back(padded.data() + (line.data() - input().data()), line.size());
  }
  simdjson::dom::parser parser;
  if (parser.allocate(1 << 20) != simdjson::SUCCESS) {
    state.SkipWithError("simdjson allocation failed");
    return;
  }
  Clock clock;
  for (auto _ : state) {
    for (std::string_view line : views) {
      // The padded copy guarantees readable padding after every line.
      auto doc = parser.parse(line.data(), line.size(), false);
      if (doc.error()) {
        state.SkipWithError("simdjson failed");
        return;
      }
      benchmark::DoNotOptimize(doc.value_unsafe());
    }
  }
  report(state, clock.seconds(), true);
}
BENCHMARK(bench_simdjson_dom_parse)->Unit(benchmark::kMillisecond)->MinTime(2);

void bench_json_validate_lines(benchmark::State& state) {
  Clock clock;
  for (auto _ : state) {
    for (std::string_view line : lines()) {
      if (!corvane::json::validate(line).ok()) {
        state.SkipWithError("validate failed");
        return;
      }
    }
  }
  report(state, clock.seconds());
}
BENCHMARK(bench_json_validate_lines)->Unit(benchmark::kMillisecond)->MinTime(2);

void bench_json_skip_stream(benchmark::State& state) {
  // One reader over the whole file, skipping value after value.
  Clock clock;
  for (auto _ : state) {
    Reader r(input());
    std::size_t count = 0;
    while (!r.at_end()) {
      if (!r.skip_value().ok()) {
        state.SkipWithError("skip failed");
        return;
      }
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  report(state, clock.seconds());
}
BENCHMARK(bench_json_skip_stream)->Unit(benchmark::kMillisecond)->MinTime(2);

void bench_json_parse_values(benchmark::State& state) {
  Clock clock;
  for (auto _ : state) {
    for (std::string_view line : lines()) {
      corvane::Result<Value> v = corvane::json::parse(line);
      if (!v.ok()) {
        state.SkipWithError("parse failed");
        return;
      }
      benchmark::DoNotOptimize(v.value());
    }
  }
  report(state, clock.seconds());
}
BENCHMARK(bench_json_parse_values)->Unit(benchmark::kMillisecond)->MinTime(2);

void bench_json_parse_values_with_offsets(benchmark::State& state) {
  corvane::json::ReadOptions options;
  options.record_offsets = true;
  options.keep_duplicate_keys = true;
  Clock clock;
  for (auto _ : state) {
    for (std::string_view line : lines()) {
      corvane::Result<Value> v = corvane::json::parse(line, options);
      if (!v.ok()) {
        state.SkipWithError("parse failed");
        return;
      }
      benchmark::DoNotOptimize(v.value());
    }
  }
  report(state, clock.seconds());
}
BENCHMARK(bench_json_parse_values_with_offsets)->Unit(benchmark::kMillisecond)->MinTime(2);

void bench_json_write_values(benchmark::State& state) {
  // The values of the first lines, written back into a reused buffer.
  std::vector<Value> values;
  std::size_t bytes = 0;
  for (std::string_view line : lines()) {
    if (bytes > (16u << 20)) break;
    values.push_back(corvane::json::parse(line).value());
    bytes += line.size() + 1;
  }
  std::string out;
  out.reserve(bytes * 2);
  for (auto _ : state) {
    out.clear();
    corvane::json::Writer w(out);
    for (const Value& v : values) {
      w.value(v);
      w.bytes("\n");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(bench_json_write_values)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
