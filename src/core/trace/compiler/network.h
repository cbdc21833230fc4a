// The product's own calls to its back end, read from the network plugin's
// resource-timing entries: XHR and fetch requests only, without telemetry
// and without the requests of browser extensions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/trace/model.h"

namespace corvane::trace::compiler {

// One kept request.
struct NetworkRequest {
  double at = 0;                        // absolute ms the request started
  std::string path;                     // the URL's path and non-empty query
  std::optional<double> ms;             // duration, whole milliseconds (halves up)
  std::optional<std::uint16_t> status;  // HTTP status, only 1 to 999
};

// A walk over one "requests" array. Extension requests met on the way are
// counted into `extensions`.
struct NetworkRequestCursor {
  std::span<const json::Value> requests;
  std::size_t position = 0;
  CountMap* extensions = nullptr;
  std::span<const std::string> telemetry;  // the vocabulary's extra skip texts
  double default_at = 0;                   // the plugin event's time, for entries without timing
};

// The next kept request, or nothing at the end of the array. The cursor
// moves past every element it examines, kept or not.
std::optional<NetworkRequest> next_network_request(NetworkRequestCursor& cursor);

}  // namespace corvane::trace::compiler
