// Row and vocabulary builders for the analysis tests.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/trace/model.h"
#include "core/vocab/model.h"

namespace corvane::analysis::testing {

// Every row is placed in window 1 with the given ref number and time in milliseconds; all other
// fields keep their defaults.
inline trace::Action row(std::uint32_t ref, double t_ms, trace::Detail detail) {
  trace::Action action;
  action.ref = trace::TraceRef{ref};
  action.t_ms = t_ms;
  action.win = 1;
  action.detail = std::move(detail);
  return action;
}

inline trace::NodeTarget target(std::string label, std::optional<std::string> feature = {}) {
  trace::NodeTarget t;
  t.target = std::move(label);
  t.feature = std::move(feature);
  return t;
}

// The label and optional feature id sit on the click's press target.
inline trace::Action click(std::uint32_t ref, double t_ms, std::string label,
                           std::optional<std::string> feature = {}) {
  trace::ClickDetail detail;
  detail.press.target = target(std::move(label), std::move(feature));
  return row(ref, t_ms, detail);
}

// The path lives on the action itself, and the detail is an empty NavDetail.
inline trace::Action nav(std::uint32_t ref, double t_ms, std::string path) {
  trace::Action action = row(ref, t_ms, trace::NavDetail{});
  action.path = std::move(path);
  return action;
}

// A text addition at time at; the remaining fields of the effect are left empty or zero.
inline trace::Effect text_effect(double at, std::string text) {
  trace::Effect effect;
  effect.at = at;
  effect.kind = trace::TextEffect{trace::TextOp::add, std::move(text), std::nullopt, 0};
  return effect;
}

// The vocabulary builders below copy each argument into the field of the same name.
inline vocab::Surface surface(std::string id, std::string app, std::string route, std::string name,
                              std::optional<std::string> purpose = {}) {
  vocab::Surface s;
  s.id = std::move(id);
  s.app = std::move(app);
  s.route = std::move(route);
  s.name = std::move(name);
  s.purpose = std::move(purpose);
  return s;
}

inline vocab::Feature feature(std::string id, std::string name,
                              std::optional<std::string> note = {}) {
  vocab::Feature f;
  f.id = std::move(id);
  f.name = std::move(name);
  f.note = std::move(note);
  return f;
}

// label is optional but has no default, so every caller passes it.
inline vocab::Status status(std::string kind, std::string value, std::optional<std::string> label) {
  vocab::Status s;
  s.kind = std::move(kind);
  s.value = std::move(value);
  s.label = std::move(label);
  return s;
}

}  // namespace corvane::analysis::testing
