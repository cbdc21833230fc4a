// Reading PostHog mobile wireframe records, and the probes that read a few
// keys of mobile event data.
//
// Probes keep nested parts as raw spans of the text they were read from and
// are valid only while that text lives. Every record is read from JSON text
// in object form or in array form (the field values in declaration order);
// keys are exact, undeclared keys are skipped, a repeated declared key fails.
// No reader recurses over the depth of the input: wireframe trees are read
// with an explicit stack, skipped values are scanned iteratively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/recording/mobile/wireframe.h"
#include "core/result.h"

namespace corvane::recording::mobile {

// Probes. Raw parts are views into the text read.

struct FullProbe {
  std::optional<std::string_view> wireframes;  // raw list text; absent when missing or null
  Offset initial_offset;
};

struct AddProbe {
  std::optional<std::string_view> wireframe;  // raw
  std::optional<std::string_view> node;       // raw
};

struct AddsProbe {
  std::optional<std::vector<AddProbe>> adds;
  std::optional<std::vector<AddProbe>> updates;
};

struct WireframeIdProbe {
  std::int64_t id = 0;
  std::optional<std::string_view> child_wireframes;  // raw
};

struct WidthProbe {
  std::optional<double> width;  // a number, or none for null or a missing key
};

struct ScreenshotKind {
  std::optional<std::string_view> type;  // a string without escape sequences
};

struct ScreenshotNode {
  std::optional<std::string_view> tag_name;    // a string without escape sequences
  std::optional<std::string_view> attributes;  // raw
};

struct ScreenshotAttrs {
  std::optional<json::Value> data_posthog_screenshot;  // "data-posthog-screenshot"
};

// Whole-text reads: only JSON whitespace may surround the record. Failures
// are JSON reading errors ("missing field `id`", "duplicate field `type`",
// "invalid length 7, expected struct Wireframe with 16 elements", ...).
Result<FullData> read_full_data(std::string_view text);
Result<Incremental> read_incremental(std::string_view text);
Result<Wireframe> read_wireframe_text(std::string_view text);
Result<FullProbe> read_full_probe(std::string_view text);
Result<AddsProbe> read_adds_probe(std::string_view text);
Result<WireframeIdProbe> read_wireframe_id_probe(std::string_view text);
Result<WidthProbe> read_width_probe(std::string_view text);
Result<ScreenshotKind> read_screenshot_kind(std::string_view text);
Result<ScreenshotNode> read_screenshot_node(std::string_view text);
Result<ScreenshotAttrs> read_screenshot_attrs(std::string_view text);

// Walks a wireframe tree given as raw JSON text in one pass, reading each
// wireframe as WireframeIdProbe reads it: an integer id given once, and a
// "childWireframes" that is absent, null or a list of wireframes. True when
// every wireframe reads and none lies deeper than `max_depth` (a root is at
// depth 1; 0: no limit). The ids of the wireframes read go to `ids` when it
// is given; after a failure, those of the wireframes enclosing the failing
// one too, as when each wireframe is probed before its children. A tree of
// any depth costs one pass over its text.
bool walk_wireframe_tree(std::string_view tree, std::size_t max_depth,
                         std::vector<std::int64_t>* ids);

// Reads one Wireframe (object or array form) at the reader's position. The
// reader should have its nesting limit switched off.
Status read_wireframe(json::Reader& reader, Wireframe& out);

}  // namespace corvane::recording::mobile
