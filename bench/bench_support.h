// Shared helpers of the benchmark programs: generated inputs that look like
// real recordings, built once outside the timed loops.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace corvane::bench {

// A deterministic pseudo-random sequence (xorshift64*), so every run
// measures the same bytes.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed == 0 ? 0x9E3779B97F4A7C15ull : seed) {}
  std::uint64_t next();
  // Uniform in [0, n).
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
  bool chance(unsigned percent) { return below(100) < percent; }

 private:
  std::uint64_t state_;
};

// JSON lines of rrweb-style recording events, about `target_bytes` long
// (each line ends with "\n"): meta events, full snapshots with nested DOM
// trees, many small mutation batches, pointer moves and clicks, scrolls,
// inputs and custom events with floats; strings carry escapes (quotes,
// newlines, tabs, \u sequences) and non-ASCII text.
std::string make_recording_lines(std::size_t target_bytes, std::uint64_t seed = 42);

// The lines of a text, without their line feeds (views into `text`).
std::vector<std::string_view> split_lines(std::string_view text);

// simdjson's DOM parse of every line of a JSON-lines text: the reference
// each benchmark reports its speed beside. The padded copy guarantees
// readable padding after every line.
class SimdjsonLines {
 public:
  explicit SimdjsonLines(std::string_view text);
  // False when the parser could not allocate.
  bool ready() const { return ready_; }
  // Parses every line once; false when a line fails.
  bool parse_all();

 private:
  simdjson::padded_string padded_;
  std::vector<std::string_view> views_;
  simdjson::dom::parser parser_;
  bool ready_ = false;
};

// Wall-clock seconds since construction. The programs under measurement may
// run helper threads, so the time a caller waits is what counts.
class Clock {
 public:
  Clock() : start_(std::chrono::steady_clock::now()) {}
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Runs the benchmarks of the program's command line; the rest of a main that
// has already set up the heap the command has (system::configure_allocator).
// 1 for an argument it does not know.
int run_benchmarks(int argc, char** argv);

}  // namespace corvane::bench
