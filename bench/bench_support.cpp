// Shared helpers of the benchmark programs.
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <array>

namespace corvane::bench {

// Xorshift steps on the state, then a multiply of the returned value only; the constructor never
// stores zero, and these shifts keep a nonzero state nonzero, so the sequence never sticks at
// zero.
std::uint64_t Rng::next() {
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  return state_ * 0x2545F4914F6CDD1Dull;
}

namespace {

// Tag names need no JSON escaping, so they are appended raw inside quotes.
constexpr std::array<std::string_view, 16> tags = {
    "div",   "span", "a",   "button", "li",    "ul", "p",   "section",
    "input", "img",  "svg", "path",   "label", "h2", "nav", "td"};

// Appended raw inside JSON strings, which holds because no word has a quote, backslash or control
// character; the last three carry non-ASCII letters.
constexpr std::array<std::string_view, 24> words = {
    "btn",      "primary", "card",   "header", "item",      "active",    "row",     "col-6",
    "flex",     "grid",    "hidden", "menu",   "toolbar",   "lg:px-4",   "text-sm", "Invoice",
    "Settings", "Save",    "Cancel", "Search", "Dashboard", "Überblick", "café",    "naïve"};

// Texts as page text shows them, escapes included (written raw into JSON).
constexpr std::array<std::string_view, 10> texts = {
    R"(\n    )",
    R"(Total: 1 234,50 \u20ac)",
    R"(He said \"hello\" and left)",
    R"(Line one\nLine two\n\tindented)",
    "Gr\xc3\xbc\xc3\x9f Gott \xe2\x80\x94 caf\xc3\xa9",
    R"(C:\\Users\\someone\\file.txt)",
    R"(\u003cscript\u003e)",
    "Loading\xe2\x80\xa6",
    R"(Emoji \ud83d\ude00 inside)",
    "plain words that make up an ordinary paragraph of page text for a reader",
};

// Appends one event per line() call to a caller-owned string; all choices come from one seeded
// Rng, so a seed always yields the same bytes, and timestamps and node ids keep growing across
// calls.
class Gen {
 public:
  Gen(std::string& out, std::uint64_t seed) : out_(out), rng_(seed) {}

  // Kind by a roll in [0, 1000): 0–3 full snapshot, 4–7 meta, 8–519 mutation, 520–759 mouse moves,
  // 760–879 click, 880–939 scroll, 940–979 input, 980–999 custom, so about half the lines are
  // mutations and 0.4% snapshots.
  void line() {
    std::uint64_t roll = rng_.below(1000);
    if (roll < 4) {
      full_snapshot();
    } else if (roll < 8) {
      meta();
    } else if (roll < 520) {
      mutation();
    } else if (roll < 760) {
      mouse_moves();
    } else if (roll < 880) {
      click();
    } else if (roll < 940) {
      scroll();
    } else if (roll < 980) {
      input();
    } else {
      custom();
    }
    out_ += '\n';
  }

