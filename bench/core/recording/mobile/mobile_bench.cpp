// Mobile recordings: loading with the mobile pre-pass and decoding every
// event into DOM terms, and the search for a free synthetic id when a
// window's wireframe ids form long runs from 100 upward.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/recording/event.h"
#include "core/recording/mobile/key_scan.h"
#include "core/recording/mobile/mobile.h"
#include "core/recording/recording.h"
#include "core/system/cpu.h"

namespace {

using namespace corvane;

// One wireframe with its children: a container of `texts` text wireframes.
void append_screen_part(std::string& out, std::int64_t& next_id, int texts, bench::Rng& rng) {
  out += R"({"id":)" + std::to_string(next_id++) + R"(,"type":"div","x":0,"y":)" +
         std::to_string(rng.below(800)) + R"(,"width":"100vw","height":44.5,"childWireframes":[)";
  for (int i = 0; i < texts; ++i) {
    if (i > 0) out += ",";
    out += R"({"id":)" + std::to_string(next_id++) + R"(,"type":"text","text":"Label )" +
           std::to_string(rng.below(1000)) + R"(","x":12.5,"y":)" + std::to_string(rng.below(800)) +
           R"(,"width":120,"height":20})";
  }
  out += "]}";
}

// PostHog lines of one app window: screens of 40 wireframes each, updates
// of single wireframes and keyboard events. Wireframe ids start at 100, so
// synthetic ids must step past them at every screen.
std::string make_mobile_recording(int screens) {
  bench::Rng rng(7);
  std::string out;
  double t = 1000;
  const auto line = [&](int type, const std::string& data) {
    out += R"({"type":)" + std::to_string(type) + R"(,"timestamp":)" + std::to_string(t) +
           R"(,"data":)" + data + R"(,"windowId":"app"})" + "\n";
    t += 10;
  };
  line(4, R"({"href":"","width":390,"height":844})");
  std::int64_t next_id = 100;
  for (int s = 0; s < screens; ++s) {
    std::string data = R"({"initialOffset":{"top":0,"left":0},"wireframes":[)";
    const std::int64_t first = next_id;
    for (int part = 0; part < 8; ++part) {
      if (part > 0) data += ",";
      append_screen_part(data, next_id, 4, rng);
    }
    data += "]}";
    line(2, data);
    for (int u = 0; u < 20; ++u) {
      std::string update =
          R"({"source":0,"updates":[{"parentId":)" + std::to_string(first) + R"(,"wireframe":)";
      std::int64_t id = first + 1 + static_cast<std::int64_t>(rng.below(30));
      update += R"({"id":)" + std::to_string(id) +
                R"(,"type":"input","inputType":"select",)"
                R"("value":"b","options":["a","b","c"],"x":1,"y":2,"width":100,"height":30})";
      update += "}]}";
      line(3, update);
    }
    line(5, R"({"tag":"keyboard","payload":{"open":true,"height":300}})");
    line(5, R"({"tag":"keyboard","payload":{"open":false}})");
  }
  return out;
}

void bench_load_and_decode_mobile(benchmark::State& state) {
  const std::string input = make_mobile_recording(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Result<recording::LoadedRecording> loaded = recording::load_recording(input, 1u << 30);
    if (!loaded.ok() || !loaded->states) {
      state.SkipWithError("fixture failed to load as mobile");
      break;
    }
    std::size_t mutations = 0;
    for (std::size_t i = 0; i < loaded->events.size(); ++i) {
      recording::DecodedRecordingEvent decoded =
          recording::decode_event(*loaded, recording::event_view(*loaded, i, loaded->events[i]));
      if (decoded.kind() == recording::DecodedRecordingEvent::Kind::mutation) ++mutations;
    }
    benchmark::DoNotOptimize(mutations);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}
BENCHMARK(bench_load_and_decode_mobile)->Arg(200)->Unit(benchmark::kMillisecond);

// Every screen restarts its ids at 100; with the window's ids one run from
// 100 upward, each restart must land past the run without stepping through it.
void bench_synthetic_ids_after_long_run(benchmark::State& state) {
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 100; id < 100 + state.range(0); ++id) ids.push_back(id);
  const recording::mobile::WireframeIdSet used(std::move(ids));
  std::int64_t total = 0;
  for (auto _ : state) {
    std::int64_t counter = recording::mobile::first_synthetic_id;
    for (int i = 0; i < 16; ++i) {
      total += recording::mobile::next_synthetic_node_id(counter, used).value_or(0);
    }
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 16);
}
BENCHMARK(bench_synthetic_ids_after_long_run)->Arg(1'000'000);

// The search for mobile keys over 100 MB of web event lines (which hold
// none, so every byte is looked at), on the portable path (0) and on the
// widest this machine has (1).
void bench_find_mobile_keys(benchmark::State& state) {
  std::string text;
  while (text.size() < 100'000'000) {
    text += R"({"type":3,"data":{"source":0,"texts":[],"attributes":[{"id":1234,)"
            R"("attributes":{"class":"btn primary screen"}}]},"timestamp":1700000000000})"
            "\n";
  }
  const system::SimdPath before = system::limit_simd_path(
      state.range(0) == 0 ? system::SimdPath::portable : system::SimdPath::avx2);
  for (auto _ : state) {
    if (recording::mobile::find_mobile_keys(text) != 0) {
      state.SkipWithError("keys found in a text without any");
      break;
    }
  }
  system::limit_simd_path(before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(bench_find_mobile_keys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
