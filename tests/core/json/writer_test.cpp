/*
 * Tests the JSON writer in two forms: the free functions `append_f64` and `append_string`, which
 * append to a string, and `Writer`, which writes to a string or to an `OutputSink`. Written text
 * is parsed back to check it round-trips. `ScriptedSink` is a fake sink that answers each write
 * from a queue and records how many bytes were offered, so the sink tests can drive the writer's
 * buffering, its retries and how it stops after a failure.
 */
#include <cerrno>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace corvane::json {
namespace {

// The cases set the boundaries for number format. Fixed notation is used from 1e-5 up to just
// below 1e16, and exponent form is used outside that range. A whole number in fixed form gets ".0"
// so it reads back as a float. NaN and both infinities are written as null.
TEST(WriterFloat, WritesShortestFormsInBothRanges) {
  struct Case {
    double value;
    std::string_view want;
  };
  const Case cases[] = {
      {12.0, "12.0"},
      {0.5, "0.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e-5, "0.00001"},
      {1e16, "1e+16"},
      {1.5e-7, "1.5e-7"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {9999999999999998.0, "9999999999999998.0"},  // just below 1e16
      {0.1 + 0.2, "0.30000000000000004"},
      {9.99e-6, "9.99e-6"},  // just below 1e-5
      {-123.456, "-123.456"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1234567.0, "1234567.0"},
  };
  // Both the free function and `Writer::f64` must produce the same text for each case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    append_f64(out, c.value);
    EXPECT_EQ(out, c.want);
    std::string via_writer;
    Writer w(via_writer);
    w.f64(c.value);
    EXPECT_EQ(via_writer, c.want);
  }
}

TEST(WriterString, EscapesOnlyQuoteBackslashAndControls) {
  struct Case {
    std::string input;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"a/b", R"("a/b")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    append_string(out, c.input);
    EXPECT_EQ(out, c.want);
    // Each escaped form must parse back to the exact input, including embedded NUL bytes.
    Result<Value> back = parse(out);
    ASSERT_TRUE(back.ok()) << back.error().chain_text();
    EXPECT_EQ(back->as_string(), c.input);
  }
}

// A comma is placed between items and members but never after a key or an opening bracket. `raw`
// counts as one item, so it gets a comma but its inner spacing is kept. The final `bytes` adds the
// newline without a separator, and keys are escaped like strings.
TEST(Writer, PlacesCommasAndWritesRawSpans) {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.u64(1);
  w.i64(-2);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.raw(R"({"x": [1, 2]})");
  w.end_array();
  w.key("b");
  w.null();
  w.key("c");
  w.boolean(false);
  w.key("d\n");
  w.string("s");
  w.end_object();
  w.bytes("\n");
  ASSERT_TRUE(w.finish().ok());
  EXPECT_EQ(out, "{\"a\":[1,-2,{},[],{\"x\": [1, 2]}],\"b\":null,\"c\":false,\"d\\n\":\"s\"}\n");
}

// Checks that the extreme u64 and i64 values, -0.0 and escapes survive a write and a re-read.
// Writing the re-read value must give identical text.
TEST(Writer, WrittenValueReadsBackEqual) {
  const std::string text =
      R"({"z":1,"a":[true,false,null,-5,18446744073709551615,-9223372036854775808,)"
      R"(0.5,1e+300,-0.0,"x\"\u0001é"],"n":{"deep":[[[{}]]],"e":""},"f":1.5e-7})";
  Result<Value> v = parse(text);
  ASSERT_TRUE(v.ok()) << v.error().chain_text();
  std::string written = to_string(v.value());
  Result<Value> back = parse(written);
  ASSERT_TRUE(back.ok()) << back.error().chain_text();
  EXPECT_EQ(back.value(), v.value());
  EXPECT_EQ(to_string(back.value()), written);
  EXPECT_EQ(written.substr(0, 5), R"({"z":)");  // member order kept
}

// A sink that records every write request and answers from a script.
class ScriptedSink : public OutputSink {
 public:
  struct Answer {
    std::optional<std::size_t> accept;  // nullopt: take everything offered
    std::optional<int> error;           // errno to fail with
  };
  // Answers are used front-first; once the queue is empty, a default `Answer` accepts every byte.
  std::vector<Answer> script;
  std::vector<std::size_t> offered;

  void answer(std::initializer_list<Answer> answers) {
    for (const Answer& a : answers) script.push_back(a);
  }
  std::string received;

  // Records the size offered, then either fails with the scripted errno or keeps the first
  // `accept` bytes. It returns the count kept so the writer can see a partial write.
  Result<std::size_t> write(std::string_view bytes) override {
    offered.push_back(bytes.size());
    Answer a;
    if (!script.empty()) {
      a = script.front();
      script.erase(script.begin());
    }
    if (a.error) return Error(IoError{*a.error}, "write failed");
    std::size_t n = a.accept ? std::min(*a.accept, bytes.size()) : bytes.size();
    received.append(bytes.substr(0, n));
    return n;
  }
};

