// `decode` of a 100 MB recording, plain and with PostHog-compressed fields,
// beside simdjson's DOM parse of the same input bytes in the same run. The
// pipeline runs whole: read the file, digest it, decode it, publish the
// artifact to a file in memory-backed storage.
//
// Both are timed by the wall clock (steady_clock), not by the CPU time of
// the calling thread: decode hashes its input, renders compressed events
// and writes and hashes its output on helper threads, whose work a thread
// clock would not count, and the wall clock is what a user waits for. Each
// figure is the best of several runs, which keeps a busy machine's noise
// out of both. Counters:
// - "vs_simdjson": simdjson's time over ours (higher is faster);
// - "of_target": our time over 3x simdjson's (at most 1 meets the target);
//   "mean_of_target" the same for the mean of the runs rather than the best;
// - "peak_per_decoded_byte": the peak memory one decode adds, in a child
//   process, per byte of the decoded recording text (target under 2.5).
//
// bench_read_digest_load: the start of `decode` alone (read the input, digest
// it, load it) on recordings of 1 KiB to 4 MiB, each run once with the digest
// on its helper thread and once on the calling thread, in turn, so a busy
// machine slows both alike. It guards InputDigest's helper_min_bytes: where
// "helper_gain" (the calling thread's time over the helper's, best runs;
// "mean_helper_gain" for the means) passes 1, the thread pays.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "bench_support.h"
#include "cli/pipelines.h"
#include "core/artifact/artifact.h"
#include "core/json/json.h"
#include "core/recording/recording.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t input_bytes = 100u << 20;
constexpr std::uint64_t budget = std::uint64_t{1} << 31;

std::string gzip(std::string_view content) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A compressed field as PostHog sends it: one character per byte.
corvane::json::Value compressed_field(const corvane::json::Value& value) {
  std::string characters;
  for (unsigned char b : gzip(corvane::json::to_string(value))) {
    if (b < 0x80) {
      characters += static_cast<char>(b);
    } else {
      characters += static_cast<char>(0xC0 | (b >> 6));
      characters += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return corvane::json::Value::string(std::move(characters));
}

// The recording lines with the data of full snapshots and the adds and
// texts of mutations compressed, and those events marked.
std::string with_compressed_fields(std::string_view lines) {
  std::string out;
  out.reserve(lines.size() * 2);
  for (std::string_view line : corvane::bench::split_lines(lines)) {
    corvane::Result<corvane::json::Value> event = corvane::json::parse(line);
    if (!event.ok() || !event.value().is_object()) continue;
    corvane::json::Value& e = event.value();
    const corvane::json::Value* type = e.find("type");
    corvane::json::Value* data = e.find("data");
    bool compressed = false;
    if (type && data && type->is_number() && type->as_u64() == 2) {
      *data = compressed_field(*data);
      compressed = true;
    } else if (type && data && type->is_number() && type->as_u64() == 3 && data->is_object()) {
      const corvane::json::Value* source = data->find("source");
      if (source && source->is_number() && source->as_u64() == 0) {
        for (std::string_view member : {"adds", "texts"}) {
          if (corvane::json::Value* field = data->find(member)) *field = compressed_field(*field);
        }
        compressed = true;
      }
    }
    if (compressed) e.set("cv", corvane::json::Value::string("2024-10"));
    out += corvane::json::to_string(e);
    out += '\n';
  }
  return out;
}

struct Fixture {
  fs::path dir;
  fs::path input;
  fs::path output;
  std::string bytes;
  std::size_t decoded_size = 0;  // the loaded recording's text
};

Fixture make_fixture(const std::string& name, std::string bytes) {
  Fixture f;
  f.dir = fs::path(fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path()) /
          ("corvane-decode-bench-" + std::to_string(getpid()));
  fs::create_directories(f.dir);
  f.input = f.dir / (name + ".jsonl");
  f.output = f.dir / (name + ".recording.json");
  std::ofstream(f.input, std::ios::binary) << bytes;
  f.bytes = std::move(bytes);
  f.decoded_size = f.bytes.size();
  return f;
}

const Fixture& plain() {
  static const Fixture f = make_fixture("plain", corvane::bench::make_recording_lines(input_bytes));
  return f;
}

const Fixture& compressed() {
  static const Fixture f = make_fixture("compressed", with_compressed_fields(plain().bytes));
  return f;
}

using corvane::bench::Clock;

double simdjson_seconds(const Fixture& f) {
  simdjson::padded_string padded(f.bytes);
  std::vector<std::string_view> views;
  for (std::string_view line : corvane::bench::split_lines(f.bytes)) {
    views.emplace_back(padded.data() + (line.data() - f.bytes.data()), line.size());
  }
  simdjson::dom::parser parser;
  if (parser.allocate(1 << 20) != simdjson::SUCCESS) return 0;
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    Clock clock;
    for (std::string_view line : views) {
      auto doc = parser.parse(line.data(), line.size(), false);
      if (doc.error()) return 0;
      benchmark::DoNotOptimize(doc.value_unsafe());
    }
    const double seconds = clock.seconds();
    if (best == 0 || seconds < best) best = seconds;
  }
  return best;
}

corvane::Status decode(const Fixture& f) {
  corvane::cli::DecodeArgs args;
  args.recording = f.input;
  args.output.out = f.output;
  return corvane::cli::decode_command(std::move(args), budget);
}

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// The peak memory one decode adds, measured in a child process.
double peak_added_bytes(const Fixture& f) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::uint64_t before = resident_bytes();
    const bool ok = decode(f).ok();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const std::uint64_t peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    const double added = ok && peak > before ? static_cast<double>(peak - before) : 0;
    if (write(fds[1], &added, sizeof added) != sizeof added) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  double added = 0;
  if (read(fds[0], &added, sizeof added) != sizeof added) added = 0;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return added;
}

