/*
 * Turns recorded field edits into input rows and decides when keystrokes join an earlier row. An
 * edit is dropped when it targets a negative id, when the page set the value on a field it had
 * just added, or when the field belongs to a browser extension. A surviving edit either folds into
 * the tab's last input row, if it continues typing on the same field in the same window
 * generation, or gets a new row. A new row opens its own reaction window, unless it is a checkable
 * toggle that a pending click window claims. The tab's remembered last input ties consecutive
 * calls together.
 */
#include "core/trace/compiler/input.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/text/js_text.h"
#include "core/trace/compiler/coverage.h"
#include "core/trace/compiler/page_changes.h"
#include "core/trace/compiler/targets.h"

namespace corvane::trace::compiler {

namespace {

// The most UTF-16 units of a typed value a row shows.
constexpr std::size_t typed_limit = 80;

// The four-iterator std::equal returns false when the lengths differ. Only A-Z are folded, so
// non-ASCII bytes must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

// The value is trimmed but compared case-sensitively: " checkbox " matches, while "Checkbox" does
// not.
bool trimmed_attribute_in(const replay::MirrorNode& field, std::string_view name,
                          std::initializer_list<std::string_view> values) {
  const std::string* value = field.string_attribute(name);
  if (value == nullptr) return false;
  const std::string_view trimmed = text::trim_js_whitespace(*value);
  return std::find(values.begin(), values.end(), trimmed) != values.end();
}

// A field counts as checkable either by its type attribute or by its ARIA role.
bool is_checkable(const replay::MirrorNode& field) {
  return trimmed_attribute_in(field, "type", {"radio", "checkbox"}) ||
         trimmed_attribute_in(field, "role", {"checkbox", "switch", "radio"});
}

// Password fields are recognised as browsers do: the type in any ASCII case,
// with white space around it.
bool is_password_field(const replay::MirrorNode& field) {
  const std::string* type = field.string_attribute("type");
  return type != nullptr && equals_ignoring_ascii_case(text::trim_js_whitespace(*type), "password");
}

// True for an empty value too; render_typed rules that case out before it asks.
bool all_stars(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '*'; });
}

// For example, a length of 5 gives "5 chars (masked)".
std::string masked(std::size_t length) { return std::to_string(length) + " chars (masked)"; }

// The before and after values are derived from the new state, so a box that is now checked reads
// as a change from "false" to "true". A missing checked flag reads as unchecked.
Effect checked_effect(const recording::InputEvent& input, double at) {
  const bool checked = input.is_checked.value_or(false);
  Effect effect;
  effect.at = at;
  effect.visible = true;
  effect.kind =
      StateEffect{"checked", checked ? "false" : "true", checked ? "true" : "false", input.id};
  return effect;
}

// Folds the input into the row of the tab's last input when it continues
// that run of keystrokes; true when it did.
bool fold_into_last_input(CompilerContext& context, TabState& tab,
                          const recording::InputEvent& input, std::string& typed, double t) {
  // Peeking at the memory without allocating it keeps tabs that never typed cheap. The exchange
  // clears the stored last input whether or not this edit folds, so a failed fold leaves nothing
  // stale behind.
  GestureMemory* memory = tab.gestures.if_allocated();
  const std::optional<LastInput> last =
      memory != nullptr ? std::exchange(memory->last_input, std::nullopt) : std::nullopt;
  // visit_gap_ms, not gesture_ms, bounds a run: people pause while typing.
  if (!last || last->node != input.id || last->window_generation != tab.windows_opened ||
      !(t - last->at < context.thresholds().visit_gap_ms)) {
    return false;
  }
  // The earlier row takes the latest rendering, so a run of edits shows only the final value.
  if (auto* row = std::get_if<InputDetail>(&context.actions[last->action].detail)) {
    row->typed = std::move(typed);
  }
  if (tab.window.get().state != WindowState::none) {
    // The earlier row is reattached to the new window as its action, so effects of the continued
    // typing still land on that row.
    if (tab.window.get().closed) {
      // The run went on after its window closed: the row takes a new one.
      open_window(tab, context.grid_rules(), watch_ids(tab, input.id), context.actions,
                  context.t0(), t, t);
      ReactionWindow& window = tab.window.edit();
      window.state = WindowState::open;
      window.action = last->action;
    }
    ReactionWindow& window = tab.window.edit();
    // The end only moves later, and reactions are now looked for from this keystroke onward.
    const double end = t + context.thresholds().effect_window_ms;
    if (end > window.end) window.end = end;
    window.react_from = t;
  }
  // The timestamp is renewed, so the gap is measured from the latest keystroke. The window count
  // is read after any reopening above.
  tab.gestures.edit().last_input = LastInput{input.id, last->action, tab.windows_opened, t};
  return true;
}

}  // namespace

