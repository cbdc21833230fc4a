// Reading and writing speed of the JSON module on recording-like JSON lines,
// beside simdjson's DOM parser on the same bytes. Each reading benchmark of
// ours reports "vs_simdjson": its bytes per second over those of simdjson's
// per-line DOM parse, run alternately with it in the same iterations.
#include <cstdint>
#include <ctime>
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

// CPU time of the calling thread, as the benchmark library measures it.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// simdjson's DOM parser over the same lines, one document per line with a
// reused parser (its fastest way to build a DOM of JSON lines). The input is
// copied once into a padded buffer.
class SimdjsonReference {
 public:
  SimdjsonReference() : padded_(input()) {
    for (std::string_view line : lines()) {
      views_.emplace_back(padded_.data() + (line.data() - input().data()), line.size());
    }
    ok_ = parser_.allocate(1 << 20) == simdjson::SUCCESS;
  }

  // Parses every line; false on any failure.
  bool run() {
    if (!ok_) return false;
    for (std::string_view line : views_) {
      // The padded copy guarantees readable padding after every line.
      auto doc = parser_.parse(line.data(), line.size(), false);
      if (doc.error()) return false;
      benchmark::DoNotOptimize(doc.value_unsafe());
    }
    return true;
  }

 private:
  simdjson::padded_string padded_;
  std::vector<std::string_view> views_;
  simdjson::dom::parser parser_;
  bool ok_ = false;
};

SimdjsonReference& reference() {
  static SimdjsonReference ref;
  return ref;
}

void bench_simdjson_dom_parse(benchmark::State& state) {
  SimdjsonReference& ref = reference();
  for (auto _ : state) {
    if (!ref.run()) {
      state.SkipWithError("simdjson failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input().size()));
}
BENCHMARK(bench_simdjson_dom_parse)->Unit(benchmark::kMillisecond)->MinTime(2);

// Runs `ours` over the whole input per iteration (timed) and simdjson's
// parse of the same bytes beside it (untimed), alternating, so that
// "vs_simdjson" (our bytes per second over simdjson's) holds up on a busy
// machine.
template <class F>
void compare_with_simdjson(benchmark::State& state, F&& ours) {
  SimdjsonReference& ref = reference();
  double ours_seconds = 0;
  double simdjson_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    double t0 = thread_seconds();
    bool reference_ok = ref.run();
    double t1 = thread_seconds();
    state.ResumeTiming();
    if (!reference_ok) {
      state.SkipWithError("simdjson failed");
      return;
    }
    simdjson_seconds += t1 - t0;
    double t2 = thread_seconds();
    if (!ours()) {
      state.SkipWithError("the JSON module failed on the input");
      return;
    }
    ours_seconds += thread_seconds() - t2;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input().size()));
  if (ours_seconds > 0) state.counters["vs_simdjson"] = simdjson_seconds / ours_seconds;
}

void bench_json_validate_lines(benchmark::State& state) {
  compare_with_simdjson(state, [] {
    for (std::string_view line : lines()) {
      if (!corvane::json::validate(line).ok()) return false;
    }
    return true;
  });
}
BENCHMARK(bench_json_validate_lines)->Unit(benchmark::kMillisecond)->MinTime(4);

void bench_json_skip_stream(benchmark::State& state) {
  // One reader over the whole file, skipping value after value.
  compare_with_simdjson(state, [] {
    Reader r(input());
    std::size_t count = 0;
    while (!r.at_end()) {
      if (!r.skip_value().ok()) return false;
      ++count;
    }
    benchmark::DoNotOptimize(count);
    return true;
  });
}
BENCHMARK(bench_json_skip_stream)->Unit(benchmark::kMillisecond)->MinTime(4);

// What the recording loader does with each event: walk its members and
// skip every value, the large "data" object among them. The loader's text
// is checked as UTF-8 before it is read (`utf8_checked`).
void skip_member_values(benchmark::State& state, bool utf8_checked) {
  corvane::json::ReadOptions options;
  options.utf8_checked = utf8_checked;
  compare_with_simdjson(state, [&] {
    std::string scratch;
    std::size_t members = 0;
    for (std::string_view line : lines()) {
      Reader r(line, options);
      if (!r.begin_object().ok()) return false;
      std::string_view key;
      for (;;) {
        corvane::Result<bool> more = r.next_member(key, scratch);
        if (!more.ok()) return false;
        if (!more.value()) break;
        if (!r.skip_value().ok()) return false;
        ++members;
      }
    }
    benchmark::DoNotOptimize(members);
    return true;
  });
}

void bench_json_skip_member_values(benchmark::State& state) { skip_member_values(state, false); }
BENCHMARK(bench_json_skip_member_values)->Unit(benchmark::kMillisecond)->MinTime(4);

void bench_json_skip_member_values_utf8_checked(benchmark::State& state) {
  skip_member_values(state, true);
}
BENCHMARK(bench_json_skip_member_values_utf8_checked)->Unit(benchmark::kMillisecond)->MinTime(4);

void bench_json_parse_values(benchmark::State& state) {
  compare_with_simdjson(state, [] {
    for (std::string_view line : lines()) {
      corvane::Result<Value> v = corvane::json::parse(line);
      if (!v.ok()) return false;
      benchmark::DoNotOptimize(v.value());
    }
    return true;
  });
}
BENCHMARK(bench_json_parse_values)->Unit(benchmark::kMillisecond)->MinTime(4);

void bench_json_parse_values_with_offsets(benchmark::State& state) {
  const corvane::json::ReadOptions options = corvane::json::ReadOptions::for_records();
  compare_with_simdjson(state, [&options] {
    for (std::string_view line : lines()) {
      corvane::Result<Value> v = corvane::json::parse(line, options);
      if (!v.ok()) return false;
      benchmark::DoNotOptimize(v.value());
    }
    return true;
  });
}
BENCHMARK(bench_json_parse_values_with_offsets)->Unit(benchmark::kMillisecond)->MinTime(4);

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
