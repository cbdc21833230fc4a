/*
 * Tests for extension detection: extension_of_url finds an extension scheme anywhere in text,
 * is_extension_url only at the text's start, and extension_of_node applies element rules in a
 * fixed order. URL cases show that an id of exactly 32 letters after the scheme is returned
 * itself, while a shorter, longer or q-containing id falls back to the scheme name. Node cases
 * cover class and id markers, tag prefixes, URL attributes of link, img and style, and a style's
 * child text, with value conversion done per case so the optional view can be compared with an
 * owned string.
 */
#include "core/replay/extension.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mirror_support.h"

namespace corvane::replay {
namespace {

using namespace testing;

// 32 letters, the id length the URL cases accept in place of the scheme name.
const std::string chrome_id(32, 'a');

TEST(ExtensionOfUrl, NamesSchemesAndChromeIds) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // Ids of 31 or 33 letters, or with a letter outside the accepted range, keep only the scheme
  // name; text with no scheme gives nullopt.
  const Case cases[] = {
      {"chrome-extension://" + chrome_id + "/x.js", chrome_id},
      {"url(chrome-extension://abcdefghijklmnopabcdefghijklmnop)",
       "abcdefghijklmnopabcdefghijklmnop"},
      {"chrome-extension://" + std::string(31, 'a') + "/", "chrome-extension"},
      {"chrome-extension://" + std::string(33, 'a') + "/", "chrome-extension"},
      {"chrome-extension://" + std::string(31, 'a') + "q/", "chrome-extension"},
      {"moz-extension://x then chrome-extension://y", "chrome-extension"},  // list order
      {"safari-web-extension://a", "safari-web-extension"},
      {"safari-extension://a", "safari-extension"},
      {"https://example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<std::string_view> got = extension_of_url(c.text);
    // The view is copied into a string so it can be compared with the expected optional string.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.want);
  }
}

TEST(ExtensionOfElement, FollowsTheRulesInOrder) {
  struct Case {
    std::string name;
    SerializedNode node;
    std::optional<std::string> want;
  };
  // An id attribute holding a number instead of text, which the id rule must pass over rather than
  // read.
  SerializedNode numeric_id = element(1, "div");
  numeric_id.attributes.push_back({"id", recording::AttributeValue::other(json::Value::u64(7))});
  // Markers match as substrings of class and id values, but only in full, and tag prefixes need
  // their dash. Link href is trimmed and checked from its start, so a scheme buried in an img's
  // query does not count, while a style's _cssText is searched anywhere; _cssText on other tags is
  // ignored.
  Case cases[] = {
      {"class marker inside a token",
       element(1, "div", {attr("class", "a xmloajfnmjckfjbeeofcdaecbelnbldeny b")}),
       "mloajfnmjckfjbeeofcdaecbelnblden"},
      {"class marker ending the value",
       element(1, "div", {attr("class", "x becfinhbfclcgokjlobojlnldbfillpf")}),
       "becfinhbfclcgokjlobojlnldbfillpf"},
      {"id that is a marker", element(1, "div", {attr("id", "fnliebffpgomomjeflboommgbdnjadbh")}),
       "fnliebffpgomomjeflboommgbdnjadbh"},
      {"two markers: the list's order decides",
       element(1, "div", {attr("class", "aitopia-x sublime-root dji-sru")}), "dji-sru"},
      {"marker starts without the marker", element(1, "div", {attr("class", "dj su ai ml be fn")}),
       std::nullopt},
      {"marker cut short at the end", element(1, "div", {attr("class", "x aitopi")}), std::nullopt},
      {"tag prefix", element(1, "loom-container"), "loom-"},
      {"tag without the dash", element(1, "loom"), std::nullopt},
      {"link href with leading spaces",
       element(1, "link", {attr("href", "  moz-extension://a/b.css")}), "moz-extension"},
      {"img src with the scheme in a query",
       element(1, "img", {attr("src", "https://x/?u=chrome-extension://abc")}), std::nullopt},
      {"style css text with the same URL",
       element(1, "style", {attr("_cssText", "https://x/?u=chrome-extension://abc")}),
       "chrome-extension"},
      {"css text on a div is not looked at",
       element(1, "div", {attr("_cssText", "moz-extension://a")}), std::nullopt},
      {"style child text",
       element(1, "style", {}, {text_node(2, "@import 'safari-web-extension://a'")}),
       "safari-web-extension"},
      {"numeric id never tested", std::move(numeric_id), std::nullopt},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> got = extension_of_node(c.node);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.want);
  }
}

// The id and class screen steps over several positions at once: a marker
// is found wherever it starts, in values of every length around a step.
TEST(ExtensionOfElement, FindsAClassMarkerAtAnyPosition) {
  for (const std::string marker :
       {"dji-sru", "aitopia", "sublime-root", "mloajfnmjckfjbeeofcdaecbelnblden"}) {
    for (std::size_t before = 0; before < 10; ++before) {
      for (std::size_t after = 0; after < 10; ++after) {
        const std::string value = std::string(before, 'x') + marker + std::string(after, 'x');
        SCOPED_TRACE(value);
        std::optional<std::string_view> got =
            extension_of_node(element(1, "div", {attr("class", value)}));
        EXPECT_EQ(got, std::optional<std::string_view>(marker));
        // Cut by its last letter it names nothing.
        const std::string cut = std::string(before, 'x') + marker.substr(0, marker.size() - 1);
        // The cut value is tried as an id, so the id path gets the same negative check as the
        // class path across every padding.
        EXPECT_EQ(extension_of_node(element(1, "div", {attr("id", cut)})), std::nullopt);
      }
    }
  }
}

// Tag prefixes sharing their first letters are each told apart.
TEST(ExtensionOfElement, NamesEachTagPrefix) {
  struct Case {
    std::string tag;
    std::optional<std::string> want;
  };
  // Exact-name tags must match in full and prefix tags need the whole prefix; matching is
  // case-sensitive, so a capitalised prefix misses.
  const Case cases[] = {
      {"superhuman-x", "superhuman-"},
      {"sublime-root", "sublime-root"},
      {"sublime-roo", std::nullopt},
      {"dex-notifications-x", "dex-notifications"},
      {"dji-sru", "dji-sru"},
      {"dj-sru", std::nullopt},
      {"com-1password-menu", "com-1password-"},
      {"protonpass-root", "protonpass-root"},
      {"tracxn-extension", "tracxn-extension"},
      {"readwise-", "readwise-"},
      {"browserflow-", "browserflow-"},
      {"aitopia", "aitopia"},
      {"Loom-x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    std::optional<std::string_view> got = extension_of_node(element(1, c.tag));
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.want);
  }
}

TEST(IsExtensionUrl, NeedsTheSchemeAtTheStart) {
  // An ideographic space before the scheme is trimmed like other leading whitespace, but any other
  // leading text gives nullopt.
  EXPECT_EQ(is_extension_url("\u3000moz-extension://a"), "moz-extension");
  EXPECT_EQ(is_extension_url("x moz-extension://a"), std::nullopt);
}

}  // namespace
}  // namespace corvane::replay