// The order of the tests decides the result. A checkable field reports its state even when the
// text is empty. An empty value reads "cleared" before the star test, which would accept it. Stars
// are counted by bytes, which equals UTF-16 units for '*'. A password value is counted in UTF-16
// units. A field missing from the mirror skips the checkable and password tests. For example, the
// text hello renders as "hello", in quotes.
TypedRendering render_typed(const replay::DomMirror& mirror, const recording::InputEvent& input) {
  const replay::MirrorNode* field = mirror.find(input.id);
  if (field != nullptr && is_checkable(*field)) {
    return {input.is_checked.value_or(false) ? "checked" : "unchecked", true};
  }
  if (!input.text || input.text->empty()) return {"cleared", false};
  const std::string& value = *input.text;
  if (all_stars(value)) return {masked(value.size()), false};
  if (field != nullptr && is_password_field(*field)) {
    return {masked(text::utf16_length(value)), false};
  }
  return {"\"" + text::js_substring(value, 0, typed_limit) + "\"", false};
}

void handle_input(CompilerContext& context, TabState& tab, const recording::EventView& view,
                  const recording::InputEvent& input) {
  const double t = view.timestamp;
  const vocab::Thresholds& thresholds = context.thresholds();
  if (input.id < 0) return;

  // The page filling in a field it has just made is not the user typing.
  double added = -std::numeric_limits<double>::infinity();
  if (const double* found = tab.added_at.get().find(input.id)) added = *found;
  if (t - added <= thresholds.programmatic_input_ms) return;

  // Edits inside extension UI add to that extension's count and make no row.
  if (std::optional<std::string> extension = extension_of_mirror_node(tab, input.id)) {
    count_capped(context.coverage.extensions, *extension);
    return;
  }

  // The rendering comes before the fold attempt, so a folded row receives the new text.
  TypedRendering rendering = render_typed(mirror_of(tab), input);
  if (fold_into_last_input(context, tab, input, rendering.typed, t)) return;

  InputDetail detail;
  detail.target.node = input.id;
  if (std::optional<DescribedTarget> described =
          describe_target(tab, context.parameters(), context.grid_rules(), input.id, false)) {
    detail.target.target = std::move(described->target);
    detail.target.feature = std::move(described->feature);
    detail.target.element = std::move(described->element);
  } else {
    // With no description available, the row still names the field by its recording id.
    detail.target.target = "input#" + std::to_string(input.id);
  }
  detail.typed = std::move(rendering.typed);
  Action row = make_action_row(tab, std::move(detail), context.t0(), t);

  // A checkbox toggled by a click: the click that binds the press window
  // owns the change, so the input opens no window of its own.
  if (rendering.checkable && pending_window_takes(tab, t, thresholds.gesture_ms)) {
    tab.window.edit().pending_effects.push_back(
        checked_effect(input, finite_difference(t, context.t0())));
    context.actions.push_back(std::move(row));
    return;
  }

  open_window(tab, context.grid_rules(), watch_ids(tab, input.id), context.actions, context.t0(), t,
              t + thresholds.effect_window_ms);
  ReactionWindow& window = tab.window.edit();
  window.state = WindowState::open;
  // The index is taken before push_back, so it is the position the new row is about to take.
  window.action = context.actions.size();
  tab.gestures.edit().last_input =
      LastInput{input.id, context.actions.size(), tab.windows_opened, t};
  context.actions.push_back(std::move(row));
}

}  // namespace corvane::trace::compiler
