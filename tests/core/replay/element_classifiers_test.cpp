/*
 * Table-driven checks for two element classifiers: is_non_rendered_tag over a fixed set of tag
 * names, and is_interactive_element over a tag plus its attribute list. The two helpers build
 * attributes holding either text or a json value, so cases can show how a non-text role, onclick
 * or tabindex is treated. Tag, role and contenteditable comparisons are expected to be
 * case-sensitive.
 */
#include <gtest/gtest.h>

#include "core/replay/replay.h"

namespace corvane::replay {
namespace {

using recording::Attribute;
using recording::AttributeValue;

Attribute text_attribute(std::string name, std::string value) {
  return Attribute{std::move(name), AttributeValue::text(std::move(value))};
}

// Wraps a json value as a non-text attribute, for cases where the classifier must not read the
// value as a string.
Attribute other_attribute(std::string name, json::Value value) {
  return Attribute{std::move(name), AttributeValue::other(std::move(value))};
}

TEST(ElementClassifiers, NonRenderedTagsAreExactlySeven) {
  for (std::string_view tag : {"head", "link", "meta", "style", "script", "noscript", "template"}) {
    EXPECT_TRUE(is_non_rendered_tag(tag)) << tag;
  }
  // Matching is exact and case-sensitive: capitalised forms and the empty tag are rejected, as are
  // other head-only tags outside the seven.
  for (std::string_view tag : {"Script", "title", "base", "div", "", "HEAD"}) {
    EXPECT_FALSE(is_non_rendered_tag(tag)) << tag;
  }
}

TEST(ElementClassifiers, InteractiveElements) {
  struct Case {
    std::string name;
    std::string tag;
    std::vector<Attribute> attributes;
    bool want;
  };
  // Role text is expected trimmed, no-break space included, but compared case-sensitively, and
  // only the first role attribute is read, so a non-text one hides a later text one. Onclick
  // counts whatever its value; tabindex must be text and not read as negative or non-numeric;
  // contenteditable must be exactly true.
  const Case cases[] = {
      {"button", "button", {}, true},
      {"th", "th", {}, true},
      {"a", "a", {}, true},
      {"upper-case tags", "TEXTAREA", {}, false},
      {"mixed-case tag", "Button", {}, false},
      {"plain div", "div", {}, false},
      {"details", "details", {}, false},
      {"img", "img", {}, false},
      {"span", "span", {}, false},
      {"role trimmed", "div", {text_attribute("role", " button\u00a0")}, true},
      {"role in capitals", "div", {text_attribute("role", "Button")}, false},
      {"role menuitemcheckbox", "li", {text_attribute("role", "menuitemcheckbox")}, true},
      {"only the first role counts",
       "div",
       {other_attribute("role", json::Value::u64(5)), text_attribute("role", "button")},
       false},
      {"onclick of any value", "div", {other_attribute("onclick", json::Value::null())}, true},
      {"tabindex -1", "div", {text_attribute("tabindex", "-1")}, false},
      {"tabindex 0", "div", {text_attribute("tabindex", "0")}, true},
      {"tabindex 2", "div", {text_attribute("tabindex", "2")}, true},
      {"tabindex empty", "div", {text_attribute("tabindex", "")}, true},
      {"tabindex blank", "div", {text_attribute("tabindex", "  ")}, true},
      {"tabindex abc", "div", {text_attribute("tabindex", "abc")}, false},
      {"tabindex a number value", "div", {other_attribute("tabindex", json::Value::u64(0))}, false},
      {"contenteditable true", "div", {text_attribute("contenteditable", "true")}, true},
      {"contenteditable empty", "div", {text_attribute("contenteditable", "")}, false},
      {"contenteditable TRUE", "div", {text_attribute("contenteditable", "TRUE")}, false},
      {"contenteditable padded", "div", {text_attribute("contenteditable", " true")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ElementView pairs the case's tag with its attribute list.
    EXPECT_EQ(is_interactive_element(ElementView{c.tag, c.attributes}), c.want);
  }
}

}  // namespace
}  // namespace corvane::replay
