/*
 * Implements the shared harness helpers: a storefront vocabulary with its matcher, built on first
 * use and shared by every later input, the abort on a broken invariant, and the recording
 * pipeline. exercise_recording loads the input within budget_bytes and passes any loaded recording
 * to exercise_loaded. That function decodes and renders every event, compiles a trace against the
 * shop matcher, writes the recording artifact into a string, and requires that string to load
 * again.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/json/json.h"
#include "core/recording/event.h"
#include "core/recording/recording.h"
#include "core/trace/compiler/compiler.h"
#include "core/vocab/vocab.h"

namespace corvane::fuzz {
namespace {

// A storefront of three pages: enough for the compiler to match surfaces
// and features while the recording varies.
constexpr std::string_view shop_vocabulary = R"(version: 1
apps:
  shop:
    project: 1
    host: https://eu.posthog.com
    audience: people buying garden tools
surfaces:
  - {id: home, app: shop, route: /, name: Home}
  - {id: product, app: shop, route: /p/:sku, name: Product}
  - {id: cart, app: shop, route: /cart, name: Cart}
features:
  - id: add-to-cart
    surface: [product]
    name: Add to cart
    matchers: {testid: [add-to-cart], text_template: ["Add {count} to cart"]}
  - id: search
    surface: "*"
    name: Search box
    matchers: {role: [searchbox], placeholder: [Search tools]}
)";

// The vocabulary is moved into place before build_matcher reads it, so the matcher is made from
// the stored copy.
struct Shop {
  vocab::Vocabulary vocabulary;
  vocab::Matcher matcher;
};

const Shop& shop() {
  // Built once behind a pointer that is never deleted, so the same Shop serves every input for the
  // life of the process.
  static const Shop* const loaded = [] {
    Result<vocab::Vocabulary> vocabulary = vocab::parse_vocabulary_text(shop_vocabulary);
    // A vocabulary that fails to parse aborts the first call rather than leaving later inputs
    // without a matcher.
    if (!vocabulary.ok())
      fail("the harness vocabulary does not load: " + vocabulary.error().chain_text());
    auto* made = new Shop{std::move(vocabulary.value()), {}};
    made->matcher = vocab::build_matcher(made->vocabulary);
    return made;
  }();
  return *loaded;
}

}  // namespace

void fail(std::string_view what) {
  // The %.*s form bounds the print by size, since a string_view need not end in a NUL.
  std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

void exercise_recording(std::string_view input) {
  Result<recording::LoadedRecording> loaded = recording::load_recording(input, budget_bytes);
  if (loaded.ok()) exercise_loaded(std::move(loaded.value()));
}

void exercise_loaded(recording::LoadedRecording rec) {
  for (std::size_t i = 0; i < rec.events.size(); ++i) {
    const recording::EventView view = recording::event_view(rec, i, rec.events[i]);
    (void)recording::decode_event(rec, view);
    (void)recording::render_event_data(rec, view);
  }
  (void)trace::compiler::compile_trace(rec, shop().matcher, "shop");

  // The writer inflates again, so it gets the budget the load left.
  recording::RecordingArtifact artifact{artifact::header_of(artifact::ArtifactKind::recording),
                                        recording::FileSource{}, std::move(rec)};
  std::string text;
  {
    // Scoped so the writer is finished and gone before text is loaded back.
    json::Writer out(text);
    Status written = recording::serialize_recording_artifact(artifact, out, /*render_threads=*/0);
    (void)out.finish();
    // A write that fails drops the input without the read-back check.
    if (!written.ok()) return;
  }
  // What decode writes is a recording artifact, and reading it back must work.
  Result<recording::LoadedRecording> again = recording::load_recording(text, budget_bytes * 8);
  if (!again.ok())
    fail("the written recording artifact does not load: " + again.error().chain_text());
}

}  // namespace corvane::fuzz
