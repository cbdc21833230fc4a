/*
 * Keeps each tab's mirrored page tree in step with snapshot, mobile-screen, mutation and selection
 * events, and answers mirror lookups for the gesture code. Each handler reads the event's
 * timestamp and may place the tab on a page from the window's address hints. When the tab's
 * reaction window is live, covers t and the tab is showing, the handler reports the change to the
 * window's observation: first what the old tree showed, then what was added once the new tree is
 * in place. Installing a tree stamps added times and runs the census inside the mirror's own walk.
 * Mutations do the same for each added subtree and count extensions after the batch is applied.
 */
#include "core/trace/compiler/page_changes.h"

#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "core/replay/extension.h"
#include "core/replay/mobile_elements.h"
#include "core/text/js_number.h"
#include "core/text/js_text.h"
#include "core/trace/compiler/coverage.h"
#include "core/trace/compiler/seams.h"
#include "core/trace/window/net_effects.h"
#include "core/trace/window/scan.h"
#include "core/trace/window/screen_diff.h"

namespace corvane::trace::compiler {

namespace {

// Bounds watch_ids to the node plus at most this many ancestors, 10001 ids in all, so the walk
// ends even on a very deep parent chain.
constexpr std::size_t max_watch_steps = 10000;
// The longest snippet asked of node_text_snippet, used when the selection's start node holds no
// text of its own.
constexpr std::size_t selection_snippet_length = 200;

// The window observes the page at t: it is live, t lies in it and the tab is
// showing.
bool window_scans(const TabState& tab, double t) {
  // All three must hold; a hidden tab's changes still update the mirror but reach no window.
  const ReactionWindow& window = tab.window.get();
  return window.is_live() && window.contains(t) && !tab.hidden;
}

// A tab that does not know its page yet takes it from the window's address
// hints.
void locate_page(CompilerContext& context, TabState& tab, const recording::EventView& view) {
  // Only a tab without a path is placed here; this function never moves a placed tab to another
  // page.
  if (tab.path()) return;
  const double t = view.timestamp;
  const UrlHint* hint = nullptr;
  // Linear search for the event's window; only the first matching entry's hints are used.
  for (const auto& [window_id, hints] : context.url_hints) {
    if (window_id == view.window_id) {
      hint = snapshot_page_hint(hints, t);
      break;
    }
  }
  // No entry for the window, or an empty hint list, leaves the tab unplaced and counts the
  // snapshot as unlocated; the caller still installs the tree.
  if (hint == nullptr) {
    context.coverage.unlocated_snapshots += 1;
    return;
  }
  // Navigation is stamped at the snapshot's own time t, not at the hint's time.
  navigate(tab, context.parameters(), hint->href, context.actions, t);
}

void check_mobile_elements(TabState& tab) {
  // Runs the labelled-element search only after wireframes were seen, only while none has been
  // found yet, and only with a root; once mobile_elements_seen is true this never clears it.
  if (!tab.wireframes_seen || tab.mobile_elements_seen || !tab.root) return;
  tab.mobile_elements_seen =
      replay::find_labelled_mobile_element(mirror_of(tab), *tab.root).has_value();
}

bool is_extension_attribute(std::string_view name) {
  // A change to any of these names makes handle_mutation recheck the node's extension owner after
  // the batch is applied.
  return name == "id" || name == "src" || name == "href" || name == "class" || name == "rr_src" ||
         name == "_cssText" || name == "textContent";
}

// A node id from a recorded number: saturating, NaN gives 0.
std::int64_t node_id_of(double value) {
  // NaN needs its own test, since converting it, like any out-of-range double, is undefined
  // behaviour; fractions truncate toward zero, so 3.7 gives 3 and -3.7 gives -3.
  if (std::isnan(value)) return 0;
  // 2^63 itself is out of range for int64, hence >= rather than >.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// A text offset from a recorded number: negative and NaN give 0, saturating.
std::size_t offset_of(double value) {
  // The negated test also catches NaN, because every comparison with NaN is false: NaN and -2 both
  // give 0, while 4.9 gives 4.
  if (!(value > 0)) return 0;
  // 2^64, the first value a 64-bit size_t cannot hold.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(value);
}

// Each range is written as start:start_offset-end:end_offset with JavaScript number formatting,
// and ranges are joined by commas. So node 5 offset 2 to node 5 offset 7 gives "5:2-5:7", and an
// empty list gives an empty key.
std::string selection_key(const std::vector<recording::SelectionRange>& ranges) {
  std::string key;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) key += ',';
    const recording::SelectionRange& range = ranges[i];
    key += text::js_number_to_string(range.start);
    key += ':';
    key += text::js_number_to_string(range.start_offset);
    key += '-';
    key += text::js_number_to_string(range.end);
    key += ':';
    key += text::js_number_to_string(range.end_offset);
  }
  return key;
}

}  // namespace

