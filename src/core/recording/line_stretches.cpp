// Threaded line stretches: a text of PostHog snapshot lines is cut at line
// feeds into stretches of about one size, read on several threads (the
// first straight into the builder, the others into batches of their own),
// and the batches appended in order, so that the events, their windows'
// numbering and the count come out as if the text had been read line by
// line.
#include "core/recording/line_stretches.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "core/recording/loader_reading.h"
#include "core/recording/posthog_events.h"
#include "core/system/system.h"

namespace corvane::recording::loading {

namespace {

// Stretches of whole lines, each at least `stretches.min_bytes` bytes (but
// the last), at most `stretches.most` of them (0: one per usable core, up to
// 8). Stretches of 2 MiB rather than 8 let a 10 MB text use its threads too
// (guarded by the compile bench's 10 MB run).
std::vector<std::string_view> split_lines_evenly(std::string_view text,
                                                 const LineStretches& stretches) {
  const std::size_t most =
      stretches.most > 0 ? stretches.most : std::min<std::size_t>(system::usable_cores(), 8);
  const std::size_t min_bytes = std::max<std::size_t>(stretches.min_bytes, 1);
  const std::size_t count = std::max<std::size_t>(1, std::min(most, text.size() / min_bytes));
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t k = 1; k < count && start < text.size(); ++k) {
    const std::size_t target = std::max(start, text.size() / count * k);
    const std::size_t line_feed = text.find('\n', target);
    if (line_feed == std::string_view::npos) break;
    parts.push_back(text.substr(start, line_feed + 1 - start));
    start = line_feed + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

// PostHog snapshot lines: every line of the builder's text is a pair, a
// batch or a lone event. Never fails: what cannot be used is counted. A big
// text is read in stretches on several threads; the events, their windows'
// numbering and the count come out as if it had been read line by line.
void parse_event_lines(Builder& builder) {
  const std::string_view text = without_byte_order_mark(builder.text());
  const std::vector<std::string_view> stretches = split_lines_evenly(text, builder.stretches());
  if (stretches.size() == 1) {
    parse_line_stretch(builder, text, count_lines(text));
    builder.sort_events();
    return;
  }
  // The first stretch is read straight into the builder, as if it were the
  // whole text; the others are read on their own and appended after it, their
  // windows renumbered once the first stretch has numbered its own.
  // The builder's room is the first stretch's lines scaled to the whole text,
  // so the appended events mostly fit without a regrowth and the first
  // stretch's events are never copied (fewer fresh pages faulted in on the
  // compile bench, at the cost of room left unfilled).
  std::vector<std::unique_ptr<LineBatch>> batches;
  for (std::size_t k = 1; k < stretches.size(); ++k) {
    batches.push_back(std::make_unique<LineBatch>(builder.text()));
  }
  system::run_parts(stretches.size(), [&](std::size_t k) {
    const std::string_view lines = stretches[k];
    const std::size_t count = count_lines(lines);
    if (k > 0) {
      parse_line_stretch(*batches[k - 1], lines, count);
      return;
    }
    // The stretches are of about one size; an eighth more allows for some
    // spread in their lines' lengths.
    const double scale = static_cast<double>(text.size()) / static_cast<double>(lines.size());
    const auto whole = static_cast<std::size_t>(static_cast<double>(count) * scale * 1.125);
    parse_line_stretch(builder, lines, std::max(count, whole));
  });
  std::size_t more = 0;
  for (const auto& batch : batches) more += batch->events().size();
  builder.reserve_events(more);
  for (const auto& batch : batches) builder.append(*batch);
  builder.sort_events();
}

}  // namespace corvane::recording::loading
