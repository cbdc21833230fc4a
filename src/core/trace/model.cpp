/*
 * Converts trace refs to and from their "e"-number text, and looks up kind names by enum value or
 * variant index in model.h's name tables. It also reaches into a row's Detail variant for its
 * press, node target or one-line target text, with the non-const accessors delegating to the const
 * ones.
 */
#include "core/trace/model.h"

namespace corvane::trace {

std::string trace_ref_text(TraceRef ref) { return "e" + std::to_string(ref.number); }

Result<TraceRef> parse_trace_ref(std::string_view text) {
  auto refuse = [&] { return Error::plain("not a trace ref: " + std::string(text)); };
  // Refuses an empty text, a bare "e", or any text not starting with a lowercase "e".
  if (text.size() < 2 || text[0] != 'e') return refuse();
  std::uint64_t number = 0;
  for (char c : text.substr(1)) {
    if (c < '0' || c > '9') return refuse();
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Leading zeros keep the number small, so the bound can be checked as
    // digits arrive and a long run of digits cannot overflow.
    if (number > 0xffffffffull) return refuse();
  }
  // "e0" and "e000" are refused because refs are numbered from 1.
  if (number == 0) return refuse();
  return TraceRef{static_cast<std::uint32_t>(number)};
}

std::string_view signal_kind_name(SignalKind kind) {
  // The enum value is used directly as the index, so signal_kind_names must keep SignalKind's
  // order.
  return signal_kind_names[static_cast<std::size_t>(kind)];
}

std::string_view effect_kind_name(const EffectKind& kind) {
  return effect_kind_names[kind.index()];
}

std::string_view detail_kind_name(const Detail& detail) {
  return detail_kind_names[detail.index()];
}

const Press* press_of(const Detail& detail) {
  if (const auto* d = std::get_if<ClickDetail>(&detail)) return &d->press;
  if (const auto* d = std::get_if<DblClickDetail>(&detail)) return &d->press;
  if (const auto* d = std::get_if<ContextMenuDetail>(&detail)) return &d->press;
  return nullptr;
}

Press* press_of(Detail& detail) {
  // Delegates to the const overload, so the list of press kinds lives in one place.
  return const_cast<Press*>(press_of(static_cast<const Detail&>(detail)));
}

const NodeTarget* node_target_of(const Detail& detail) {
  if (const Press* press = press_of(detail)) return &press->target;
  if (const auto* d = std::get_if<InputDetail>(&detail)) return &d->target;
  return nullptr;
}

NodeTarget* node_target_of(Detail& detail) {
  return const_cast<NodeTarget*>(node_target_of(static_cast<const Detail&>(detail)));
}

std::optional<std::string> detail_target_text(const Detail& detail) {
  // Press kinds and input report their target label before the error kinds are tried.
  if (const NodeTarget* target = node_target_of(detail)) return target->target;
  if (const auto* error = std::get_if<ConsoleErrorDetail>(&detail)) return error->message;
  if (const auto* error = std::get_if<NetErrorDetail>(&detail)) {
    // The status is written in decimal, then a space, then the request text.
    return std::to_string(error->status) + " " + error->request;
  }
  return std::nullopt;
}

}  // namespace corvane::trace
