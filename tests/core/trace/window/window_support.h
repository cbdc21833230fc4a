// A page with an open window over it, for the window tests: batches go
// through the two scans around the mirror's own update, and the window's
// effects come back as short texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/replay/mirror_support.h"
#include "core/text/js_number.h"
#include "core/trace/render.h"
#include "core/trace/window/window.h"

namespace corvane::trace::window::testing {

using recording::MutationBatch;
using recording::SerializedNode;
using replay::testing::add;
using replay::testing::attr;
using replay::testing::document;
using replay::testing::element;
using replay::testing::null_attr;
using replay::testing::remove;
using replay::testing::text_node;

// Batch builders, one change at a time.
struct Batch {
  MutationBatch batch;

  Batch& added(std::int64_t parent, SerializedNode node,
               std::optional<std::int64_t> next = std::nullopt) {
    batch.adds.push_back(add(parent, std::move(node), next));
    return *this;
  }
  Batch& removed(std::int64_t parent, std::int64_t id) {
    batch.removes.push_back(remove(parent, id));
    return *this;
  }
  Batch& text(std::int64_t id, std::string value) {
    batch.texts.push_back(recording::TextChange{id, std::move(value)});
    return *this;
  }
  Batch& attribute(std::int64_t id, std::string name, std::string value) {
    batch.attributes.push_back(
        recording::AttributeChange{id, {attr(std::move(name), std::move(value))}});
    return *this;
  }
  Batch& attribute_removed(std::int64_t id, std::string name) {
    batch.attributes.push_back(recording::AttributeChange{id, {null_attr(std::move(name))}});
    return *this;
  }
};

// document 1 > html 2 > body 3 >
//   main 10 > [p 11 > "Hello" 12,
//              ul 20 > [li 21 > "one" 22, li 23 > "two" 24],
//              button 30 > "Save" 31]
//   table 40 aria-label=Orders >
//     [thead 41 > tr 42 > [th 43 > "Name" 44, th 45 > "Status" 46],
//      tbody 50 > [tr 51 data-key=a > [td 52 > "Alice" 53, td 54 > "open" 55],
//                  tr 56 data-key=b > [td 57 > "Bob" 58, td 59 > "paid" 60]]]
inline SerializedNode page() {
  auto cell = [](std::int64_t id, std::string text) {
    return element(id, "td", {}, {text_node(id + 1, std::move(text))});
  };
  SerializedNode main = element(10, "main", {},
                                {element(11, "p", {}, {text_node(12, "Hello")}),
                                 element(20, "ul", {},
                                         {element(21, "li", {}, {text_node(22, "one")}),
                                          element(23, "li", {}, {text_node(24, "two")})}),
                                 element(30, "button", {}, {text_node(31, "Save")})});
  SerializedNode table = element(
      40, "table", {attr("aria-label", "Orders")},
      {element(41, "thead", {},
               {element(42, "tr", {},
                        {element(43, "th", {}, {text_node(44, "Name")}),
                         element(45, "th", {}, {text_node(46, "Status")})})}),
       element(50, "tbody", {},
               {element(51, "tr", {attr("data-key", "a")}, {cell(52, "Alice"), cell(54, "open")}),
                element(56, "tr", {attr("data-key", "b")}, {cell(57, "Bob"), cell(59, "paid")})})});
  std::vector<SerializedNode> body;
  body.push_back(std::move(main));
  body.push_back(std::move(table));
  return document(1, {element(2, "html", {}, {element(3, "body", {}, std::move(body))})});
}

// Rows are keyed by their data-key attribute.
inline GridRulesHandle keyed_rows() {
  auto rules = std::make_shared<vocab::GridRules>();
  rules->row_keys.push_back(vocab::RowKeyRule{"data-key", ""});
  return rules;
}

// A mirror and an open window over it, with t0 = 0.
struct WindowedPage {
  replay::DomMirror mirror;
  WindowObservation observation;

  explicit WindowedPage(SerializedNode root = page()) {
    replay::reset_mirror_from_snapshot(mirror, std::move(root));
    observation.grid_rules = keyed_rows();
  }

  // A change made before the window opened: not observed.
  void prepare(Batch changes) { replay::apply_mutations(mirror, std::move(changes.batch)); }

  // The batch at time t, bracketed by the two scans.
  void apply(Batch changes, double t) {
    MutationBatch batch = std::move(changes.batch);
    const std::vector<AddedPair> pairs = added_pairs(batch);
    observe_mutation_before(observation, 0, mirror, batch, t);
    replay::apply_mutations(mirror, std::move(batch));
    observe_added_nodes(observation, 0, mirror, pairs, t);
  }

  const ScanRecord& record() const {
    static const ScanRecord none;
    return observation.record ? *observation.record : none;
  }

  std::vector<Effect> effects() {
    std::vector<Effect> out;
    compute_net_effects(observation, 0, mirror, out);
    return out;
  }

  // The effects as their trace texts with their times: "+text "Hi" @100".
  std::vector<std::string> effect_texts() {
    std::vector<std::string> out;
    for (const Effect& effect : effects()) {
      std::string line = effect_text(effect) + " @" + text::js_number_to_string(effect.at);
      if (effect.end) line += ".." + text::js_number_to_string(*effect.end);
      out.push_back(std::move(line));
    }
    return out;
  }
};

}  // namespace corvane::trace::window::testing
