// The DOM of a mobile screen: the fixed document skeleton, wireframes turned
// into elements with their geometry as "data-corvane-mobile-*" attributes,
// the chrome holders of screenshot screens, and the keyboard element.
//
// Fixed node ids: document 1, document type 2, html 3, head 4, body 5, and
// under the body the keyboard holder 9, the navigation-bar holder 7 and the
// status-bar holder 11; the keyboard element 10 goes under 9. Elements made
// from wireframes keep the wireframe's id; other nodes (texts, select
// options) take synthetic ids from the window's counter, from 100 upward,
// skipping every wireframe id of the window, always below 10,000,000.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/recording/mobile/state.h"
#include "core/recording/mobile/wireframe.h"
#include "core/recording/mutation.h"
#include "core/recording/node.h"

namespace corvane::recording::mobile {

inline constexpr std::int64_t document_id = 1;
inline constexpr std::int64_t doctype_id = 2;
inline constexpr std::int64_t html_id = 3;
inline constexpr std::int64_t head_id = 4;
inline constexpr std::int64_t body_id = 5;
inline constexpr std::int64_t navigation_bar_holder_id = 7;
inline constexpr std::int64_t keyboard_holder_id = 9;
inline constexpr std::int64_t keyboard_id = 10;
inline constexpr std::int64_t status_bar_holder_id = 11;

// Where synthetic ids start at every screen, and the first id never given.
inline constexpr std::int64_t first_synthetic_id = 100;
inline constexpr std::int64_t synthetic_id_limit = 10'000'000;

// Status and navigation bars found while converting wireframes; they go
// under their holders rather than where they stand in the tree.
struct MobileChrome {
  std::vector<SerializedNode> status_bars;
  std::vector<SerializedNode> navigation_bars;
};

// A geometry value as text: the shortest decimal that reads back as the same
// double, never with an exponent, integral values without a fraction ("12",
// "12.5", "0.001", "-0"), and "NaN", "inf", "-inf".
std::string number_text(double value);

// The next synthetic id of a window: the first value at or above `counter`
// that `used` does not hold, when it is below 10,000,000; the counter then
// moves past it. Nothing when the ids are exhausted (the counter stays).
std::optional<std::int64_t> next_synthetic_node_id(std::int64_t& counter,
                                                   const WireframeIdSet& used);

// An element (type 2) with the given id, tag, attributes and children.
SerializedNode new_element_node(std::int64_t id, std::string tag_name,
                                std::vector<Attribute> attributes,
                                std::vector<SerializedNode> children);

// The document of a mobile screen: the converted wireframes in the body,
// then the holders 9, 7 (navigation bars) and 11 (status bars).
SerializedNode build_mobile_full_snapshot(std::vector<SerializedNode> nodes,
                                          std::vector<SerializedNode> status_bars,
                                          std::vector<SerializedNode> navigation_bars);

// One wireframe as an element, or nothing: a type that is not converted, an
// exhausted id counter, or a status or navigation bar (moved into `chrome`).
// Only the viewport width and the offsets of `state` are read. Synthetic ids
// are taken in post-order. Iterative over the tree.
std::optional<SerializedNode> wireframe_to_node(Wireframe wireframe, const MobileWindowState& state,
                                                std::int64_t& counter, const WireframeIdSet& used,
                                                MobileChrome& chrome);

// Appends to the first body (id 5, "body") of a screenshot-shaped document
// the chrome holders 9, 7 and 11 that it does not already have as children.
void mark_mobile_body(SerializedNode& document);

// A "keyboard" custom event's data as a mutation of the keyboard element:
// open adds element 10 under holder 9, closed removes it. Nothing when the
// payload is not usable or no synthetic id is left.
std::optional<MutationBatch> convert_mobile_keyboard(const json::Value& data,
                                                     std::optional<double> viewport_width,
                                                     std::int64_t& counter,
                                                     const WireframeIdSet& used);

}  // namespace corvane::recording::mobile
