/*
 * Turns mobile wireframe trees and keyboard payloads into serialized DOM nodes. wireframe_to_node
 * walks a tree in post-order with an explicit stack and hands each wireframe, together with its
 * already converted children, to finish_wireframe. finish_wireframe picks a tag from the wireframe
 * type and input type, writes the geometry as attributes, and diverts status and navigation bars
 * into MobileChrome instead of returning them. build_mobile_full_snapshot wraps the converted
 * nodes and bars in the fixed document skeleton, and mark_mobile_body adds any missing chrome
 * holders to an existing document. Every synthetic id comes from next_synthetic_node_id, which
 * advances the window's shared counter and skips the window's wireframe ids, so the order of calls
 * decides which ids nodes get.
 */
#include "core/recording/mobile/nodes.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace corvane::recording::mobile {

namespace {

// Set to "true" on the chrome holders, on status and navigation bars, and on the keyboard element.
constexpr std::string_view chrome_attribute = "data-corvane-mobile-chrome";

Attribute text_attribute(std::string name, std::string value) {
  return Attribute{std::move(name), AttributeValue::text(std::move(value))};
}

// "disabled", "checked" and "selected" hold the JSON value true, as a DOM
// property would, rather than a text.
Attribute true_attribute(std::string name) {
  return Attribute{std::move(name), AttributeValue::other(json::Value::boolean(true))};
}

// Goes through number_text, so 12.0 is stored as "12" and 12.5 as "12.5".
Attribute number_attribute(std::string name, double value) {
  return text_attribute(std::move(name), number_text(value));
}

SerializedNode text_node(std::int64_t id, std::string text) {
  SerializedNode node;
  node.id = id;
  node.type = NodeType::Text;
  node.text_content = std::move(text);
  return node;
}

// A div carrying the chrome attribute; callers pass one of the fixed holder ids 7, 9 or 11 as its
// id.
SerializedNode chrome_holder(std::int64_t id, std::vector<SerializedNode> children) {
  std::vector<Attribute> attributes;
  attributes.push_back(text_attribute(std::string(chrome_attribute), "true"));
  return new_element_node(id, "div", std::move(attributes), std::move(children));
}

// The text of a wireframe value as an attribute shows it: a string's own
// text, any other value as compact JSON.
std::string value_text(const json::Value& value) {
  if (value.is_string()) return std::string(value.as_string());
  return json::to_string(value);
}

// A numeric width is used as is, and "100vw" takes the viewport width, which may itself be absent.
// Any other value gives nothing, and the width attribute is then left out.
std::optional<double> known_width(const json::Value& width, std::optional<double> viewport_width) {
  if (width.is_number()) return width.as_f64();
  if (width.is_string() && width.as_string() == "100vw") return viewport_width;
  return std::nullopt;
}

bool is_text_input_type(std::string_view type) {
  // Input types whose element always gets a value attribute, which may be empty.
  static constexpr std::string_view types[] = {"tel",      "url",       "text",   "email",
                                               "password", "text_area", "number", "search"};
  for (std::string_view t : types) {
    if (t == type) return true;
  }
  return false;
}

// Converts one wireframe whose children are already converted (`children`,
// the present ones in order). Extra nodes take their ids here, after the
// children's, so a tree takes its synthetic ids in post-order.
std::optional<SerializedNode> finish_wireframe(Wireframe& w, std::vector<SerializedNode> children,
                                               const MobileWindowState& state,
                                               std::int64_t& counter, const WireframeIdSet& used,
                                               MobileChrome& chrome) {
  std::vector<Attribute> attributes;
  // Positions are relative to the window's offsets: x 120 with offset_left 20 gives "100". The
  // height attribute is always written; the width attribute only when known_width resolves it.
  attributes.push_back(number_attribute("data-corvane-mobile-x", w.x - state.offset_left));
  attributes.push_back(number_attribute("data-corvane-mobile-y", w.y - state.offset_top));
  attributes.push_back(number_attribute("data-corvane-mobile-height", w.height));
  if (std::optional<double> width = known_width(w.width, state.viewport_width)) {
    attributes.push_back(number_attribute("data-corvane-mobile-width", *width));
  }

  // A text node in front of the converted children.
  const auto with_leading_text =
      [&](std::string text) -> std::optional<std::vector<SerializedNode>> {
    // Takes a synthetic id only now, after the children were converted, which keeps ids in
    // post-order. It moves the children out, so each branch below calls it at most once. When no
    // id is left, the whole wireframe yields nothing.
    std::optional<std::int64_t> id = next_synthetic_node_id(counter, used);
    if (!id) return std::nullopt;
    std::vector<SerializedNode> out;
    out.reserve(children.size() + 1);
    out.push_back(text_node(*id, std::move(text)));
    for (SerializedNode& child : children) out.push_back(std::move(child));
    return out;
  };
  // The element keeps the wireframe's own id and moves `attributes` in, so every attribute must be
  // pushed before this is called.
  const auto element = [&](std::string tag, std::vector<SerializedNode> kids) {
    return new_element_node(w.id, std::move(tag), std::move(attributes), std::move(kids));
  };

  const std::string& type = w.type;
  // An empty type is treated like a div; "image" becomes an img tag.
  if (type.empty() || type == "div" || type == "rectangle" || type == "image") {
    return element(type == "image" ? "img" : "div", std::move(children));
  }
  if (type == "screenshot") {
    attributes.push_back(text_attribute("data-posthog-screenshot", "true"));
    return element("img", std::move(children));
  }
  if (type == "text") {
    // A text wireframe without text becomes a plain div holding only its children.
    if (!w.text) return element("div", std::move(children));
    std::optional<std::vector<SerializedNode>> kids = with_leading_text(std::move(*w.text));
    if (!kids) return std::nullopt;
    return element("div", std::move(*kids));
  }
  if (type == "web_view" || type == "placeholder") {
    // A web_view shows its url and a placeholder its label, falling back to the type name itself.
    // For example, a placeholder without a label shows the text "placeholder".
    const std::optional<std::string>& own = type == "web_view" ? w.url : w.label;
    std::optional<std::vector<SerializedNode>> kids = with_leading_text(own ? *own : type);
    if (!kids) return std::nullopt;
    return element("div", std::move(*kids));
  }
  if (type == "radio_group") {
    // Wireframe 42 gives the name "radio_group_42". Only direct children that became input
    // elements with the text type "radio" get it; radios nested deeper keep no name.
    const std::string name = "radio_group_" + std::to_string(w.id);
    for (SerializedNode& child : children) {
      if (child.type != NodeType::Element || child.tag_name != "input") continue;
      const AttributeValue* input_type = child.find_attribute("type");
      if (input_type != nullptr && input_type->is_text() && input_type->as_text() == "radio") {
        child.attributes.push_back(text_attribute("name", name));
      }
    }
    return element("div", std::move(children));
  }
  if (type == "status_bar" || type == "navigation_bar") {
    // The bar, with its converted children, goes into `chrome` and nothing is returned, so the
    // parent does not list it among its children.
    attributes.push_back(text_attribute(std::string(chrome_attribute), "true"));
    SerializedNode bar = element("div", std::move(children));
    (type == "status_bar" ? chrome.status_bars : chrome.navigation_bars).push_back(std::move(bar));
    return std::nullopt;
  }
  // Unknown types drop the wireframe and its converted children. Synthetic ids already taken by
  // descendants stay used, because the counter has moved past them.
  if (type != "input") return std::nullopt;

  // An input without an input type counts as "text". The disabled, checked and aria-label
  // attributes are pushed before the branches, so every element made from an input carries them;
  // aria-checked is added only for checkbox, toggle and radio.
  const std::string input_type = w.input_type ? *w.input_type : "text";
  const bool checked = w.checked.value_or(false);
  if (w.disabled.value_or(false)) attributes.push_back(true_attribute("disabled"));
  if (checked) attributes.push_back(true_attribute("checked"));
  if (input_type == "checkbox" || input_type == "toggle" || input_type == "radio") {
    attributes.push_back(text_attribute("aria-checked", checked ? "true" : "false"));
  }
  if (w.label) attributes.push_back(text_attribute("aria-label", *w.label));

  // A button shows its value as leading text only when the value is a string.
  if (input_type == "button") {
    attributes.push_back(text_attribute("type", "button"));
    if (!w.value || !w.value->is_string()) return element("button", std::move(children));
    std::optional<std::vector<SerializedNode>> kids =
        with_leading_text(std::string(w.value->as_string()));
    if (!kids) return std::nullopt;
    return element("button", std::move(*kids));
  }
  // Each option takes two ids in order, first the option and then its text, before the wireframe's
  // own children are appended after the options. An option is selected when the string value
  // equals its text exactly. If the ids run out partway, the whole select is dropped.
  if (input_type == "select") {
    if (w.value) attributes.push_back(text_attribute("value", value_text(*w.value)));
    std::vector<SerializedNode> kids;
    if (w.options) {
      for (std::string& option : *w.options) {
        std::optional<std::int64_t> option_id = next_synthetic_node_id(counter, used);
        if (!option_id) return std::nullopt;
        std::optional<std::int64_t> text_id = next_synthetic_node_id(counter, used);
        if (!text_id) return std::nullopt;
        std::vector<Attribute> option_attributes;
        if (w.value && w.value->is_string() && w.value->as_string() == option) {
          option_attributes.push_back(true_attribute("selected"));
        }
        std::vector<SerializedNode> text;
        text.push_back(text_node(*text_id, std::move(option)));
        kids.push_back(
            new_element_node(*option_id, "option", std::move(option_attributes), std::move(text)));
      }
    }
    for (SerializedNode& child : children) kids.push_back(std::move(child));
    return element("select", std::move(kids));
  }
  // A toggle becomes a checkbox input with role switch; it returns here, so the generic type
  // attribute further down is never added.
  if (input_type == "toggle") {
    attributes.push_back(text_attribute("type", "checkbox"));
    attributes.push_back(text_attribute("role", "switch"));
    return element("input", std::move(children));
  }
  if (input_type == "progress") {
    if (w.value) attributes.push_back(text_attribute("value", value_text(*w.value)));
    if (w.max) attributes.push_back(text_attribute("max", value_text(*w.max)));
    return element("progress", std::move(children));
  }
  // Any other input type keeps its name as the type attribute. Text-like types also get a value,
  // which is empty unless the value is a string: a number input with the JSON value 5 gets value
  // "".
  attributes.push_back(text_attribute("type", input_type));
  if (is_text_input_type(input_type)) {
    const bool has_text = w.value && w.value->is_string();
    attributes.push_back(
        text_attribute("value", has_text ? std::string(w.value->as_string()) : std::string()));
  }
  return element("input", std::move(children));
}

}  // namespace