// Example: hints at 100 and 300 give the 300 hint for t = 200 and for t = 300, and also for t =
// 400, where no hint is at or after t.
const UrlHint* snapshot_page_hint(std::span<const UrlHint> hints, double t) {
  for (const UrlHint& hint : hints) {
    if (hint.at >= t) return &hint;
  }
  // Reached only when no hint is at or after t, so every hint is earlier and the first one met
  // from the back, the last element, is returned; an empty span gives nullptr.
  for (auto it = hints.rbegin(); it != hints.rend(); ++it) {
    if (it->at < t) return &*it;
  }
  return nullptr;
}

const replay::DomMirror& mirror_of(const TabState& tab) { return tab.mirror.get(); }

void compute_net_effects(ReactionWindow& window, TabState& tab) {
  // With no observation allocated there is nothing to compare, and none is allocated just for
  // this.
  if (!window.observation.allocated()) return;
  // Compares the observation with the mirror as it stands, so callers run it before the mirror
  // changes.
  trace::window::compute_net_effects(window.observation.edit(), window.origin, mirror_of(tab),
                                     window.pending_effects);
}

replay::DomMirror& writable_mirror(TabState& tab) { return tab.mirror.edit(); }

namespace {

// (node, its parent belongs to an extension): the nodes of an added subtree
// still to be taken in.
using PendingNodes = std::vector<std::pair<const recording::SerializedNode*, bool>>;

// Every node id of an added subtree gets `added_at` = t, and the subtree is
// counted by the census (nothing when `parent_in_extension`), in one walk.
// True when it holds a converted mobile wireframe element or a mobile
// screenshot. `pending` is the caller's, so that a batch of many additions
// reuses one list; it is empty again on return.
bool take_in_added_subtree(TabState& tab, Coverage& coverage,
                           const recording::SerializedNode& subtree, bool parent_in_extension,
                           double t, PendingNodes& pending) {
  // Fetched once for the whole subtree rather than once per node.
  AddedTimes& added_at = tab.added_at.edit();
  bool mobile = false;
  // Most added subtrees are a single node, which never touches the list.
  const recording::SerializedNode* node = &subtree;
  // Iterative walk: node and inside_extension are the current item, children are pushed, and the
  // back of pending comes next, so depth is bounded by heap memory rather than the call stack.
  bool inside_extension = parent_in_extension;
  while (true) {
    // A re-added id overwrites its earlier time.
    added_at[node->id] = t;
    // Inside an extension the census counts nothing, whatever the node names.
    std::optional<std::string_view> own;
    if (!inside_extension) own = replay::extension_of_node(*node);
    if (census_node(coverage, *node, own, inside_extension)) mobile = true;
    // Children are inside an extension when this node is, or when it names one itself.
    const bool children_inside = inside_extension || own.has_value();
    for (const recording::SerializedNode& child : node->child_nodes) {
      pending.emplace_back(&child, children_inside);
    }
    if (pending.empty()) break;
    // Popping from the back visits the last child first; each node is still visited exactly once.
    std::tie(node, inside_extension) = pending.back();
    pending.pop_back();
  }
  return mobile;
}

}  // namespace

void mark_for_extension_recheck(const replay::DomMirror& mirror, std::vector<std::int64_t>& list,
                                std::int64_t id) {
  // Linear duplicate check; a batch adds at most one entry per attribute change or text change.
  if (std::find(list.begin(), list.end(), id) != list.end()) return;
  // A node the mirror already places in an extension is not listed; an id missing from the mirror
  // is listed.
  if (const replay::MirrorNode* node = mirror.find(id); node != nullptr && node->in_extension()) {
    return;
  }
  list.push_back(id);
}

