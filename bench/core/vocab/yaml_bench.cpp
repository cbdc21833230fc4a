// Composing YAML mappings of many keys: the vocabulary reader must stay
// linear in the keys, as the JSON reader is.
//
// Counters:
//   x2_time_ratio   (200,000 keys only) its time per key over the 100,000
//                   run's (target: about 1; a quadratic step shows as 2)
#include <cstddef>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "core/vocab/yaml.h"

namespace {

// A block mapping of `keys` distinct keys, then every tenth key again.
std::string mapping_text(std::size_t keys) {
  std::string text;
  text.reserve(keys * 24);
  for (std::size_t i = 0; i < keys; ++i) {
    text += "key_" + std::to_string(i) + ": value " + std::to_string(i) + "\n";
  }
  for (std::size_t i = 0; i < keys; i += 10) text += "key_" + std::to_string(i) + ": again\n";
  return text;
}

double seconds_per_key_100k = 0;

void bench_yaml_large_mapping(benchmark::State& state) {
  const auto keys = static_cast<std::size_t>(state.range(0));
  const std::string text = mapping_text(keys);
  double seconds = 0;
  for (auto _ : state) {
    corvane::bench::Clock clock;
    corvane::Result<corvane::json::Value> value = corvane::vocab::read_yaml(text);
    const double elapsed = clock.seconds();
    if (!value.ok() || value->size() != keys) {
      state.SkipWithError("mapping failed to read");
      return;
    }
    benchmark::DoNotOptimize(value.value());
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  const double seconds_per_key =
      seconds / static_cast<double>(state.iterations()) / static_cast<double>(keys);
  if (keys == 100'000) {
    seconds_per_key_100k = seconds_per_key;
  } else if (seconds_per_key_100k > 0) {
    state.counters["x2_time_ratio"] = seconds_per_key / seconds_per_key_100k;
  }
}
BENCHMARK(bench_yaml_large_mapping)
    ->Arg(100'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
