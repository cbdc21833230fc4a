// What a window id costs the compilation. A recording can hold a million
// window ids with one event each; the compiler's state for such a tab must
// stay a few hundred bytes, or a 50 MB file needs gigabytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "compile_support.h"
#include "heap_meter.h"

namespace corvane::trace::compiler {
namespace {

using testing::custom;
using testing::Mouse;
using testing::mouse;

TEST(CompileMemory, AOneEventWindowCostsAFewHundredBytes) {
  constexpr std::size_t windows = 4000;
  struct Case {
    std::string name;
    // The one event of window `win` at time t.
    std::string (*line)(double t, const std::string& win);
    // Most heap per window while compiling, the trace made included. A click
    // makes a row (about 700 bytes of trace, and the row vector grows by
    // doubling) and a window that stays open until the end; a custom event
    // makes nothing but the tab and its timeline entry.
    std::uint64_t most_per_window;
  };
  const Case cases[] = {
      {"custom event", [](double t, const std::string& win) { return custom(t, "t", "{}", win); },
       400},
      {"click", [](double t, const std::string& win) { return mouse(t, Mouse::click, 7, win); },
       1500},
  };
  const vocab::Matcher matcher = vocab::build_matcher(testing::shop());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string input;
    for (std::size_t i = 0; i < windows; ++i) {
      input += c.line(static_cast<double>(1000 + i), "w" + std::to_string(i));
    }
    Result<recording::LoadedRecording> loaded = recording::load_recording(input, input.size() + 1);
    ASSERT_TRUE(loaded.ok()) << loaded.error().chain_text();
    ASSERT_EQ(loaded->window_ids.size(), windows);
    std::uint64_t peak = 0;
    {
      test::HeapMeter meter;
      Result<CompiledTrace> compiled = compile_trace(loaded.value(), matcher, "shop");
      peak = meter.peak_bytes();
      ASSERT_TRUE(compiled.ok()) << compiled.error().chain_text();
      ASSERT_EQ(compiled->timeline->tabs.size(), windows);
    }
    EXPECT_LE(peak / windows, c.most_per_window) << "peak " << peak << " bytes";
  }
}

}  // namespace
}  // namespace corvane::trace::compiler
