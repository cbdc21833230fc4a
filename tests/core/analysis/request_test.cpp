/*
 * Covers how a narration request is built. The user message is rendered from a vocabulary, an app
 * name, optional context and trace rows. The lower-cased session text decides which statuses are
 * listed. The tests also cover the byte-exact digests of a request and of a prompt, the key order
 * of the stored response schema, how prompt file names are derived, how a visit's rows are sliced
 * out of a trace, and how `prepare_narration` handles an empty visit. `shop_vocabulary` and
 * `shop_rows` are shared fixtures, built so that each listing rule in `render_user_text` is
 * exercised at least once.
 */
#include "core/analysis/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis_support.h"
#include "core/analysis/narrate.h"
#include "core/artifact/artifact.h"
#include "core/prompts/prompts.h"
#include "core/trace/render.h"

namespace corvane::analysis {
namespace {

using namespace testing;

// Each entry sits on one side of a listing rule. "unused" is never cited by a row, "Lost" is
// absent from the session text, "none" has no label, and one Cart surface belongs to another app;
// the expected message in ListsTheSectionsInOrder leaves each of these out.
vocab::Vocabulary shop_vocabulary() {
  vocab::Vocabulary v;
  v.apps.emplace_back("shop", vocab::App{1, "https://eu.posthog.com", "gardeners"});
  v.surfaces.push_back(surface("cart", "shop", "/cart", "Cart", "checkout"));
  v.surfaces.push_back(surface("cart", "admin", "/cart", "Admin cart"));  // another app
  v.surfaces.push_back(surface("home", "shop", "/", "Home", ""));         // empty purpose
  v.features.push_back(feature("buy", "Buy button", "primary"));
  v.features.push_back(feature("wish", "Wish list", ""));
  v.features.push_back(feature("unused", "Never cited"));
  vocab::Term term;
  term.term = "SKU";
  term.means = "stock keeping unit";
  term.ui_labels = std::vector<std::string>{"Item no.", "Art."};
  v.terms.push_back(term);
  vocab::Term bare;
  bare.term = "Cart";
  bare.means = "the basket";
  bare.ui_labels = std::vector<std::string>{};
  v.terms.push_back(bare);
  v.statuses.push_back(status("order", "shipped", "Shipped"));
  v.statuses.push_back(status("order", "held", "ΟΔΟΣ"));        // final sigma when lowered
  v.statuses.push_back(status("order", "lost", "Lost"));        // not in the session
  v.statuses.push_back(status("order", "none", std::nullopt));  // no label: never listed
  v.statuses.push_back(status("order", "empty", ""));
  return v;
}

// Row 2 is the "buy" click, but it is tagged with the "home" surface, so both cart and home count
// as visited. Its effect text lowers to "order reshipped today", which contains "shipped", so the
// "Shipped" status is listed on a substring match.
std::vector<trace::Action> shop_rows() {
  std::vector<trace::Action> rows;
  rows.push_back(nav(1, 0, "/cart"));
  rows.back().surface = "cart";
  rows.push_back(click(2, 100, "Buy now", "buy"));
  rows.back().surface = "home";
  rows.back().effects.push_back(text_effect(150, "Order RESHIPPED today"));
  rows.push_back(click(3, 200, "Wish", "wish"));
  // The lowercase final-sigma spelling only matches the "ΟΔΟΣ" status label if lowering turns the
  // last Σ into ς.
  rows.push_back(click(4, 300, "οδος"));
  return rows;
}

// An empty purpose or feature note drops its " — …" or " (…)" suffix. A term with empty ui_labels
// gets no "[shown as: …]". Statuses keep vocabulary order, and the trace text is appended exactly
// as given.
TEST(UserMessage, ListsTheSectionsInOrder) {
  const vocab::Vocabulary v = shop_vocabulary();
  const std::vector<trace::Action> rows = shop_rows();
  const std::string tsv = trace::render_trace_tsv(rows);
  const std::string text = render_user_text(v, "shop", "", rows, tsv);
  EXPECT_EQ(text,
            "App: shop — gardeners\n\n"
            "Surfaces visited in this session:\n"
            "- cart (/cart): Cart — checkout\n"
            "- home (/): Home\n\n"
            "Features seen in this session:\n"
            "- buy: Buy button (primary)\n"
            "- wish: Wish list\n\n"
            "Glossary:\n"
            "- SKU: stock keeping unit [shown as: Item no., Art.]\n"
            "- Cart: the basket\n\n"
            "Statuses visible in this session:\n"
            "- order: \"Shipped\" = shipped\n"
            "- order: \"ΟΔΟΣ\" = held\n\n"
            "Trace:\n" +
                tsv);
}

// With an empty vocabulary, every list section is left out, but the app line stays and ends at the
// dash. White-space-only context, including U+3000, is dropped. Any other context follows
// "Session: " verbatim, so "  Ann, buyer\n" ends up with three newlines before "Trace:".
TEST(UserMessage, AppLineContextAndEmptySections) {
  struct Case {
    const char* name;
    std::string app;
    std::string context;
    std::string want;
  };
  vocab::Vocabulary empty;
  const Case cases[] = {
      {"app without entry ends with the dash", "shop", "", "App: shop — \n\nTrace:\nTSV"},
      {"white space only context is left out", "shop", " \n\t\u3000",
       "App: shop — \n\nTrace:\nTSV"},
      {"leading blanks are kept", "shop", "  Ann, buyer\n",
       "App: shop — \n\nSession:   Ann, buyer\n\n\nTrace:\nTSV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_user_text(empty, c.app, c.context, {}, "TSV"), c.want);
  }
}

// Each row becomes its lower-cased label, one space, then its effects joined by one space; the
// rows are joined by "\n". A row with no effects therefore ends in a space, and an idle row with
// no label becomes just " ".
TEST(SessionText, LowerCasesLabelsAndEffects) {
  struct Case {
    const char* name;
    std::vector<trace::Action> rows;
    std::string want;
  };
  trace::Action net = row(1, 0, trace::NetErrorDetail{503, "/api/Cart"});
  trace::Action console = row(2, 0, trace::ConsoleErrorDetail{"Boom"});
  trace::Action idle = row(3, 0, trace::IdleDetail{40000});
  trace::Action effects = click(4, 0, "Ok");
  effects.effects.push_back(text_effect(1, "A"));
  effects.effects.push_back(text_effect(2, "B"));
  const Case cases[] = {
      {"no rows", {}, ""},
      {"net error, console error, idle", {net, console, idle}, "503 /api/cart \nboom \n "},
      {"effects joined by one space", {effects}, "ok +text \"a\" +text \"b\""},
      {"final sigma", {click(5, 0, "ΟΔΟΣ ΟΔΟΣ")}, "οδος οδος "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session_text(c.rows), c.want);
  }
}

// The digest is SHA-256 of the compact JSON array [messages, schema]. Schema keys keep their given
// order ("b" before "a"). Tab and \x01 are escaped, while "/" and "é" stay raw. Appending a single
// space to a message changes the result.
TEST(RequestDigest, HashesTheCompactMessagesAndSchema) {
  std::vector<ChatMessage> messages = {{Role::system, "p"}, {Role::user, "a\tb\"\x01/é"}};
  const json::Value schema = json::parse(R"({"b":1,"a":[true]})").value();
  const std::string bytes =
      R"([[{"role":"system","content":"p"},{"role":"user","content":"a\tb\"\u0001/é"}],{"b":1,"a":[true]}])";
  EXPECT_EQ(request_digest(messages, schema), artifact::sha256_hex(bytes));
  messages[1].content += " ";
  EXPECT_NE(request_digest(messages, schema), artifact::sha256_hex(bytes));
}

