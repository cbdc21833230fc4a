// The support area: text notations that no one area owns, below all of them.
// The WHATWG URL parser serves the remote services and the trace compiler's
// page paths; the regular expressions serve vocabulary patterns, the page
// mirror's element tests and the compiler's error-text search.
#pragma once

#include "core/support/regex.h"  // Regex, escape_regex, quote_pattern
#include "core/support/url.h"    // Url, parse_url, normalize_url, normalize_href