std::string number_text(double value) {
  // NaN and infinities are handled before to_chars, so a NaN of either sign reads "NaN".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation without a precision is the shortest text that reads back
  // as the same double; the largest doubles need a little over 300 digits.
  char buffer[400];
  const std::to_chars_result written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  // to_chars does not terminate the buffer; written.ptr marks the end of the digits.
  return std::string(buffer, written.ptr);
}

std::optional<std::int64_t> next_synthetic_node_id(std::int64_t& counter,
                                                   const WireframeIdSet& used) {
  // With counter 100 and wireframe ids 100 and 101 in use, the call returns 102 and leaves the
  // counter at 103.
  counter = used.first_free_from(counter);
  // The counter has already been stored at or past the limit, so every later call on it also
  // returns nothing.
  if (counter >= synthetic_id_limit) return std::nullopt;
  return counter++;
}

SerializedNode new_element_node(std::int64_t id, std::string tag_name,
                                std::vector<Attribute> attributes,
                                std::vector<SerializedNode> children) {
  SerializedNode node;
  node.id = id;
  node.type = NodeType::Element;
  node.tag_name = std::move(tag_name);
  node.attributes = std::move(attributes);
  node.child_nodes = std::move(children);
  return node;
}

SerializedNode build_mobile_full_snapshot(std::vector<SerializedNode> nodes,
                                          std::vector<SerializedNode> status_bars,
                                          std::vector<SerializedNode> navigation_bars) {
  std::vector<SerializedNode> body_children = std::move(nodes);
  // The keyboard holder starts empty; convert_mobile_keyboard later adds element 10 under it and
  // removes it again.
  body_children.push_back(chrome_holder(keyboard_holder_id, {}));
  body_children.push_back(chrome_holder(navigation_bar_holder_id, std::move(navigation_bars)));
  body_children.push_back(chrome_holder(status_bar_holder_id, std::move(status_bars)));

  std::vector<SerializedNode> html_children;
  // The head stays empty; all content sits in the body.
  html_children.push_back(new_element_node(head_id, "head", {}, {}));
  html_children.push_back(new_element_node(body_id, "body", {}, std::move(body_children)));

  SerializedNode doctype;
  doctype.id = doctype_id;
  doctype.type = NodeType::DocumentType;

  SerializedNode document;
  document.id = document_id;
  document.type = NodeType::Document;
  document.child_nodes.push_back(std::move(doctype));
  document.child_nodes.push_back(new_element_node(html_id, "html", {}, std::move(html_children)));
  return document;
}

