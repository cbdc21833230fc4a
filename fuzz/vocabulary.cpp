// The vocabulary loader (YAML, JSON and snapshots), then the matcher built
// from what loads, asked for surfaces and features.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/vocab/vocab.h"
#include "fuzz_support.h"

namespace vocab = corvane::vocab;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvane::Result<vocab::Vocabulary> loaded =
      vocab::parse_vocabulary_text(corvane::fuzz::as_text(data, size));
  if (!loaded.ok()) return 0;
  const vocab::Vocabulary& vocabulary = loaded.value();
  const vocab::Matcher matcher = vocab::build_matcher(vocabulary);
  // Every app in the loaded vocabulary is matched against a fixed set of paths, including the
  // root, a trailing slash and the empty path.
  for (const auto& [app, _] : vocabulary.apps) {
    for (std::string_view path : {"/", "/p/42", "/cart/", "/a/b/c", ""}) {
      corvane::Result<const vocab::Surface*> matched = vocab::match_surface(matcher, app, path);
      // A failed surface match is not a failure here: the feature is then matched with no surface,
      // so both the scoped and the unscoped lookups run.
      const vocab::Surface* surface = matched.ok() ? matched.value() : nullptr;
      vocab::ElementDescription element;
      element.tag = "button";
      element.text = "Add 3 to cart";
      const std::vector<vocab::ElementDescription> chain{element};
      (void)vocab::match_feature(
          matcher, surface ? std::optional<std::string_view>(surface->id) : std::nullopt, chain);
    }
  }
  return 0;
}