namespace {

// The added times and the census ride on the mirror's own walk of the tree:
// one walk per snapshot instead of three.
class Install final : public replay::IncomingNodeObserver {
 public:
  // added_at is fetched once, when the observer is built, before the mirror reset starts calling
  // node().
  Install(TabState& tab, Coverage& coverage, double t)
      : added_at_(tab.added_at.edit()), coverage_(coverage), t_(t) {}
  void node(const replay::IncomingNode& node, std::optional<std::string_view> own_extension,
            bool inside_extension) override {
    // own_extension and inside_extension come from the mirror's walk, the same two facts
    // take_in_added_subtree works out for itself.
    added_at_[node.id] = t_;
    // A sticky or: any node the census flags sets mobile, and nothing resets it.
    if (census_node(coverage_, node, own_extension, inside_extension)) mobile = true;
  }
  bool mobile = false;

 private:
  AddedTimes& added_at_;
  Coverage& coverage_;
  double t_;
};

}  // namespace

void install_full_snapshot(TabState& tab, Coverage& coverage, recording::SerializedNode&& root,
                           double t) {
  // The root id is read before root is moved into the mirror.
  tab.root = root.id;
  Install install(tab, coverage, t);
  replay::reset_mirror_from_snapshot(writable_mirror(tab), std::move(root), &install);
  tab.wireframes_seen = install.mobile;
  // Reads the tree just installed.
  check_mobile_elements(tab);
}

void install_full_snapshot(TabState& tab, Coverage& coverage, recording::NodeTree&& tree,
                           double t) {
  // An empty tree leaves the root at -1.
  tab.root = tree.empty() ? -1 : tree.node(0).id;
  Install install(tab, coverage, t);
  replay::reset_mirror_from_tree(writable_mirror(tab), std::move(tree), &install);
  tab.wireframes_seen = install.mobile;
  check_mobile_elements(tab);
}

void handle_full_snapshot(CompilerContext& context, TabState& tab, const recording::EventView& view,
                          recording::NodeTree&& tree) {
  const double t = view.timestamp;
  // The tab is placed before the tree changes.
  locate_page(context, tab, view);
  // The window keeps what the old page showed before the new tree replaces it.
  if (window_scans(tab, t)) compute_net_effects(tab.window.edit(), tab);
  install_full_snapshot(tab, context.coverage, std::move(tree), t);
  // A full snapshot ends any run of mobile screens, so the next screen is installed whole.
  tab.mobile_screen = false;
}

void handle_mobile_screen(CompilerContext& context, TabState& tab, const recording::EventView& view,
                          recording::SerializedNode&& root) {
  const double t = view.timestamp;
  locate_page(context, tab, view);
  // The first screen of a run is handled like a full snapshot, then marks the run as begun.
  if (!tab.mobile_screen) {
    if (window_scans(tab, t)) compute_net_effects(tab.window.edit(), tab);
    install_full_snapshot(tab, context.coverage, std::move(root), t);
    tab.mobile_screen = true;
    return;
  }
  // Unwatched: the tree is just replaced and the window learns nothing.
  if (!window_scans(tab, t)) {
    install_full_snapshot(tab, context.coverage, std::move(root), t);
    return;
  }
  // One screen following another while the window watches: the change
  // reaches the window as a batch, with no flush.
  WindowObservation& observation = tab.window.edit().observation.edit();
  const double origin = tab.window.get().origin;
  // When the new screen cannot be expressed as a diff, the whole tree is replaced and the window
  // is told after the install, with an empty list of added pairs.
  if (!trace::window::screen_diff_applies(mirror_of(tab), root)) {
    install_full_snapshot(tab, context.coverage, std::move(root), t);
    trace::window::observe_added_nodes(observation, origin, mirror_of(tab), {}, t);
    return;
  }
  const trace::window::ScreenDiff diff = trace::window::diff_mobile_screen(mirror_of(tab), root);
  // Removals and changes are observed on the old tree, then additions on the new one, the same
  // order the mutation path follows.
  trace::window::observe_mutation_before(observation, origin, mirror_of(tab), diff.batch, t);
  install_full_snapshot(tab, context.coverage, std::move(root), t);
  trace::window::observe_added_nodes(observation, origin, mirror_of(tab), diff.additions, t);
}