 private:
  void word() { out_ += words[rng_.below(words.size())]; }
  void number(std::uint64_t n) { out_ += std::to_string(n); }
  // Writes the event up to the opening of its "data" value; every caller ends with two braces, one
  // closing data and one the event. The timestamp grows by 0–399 ms, so it never decreases from
  // line to line.
  void event_head(int type) {
    out_ += "{\"type\":";
    number(static_cast<std::uint64_t>(type));
    out_ += ",\"timestamp\":";
    time_ms_ += rng_.below(400);
    number(time_ms_);
    out_ += ",\"data\":";
  }
  void classes() {
    std::uint64_t n = 1 + rng_.below(4);
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i) out_ += ' ';
      word();
    }
  }
  void attributes() {
    out_ += '{';
    out_ += "\"class\":\"";
    classes();
    out_ += '"';
    if (rng_.chance(30)) {
      out_ += ",\"id\":\"";
      word();
      out_ += '-';
      number(rng_.below(10000));
      out_ += '"';
    }
    if (rng_.chance(15)) out_ += ",\"style\":\"display: flex; gap: 4px; color: rgb(10, 20, 30);\"";
    if (rng_.chance(10))
      out_ += ",\"href\":\"https://app.example.com/projects/123/settings?tab=general\"";
    if (rng_.chance(5)) out_ += ",\"aria-label\":\"Close \\\"dialog\\\"\"";
    out_ += '}';
  }
  // Node ids come from a counter that starts at 10, so generated ids begin at 11 and never repeat
  // within one generator.
  void text_node() {
    out_ += "{\"type\":3,\"textContent\":\"";
    out_ += texts[rng_.below(texts.size())];
    out_ += "\",\"id\":";
    number(++node_id_);
    out_ += '}';
  }
  // A DOM subtree: elements with attributes and children down to `depth`.
  void element(int depth, std::size_t budget) {
    out_ += "{\"type\":2,\"tagName\":\"";
    out_ += tags[rng_.below(tags.size())];
    out_ += "\",\"attributes\":";
    attributes();
    out_ += ",\"childNodes\":[";
    if (depth > 0) {
      std::uint64_t n = rng_.below(5);
      // The budget is checked only before each child, so a started subtree is always closed and
      // the output can pass the budget by up to one subtree.
      for (std::uint64_t i = 0; i < n && out_.size() < budget; ++i) {
        if (i) out_ += ',';
        if (rng_.chance(35)) {
          text_node();
        } else {
          // Depth drops by one or two per level, so recursion ends; a child given -1 gets no
          // children, like one given 0.
          element(depth - 1 - static_cast<int>(rng_.below(2)), budget);
        }
      }
    }
    out_ += "],\"id\":";
    // Taken after the children, so each element's id is larger than those of all its descendants.
    number(++node_id_);
    if (rng_.chance(5)) out_ += ",\"isSVG\":true";
    out_ += '}';
  }
  void full_snapshot() {
    event_head(2);
    // Document, doctype, html, head, style and body use fixed ids 1 to 6, below every generated
    // id.
    out_ +=
        "{\"node\":{\"type\":0,\"childNodes\":[{\"type\":1,\"name\":\"html\",\"publicId\":\"\","
        "\"systemId\":\"\",\"id\":2},";
    // The body gets 60000 to 259999 bytes past the current size; the head text appended next is
    // far shorter, so the loop below always emits at least one element.
    std::size_t budget = out_.size() + 60000 + rng_.below(200000);
    out_ += "{\"type\":2,\"tagName\":\"html\",\"attributes\":{\"lang\":\"en\"},\"childNodes\":[";
    out_ +=
        "{\"type\":2,\"tagName\":\"head\",\"attributes\":{},\"childNodes\":[{\"type\":2,"
        "\"tagName\":\"style\",\"attributes\":{\"_cssText\":\".btn { font-family: \\\"Inter\\\", "
        "sans-serif; }\\n.card:hover { box-shadow: 0 0 2px rgba(0,0,0,.2); }\\n\"},"
        "\"childNodes\":[],\"id\":4}],\"id\":3},{\"type\":2,\"tagName\":\"body\",\"attributes\":{},"
        "\"childNodes\":[";
    bool first = true;
    while (out_.size() < budget) {
      if (!first) out_ += ',';
      first = false;
      element(18, budget);
    }
    out_ += "],\"id\":5}],\"id\":6}],\"id\":1},\"initialOffset\":{\"left\":0,\"top\":";
    number(rng_.below(3000));
    out_ += "}}}";
  }
  void meta() {
    event_head(4);
    out_ += "{\"href\":\"https://app.example.com/dashboard/";
    number(rng_.below(100000));
    out_ += "?ref=nav&q=caf%C3%A9\",\"width\":1440,\"height\":900}}";
  }
  void mutation() {
    event_head(3);
    out_ += "{\"source\":0,\"texts\":[";
    std::uint64_t n = rng_.below(3);
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i) out_ += ',';
      out_ += "{\"id\":";
      // Mutation ids are drawn from [0, 5000) without regard to the ids snapshots assigned.
      number(rng_.below(5000));
      out_ += ",\"value\":\"";
      out_ += texts[rng_.below(texts.size())];
      out_ += "\"}";
    }
    out_ += "],\"attributes\":[";
    n = rng_.below(4);
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i) out_ += ',';
      out_ += "{\"id\":";
      number(rng_.below(5000));
      out_ += ",\"attributes\":{\"class\":\"";
      classes();
      // Closes the class string, then either adds a style object holding a null or not, and closes
      // the attributes object and the list item.
      out_ += rng_.chance(30) ? "\",\"style\":{\"width\":\"120px\",\"opacity\":null}}}" : "\"}}";
    }
    out_ += "],\"removes\":[";
    n = rng_.below(3);
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i) out_ += ',';
      out_ += "{\"parentId\":";
      number(rng_.below(5000));
      out_ += ",\"id\":";
      number(rng_.below(5000));
      out_ += '}';
    }
    out_ += "],\"adds\":[";
    n = rng_.below(4);
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i) out_ += ',';
      out_ += "{\"parentId\":";
      number(rng_.below(5000));
      out_ += ",\"nextId\":";
      if (rng_.chance(50)) {
        out_ += "null";
      } else {
        number(rng_.below(5000));
      }
      out_ += ",\"node\":";
      if (rng_.chance(40)) {
        text_node();
      } else {
        // Each added subtree has depth 0 to 2 and a 4000-byte budget, keeping mutation lines small
        // beside snapshots.
        element(static_cast<int>(rng_.below(3)), out_.size() + 4000);
      }
      out_ += '}';
    }
    out_ += "]}}";
  }
  void mouse_moves() {
    event_head(3);
    out_ += "{\"source\":1,\"positions\":[";
    std::uint64_t n = 1 + rng_.below(12);
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i) out_ += ',';
      out_ += "{\"x\":";
      number(rng_.below(1440));
      out_ += ",\"y\":";
      number(rng_.below(900));
      // A fifth of y values get a fraction, so positions mix integers and decimals.
      if (rng_.chance(20)) out_ += ".5";
      out_ += ",\"id\":";
      number(rng_.below(5000));
      out_ += ",\"timeOffset\":-";
      number(rng_.below(500));
      out_ += '}';
    }
    out_ += "]}}";
  }
  void click() {
    event_head(3);
    out_ += "{\"source\":2,\"type\":";
    number(rng_.below(7));
    out_ += ",\"id\":";
    number(rng_.below(5000));
    out_ += ",\"x\":";
    number(rng_.below(1440));
    out_ += ".25,\"y\":";
    number(rng_.below(900));
    out_ += ",\"pointerType\":0}}";
  }
  void scroll() {
    event_head(3);
    out_ += "{\"source\":3,\"id\":1,\"x\":0,\"y\":";
    number(rng_.below(20000));
    out_ += "}}";
  }
  void input() {
    event_head(3);
    out_ += "{\"source\":5,\"text\":\"";
    out_ += texts[rng_.below(texts.size())];
    out_ += "\",\"isChecked\":false,\"id\":";
    number(rng_.below(5000));
    out_ += "}}";
  }
  void custom() {
    event_head(5);
    out_ += "{\"tag\":\"$pageview\",\"payload\":{\"duration_ms\":";
    number(rng_.below(100000));
    out_ += ",\"ratio\":0.";
    // Appends 1 to 999999 after "0.", e.g. a value of 42 gives 0.42.
    number(1 + rng_.below(999999));
    out_ +=
        ",\"score\":1.5e-7,\"big\":12345678901234567890,\"neg\":-42,\"ok\":true,"
        "\"tags\":[\"a\",\"b\\u0000c\"],\"note\":null}}}";
  }

  std::string& out_;
  Rng rng_;
  std::uint64_t time_ms_ = 1700000000000;
  std::uint64_t node_id_ = 10;
};

}  // namespace

