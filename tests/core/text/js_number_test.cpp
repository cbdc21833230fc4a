/*
 * Checks js_number_to_string against JavaScript's number-to-string output and js_string_of_value
 * against JavaScript's String() of parsed JSON values. A final case nests arrays deeply to show
 * the conversion needs no recursion.
 */
#include "core/text/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/json.h"

namespace corvane::text {
namespace {

TEST(JsNumberToString, MatchesJavaScript) {
  struct Case {
    double x;
    const char* want;
  };
  // Exponent form starts at 1e21 and below 1e-6. Otherwise the shortest digits that read back to
  // the same double are printed, so 0.1 + 0.2 shows its error. 9007199254740993 is not
  // representable and is stored as ...992.
  const Case cases[] = {
      {120, "120"},
      {-0.0, "0"},
      {0.0, "0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {-1e21, "-1e+21"},
      {0.000001, "0.000001"},
      {0.0000012, "0.0000012"},
      {1e-7, "1e-7"},
      {2.5e-7, "2.5e-7"},
      {-2.5e-7, "-2.5e-7"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {9007199254740993.0, "9007199254740992"},
      {1234567890123456789.0, "1234567890123456800"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(js_number_to_string(c.x), c.want);
  }
}

TEST(JsStringOfValue, MatchesJavaScriptString) {
  struct Case {
    const char* json;
    const char* want;
  };
  // Arrays join their elements with commas, null gives empty text, nested arrays flatten and
  // objects give "[object Object]". A u64 above 2^53 goes through a double, giving
  // "18446744073709552000".
  const Case cases[] = {
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {"1", "1"},
      {"-7", "-7"},
      {"1.0", "1"},
      {"1e21", "1e+21"},
      {"18446744073709551615", "18446744073709552000"},
      {"\"w\"", "w"},
      {"\"\"", ""},
      {"[null]", ""},
      {"[]", ""},
      {"[1, null, \"a\", [2, 3]]", "1,,a,2,3"},
      {"[[null], [null, null], {}]", ",,,[object Object]"},
      {"{}", "[object Object]"},
      {"{\"a\": 1}", "[object Object]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Result<json::Value> value = json::parse(c.json);
    ASSERT_TRUE(value.ok()) << value.error().chain_text();
    EXPECT_EQ(js_string_of_value(value.value()), c.want);
  }
}

TEST(JsStringOfValue, DeepArraysNeedNoRecursion) {
  // Built in memory: 100,000 nested arrays around one number.
  json::Value value = json::Value::u64(5);
  // Each pass moves the current value into a fresh one-element array. A one-element array
  // stringifies as its element, so all levels reduce to "5".
  for (int i = 0; i < 100000; ++i) {
    json::Value outer = json::Value::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  EXPECT_EQ(js_string_of_value(value), "5");
}

}  // namespace
}  // namespace corvane::text
