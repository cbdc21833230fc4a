// Reading a stored trace of about 67 MB back (`analyze --trace`), and one
// whose first row is refused, with the most heap each read holds at once.
//
// Counters:
//   peak_x_text  the most heap the read holds at once, beyond the text
//                itself, over the text's size
//   peak_mb      the same in megabytes
//   text_mb      the size of the text read
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/trace/trace.h"
#include "heap_meter.h"
#include "support/files.h"

namespace {

namespace trace = corvane::trace;

constexpr std::size_t megabyte = 1'000'000;
constexpr std::size_t trace_size = 67'500'000;

// The golden trace's rows repeated until the document is about `size`
// bytes, with its visits and TSV made from them, so the read checks pass.
const std::string& trace_text(std::size_t size) {
  static std::string text = [size] {
    const std::string golden = corvane::test_support::read_file(std::string(CORVANE_FIXTURES) +
                                                                "/trace/golden_trace.json");
    corvane::Result<trace::TraceArtifact> read = trace::read_trace_artifact(golden);
    if (!read.ok()) return std::string();
    const trace::TraceArtifact golden_trace = read.value();
    // Twice: the first document tells how many bytes the rows take.
    std::string out;
    std::size_t copies = size / golden.size() + 1;
    for (int pass = 0; pass < 2; ++pass) {
      trace::TraceArtifact trace = golden_trace;
      trace.actions.reserve(golden_trace.actions.size() * copies);
      for (std::size_t i = 1; i < copies; ++i) {
        trace.actions.insert(trace.actions.end(), golden_trace.actions.begin(),
                             golden_trace.actions.end());
      }
      trace.visits = trace::split_visits(trace.actions, corvane::vocab::Thresholds{});
      trace.tsv = trace::render_trace_tsv(trace.actions);
      out.clear();
      corvane::json::Writer writer(out);
      trace::serialize_trace_artifact(trace, writer);
      (void)writer.finish();
      out += '\n';
      copies = static_cast<std::size_t>(static_cast<double>(copies) * static_cast<double>(size) /
                                        static_cast<double>(out.size())) +
               1;
    }
    return out;
  }();
  return text;
}

// Times `read` over `text`, and reports the heap it holds at its peak.
template <class Read>
void measure(benchmark::State& state, const std::string& text, Read read) {
  if (text.empty()) {
    state.SkipWithError("the fixture trace did not read");
    return;
  }
  std::uint64_t peak = 0;
  {
    corvane::test::HeapMeter meter;
    if (!read(text)) {
      state.SkipWithError("the read did not end as expected");
      return;
    }
    peak = meter.peak_bytes();
  }
  for (auto _ : state) benchmark::DoNotOptimize(read(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["peak_x_text"] = static_cast<double>(peak) / static_cast<double>(text.size());
  state.counters["peak_mb"] = static_cast<double>(peak) / megabyte;
  state.counters["text_mb"] = static_cast<double>(text.size()) / megabyte;
}

void bench_read_trace(benchmark::State& state) {
  measure(state, trace_text(trace_size),
          [](std::string_view text) { return trace::read_trace_artifact(text).ok(); });
}
BENCHMARK(bench_read_trace)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same trace with a first row that is no record: the read ends there.
void bench_read_trace_failing_at_first_row(benchmark::State& state) {
  static const std::string text = [] {
    std::string t = trace_text(trace_size);
    const std::size_t at = t.find("\"actions\":[");
    if (at != std::string::npos) t.insert(at + 11, "1,");
    return t;
  }();
  measure(state, text, [](std::string_view t) { return !trace::read_trace_artifact(t).ok(); });
}
BENCHMARK(bench_read_trace_failing_at_first_row)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
