#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace corvane::json {
namespace {

Value parsed(std::string_view text) {
  Result<Value> v = parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v.value()) : Value();
}

TEST(ValueEquality, FollowsNumberKindsAndIgnoresMemberOrder) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"5", "5", true},
      {"5", "5.0", false},  // an integer never equals a float
      {"-1", "-1", true},
      {"-0", "0", false},
      {"0.0", "-0.0", true},
      {"1e2", "100.0", true},
      {R"("a")", R"("a")", true},
      {R"("a")", R"("b")", false},
      {"[1,2]", "[2,1]", false},
      {"[1,2]", "[1,2,3]", false},
      {R"({"a":1,"b":[2]})", R"({"b":[2],"a":1})", true},
      {R"({"a":1,"b":[2]})", R"({"b":[3],"a":1})", false},
      {R"({"a":1})", R"({"b":1})", false},
      {"null", "false", false},
      {"{}", "[]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(parsed(c.a) == parsed(c.b), c.equal);
    EXPECT_EQ(parsed(c.b) == parsed(c.a), c.equal);
  }
  EXPECT_EQ(Value::i64(5), Value::u64(5));  // non-negative i64 is stored as u64
  EXPECT_EQ(Value::i64(-5).number_type(), NumberType::i64);
}

TEST(ValueObject, SetReplacesInPlaceAndAppendKeepsRepeats) {
  Value o = Value::object();
  o.set("a", Value::u64(1));
  o.set("b", Value::u64(2));
  o.set("a", Value::string("x"));
  EXPECT_EQ(to_string(o), R"({"a":"x","b":2})");
  o.append("b", Value::null());
  EXPECT_EQ(o.size(), 3u);
  EXPECT_TRUE(o.find("b")->is_null());  // the last one
  EXPECT_EQ(o.find("zz"), nullptr);
  o.set("b", Value::boolean(true));
  EXPECT_EQ(to_string(o), R"({"a":"x","b":2,"b":true})");
}

TEST(ValueArray, GrowsAndMovesSafely) {
  Value a = Value::array();
  EXPECT_TRUE(a.items().empty());
  for (int i = 0; i < 100; ++i) {
    Value inner = Value::array();
    inner.push_back(Value::string("item number " + std::to_string(i)));
    a.push_back(std::move(inner));
  }
  EXPECT_EQ(a.size(), 100u);
  EXPECT_EQ(a.items()[99].items()[0].as_string(), "item number 99");
  // Assigning a child to its own ancestor.
  a = std::move(a.items()[42]);
  EXPECT_EQ(to_string(a), R"(["item number 42"])");
  Value b = a;
  a = b.items()[0];
  EXPECT_EQ(a.as_string(), "item number 42");
  a = a;
  EXPECT_EQ(a.as_string(), "item number 42");
  Value reserved = Value::array();
  reserved.reserve_items(10);
  EXPECT_EQ(reserved.size(), 0u);
  EXPECT_EQ(to_string(reserved), "[]");
}

TEST(ValueScalars, BuiltInMemoryHaveNoOffset) {
  Value s = Value::string("text");
  EXPECT_EQ(s.offset(), Value::no_offset);
  s.set_offset(123456789012ull);
  EXPECT_EQ(s.offset(), 123456789012ull);
  Value copy = s;
  EXPECT_EQ(copy.offset(), 123456789012ull);
  EXPECT_EQ(Value::f64(2.5).as_f64(), 2.5);
  EXPECT_EQ(Value::u64(7).as_f64(), 7.0);
  EXPECT_EQ(Value::i64(-7).as_f64(), -7.0);
  EXPECT_TRUE(Value::boolean(true).as_bool());
  EXPECT_EQ(Value().type(), Type::null);
}

}  // namespace
}  // namespace corvane::json

namespace corvane::json {
namespace {

// Values move between threads: built on one, dropped on another, while
// both keep parsing. Blocks recycled per thread must stay sound.
TEST(ValueThreads, BuiltOnOneThreadDroppedOnAnother) {
  std::string doc = R"({"a":[1,2,{"b":"a string long enough to need its own buffer"}],"c":"x"})";
  std::vector<Value> made(2000);
  std::thread builder([&] {
    for (Value& v : made) v = parse(doc).value();
  });
  builder.join();
  std::thread dropper([&] {
    for (Value& v : made) {
      Value other = parse(doc).value();
      EXPECT_EQ(other, v);
      v = Value();
    }
  });
  dropper.join();
  EXPECT_EQ(to_string(parse(doc).value()), doc);
}

}  // namespace
}  // namespace corvane::json
