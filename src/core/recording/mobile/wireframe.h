// PostHog mobile wireframe records: a screen's boxes and the data of mobile
// full and incremental snapshots. Each record owns its content. Their
// readers are in wireframe_read.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/recording/mutation.h"

namespace corvane::recording::mobile {

// One box of a mobile screen. Copying, comparing and destroying never recurse
// over the tree.
struct Wireframe {
  std::int64_t id = 0;
  std::string type;  // "" when absent
  double x = 0;
  double y = 0;
  json::Value width;  // any JSON value: a number, "100vw", null, ...
  double height = 0;
  std::vector<Wireframe> child_wireframes;
  std::optional<std::string> text;
  std::optional<json::Value> value;
  std::optional<std::string> label;
  std::optional<std::string> url;
  std::optional<std::string> input_type;  // "inputType"
  std::optional<bool> checked;
  std::optional<bool> disabled;
  std::optional<std::vector<std::string>> options;
  std::optional<json::Value> max;

  Wireframe() = default;
  Wireframe(const Wireframe& other);
  Wireframe(Wireframe&& other) noexcept = default;
  Wireframe& operator=(const Wireframe& other);
  Wireframe& operator=(Wireframe&& other) noexcept;
  ~Wireframe();

  friend bool operator==(const Wireframe& a, const Wireframe& b);
};

// One entry of the adds or updates of a mobile incremental event.
struct Changed {
  std::optional<std::int64_t> parent_id;
  Wireframe wireframe;
  friend bool operator==(const Changed&, const Changed&) = default;
};

// The data of a mobile incremental event.
struct Incremental {
  std::vector<Changed> adds;
  std::vector<Changed> updates;
  std::vector<Remove> removes;
  friend bool operator==(const Incremental&, const Incremental&) = default;
};

// The scroll offset of a screen.
struct Offset {
  double top = 0;
  double left = 0;
  friend bool operator==(const Offset&, const Offset&) = default;
};

// The data of a mobile full-snapshot event.
struct FullData {
  std::vector<Wireframe> wireframes;
  Offset initial_offset;
  friend bool operator==(const FullData&, const FullData&) = default;
};

}  // namespace corvane::recording::mobile