// The offered sizes show a 8192-byte buffer. 8000 + 192 fills it exactly without a flush, and the
// next single byte flushes those 8192 first. `finish` then flushes the remaining 1.
TEST(WriterSink, BuffersSmallPiecesAndWritesLargeOnesDirectly) {
  ScriptedSink sink;
  {
    Writer w(sink);
    w.bytes(std::string(100, 'a'));
    w.bytes(std::string(200, 'b'));
    EXPECT_TRUE(sink.offered.empty());
    // Does not fit beside the 300 buffered bytes: the buffer goes first,
    // then the big piece directly.
    w.bytes(std::string(9000, 'c'));
    EXPECT_EQ(sink.offered, (std::vector<std::size_t>{300, 9000}));
    w.bytes(std::string(8000, 'd'));
    w.bytes(std::string(192, 'e'));  // exactly fills the buffer
    EXPECT_EQ(sink.offered.size(), 2u);
    w.bytes("f");
    EXPECT_EQ(sink.offered, (std::vector<std::size_t>{300, 9000, 8192}));
    ASSERT_TRUE(w.finish().ok());
    EXPECT_EQ(sink.offered, (std::vector<std::size_t>{300, 9000, 8192, 1}));
  }
  EXPECT_EQ(sink.received, std::string(100, 'a') + std::string(200, 'b') + std::string(9000, 'c') +
                               std::string(8000, 'd') + std::string(192, 'e') + "f");
}

TEST(WriterSink, RetriesPartialAndInterruptedWrites) {
  ScriptedSink sink;
  // The first write takes 10 bytes, the second fails with EINTR, the third takes 5, and every
  // later write takes all.
  sink.answer({{10, std::nullopt}, {std::nullopt, EINTR}, {5, std::nullopt}});
  Writer w(sink);
  w.begin_array();
  for (int i = 0; i < 10; ++i) w.string("item");
  w.end_array();
  ASSERT_TRUE(w.finish().ok());
  EXPECT_EQ(sink.received,
            R"(["item","item","item","item","item","item","item","item","item","item"])");
  // The whole array fits in the buffer, so the first write is offered everything at `finish`.
  EXPECT_EQ(sink.offered[0], sink.received.size());
  EXPECT_EQ(sink.offered[1], sink.received.size() - 10);  // carries on after the accepted bytes
  EXPECT_EQ(sink.offered[2], sink.received.size() - 10);  // interrupted: offered again
}

// The first write accepts 3 bytes and the second write gets the scripted answer. A 10-byte piece
// is buffered and fails at the flush. A 10000-byte piece goes straight to the sink, so its error
// text differs.
TEST(WriterSink, ZeroWritesAndErrorsEndWriting) {
  struct Case {
    std::string_view name;
    std::size_t piece;
    ScriptedSink::Answer answer;
    std::string_view want;
  };
  const Case cases[] = {
      {"buffer takes nothing", 10, {0, std::nullopt}, "failed to write the buffered data"},
      {"direct write takes nothing", 10000, {0, std::nullopt}, "failed to write whole buffer"},
      {"sink error", 10, {std::nullopt, EPIPE}, "write failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSink sink;
    sink.answer({{3, std::nullopt}, c.answer});
    Writer w(sink);
    w.bytes(std::string(c.piece, 'x'));
    Status flushed = w.finish();
    ASSERT_FALSE(flushed.ok());
    EXPECT_EQ(flushed.error().chain_text(), c.want);
    EXPECT_TRUE(w.failed());
    EXPECT_EQ(sink.received, "xxx");
    // Later writes are dropped and the first failure stays.
    std::size_t calls = sink.offered.size();
    w.bytes(std::string(20000, 'y'));
    EXPECT_EQ(w.finish().error().chain_text(), c.want);
    EXPECT_EQ(sink.offered.size(), calls);
  }
}

// The 20000-byte string forces the direct path, and the first write accepts only 7 bytes. The
// bytes the sink receives must still equal `to_string` output.
TEST(WriterSink, SameBytesAsMemory) {
  Result<Value> v =
      parse(R"({"a":[1,2.5,"three",{"b":null}],"c":")" + std::string(20000, 'z') + "\"}");
  ASSERT_TRUE(v.ok());
  ScriptedSink sink;
  sink.answer({{7, std::nullopt}});
  Writer w(sink);
  w.value(v.value());
  w.bytes("\n");
  ASSERT_TRUE(w.finish().ok());
  EXPECT_EQ(sink.received, to_string(v.value()) + "\n");
}

}  // namespace
}  // namespace corvane::json
