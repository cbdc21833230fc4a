/*
 * Turns trace actions into a tab-separated table. render_trace_tsv writes a fixed header, then
 * builds ten cells for each action and replaces tabs and line breaks inside each cell with spaces.
 * The effect cell comes from row_effect_cell, which chooses a form by detail kind and otherwise
 * falls back to effects_text. effects_text renders each effect through the EffectTexter visitor,
 * then drops duplicates, folds rerenders into one part and caps text adds and removes. Quoted
 * texts have their whitespace collapsed and are truncated with an ellipsis.
 */
#include "core/trace/render.h"

#include <cmath>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/text/js_text.h"
#include "core/text/text.h"

namespace corvane::trace {

namespace {

using text::js_number_to_string;

// Ten column names, in the same order as the ten cells that render_trace_tsv builds for each row.
constexpr std::string_view header_line =
    "ref\tt_s\twin\tkind\tsurface\ttarget\tfeature\treact\teffect\tflags";

// Whitespace is collapsed before truncating, so the limit n counts the collapsed text.
std::string clip_text(std::string_view s, std::size_t n) {
  return text::truncate_with_ellipsis(text::collapse_whitespace(s), n);
}

// The quotes are added after clipping, so they never count against n.
std::string quoted_clip(std::string_view s, std::size_t n) { return "\"" + clip_text(s, n) + "\""; }

// When there is no '?', find returns npos and substr keeps the whole path; "/a?b=1" gives "/a".
std::string_view before_query(std::string_view path) { return path.substr(0, path.find('?')); }

std::string ms_text(double ms) { return js_number_to_string(ms); }

// Visitor for std::visit over Effect::kind, with one overload per alternative; a kind with no
// overload fails to compile at effect_text.
struct EffectTexter {
  std::string operator()(const NavEffect& e) const { return "\u2192 " + e.to; }
  std::string operator()(const CellEffect& e) const {
    return "cell " + e.col + " " + quoted_clip(e.row.label, 50) + ": " + quoted_clip(e.before, 80) +
           " \u2192 " + quoted_clip(e.after, 80);
  }
  std::string operator()(const RowEffect& e) const {
    return std::string(e.op == ChangeOp::add ? "+" : "-") + "row " + quoted_clip(e.row.label, 50);
  }
  std::string operator()(const RerenderEffect& e) const {
    return "re-rendered row " + quoted_clip(e.row.label, 50);
  }
  // When lived_ms is set, the overlay shows as opened with its lifetime whatever its op; role
  // "dialog" with lived_ms 300 and no title gives "+dialog (gone after 300ms)".
  std::string operator()(const OverlayEffect& e) const {
    std::string title = e.title.empty() ? std::string() : " " + quoted_clip(e.title, 40);
    if (e.lived_ms) {
      return "+" + e.role + title + " (gone after " + ms_text(*e.lived_ms) + "ms)";
    }
    return (e.op == OverlayOp::open ? "+" : "-") + e.role + title;
  }
  // Add and remove return at once with 100-character clips; change falls through to the
  // before→after form with 60-character clips, where an empty before counts as absent.
  std::string operator()(const TextEffect& e) const {
    switch (e.op) {
      case TextOp::add:
        return "+text " + quoted_clip(e.text, 100);
      case TextOp::remove:
        return "-text " + quoted_clip(e.text, 100);
      case TextOp::change:
        break;
    }
    if (e.before && !e.before->empty()) {
      return "text " + quoted_clip(*e.before, 60) + " \u2192 " + quoted_clip(e.text, 60);
    }
    return "text " + quoted_clip(e.text, 60);
  }
  // Any class change reads only "restyle". Otherwise the forms are before→after, removal (→∅) or
  // assignment (=), and the bare attribute name when neither side is present.
  std::string operator()(const StateEffect& e) const {
    if (e.attr == "class") return "restyle";
    if (e.before && e.after) {
      return e.attr + ":" + clip_text(*e.before, 40) + "\u2192" + clip_text(*e.after, 40);
    }
    if (e.before) return e.attr + ":" + clip_text(*e.before, 40) + "\u2192\u2205";
    if (e.after) return e.attr + "=" + clip_text(*e.after, 40);
    return e.attr;
  }
  std::string operator()(const WidgetEffect& e) const {
    return e.op == ChangeOp::add ? "+widget" : "-widget";
  }
  // Below 400 the query is stripped and the status is shown after the path; from 400 up the prefix
  // becomes "net" and the full path is kept, so status 404, path "/a?x=1" and ms 12 give "net 404
  // /a?x=1 12ms".
  std::string operator()(const RequestEffect& e) const {
    std::string duration = e.ms ? " " + ms_text(*e.ms) + "ms" : std::string();
    if (!e.status) return "req " + std::string(before_query(e.path)) + duration;
    std::string status = std::to_string(*e.status);
    if (*e.status < 400) {
      return "req " + std::string(before_query(e.path)) + " " + status + duration;
    }
    return "net " + status + " " + e.path + duration;
  }
  std::string operator()(const SelectionEffect& e) const {
    return "selected " + quoted_clip(e.text, 41);
  }
  std::string operator()(const ConsoleEffect& e) const { return "console." + e.level; }
  std::string operator()(const VisibilityEffect& e) const {
    return e.hidden ? "window hidden" : "window visible";
  }
};

// The settle time is shown only when it is at least 50 ms after the reaction: r 120 with s 180
// gives "120→180ms", and r 120 with s 160 gives "120ms". A negative r reads "on press", and then s
// must also be positive to be shown.
std::string react_text(const Reaction& reaction) {
  const double r = reaction.react_ms;
  const double s = reaction.settle_ms;
  if (r < 0) {
    if (s > 0 && s - r >= 50) return "on press\u2192" + ms_text(s) + "ms";
    return "on press";
  }
  if (s - r >= 50) return ms_text(r) + "\u2192" + ms_text(s) + "ms";
  return ms_text(r) + "ms";
}

// Falls back to the path without its query, then to an empty cell.
std::string surface_cell(const Action& row) {
  if (row.surface) return *row.surface;
  if (row.path) return std::string(before_query(*row.path));
  return std::string();
}

// Navigation rows show the full path, query included; every other kind uses detail_target_text, or
// an empty cell.
std::string target_cell(const Action& row) {
  if (std::holds_alternative<NavDetail>(row.detail)) return row.path.value_or(std::string());
  return detail_target_text(row.detail).value_or(std::string());
}

// Flag names are joined by commas with no spaces; no flags gives an empty cell.
std::string flags_cell(const Action& row) {
  std::string out;
  for (SignalKind flag : row.flags) {
    if (!out.empty()) out += ',';
    out += signal_kind_name(flag);
  }
  return out;
}

// Tabs and line breaks inside a cell would break the table; each becomes a space.
void append_cell(std::string& out, std::string_view cell) {
  for (char c : cell) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
}

}  // namespace

std::string effect_text(const Effect& effect) { return std::visit(EffectTexter{}, effect.kind); }

// Parts keep the order in which each first appeared. A text already seen is dropped before it
// counts toward the add or remove cap, so identical adds count once. With six distinct text adds,
// four are shown and "+2 more text" is appended at the end. No effects gives "".
std::string effects_text(std::span<const Effect> effects) {
  std::vector<std::string> parts;
  std::unordered_set<std::string> seen;
  // This sentinel is read only when rerenders > 0, and by then the first rerender has set it.
  std::size_t rerender_part = static_cast<std::size_t>(-1);
  std::size_t rerenders = 0;
  std::size_t adds = 0;
  std::size_t removes = 0;
  for (const Effect& effect : effects) {
    if (std::holds_alternative<RerenderEffect>(effect.kind)) {
      // Rerenders are not deduplicated. The first one reserves a slot in parts, so the count
      // appears where the first rerender stood.
      if (rerenders++ == 0) {
        rerender_part = parts.size();
        parts.emplace_back();
      }
      continue;
    }
    std::string t = effect_text(effect);
    if (!seen.insert(t).second) continue;
    if (const auto* text_effect = std::get_if<TextEffect>(&effect.kind)) {
      if (text_effect->op == TextOp::add && ++adds > 4) continue;
      if (text_effect->op == TextOp::remove && ++removes > 4) continue;
    }
    parts.push_back(std::move(t));
  }
  if (rerenders > 0) parts[rerender_part] = "re-rendered " + std::to_string(rerenders) + " rows";
  if (adds > 4) parts.push_back("+" + std::to_string(adds - 4) + " more text");
  if (removes > 4) parts.push_back("-" + std::to_string(removes - 4) + " more text");
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += "; ";
    out += part;
  }
  return out;
}

