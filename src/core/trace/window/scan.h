// The two scans that bracket every mutation batch an open window observes:
// the first, on the page before the batch, keeps what the batch is about to
// replace; the second, on the page after it, notes what the batch added and
// how the touched table rows changed. Neither emits effects.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/recording/mutation.h"
#include "core/replay/dom_mirror.h"
#include "core/trace/window/observation.h"

namespace corvane::trace::window {

// One addition of a batch: the node and the id it was added under.
struct AddedPair {
  std::int64_t parent = 0;
  std::int64_t node = 0;
  friend bool operator==(const AddedPair&, const AddedPair&) = default;
};

// The batch's additions as (parent, node) pairs in batch order.
std::vector<AddedPair> added_pairs(const recording::MutationBatch& batch);

// Records the rows the batch touches, the subtrees it removes and the
// before-values of the texts and tracked attributes it changes, on the page
// as it stands before the batch. `origin` is the trace's t0, t the batch's
// time.
void observe_mutation_before(WindowObservation& observation, double origin,
                             const replay::DomMirror& mirror, const recording::MutationBatch& batch,
                             double t);

// Records the subtrees the batch added and the column changes of the rows
// the batch touched, on the page after the batch.
void observe_added_nodes(WindowObservation& observation, double origin,
                         const replay::DomMirror& mirror, std::span<const AddedPair> added,
                         double t);

}  // namespace corvane::trace::window