std::optional<SerializedNode> wireframe_to_node(Wireframe wireframe, const MobileWindowState& state,
                                                std::int64_t& counter, const WireframeIdSet& used,
                                                MobileChrome& chrome) {
  // Post-order over the tree with an explicit stack: a wireframe is finished
  // once all its children are, and its result goes to its parent's list.
  struct Frame {
    Wireframe wireframe;
    std::size_t next_child = 0;
    std::vector<SerializedNode> children;
  };
  std::vector<Frame> stack;
  // The whole tree is moved onto the stack, and each child is then moved out of its parent one at
  // a time.
  stack.push_back(Frame{std::move(wireframe), 0, {}});
  std::optional<SerializedNode> result;
  while (!stack.empty()) {
    // This reference is valid only until the next push_back, which may reallocate the stack; that
    // is why the loop continues immediately after pushing.
    Frame& top = stack.back();
    if (top.next_child < top.wireframe.child_wireframes.size()) {
      Wireframe child = std::move(top.wireframe.child_wireframes[top.next_child++]);
      stack.push_back(Frame{std::move(child), 0, {}});  // invalidates `top`
      continue;
    }
    std::optional<SerializedNode> node =
        finish_wireframe(top.wireframe, std::move(top.children), state, counter, used, chrome);
    stack.pop_back();
    // The root's result is returned even when it is nothing. A child that yields nothing is simply
    // left out, so a parent sees only its present children, in order.
    if (stack.empty()) {
      result = std::move(node);
    } else if (node) {
      stack.back().children.push_back(std::move(*node));
    }
  }
  return result;
}

