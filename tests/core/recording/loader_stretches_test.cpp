// A big PostHog line file is read in stretches on several threads; what it
// loads to must not show where the stretches were cut. Small stretch sizes
// run them on KiB inputs, on any number of cores.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/recording/recording.h"

namespace corvane::recording {
namespace {

struct Expected {
  std::vector<std::string> window_of_event;  // in time order
  std::vector<std::string> first_seen_windows;
  std::size_t malformed = 0;
};

// About `bytes` of lines: lone events, pairs and batches over windows that
// first show up at different depths of the file, with a malformed line now
// and then. Timestamps rise, so time order is line order.
std::string make_lines(std::size_t bytes, Expected& expected) {
  std::string text;
  std::uint64_t time = 1000;
  std::vector<bool> seen(40, false);
  const std::string padding(600, 'x');
  for (std::size_t line = 0; text.size() < bytes; ++line) {
    // Window k first appears about k/40 of the way into the file.
    const std::size_t limit = 1 + (text.size() * 40) / bytes;
    const std::size_t window = (line * 7919) % limit;
    const std::string id = "w" + std::to_string(window);
    const auto note_window = [&] {
      if (!seen[window]) {
        seen[window] = true;
        expected.first_seen_windows.push_back(id);
      }
    };
    const std::string data =
        R"({"source":2,"type":2,"id":)" + std::to_string(line) + R"(,"note":")" + padding + R"("})";
    switch (line % 11) {
      case 3:
        text += "{\"type\":3,\"timestamp\":1,\"data\":{\"broken\"\n";
        ++expected.malformed;
        continue;
      case 5:
        note_window();
        text += "[\"" + id + "\",{\"type\":3,\"timestamp\":" + std::to_string(++time) +
                ",\"data\":" + data + "}]\n";
        expected.window_of_event.push_back(id);
        break;
      case 8:
        note_window();
        text += "{\"window_id\":\"" + id + "\",\"data\":[";
        for (int k = 0; k < 3; ++k) {
          if (k) text += ',';
          text += "{\"type\":3,\"timestamp\":" + std::to_string(++time) + ",\"data\":" + data + "}";
          expected.window_of_event.push_back(id);
        }
        text += "]}\n";
        break;
      default:
        note_window();
        text += "{\"type\":3,\"timestamp\":" + std::to_string(++time) + ",\"data\":" + data +
                ",\"windowId\":\"" + id + "\"}\r\n";
        expected.window_of_event.push_back(id);
        break;
    }
  }
  return text;
}

// Stretches small enough that a 300 KiB text splits into `most` of them.
LineStretches small_stretches(std::size_t most) { return LineStretches{4096, most}; }

TEST(LoadRecordingInStretches, LoadsAsIfReadLineByLine) {
  Expected expected;
  const std::string text = make_lines(std::size_t{300} << 10, expected);
  for (std::size_t most :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{8}, std::size_t{70}}) {
    SCOPED_TRACE(std::to_string(most) + " stretches");
    Result<LoadedRecording> loaded =
        load_recording(text, std::uint64_t{1} << 32, small_stretches(most));
    ASSERT_TRUE(loaded.ok()) << loaded.error().chain_text();
    const LoadedRecording& recording = loaded.value();
    EXPECT_EQ(recording.malformed, expected.malformed);
    EXPECT_EQ(recording.window_ids, expected.first_seen_windows);
    ASSERT_EQ(recording.events.size(), expected.window_of_event.size());
    double previous = 0;
    for (std::size_t i = 0; i < recording.events.size(); ++i) {
      const RecordedEvent& event = recording.events[i];
      ASSERT_EQ(recording.window_ids[event.window], expected.window_of_event[i]) << "event " << i;
      ASSERT_GT(event.timestamp, previous) << "event " << i;
      previous = event.timestamp;
      ASSERT_TRUE(event.data.has_span());
      ASSERT_EQ(recording.text[event.data.span.start], '{');
    }
  }
}

void expect_same_recording(const LoadedRecording& got, const LoadedRecording& want) {
  EXPECT_EQ(got.text, want.text);
  EXPECT_EQ(got.window_ids, want.window_ids);
  EXPECT_EQ(got.malformed, want.malformed);
  EXPECT_TRUE(got.events == want.events);
}

// Taking the input's buffer instead of copying it changes nothing in what
// loads: a lone surrogate or a bad byte anywhere is found, and the input is
// then left as it was.
TEST(LoadRecordingInStretches, TakingTheInputLoadsTheSameAsCopyingIt) {
  Expected expected;
  const std::string lines = make_lines(std::size_t{300} << 10, expected);
  const std::uint64_t budget = std::uint64_t{1} << 32;
  const LineStretches stretches = small_stretches(4);
  Result<LoadedRecording> copied = load_recording(lines, budget, stretches);
  ASSERT_TRUE(copied.ok()) << copied.error().chain_text();

  std::string input = lines;
  Result<LoadedRecording> taken = load_recording_taking(input, budget, stretches);
  ASSERT_TRUE(taken.ok()) << taken.error().chain_text();
  EXPECT_TRUE(input.empty());
  expect_same_recording(taken.value(), copied.value());

  // A lone surrogate escape late in the text, inside a string: repaired in a
  // copy, the input untouched.
  std::string with_surrogate = lines;
  const std::size_t note = with_surrogate.rfind("xxxxxx");
  ASSERT_NE(note, std::string::npos);
  with_surrogate.replace(note, 6, "\\udc01");
  input = with_surrogate;
  taken = load_recording_taking(input, budget, stretches);
  ASSERT_TRUE(taken.ok()) << taken.error().chain_text();
  EXPECT_EQ(input, with_surrogate);
  copied = load_recording(with_surrogate, budget, stretches);
  ASSERT_TRUE(copied.ok());
  expect_same_recording(taken.value(), copied.value());
  EXPECT_NE(taken.value().text.find("\\ufffd"), std::string::npos);

  // A byte that is not UTF-8, near the start and near the end.
  for (const std::size_t at : {std::size_t{100}, lines.size() - 100}) {
    std::string bad = lines;
    bad[bad.find('x', at)] = static_cast<char>(0xFF);
    input = bad;
    taken = load_recording_taking(input, budget, stretches);
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().chain_text(),
              load_recording(bad, budget, stretches).error().chain_text());
    EXPECT_EQ(input, bad);
  }
}

}  // namespace
}  // namespace corvane::recording
