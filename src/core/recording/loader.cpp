// Loading a recording: the public entry points, which inflate or copy the
// input within the byte budget, check it is UTF-8, repair lone surrogate
// escapes and hand the text to the builder, whose body's form then decides
// how its events are read.
#include "core/recording/loader.h"

#include <string>
#include <utility>

#include "core/artifact/artifact.h"
#include "core/recording/decompress.h"
#include "core/recording/escape_scan.h"
#include "core/recording/form_decision.h"
#include "core/recording/line_stretches.h"
#include "core/recording/loader_builder.h"
#include "core/recording/loader_reading.h"
#include "core/system/system.h"
#include "core/text/text.h"
#include "core/utf8/utf8.h"

namespace corvane::recording {

namespace {

using namespace loading;

// What the load checks of a whole plain text before reading it.
struct TextCheck {
  bool utf8 = true;
  bool lone_surrogate = false;
};

// Checks that `text` is UTF-8 and whether it holds a lone surrogate escape.
TextCheck check_text(std::string_view text) {
  TextCheck check;
  check.utf8 = utf8::is_valid(text);
  if (check.utf8) check.lone_surrogate = has_lone_surrogate(text);
  return check;
}

// Loads a whole recording text that `text` holds, repaired already. Its
// buffer becomes the recording's text; on failure it is handed back in
// `text`, unchanged.
Result<LoadedRecording> load_repaired_text(std::string& text, ByteBudget budget,
                                           bool posthog_lines_only,
                                           const LineStretches& stretches) {
  Builder builder(std::move(text), budget, stretches);
  if (posthog_lines_only) {
    parse_event_lines(builder);
  } else {
    const std::string_view body = text::trim_unicode_space(without_byte_order_mark(builder.text()));
    if (!body.empty()) {
      Status read = read_body(builder, body);
      if (!read.ok()) {
        text = std::move(builder).release_text();
        return std::move(read.error());
      }
    }
  }
  return std::move(builder).finish();
}

Result<LoadedRecording> load_text(std::string text, ByteBudget budget, bool posthog_lines_only,
                                  const LineStretches& stretches) {
  repair_lone_surrogates(text);
  return load_repaired_text(text, budget, posthog_lines_only, stretches);
}

}  // namespace

Result<LoadedRecording> load_recording(std::string_view input, std::uint64_t max_bytes,
                                       const LineStretches& stretches) {
  ByteBudget budget = ByteBudget::of(max_bytes);
  std::string text;
  if (looks_compressed(input)) {
    Result<std::string> inflated = decompress_input(budget, input);
    if (!inflated.ok()) return std::move(inflated.error());
    text = std::move(inflated.value());
    if (!utf8::is_valid(text)) return artifact::not_utf8_error("recording");
  } else {
    if (input.size() > max_bytes) return artifact::too_large_error(max_bytes);
    budget.remaining = max_bytes - input.size();
    system::reserve_big(text, input.size());
    if (!utf8::append_valid(text, input)) return artifact::not_utf8_error("recording");
  }
  return load_text(std::move(text), budget, false, stretches);
}

Result<LoadedRecording> load_recording_taking(std::string& input, std::uint64_t max_bytes,
                                              const LineStretches& stretches) {
  // Compressed input is inflated into a text of its own anyway, and a text
  // that needs repair is repaired in a copy: `input` is never written.
  // A short input is copied as well: it costs nothing, and a short string
  // may keep its bytes inside the string object, which a move rewrites.
  constexpr std::size_t short_input = 4096;
  if (input.size() < short_input || looks_compressed(input) || input.size() > max_bytes) {
    return load_recording(input, max_bytes, stretches);
  }
  const TextCheck check = check_text(input);
  if (!check.utf8) return artifact::not_utf8_error("recording");
  if (check.lone_surrogate) return load_recording(input, max_bytes, stretches);
  ByteBudget budget = ByteBudget::of(max_bytes);
  budget.remaining = max_bytes - input.size();
  return load_repaired_text(input, budget, false, stretches);
}

Result<LoadedRecording> load_recording_from_blobs(std::span<const std::string> blobs,
                                                  std::uint64_t max_bytes,
                                                  const LineStretches& stretches) {
  // Charge the joined size before joining, so oversized snapshots are
  // refused without being copied.
  std::uint64_t remaining = max_bytes;
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    const std::uint64_t separator = i > 0 ? 1 : 0;
    const std::uint64_t size = blobs[i].size();
    if (size > remaining || separator > remaining - size) {
      return artifact::too_large_error(max_bytes);
    }
    remaining -= size + separator;
  }
  std::string text;
  system::reserve_big(text, static_cast<std::size_t>(max_bytes - remaining));
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    if (i > 0) text += '\n';
    if (!utf8::append_valid(text, blobs[i])) return artifact::not_utf8_error("recording");
  }
  return load_text(std::move(text), ByteBudget{remaining, max_bytes}, true, stretches);
}

}  // namespace corvane::recording
