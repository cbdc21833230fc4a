// Copying, comparing and destroying a wireframe walk its tree with an
// explicit work list: a recorded screen can nest tens of thousands of
// boxes, more than the call stack holds.
#include "core/recording/mobile/wireframe.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "core/recording/tree_equal.h"

namespace corvane::recording::mobile {

namespace {

void copy_fields(const Wireframe& from, Wireframe& to) {
  to.id = from.id;
  to.type = from.type;
  to.x = from.x;
  to.y = from.y;
  to.width = from.width;
  to.height = from.height;
  to.text = from.text;
  to.value = from.value;
  to.label = from.label;
  to.url = from.url;
  to.input_type = from.input_type;
  to.checked = from.checked;
  to.disabled = from.disabled;
  to.options = from.options;
  to.max = from.max;
}

bool equal_fields(const Wireframe& a, const Wireframe& b) {
  return a.id == b.id && a.type == b.type && a.x == b.x && a.y == b.y && a.width == b.width &&
         a.height == b.height && a.child_wireframes.size() == b.child_wireframes.size() &&
         a.text == b.text && a.value == b.value && a.label == b.label && a.url == b.url &&
         a.input_type == b.input_type && a.checked == b.checked && a.disabled == b.disabled &&
         a.options == b.options && a.max == b.max;
}

}  // namespace

Wireframe::Wireframe(const Wireframe& other) {
  copy_fields(other, *this);
  // A copy's child list is complete before any pointer into it is taken.
  std::vector<std::pair<const Wireframe*, Wireframe*>> pending;
  pending.emplace_back(&other, this);
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    to->child_wireframes.resize(from->child_wireframes.size());
    for (std::size_t i = 0; i < from->child_wireframes.size(); ++i) {
      copy_fields(from->child_wireframes[i], to->child_wireframes[i]);
      if (!from->child_wireframes[i].child_wireframes.empty()) {
        pending.emplace_back(&from->child_wireframes[i], &to->child_wireframes[i]);
      }
    }
  }
}

Wireframe& Wireframe::operator=(const Wireframe& other) {
  if (this != &other) *this = Wireframe(other);
  return *this;
}

Wireframe& Wireframe::operator=(Wireframe&& other) noexcept {
  if (this == &other) return *this;
  // The old children go to a temporary whose destructor frees them iteratively.
  Wireframe old;
  old.child_wireframes = std::exchange(child_wireframes, {});
  id = other.id;
  type = std::move(other.type);
  x = other.x;
  y = other.y;
  width = std::move(other.width);
  height = other.height;
  child_wireframes = std::exchange(other.child_wireframes, {});
  text = std::move(other.text);
  value = std::move(other.value);
  label = std::move(other.label);
  url = std::move(other.url);
  input_type = std::move(other.input_type);
  checked = other.checked;
  disabled = other.disabled;
  options = std::move(other.options);
  max = std::move(other.max);
  return *this;
}

Wireframe::~Wireframe() {
  if (child_wireframes.empty()) return;
  // Detach every child list before its owner dies, so no destructor nests.
  std::vector<std::vector<Wireframe>> lists;
  lists.push_back(std::exchange(child_wireframes, {}));
  while (!lists.empty()) {
    std::vector<Wireframe> list = std::move(lists.back());
    lists.pop_back();
    for (Wireframe& child : list) {
      if (!child.child_wireframes.empty()) {
        lists.push_back(std::exchange(child.child_wireframes, {}));
      }
    }
  }
}

bool operator==(const Wireframe& a, const Wireframe& b) {
  return equal_trees(a, b, &Wireframe::child_wireframes,
                     [](const Wireframe& x, const Wireframe& y) { return equal_fields(x, y); });
}

}  // namespace corvane::recording::mobile
