// Recordings and a vocabulary for the compiler tests, written as PostHog
// snapshot lines (one event per line, the window in "windowId").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/recording/loader.h"
#include "core/trace/compiler/compiler.h"
#include "core/vocab/load.h"
#include "core/vocab/matcher.h"

namespace corvane::trace::compiler::testing {

inline std::string number_text(double value) {
  std::string text = std::to_string(value);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

// One event line of type `type` at `t` ms with the data JSON `data`.
inline std::string event(int type, double t, std::string_view data, std::string_view win = "w1") {
  // The trailing newline lets event lines be concatenated straight into a recording.
  return "{\"type\":" + std::to_string(type) + ",\"timestamp\":" + number_text(t) +
         ",\"data\":" + std::string(data) + ",\"windowId\":\"" + std::string(win) + "\"}\n";
}

inline std::string meta(double t, std::string_view href, std::string_view win = "w1") {
  // A type 4 event with a fixed 1280x800 size.
  return event(4, t, "{\"href\":\"" + std::string(href) + "\",\"width\":1280,\"height\":800}", win);
}

// rrweb mouse interaction types.
enum class Mouse {
  down = 1,
  click = 2,
  contextmenu = 3,
  dblclick = 4,
  touchstart = 7,
  touchend = 9
};

inline std::string mouse(double t, Mouse kind, std::int64_t node, std::string_view win = "w1") {
  // Source 2 with fixed coordinates 10 and 20.5, the point the tests expect on press rows.
  return event(3, t,
               "{\"source\":2,\"type\":" + std::to_string(static_cast<int>(kind)) +
                   ",\"id\":" + std::to_string(node) + ",\"x\":10,\"y\":20.5}",
               win);
}

inline std::string custom(double t, std::string_view tag, std::string_view payload,
                          std::string_view win = "w1") {
  // Type 5. Tag and payload are inserted as given, so payload must already be JSON.
  return event(
      5, t, "{\"tag\":\"" + std::string(tag) + "\",\"payload\":" + std::string(payload) + "}", win);
}

inline std::string plugin(double t, std::string_view name, std::string_view payload,
                          std::string_view win = "w1") {
  // Type 6. The plugin name goes in as a string and the payload as raw JSON.
  return event(
      6, t, "{\"plugin\":\"" + std::string(name) + "\",\"payload\":" + std::string(payload) + "}",
      win);
}

inline std::string scroll(double t, std::string_view win = "w1") {
  // Source 3 with fixed id and offsets, so two scrolls at one time in one window are identical.
  // The duplicate tests rely on this.
  return event(3, t, "{\"source\":3,\"id\":1,\"x\":0,\"y\":400}", win);
}

// Serialized page nodes and the events that carry them.
inline std::string page_element(std::int64_t id, std::string_view tag,
                                std::string_view attributes = "{}",
                                std::string_view children = "") {
  // Type 2 element node. Attributes and children are raw JSON, so they need no escaping.
  return "{\"type\":2,\"id\":" + std::to_string(id) + ",\"tagName\":\"" + std::string(tag) +
         "\",\"attributes\":" + std::string(attributes) + ",\"childNodes\":[" +
         std::string(children) + "]}";
}

inline std::string page_text(std::int64_t id, std::string_view text) {
  // Type 3 text node. The text is inserted without escaping, so callers pass text that needs none.
  return "{\"type\":3,\"id\":" + std::to_string(id) + ",\"textContent\":\"" + std::string(text) +
         "\"}";
}

// A document node 1 over `children`.
inline std::string page_document(std::string_view children) {
  return "{\"type\":0,\"id\":1,\"childNodes\":[" + std::string(children) + "]}";
}

inline std::string dom_snapshot(double t, std::string_view node, std::string_view win = "w1") {
  // Type 2 event carrying a serialized node tree and a zero initial offset.
  return event(
      2, t, "{\"node\":" + std::string(node) + ",\"initialOffset\":{\"top\":0,\"left\":0}}", win);
}

// A mutation batch; each list is the JSON of its entries, comma-separated.
inline std::string dom_mutation(double t, std::string_view adds, std::string_view removes = "",
                                std::string_view texts = "", std::string_view attributes = "",
                                std::string_view win = "w1") {
  // Source 0. Each list is spliced between brackets, so an empty argument gives an empty array.
  return event(3, t,
               "{\"source\":0,\"adds\":[" + std::string(adds) + "],\"removes\":[" +
                   std::string(removes) + "],\"texts\":[" + std::string(texts) +
                   "],\"attributes\":[" + std::string(attributes) + "]}",
               win);
}

inline std::string lines(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& part : parts) out += part;
  return out;
}

inline std::string fixture_path(std::string_view name) {
  return std::string(CORVANE_FIXTURES) + "/compile/" + std::string(name);
}

// The shop vocabulary of tests/fixtures/compile/shop.yaml, loaded once.
inline const vocab::Vocabulary& shop() {
  // The static is initialized once per process. A load failure is reported once, and every caller
  // then shares the empty Vocabulary.
  static const vocab::Vocabulary vocabulary = [] {
    Result<vocab::LoadedVocabulary> loaded = vocab::load_vocabulary(fixture_path("shop.yaml"));
    if (!loaded.ok()) {
      ADD_FAILURE() << loaded.error().chain_text();
      return vocab::Vocabulary{};
    }
    return std::move(loaded.value().vocabulary);
  }();
  return vocabulary;
}

inline recording::LoadedRecording load(std::string_view text) {
  // Uses the same 2^30-byte limit as the build tests.
  Result<recording::LoadedRecording> loaded =
      recording::load_recording(text, std::uint64_t{1} << 30);
  if (!loaded.ok()) {
    ADD_FAILURE() << loaded.error().chain_text();
    // An empty recording is returned after the failure is recorded, so the calling test can
    // continue.
    return recording::LoadedRecording{};
  }
  return std::move(loaded).value();
}

// Compiles the lines against the shop vocabulary; a failure fails the test.
inline CompiledTrace compile(std::string_view text) {
  const recording::LoadedRecording recording = load(text);
  // A matcher is built from the shared vocabulary on every call.
  const vocab::Matcher matcher = vocab::build_matcher(shop());
  Result<CompiledTrace> compiled = compile_trace(recording, matcher, "shop");
  if (!compiled.ok()) {
    ADD_FAILURE() << compiled.error().chain_text();
    return CompiledTrace{};
  }
  return std::move(compiled).value();
}

}  // namespace corvane::trace::compiler::testing