// A click with no effects reads "none" and an input is prefixed with its typed text. Idle time is
// rounded half up to seconds: 1499 ms gives floor(1.999) = 1, "1s", and 1500 ms gives "2s".
std::string row_effect_cell(const Action& row) {
  switch (detail_kind(row.detail)) {
    case DetailKind::click: {
      std::string effects = effects_text(row.effects);
      return effects.empty() ? "none" : effects;
    }
    case DetailKind::input: {
      const std::string& typed = std::get<InputDetail>(row.detail).typed;
      std::string effects = effects_text(row.effects);
      if (effects.empty()) return "typed " + typed;
      return "typed " + typed + "; " + effects;
    }
    case DetailKind::idle: {
      double idle_ms = std::get<IdleDetail>(row.detail).idle_ms;
      return js_number_to_string(std::floor(idle_ms / 1000 + 0.5)) + "s";
    }
    default:
      return effects_text(row.effects);
  }
}

// The header carries no newline of its own; each row adds '\n' before it, so the output never ends
// with a line feed.
std::string render_trace_tsv(std::span<const Action> rows) {
  std::string out(header_line);
  for (const Action& row : rows) {
    const NodeTarget* target = node_target_of(row.detail);
    // This order must match header_line. The feature and react cells stay empty when the detail
    // has no node target or the target lacks that value.
    const std::string cells[] = {
        trace_ref_text(row.ref),
        text::seconds_text(row.t_ms / 1000),
        "w" + std::to_string(row.win),
        std::string(detail_kind_name(row.detail)),
        surface_cell(row),
        target_cell(row),
        target && target->feature ? *target->feature : std::string(),
        target && target->reaction ? react_text(*target->reaction) : std::string(),
        row_effect_cell(row),
        flags_cell(row),
    };
    out += '\n';
    bool first = true;
    for (const std::string& cell : cells) {
      if (!first) out += '\t';
      first = false;
      append_cell(out, cell);
    }
  }
  return out;
}

}  // namespace corvane::trace