std::string make_recording_lines(std::size_t target_bytes, std::uint64_t seed) {
  std::string out;
  // Generation stops only after a whole line pushes the size past the target, and one snapshot can
  // add over 260000 bytes, hence the extra room; the result is empty for 0 and otherwise at least
  // target_bytes long, ending in a line feed.
  out.reserve(target_bytes + 300000);
  Gen gen(out, seed);
  while (out.size() < target_bytes) gen.line();
  return out;
}

// Empty lines are dropped and a last line without a line feed is kept: "a\n\nb" gives "a" and "b".
// The views point into text, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

SimdjsonLines::SimdjsonLines(std::string_view text) : padded_(text) {
  for (std::string_view line : split_lines(text)) {
    // Each view sits in the padded copy at the line's offset in text, which needs padded_ built
    // before views_, as the member order ensures.
    views_.emplace_back(padded_.data() + (line.data() - text.data()), line.size());
  }
  ready_ = parser_.allocate(1 << 20) == simdjson::SUCCESS;
}

bool SimdjsonLines::parse_all() {
  for (std::string_view line : views_) {
    // false tells simdjson not to copy the line into a padded buffer; the bytes after every line
    // lie inside padded_ or its padding, so reading past the line stays in bounds.
    auto doc = parser_.parse(line.data(), line.size(), false);
    if (doc.error()) return false;
    // Keeps the parse from being optimized away; value_unsafe is reached only after the error
    // check.
    benchmark::DoNotOptimize(doc.value_unsafe());
  }
  return true;
}

int run_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace corvane::bench