// The hash covers the prompt text and the stored schema text, each followed by a NUL. The name is
// stored but not hashed, so "other" and "mine.md" share the digest.
TEST(PromptDigest, CoversPromptAndStoredSchemaText) {
  const std::string bytes =
      std::string("hello") + '\0' + std::string(prompts::response_schema_text()) + '\0';
  const artifact::PromptDigest digest = prompt_digest("mine.md", "hello");
  EXPECT_EQ(digest.name, "mine.md");
  EXPECT_EQ(digest.sha256, artifact::sha256_hex(bytes));
  EXPECT_EQ(prompt_digest("other", "hello").sha256, digest.sha256);
}

// Compact serialization keeps the stored key order (type, additionalProperties, required,
// properties) instead of sorting the keys, so the digests above stay stable across builds.
TEST(ResponseSchema, KeepsItsStoredOrderWhenCompact) {
  const std::string compact = json::to_string(response_schema());
  EXPECT_THAT(
      compact,
      ::testing::StartsWith(
          R"({"type":"object","additionalProperties":false,"required":["reasoning","who","intent","steps","tasks","friction","outcome","summary"],"properties":{"reasoning":{"type":"string","description":"scratch work; not shown to readers"})"));
  EXPECT_THAT(
      compact,
      ::testing::HasSubstr(
          R"("feature":{"type":["string","null"],"description":"feature id from the trace's feature column, or null"},"outcome":{"type":"string","enum":["progressed","no_effect","error","abandoned","left"]}})"));
  EXPECT_THAT(compact, ::testing::EndsWith(
                           R"("summary":{"type":"string","description":"4-8 dense sentences"}}})"));
  // Re-parsing the stored pretty text gives the same value.
  EXPECT_EQ(json::parse(prompts::response_schema_text()).value(), response_schema());
}

// A trailing slash and a final "." are skipped, but ".." is not a normal component, so "..",
// "a/.." and "/" come back whole. The lone 0xFF byte, which is not valid UTF-8, becomes the UTF-8
// bytes of the replacement character.
TEST(PromptFileName, TakesTheLastNormalComponent) {
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"prompts/mine.md", "mine.md"},
      {"mine.md", "mine.md"},
      {"dir/sub/", "sub"},
      {"dir/.", "dir"},
      {"..", ".."},
      {"a/..", "a/.."},
      {"/", "/"},
      {"-", "-"},
      {"x/\xff.md", "\xEF\xBF\xBD.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(prompt_file_name(c.path), c.want);
  }
}

// In each Visit, the last two fields are the half-open action range that `select_visit` slices.
// For example, {0, 2} gives rows 0 and 1, while {1, 4} runs past the 3 actions.
trace::TraceArtifact trace_with_visits() {
  trace::TraceArtifact t;
  t.app = "shop";
  t.actions = {nav(1, 0, "/"), click(2, 10, "Go"), nav(3, 20, "/x")};
  t.visits.push_back(trace::Visit{{1}, {2}, 0, 10, 0, 2});
  t.visits.push_back(trace::Visit{{3}, {3}, 20, 20, 2, 3});  // no gesture
  t.visits.push_back(trace::Visit{{3}, {3}, 20, 20, 2, 2});  // empty
  t.visits.push_back(trace::Visit{{2}, {3}, 10, 20, 1, 4});  // past the rows
  return t;
}

// Only visit 0 holds a click. Visit 1 is a lone navigation, visit 2 is empty, and visit 3, whose
// range is out of bounds, is skipped too, so the gesture list is just {0}.
TEST(SelectVisit, SlicesOrFailsWithTheBounds) {
  const trace::TraceArtifact t = trace_with_visits();
  struct Case {
    std::uint64_t index;
    std::size_t rows;
    const char* error;
  };
  const Case cases[] = {
      {0, 2, nullptr},
      {1, 1, nullptr},
      {2, 0, nullptr},
      {3, 0, "visit 3 spans actions 1..4, outside the trace's 3 actions"},
      {4, 0, "the trace has 4 visits; --visit 4 is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    Result<std::span<const trace::Action>> rows = select_visit(t, c.index);
    if (c.error) {
      ASSERT_FALSE(rows.ok());
      EXPECT_EQ(rows.error().chain_text(), c.error);
    } else {
      ASSERT_TRUE(rows.ok());
      EXPECT_EQ(rows->size(), c.rows);
    }
  }
  EXPECT_EQ(select_gesture_visits(t), std::vector<std::uint64_t>{0});
}

TEST(PrepareNarration, EmptyVisitHasNoSessionTextAndAnEmptyTsv) {
  NarrationInputs inputs;
  inputs.trace = trace_with_visits();
  inputs.vocabulary.vocabulary = shop_vocabulary();
  // This status has a blank label, yet it is still not listed, because an empty visit yields empty
  // session text.
  inputs.vocabulary.vocabulary.statuses.push_back(status("any", "all", " "));
  inputs.vocabulary.digest = "v";
  inputs.trace_digest = "t";
  // Visit 2 has an empty range, so preparing it succeeds with no rows rather than failing.
  Result<NarrationRequest> request = prepare_narration(inputs, 2);
  ASSERT_TRUE(request.ok());
  EXPECT_TRUE(request->rows.empty());
  const std::string& user = request->request.messages[1].content;
  EXPECT_THAT(user, ::testing::Not(::testing::HasSubstr("Statuses")));
  EXPECT_THAT(user, ::testing::EndsWith("Trace:\n" + trace::render_trace_tsv({})));
  // The provenance records the chosen visit and the prompt name "narrate"; message 0 is the stored
  // system prompt itself.
  EXPECT_EQ(request->request.provenance.visit, std::optional<std::uint64_t>(2));
  EXPECT_EQ(request->request.provenance.prompt.name, "narrate");
  EXPECT_EQ(request->request.messages[0].content, prompts::narrate_system_prompt_text());
}

}  // namespace
}  // namespace corvane::analysis
