// The page mirror applying a DOM-heavy session: one large snapshot, then
// batches of additions, removals, moves, attribute and text changes.
// Reports node operations per second (items) and the snapshot and batch
// sizes.
//
// Applying consumes a batch, so each is copied from the session untimed,
// right before it is applied: in the command the decoder hands over each
// batch as it builds it, and the next one reuses the memory the mirror frees.
// Only the reset and the applications are timed, by the bench's own clock.
// (Copying all 20,000 batches up front instead made every application read
// its input cold and free it in an order the command never sees: 4.1-4.2M
// node operations/s against 4.4-4.8M copied one by one, alternating runs.)
//
// The benchmark runs on the heap the command has
// (system::configure_allocator), the heap the mirror lives in there.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/replay/replay.h"
#include "core/system/allocator.h"

namespace corvane::bench {
namespace {

using recording::Add;
using recording::Attribute;
using recording::AttributeValue;
using recording::MutationBatch;
using recording::SerializedNode;

SerializedNode element(std::int64_t id, std::string tag, std::vector<Attribute> attributes = {}) {
  SerializedNode node;
  node.id = id;
  node.type = 2;
  node.tag_name = std::move(tag);
  node.attributes = std::move(attributes);
  return node;
}

SerializedNode text_node(std::int64_t id, std::string text) {
  SerializedNode node;
  node.id = id;
  node.type = 3;
  node.text_content = std::move(text);
  return node;
}

struct Session {
  SerializedNode snapshot;
  std::vector<MutationBatch> batches;
  std::uint64_t node_operations = 0;
};

// A card: div > [span > text, button > text]: five nodes from `id`.
SerializedNode card(std::int64_t id, Rng& rng) {
  SerializedNode root = element(
      id, "div", {{"class", AttributeValue::text("card c" + std::to_string(rng.below(50)))}});
  SerializedNode label = element(id + 1, "span");
  label.child_nodes.push_back(text_node(id + 2, "Item " + std::to_string(id)));
  SerializedNode button = element(id + 3, "button", {{"type", AttributeValue::text("button")}});
  button.child_nodes.push_back(text_node(id + 4, "Open"));
  root.child_nodes.push_back(std::move(label));
  root.child_nodes.push_back(std::move(button));
  return root;
}

Session make_session(std::size_t sections, std::size_t cards_per_section, std::size_t batches) {
  Rng rng(7);
  Session session;
  std::int64_t next_id = 1;
  SerializedNode document;
  document.id = next_id++;
  document.type = 0;
  SerializedNode html = element(next_id++, "html");
  SerializedNode body = element(next_id++, "body");
  std::vector<std::int64_t> containers;  // section ids, where cards go
  std::vector<std::int64_t> cards;       // live card roots
  for (std::size_t s = 0; s < sections; ++s) {
    SerializedNode section = element(next_id++, "section");
    containers.push_back(section.id);
    for (std::size_t c = 0; c < cards_per_section; ++c) {
      cards.push_back(next_id);
      section.child_nodes.push_back(card(next_id, rng));
      next_id += 5;
    }
    body.child_nodes.push_back(std::move(section));
  }
  html.child_nodes.push_back(std::move(body));
  document.child_nodes.push_back(std::move(html));
  session.snapshot = std::move(document);
  session.node_operations = static_cast<std::uint64_t>(next_id - 1);

  for (std::size_t b = 0; b < batches; ++b) {
    MutationBatch batch;
    for (int i = 0; i < 4; ++i) {  // new cards, some before an existing one
      const std::int64_t parent = containers[rng.below(containers.size())];
      Add add{parent, std::nullopt, card(next_id, rng)};
      if (rng.chance(50) && !cards.empty()) add.next_id = cards[rng.below(cards.size())];
      cards.push_back(next_id);
      next_id += 5;
      batch.adds.push_back(std::move(add));
      session.node_operations += 5;
    }
    for (int i = 0; i < 3 && cards.size() > 10; ++i) {  // removed cards
      const std::size_t at = rng.below(cards.size());
      batch.removes.push_back({containers[0], cards[at]});
      cards[at] = cards.back();
      cards.pop_back();
      session.node_operations += 5;
    }
    if (!cards.empty()) {  // a move: removed and added again elsewhere
      const std::int64_t moved = cards[rng.below(cards.size())];
      batch.removes.push_back({containers[0], moved});
      batch.adds.push_back(
          Add{containers[rng.below(containers.size())], std::nullopt, element(moved, "div")});
      session.node_operations += 1;
    }
    for (int i = 0; i < 4 && !cards.empty(); ++i) {  // texts and attributes
      const std::int64_t target = cards[rng.below(cards.size())];
      batch.texts.push_back({target + 2, "Item " + std::to_string(rng.below(1000))});
      batch.attributes.push_back(
          {target,
           {{"class", AttributeValue::text("card open c" + std::to_string(rng.below(50)))},
            {"aria-expanded", AttributeValue::text(rng.chance(50) ? "true" : "false")}}});
      session.node_operations += 2;
    }
    session.batches.push_back(std::move(batch));
  }
  return session;
}

void bench_mirror_session(benchmark::State& state) {
  const Session session = make_session(200, 100, 20'000);
  std::size_t final_size = 0;
  for (auto _ : state) {
    double seconds = 0;
    SerializedNode snapshot = session.snapshot;
    replay::DomMirror mirror;
    Clock start;
    replay::reset_mirror_from_snapshot(mirror, std::move(snapshot));
    seconds += start.seconds();
    for (const MutationBatch& source : session.batches) {
      MutationBatch batch = source;
      Clock batch_start;
      replay::apply_mutations(mirror, std::move(batch));
      seconds += batch_start.seconds();
    }
    final_size = mirror.size();
    benchmark::DoNotOptimize(final_size);
    state.SetIterationTime(seconds);
  }
  if (final_size == 0) state.SkipWithError("the session left an empty mirror");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(session.node_operations));
  state.counters["mirror_nodes"] = static_cast<double>(final_size);
}
BENCHMARK(bench_mirror_session)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  corvane::system::configure_allocator();
  return corvane::bench::run_benchmarks(argc, argv);
}