// Searches depth-first in document order and stops at the first node with id 5 and tag "body". A
// document without such a node is left unchanged.
void mark_mobile_body(SerializedNode& document) {
  SerializedNode* body = nullptr;
  std::vector<SerializedNode*> pending{&document};
  while (!pending.empty()) {
    SerializedNode* node = pending.back();
    pending.pop_back();
    if (node->id == body_id && node->tag_name == "body") {
      body = node;
      break;
    }
    // Last child first onto the stack, so the first child comes off next.
    for (auto it = node->child_nodes.rbegin(); it != node->child_nodes.rend(); ++it) {
      pending.push_back(&*it);
    }
  }
  if (body == nullptr) return;
  // Holders are appended in the order 9, 7, 11, and only the ones not already there, so a second
  // call adds nothing.
  for (std::int64_t id : {keyboard_holder_id, navigation_bar_holder_id, status_bar_holder_id}) {
    bool present = false;
    for (const SerializedNode& child : body->child_nodes) {
      if (child.id == id) present = true;
    }
    if (!present) body->child_nodes.push_back(chrome_holder(id, {}));
  }
}

std::optional<MutationBatch> convert_mobile_keyboard(const json::Value& data,
                                                     std::optional<double> viewport_width,
                                                     std::int64_t& counter,
                                                     const WireframeIdSet& used) {
  // Needs an object with an object payload whose "open" is a boolean; any other shape yields
  // nothing rather than an empty batch.
  const json::Value* payload = data.is_object() ? data.find("payload") : nullptr;
  if (payload == nullptr || !payload->is_object()) return std::nullopt;
  const json::Value* open = payload->find("open");
  if (open == nullptr || !open->is_bool()) return std::nullopt;

  MutationBatch batch;
  if (!open->as_bool()) {
    // Closing removes element 10 from holder 9 without checking that it was ever added, and takes
    // no synthetic id.
    batch.removes.push_back(Remove{keyboard_holder_id, keyboard_id});
    return batch;
  }
  const auto number = [&](std::string_view key) -> std::optional<double> {
    const json::Value* v = payload->find(key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->as_f64();
  };
  // Height is required. Width falls back to the viewport width, and without either the width
  // attribute is left out. x and y default to 0.
  const std::optional<double> height = number("height");
  if (!height) return std::nullopt;
  std::optional<double> width = number("width");
  if (!width) width = viewport_width;

  std::vector<Attribute> attributes;
  attributes.push_back(text_attribute(std::string(chrome_attribute), "true"));
  attributes.push_back(number_attribute("data-corvane-mobile-x", number("x").value_or(0)));
  attributes.push_back(number_attribute("data-corvane-mobile-y", number("y").value_or(0)));
  attributes.push_back(number_attribute("data-corvane-mobile-height", *height));
  if (width) attributes.push_back(number_attribute("data-corvane-mobile-width", *width));

  // Only the "keyboard" text node takes a synthetic id; the element itself always uses the fixed
  // id 10.
  std::optional<std::int64_t> text_id = next_synthetic_node_id(counter, used);
  if (!text_id) return std::nullopt;
  std::vector<SerializedNode> children;
  children.push_back(text_node(*text_id, "keyboard"));
  batch.adds.push_back(
      Add{keyboard_holder_id, std::nullopt,
          new_element_node(keyboard_id, "div", std::move(attributes), std::move(children))});
  return batch;
}

}  // namespace corvane::recording::mobile
