// One pass over an event's stored data for the quoted keys that mark mobile
// content. Checking each key with its own search read every event several
// times and dominated the loading of large web recordings.
#pragma once

#include <string_view>

namespace corvane::recording::mobile {

// Bits of the keys found, as raw bytes anywhere in the text.
enum MobileKey : unsigned {
  key_wireframes = 1u << 0,         // "wireframes" (with its quotes)
  key_wireframe = 1u << 1,          // "wireframe"
  key_screenshot = 1u << 2,         // "screenshot"
  key_screenshot_marker = 1u << 3,  // "data-posthog-screenshot"
};

// The keys of MobileKey that occur in `text`.
unsigned find_mobile_keys(std::string_view text);

}  // namespace corvane::recording::mobile
