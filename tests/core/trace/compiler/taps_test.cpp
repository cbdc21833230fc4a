// Mobile taps resolved against the boxes of the current wireframe screen.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "compile_support.h"
#include "core/trace/render.h"
#include "support/files.h"

namespace corvane::trace::compiler {
namespace {

using namespace testing;

// Builds an incremental event (type 3) of source 2 with the Mouse kind as its type. Coordinates
// are left out when nullopt, which lets a case send an end without x and y.
std::string touch(double t, Mouse kind, int node, std::optional<double> x,
                  std::optional<double> y) {
  std::string data = "{\"source\":2,\"type\":" + std::to_string(static_cast<int>(kind)) +
                     ",\"id\":" + std::to_string(node);
  if (x) data += ",\"x\":" + number_text(*x);
  if (y) data += ",\"y\":" + number_text(*y);
  return event(3, t, data + "}");
}

// A screen at 0 ms: a "Buy" button at (100, 200) of 50 x 40, a "Hello"
// text at the top, a plain unlabelled box, and optionally a screenshot.
std::string screen(bool with_screenshot) {
  // Boxes: the button spans x 100 to 150 and y 200 to 240, the text spans 0 to 100 by 0 to 50, and
  // the unlabelled div spans 0 to 100 by 400 to 500.
  std::string wireframes =
      "{\"id\":10,\"type\":\"input\",\"inputType\":\"button\",\"value\":\"Buy\",\"x\":100,\"y\":"
      "200,"
      "\"width\":50,\"height\":40},"
      "{\"id\":20,\"type\":\"text\",\"text\":\"Hello\",\"x\":0,\"y\":0,\"width\":100,\"height\":50}"
      ","
      "{\"id\":40,\"type\":\"div\",\"x\":0,\"y\":400,\"width\":100,\"height\":100}";
  if (with_screenshot) {
    // The screenshot box covers the whole 390 x 844 screen, so every point falls inside it.
    wireframes +=
        ",{\"id\":30,\"type\":\"screenshot\",\"x\":0,\"y\":0,\"width\":390,\"height\":844,"
        "\"base64\":\"data:image/png;base64,AAAA\"}";
  }
  // The meta event for window w1 comes first, then the full snapshot (type 2) of the screen at 0
  // ms.
  return meta(0, "https://app.test/", "w1") +
         event(2, 0,
               "{\"initialOffset\":{\"top\":0,\"left\":0},\"wireframes\":[" + wireframes + "]}");
}

// Returns pointers into trace.actions, which stay valid only while the trace does.
std::vector<const Action*> clicks_of(const CompiledTrace& trace) {
  std::vector<const Action*> rows;
  for (const Action& row : trace.actions) {
    if (std::holds_alternative<ClickDetail>(row.detail)) rows.push_back(&row);
  }
  return rows;
}

// The start is at (110, 210) on node 10 at 1000. An end at (122, 226) is 12 and 16 away, exactly
// 20 px, and pairs; (123, 226) is about 20.6 px away and does not. An end with no coordinates
// takes the start's point. An end on another node, or 1001 ms later, makes no tap. The tap row
// takes the end's time, 1300.
TEST(Taps, PairATouchStartWithItsEnd) {
  struct Case {
    std::string name;
    std::string end;
    bool tap;
    std::optional<Point> point;
  };
  const Case cases[] = {
      {"exactly 20 px away", touch(1300, Mouse::touchend, 10, 122, 226), true, Point{122, 226}},
      {"just past 20 px", touch(1300, Mouse::touchend, 10, 123, 226), false, std::nullopt},
      {"an end without coordinates", touch(1300, Mouse::touchend, 10, std::nullopt, std::nullopt),
       true, Point{110, 210}},
      {"another node", touch(1300, Mouse::touchend, 20, 110, 210), false, std::nullopt},
      {"after gesture_ms", touch(2001, Mouse::touchend, 10, 110, 210), false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompiledTrace trace =
        compile(screen(false) + touch(1000, Mouse::touchstart, 10, 110, 210) + c.end);
    const auto clicks = clicks_of(trace);
    ASSERT_EQ(clicks.size(), c.tap ? 1u : 0u);
    if (!c.tap) continue;
    const Press& press = std::get<ClickDetail>(clicks[0]->detail).press;
    EXPECT_EQ(press.point, c.point);
    EXPECT_EQ(press.target.target, "button \"Buy\"");
    EXPECT_EQ(press.target.node, 10);
    EXPECT_EQ(press.target_class, TargetClass::interactive);
    EXPECT_EQ(clicks[0]->t_ms, 1300);
  }
}

// Both events name node 7, which is not a box, so the target comes from the box under the point:
// (149, 239) still lies inside the button. Over a screenshot, an unlabelled box or bare screen
// resolves to "screen (x,y)" and unresolved, keeping node 7. Without a screenshot, the unlabelled
// box resolves to its own node 40.
TEST(Taps, ResolveToTheBoxUnderTheFinger) {
  struct Case {
    std::string name;
    bool with_screenshot;
    double x;
    double y;
    std::string target;
    TargetClass target_class;
    std::int64_t node;
  };
  const Case cases[] = {
      {"a button", true, 149, 239, "button \"Buy\"", TargetClass::interactive, 10},
      {"a labelled text", true, 10, 10, "div \"Hello\"", TargetClass::inert, 20},
      {"an unlabelled box on a screen without screenshots", false, 10, 450, "div",
       TargetClass::inert, 40},
      {"an unlabelled box over a screenshot", true, 10, 450, "screen (10,450)",
       TargetClass::unresolved, 7},
      {"nothing but the screenshot", true, 300, 600.5, "screen (300,600.5)",
       TargetClass::unresolved, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompiledTrace trace =
        compile(screen(c.with_screenshot) + touch(1000, Mouse::touchstart, 7, c.x, c.y) +
                touch(1100, Mouse::touchend, 7, c.x, c.y));
    const auto clicks = clicks_of(trace);
    ASSERT_EQ(clicks.size(), 1u);
    const Press& press = std::get<ClickDetail>(clicks[0]->detail).press;
    EXPECT_EQ(press.target.target, c.target);
    EXPECT_EQ(press.target_class, c.target_class);
    EXPECT_EQ(press.target.node, c.node);
  }
}

// A tap on "Save" after which the next screen shows the button as "Saved":
// the screen that follows reaches the tap's window as a change of the
// button's text, not as a button removed and another added.
TEST(Taps, AScreenChangedUnderATapShowsOnTheTapRow) {
  const CompiledTrace trace =
      compile(test_support::read_file(fixture_path("mobile-screen-change.jsonl")));
  const auto clicks = clicks_of(trace);
  ASSERT_EQ(clicks.size(), 1u);
  const Action& tap = *clicks[0];
  EXPECT_EQ(tap.t_ms, 1100);
  EXPECT_EQ(std::get<ClickDetail>(tap.detail).press.target.target, "button \"Save\"");
  // The change shows on the tap row as one text edit of the button.
  EXPECT_EQ(row_effect_cell(tap), "text \"Save\" \u2192 \"Saved\"");
  const NodeTarget* target = node_target_of(tap.detail);
  ASSERT_NE(target, nullptr);
  ASSERT_TRUE(target->reaction.has_value());
  // Measured from the tap at 1100, so the changed screen lands at 1300.
  EXPECT_EQ(target->reaction->react_ms, 200);
}

}  // namespace
}  // namespace corvane::trace::compiler