void bench_decode(benchmark::State& state, const Fixture& f) {
  const double reference = simdjson_seconds(f);
  const double peak = peak_added_bytes(f);
  double seconds = 0;  // the best run
  double total = 0;
  for (auto _ : state) {
    Clock clock;
    corvane::Status decoded = decode(f);
    const double run = clock.seconds();
    if (!decoded.ok()) {
      state.SkipWithError(decoded.error().chain_text().c_str());
      return;
    }
    if (seconds == 0 || run < seconds) seconds = run;
    total += run;
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(f.bytes.size()));
  if (reference > 0) {
    state.counters["simdjson_ms"] = reference * 1000;
    state.counters["vs_simdjson"] = reference / seconds;
    state.counters["of_target"] = seconds / (3 * reference);
    state.counters["mean_of_target"] = mean / (3 * reference);
  }
  state.counters["peak_per_decoded_byte"] = peak / static_cast<double>(f.decoded_size);
}

// A plain recording of about `bytes` bytes, written once.
const Fixture& sized(std::size_t bytes) {
  static std::map<std::size_t, Fixture> fixtures;
  auto found = fixtures.find(bytes);
  if (found == fixtures.end()) {
    found = fixtures
                .emplace(bytes, make_fixture("sized-" + std::to_string(bytes),
                                             corvane::bench::make_recording_lines(bytes)))
                .first;
  }
  return found->second;
}

// Reads, digests and loads `f` as decode_recording_file does, the digest on
// a helper from `helper_min_bytes` on. False when any step fails.
bool read_digest_load(const Fixture& f, std::size_t helper_min_bytes) {
  corvane::artifact::InputDigest digest(helper_min_bytes);
  corvane::Result<std::string> bytes = corvane::artifact::read_input(f.input.string(), budget);
  if (!bytes.ok()) return false;
  digest.complete(bytes.value());
  corvane::Result<corvane::recording::LoadedRecording> loaded =
      corvane::recording::load_recording_taking(bytes.value(), budget);
  const std::string sha256 = digest.finish();
  benchmark::DoNotOptimize(sha256.data());
  if (!loaded.ok()) return false;
  benchmark::DoNotOptimize(loaded.value());
  return true;
}

void bench_read_digest_load(benchmark::State& state) {
  const Fixture& f = sized(static_cast<std::size_t>(state.range(0)));
  constexpr std::size_t always = 0;
  constexpr std::size_t never = SIZE_MAX;
  double best[2] = {0, 0};  // on the calling thread, on the helper
  double total[2] = {0, 0};
  for (auto _ : state) {
    for (int helper = 0; helper < 2; ++helper) {
      Clock clock;
      const bool ok = read_digest_load(f, helper ? always : never);
      const double run = clock.seconds();
      if (!ok) {
        state.SkipWithError("the input failed to read or load");
        return;
      }
      if (best[helper] == 0 || run < best[helper]) best[helper] = run;
      total[helper] += run;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 *
                          static_cast<std::int64_t>(f.bytes.size()));
  state.counters["inline_us"] = best[0] * 1e6;
  state.counters["helper_us"] = best[1] * 1e6;
  state.counters["helper_gain"] = best[0] / best[1];
  state.counters["mean_helper_gain"] = total[0] / total[1];
}

void bench_decode_plain(benchmark::State& state) { bench_decode(state, plain()); }
void bench_decode_compressed_fields(benchmark::State& state) { bench_decode(state, compressed()); }
BENCHMARK(bench_decode_plain)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(bench_decode_compressed_fields)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(bench_read_digest_load)
    ->ArgName("bytes")
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int kib : {1, 4, 16, 64, 128, 192, 256, 384, 512, 1024, 2048, 4096}) b->Arg(kib << 10);
    })
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(fs::path(fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path()) /
                     ("corvane-decode-bench-" + std::to_string(getpid())),
                 ignored);
  return 0;
}
