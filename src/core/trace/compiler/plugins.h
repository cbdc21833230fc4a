// The recorder's console and network plugins: console errors become rows,
// effects and error flags; requests become effects, and failed ones rows
// and flags.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/recording/event_view.h"

namespace corvane::trace::compiler {

class CompilerContext;
struct TabState;

// The console plugin's event: an error-level message makes a console effect
// for the window it falls in, error_after on that window and a
// console_error row; one raised by a browser extension is only counted.
void handle_console_plugin(CompilerContext& context, TabState& tab,
                           const recording::EventView& view, const json::Value& payload);

// The network plugin's event: each kept request becomes a request effect for
// the window that covers its time, even one already closed; a status of 400
// or more also flags that window's row error_after and makes a net_error row.
void handle_network_plugin(CompilerContext& context, TabState& tab,
                           const recording::EventView& view, const json::Value& payload);

// The first extension named by an extension URL among the strings of
// `value`, searched depth first (array items and object values in order).
// Any depth is walked without recursion.
std::optional<std::string> find_extension_url(const json::Value& value);

// find_extension_url of each of the object's `keys` that it holds, in the
// order of `keys`; the first hit wins.
std::optional<std::string> first_extension_in_keys(std::initializer_list<std::string_view> keys,
                                                   const json::Value& object);

// The text of a console message's "payload" (nullptr when missing): its
// items' String() values joined by " " for an array, white-space runs
// squeezed to one space, cut to 160 UTF-16 units.
std::string console_error_message(const json::Value* payload);

}  // namespace corvane::trace::compiler