void handle_mutation(CompilerContext& context, TabState& tab, const recording::EventView& view,
                     recording::MutationBatch&& batch) {
  const double t = view.timestamp;
  replay::DomMirror& mirror = writable_mirror(tab);
  Coverage& coverage = context.coverage;

  bool wireframes = false;
  PendingNodes pending;
  // Added subtrees are stamped and counted before the batch is applied, so parents are looked up
  // in the mirror as it was; a parent that this same batch adds is not found and counts as outside
  // an extension.
  for (const recording::Add& add : batch.adds) {
    const replay::MirrorNode* parent = mirror.find(add.parent_id);
    const bool inside_extension = parent != nullptr && parent->in_extension();
    if (take_in_added_subtree(tab, coverage, add.node, inside_extension, t, pending))
      wireframes = true;
  }

  // Every attribute change and text change can add one id: room for all of
  // them is made once, when the first is added.
  std::vector<std::int64_t> recheck;
  // Upper bound for recheck: each attribute change or text change marks at most one id.
  const std::size_t most_rechecked = batch.attributes.size() + batch.texts.size();
  for (const recording::AttributeChange& change : batch.attributes) {
    for (const recording::Attribute& attribute : change.attributes) {
      if (is_extension_attribute(attribute.name)) {
        // Reserving on first use keeps batches without such changes from allocating.
        if (recheck.capacity() == 0) recheck.reserve(most_rechecked);
        mark_for_extension_recheck(mirror, recheck, change.id);
        // One matching attribute is enough to mark the node.
        break;
      }
    }
    for (const recording::Attribute& attribute : change.attributes) {
      // A null value is a removal: it sets no wireframe flag and counts no screenshot mount.
      if (attribute.value.is_null()) continue;
      if (attribute.name == "data-corvane-mobile-x") wireframes = true;
      if (attribute.name == "data-posthog-screenshot") {
        const replay::MirrorNode* node = mirror.find(change.id);
        // Looked up before the batch is applied, so the mount counts only when the node is unknown
        // or did not yet hold the attribute; changing a value it already held counts nothing.
        if (node == nullptr || node->attribute(attribute.name) == nullptr) {
          coverage.opaque_mounts["mobile_screenshot"] += 1;
        }
      }
    }
  }

  // A style sheet's text can name an extension: the sheet is checked again.
  for (const recording::TextChange& change : batch.texts) {
    // Text changes on nodes the mirror does not know are skipped.
    const replay::MirrorNode* node = mirror.find(change.id);
    if (node == nullptr) continue;
    if (node->tag() == "style") {
      if (recheck.capacity() == 0) recheck.reserve(most_rechecked);
      mark_for_extension_recheck(mirror, recheck, node->id);
    } else if (const replay::MirrorNode* parent = replay::parent_node(mirror, node->id);
               parent != nullptr && parent->tag() == "style") {
      // A text node under a style element makes the style element the one rechecked.
      if (recheck.capacity() == 0) recheck.reserve(most_rechecked);
      mark_for_extension_recheck(mirror, recheck, parent->id);
    }
  }

  if (window_scans(tab, t)) {
    ReactionWindow& window = tab.window.edit();
    WindowObservation& observation = window.observation.edit();
    // Added pairs are read from the batch before it is moved into the mirror.
    const std::vector<trace::window::AddedPair> added = trace::window::added_pairs(batch);
    // observe_mutation_before sees the old tree; observe_added_nodes, after the apply, sees the
    // new nodes in place.
    trace::window::observe_mutation_before(observation, window.origin, mirror, batch, t);
    replay::apply_mutations(mirror, std::move(batch));
    trace::window::observe_added_nodes(observation, window.origin, mirror, added, t);
  } else {
    replay::apply_mutations(mirror, std::move(batch));
  }

  // A batch can set wireframes_seen but never clears it.
  if (wireframes) tab.wireframes_seen = true;
  check_mobile_elements(tab);

  // Extension counts wait until the batch is applied, so the recheck reads the new attributes and
  // style text; ids the batch removed are skipped.
  if (!mirror.empty()) {
    for (std::int64_t id : recheck) {
      const replay::MirrorNode* node = mirror.find(id);
      if (node == nullptr) continue;
      if (std::optional<std::string_view> extension = mirror.extension_of(*node)) {
        count_capped(coverage.extensions, *extension);
      }
    }
  }
}

