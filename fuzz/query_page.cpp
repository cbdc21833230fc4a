// The reader of a HogQL answer as one page of recordings. The first byte
// picks the page size, so that pages with and without a next cursor occur.
// A page holds at most that many rows, every row is an object that writes
// out, and a next cursor decodes to the window and the last row shown.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json/json.h"
#include "core/remote/recordings.h"
#include "fuzz_support.h"

namespace json = corvane::json;
namespace remote = corvane::remote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = data[0] % 8 + 1;
  const remote::Window window{"https://eu.posthog.com/", 7, "2026-12-01", "2026-12-02"};
  corvane::Result<remote::RecordingPage> page =
      remote::read_query_page(corvane::fuzz::as_text(data + 1, size - 1), limit, window);
  if (!page.ok()) return 0;
  const remote::RecordingRows& rows = page->recordings;
  if (rows.rows.size() > limit) corvane::fuzz::fail("a page holds more rows than asked");
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    const json::Value row = rows.object(i);
    if (!row.is_object()) corvane::fuzz::fail("a page row is not an object");
    (void)json::to_string(row);
  }
  if (!page->next_cursor) return 0;
  if (rows.rows.size() != limit) corvane::fuzz::fail("a page with a next cursor is not full");
  corvane::Result<remote::Cursor> cursor = remote::decode_cursor(*page->next_cursor);
  if (!cursor.ok())
    corvane::fuzz::fail("a page's next cursor does not decode: " + cursor.error().chain_text());
  const json::Value last = rows.object(limit - 1);
  const json::Value* start_time = last.find("start_time");
  const json::Value* session_id = last.find("session_id");
  if (!(cursor->window == window) || start_time == nullptr || session_id == nullptr ||
      cursor->after.start_time != start_time->as_string() ||
      cursor->after.session_id != session_id->as_string()) {
    corvane::fuzz::fail("a page's next cursor does not name its window and last row");
  }
  return 0;
}
