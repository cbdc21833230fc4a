// JavaScript's Number-to-String and String() of a JSON value.
#pragma once

#include <string>

#include "core/json/json.h"

namespace corvane::text {

// JavaScript's Number::toString(x): "NaN", "Infinity", "-Infinity", "0" for
// both zeros; the shortest round-trip digits in plain decimal for
// 1e-6 <= |x| < 1e21, otherwise in exponent form ("1e+21", "2.5e-7").
std::string js_number_to_string(double x);

// JavaScript's String(value) of a parsed JSON value: null "null", booleans
// "true"/"false", numbers by js_number_to_string (integers converted to the
// nearest double first), strings unchanged, arrays their items joined by ","
// with null items as empty texts, objects "[object Object]". Never fails;
// nested arrays of any depth are walked without recursion.
std::string js_string_of_value(const json::Value& value);

}  // namespace corvane::text