void handle_selection(CompilerContext& context, TabState& tab, const recording::EventView& view,
                      std::vector<recording::SelectionRange>&& ranges) {
  const double t = view.timestamp;
  // The key is stored before any range is examined, so repeating the same ranges makes nothing,
  // even when every range of the first report was dropped below.
  std::string key = selection_key(ranges);
  std::optional<std::string>& last_selection = tab.gestures.edit().last_selection;
  if (last_selection && *last_selection == key) return;
  last_selection = std::move(key);

  const replay::DomMirror& mirror = mirror_of(tab);
  for (const recording::SelectionRange& range : ranges) {
    // A collapsed range, a caret, selects nothing.
    if (range.start == range.end && range.start_offset == range.end_offset) continue;
    const std::int64_t start = node_id_of(range.start);
    const std::int64_t end = node_id_of(range.end);
    const replay::MirrorNode* start_node = mirror.find(start);
    const replay::MirrorNode* end_node = mirror.find(end);
    // Either end inside an extension drops the range; an end missing from the mirror does not.
    if ((start_node != nullptr && start_node->in_extension()) ||
        (end_node != nullptr && end_node->in_extension())) {
      continue;
    }
    std::string source;
    if (start_node != nullptr) {
      // The start node's own text, else a snippet of at most selection_snippet_length; an unknown
      // start node leaves the source empty, so the piece is empty and the range dropped.
      source = !start_node->text().empty()
                   ? start_node->text()
                   : replay::node_text_snippet(mirror, start, selection_snippet_length);
    }
    const std::size_t from = offset_of(range.start_offset);
    // Within one node the piece runs from start_offset to end_offset; across nodes it runs from
    // start_offset to the end of the start node's text, so offset 3 of "hello world" into another
    // node gives "lo world…".
    std::string piece = start == end ? text::js_substring(source, from, offset_of(range.end_offset))
                                     : text::js_substring(source, from);
    piece = text::collapse_whitespace(piece);
    if (piece.empty()) continue;
    // The ellipsis marks that the selection went on into other nodes.
    if (start != end) piece += "\u2026";
    Effect effect;
    // The effect carries time relative to t0, while attribution below uses the absolute t.
    effect.at = finite_difference(t, context.t0());
    effect.visible = true;
    effect.kind = SelectionEffect{std::move(piece)};
    attribute_effect(tab, std::move(effect), false, context.actions, t);
  }
}

WatchSet watch_ids(const TabState& tab, std::int64_t node) {
  WatchSet watched;
  const replay::DomMirror& mirror = mirror_of(tab);
  const replay::MirrorNode* current = mirror.find(node);
  // steps counts upward moves; the walk ends at a node without a parent, at a parent id missing
  // from the mirror, or after 10000 moves.
  for (std::size_t steps = 0; current != nullptr; ++steps) {
    watched.insert(current->id);
    if (steps == max_watch_steps || !current->parent) break;
    current = mirror.find(*current->parent);
  }
  return watched;
}

std::optional<std::string> extension_of_mirror_node(const TabState& tab, std::int64_t node) {
  const replay::DomMirror& mirror = mirror_of(tab);
  const replay::MirrorNode* found = mirror.find(node);
  // An unknown node and a node without an extension both give nothing; a found name is copied into
  // a string the caller owns.
  if (found == nullptr) return std::nullopt;
  std::optional<std::string_view> extension = mirror.extension_of(*found);
  if (!extension) return std::nullopt;
  return std::string(*extension);
}

}  // namespace corvane::trace::compiler
