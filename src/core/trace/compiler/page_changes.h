// Keeping each tab's page mirror in step with the recording: full snapshots
// and mobile screens install a new tree, mutation batches change it, and
// text selections become selection effects. Also the questions the gesture
// handlers ask of the mirror (watched nodes, extension owners).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/recording/event.h"
#include "core/recording/event_view.h"
#include "core/replay/dom_mirror.h"
#include "core/trace/compiler/context.h"
#include "core/trace/compiler/tab.h"

namespace corvane::trace::compiler {

// The tab's mirror; an empty one when the tab has none yet.
const replay::DomMirror& mirror_of(const TabState& tab);
// The tab's mirror, made on first use.
replay::DomMirror& writable_mirror(TabState& tab);

// The address hint placing a snapshot at absolute time t: the first hint at
// or after t, else the last one before t; nullptr when there is none.
const UrlHint* snapshot_page_hint(std::span<const UrlHint> hints, double t);

// The snapshot, mobile screen, mutation and selection steps of an event.
void handle_full_snapshot(CompilerContext& context, TabState& tab, const recording::EventView& view,
                          recording::NodeTree&& tree);
void handle_mobile_screen(CompilerContext& context, TabState& tab, const recording::EventView& view,
                          recording::SerializedNode&& root);
void handle_mutation(CompilerContext& context, TabState& tab, const recording::EventView& view,
                     recording::MutationBatch&& batch);
void handle_selection(CompilerContext& context, TabState& tab, const recording::EventView& view,
                      std::vector<recording::SelectionRange>&& ranges);

// Installs a snapshot tree in the tab at absolute time t: root, added times,
// the census (which sets wireframes_seen), the mirror, and whether a
// labelled mobile element shows.
void install_full_snapshot(TabState& tab, Coverage& coverage, recording::SerializedNode&& root,
                           double t);
void install_full_snapshot(TabState& tab, Coverage& coverage, recording::NodeTree&& tree, double t);

// Appends `id` unless it is listed already or is a mirrored extension node.
void mark_for_extension_recheck(const replay::DomMirror& mirror, std::vector<std::int64_t>& list,
                                std::int64_t id);

// `node` and its ancestors in the tab's mirror (10000 steps at most); empty
// when it is not there.
WatchSet watch_ids(const TabState& tab, std::int64_t node);

// The browser extension owning `node` in the tab's mirror, if any.
std::optional<std::string> extension_of_mirror_node(const TabState& tab, std::int64_t node);

}  // namespace corvane::trace::compiler
