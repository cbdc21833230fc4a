/*
 * Tests `ModuleResolver` on trees built in a temporary directory. It covers relative and absolute
 * specifiers with extension and folder fallbacks, tsconfig `paths` and `baseUrl` with `extends`,
 * and package `main`, `exports` and `imports`. It also covers node_modules lookup, extra search
 * directories and symbolic links. The `Resolving` fixture turns each result into a path relative
 * to the canonical temporary root, or "-" when nothing resolves. Two free helpers are also tested:
 * comment stripping for tsconfig text and splitting a colon-separated search path.
 */
#include "core/tooling/resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tooling_test_support.h"

namespace corvane::tooling {
namespace {

namespace fs = std::filesystem;
using testing::write_tree_file;

// The resolved file relative to the temporary tree, or "-" for nothing.
class Resolving : public ::testing::Test {
 protected:
  // A fresh resolver per call keeps results from sharing any state between calls. The root is made
  // canonical because results come back with links followed; the `ui` case expects the link's
  // target.
  std::string resolve(std::string_view importer, std::string_view spec,
                      std::vector<fs::path> node_path = {}) {
    ModuleResolver resolver(std::move(node_path));
    std::optional<fs::path> found = resolver.resolve(root() / importer, spec);
    if (!found) return "-";
    fs::path real_root = fs::canonical(fs::path(dir_.path()));
    return found->lexically_relative(real_root).native();
  }
  fs::path root() const { return fs::path(dir_.path()); }
  void file(std::string_view path, std::string_view content = "") {
    write_tree_file(root() / path, content);
  }

  testing::TempDir dir_;
};

// Without an extension, `.tsx` wins over `.ts` and `.js`, and a folder's `index.tsx` wins over
// `index.ts`. An explicit extension is used as written. A bare name with no node_modules entry,
// like "fs", and an empty spec both resolve to nothing.
TEST_F(Resolving, TriesExtensionsInOrderThenFolders) {
  file("src/Button.ts");
  file("src/Button.tsx");
  file("src/Button.js");
  file("src/styles.css");
  file("src/components/index.ts");
  file("src/components/index.tsx");
  // A `main` without an extension goes through the same extension fallback and lands on
  // `main.jsx`.
  file("src/lib/package.json", R"({"main": "./main"})");
  file("src/lib/main.jsx");
  // An unparsable package.json is skipped rather than failing, and the folder falls back to its
  // index file.
  file("src/broken/package.json", "{not json");
  file("src/broken/index.js");
  file("src/page.tsx");
  EXPECT_EQ(resolve("src/page.tsx", "./Button"), "src/Button.tsx");
  EXPECT_EQ(resolve("src/page.tsx", "./Button.ts"), "src/Button.ts");
  EXPECT_EQ(resolve("src/page.tsx", "./styles.css"), "src/styles.css");
  EXPECT_EQ(resolve("src/page.tsx", "./components"), "src/components/index.tsx");
  EXPECT_EQ(resolve("src/page.tsx", "./lib"), "src/lib/main.jsx");
  EXPECT_EQ(resolve("src/page.tsx", "./broken"), "src/broken/index.js");
  EXPECT_EQ(resolve("src/page.tsx", "../src/Button"), "src/Button.tsx");
  EXPECT_EQ(resolve("src/page.tsx", (root() / "src/Button").native()), "src/Button.tsx");
  EXPECT_EQ(resolve("src/page.tsx", "./missing"), "-");
  EXPECT_EQ(resolve("src/page.tsx", "fs"), "-");
  EXPECT_EQ(resolve("src/page.tsx", ""), "-");
}

TEST_F(Resolving, UsesTheNearestTsconfigWithItsBase) {
  file("tsconfig.base.json", R"({
    // comments and trailing commas, as tsconfig files have them
    "compilerOptions": { "paths": { "~/*": ["./app/*",], "@shared": ["./shared/index"] }, },
  })");
  file("tsconfig.json", R"({ "extends": "./tsconfig.base" })");
  file("app/utils/format.ts");
  file("shared/index.tsx");
  file("app/routes/a.tsx");
  file("other/tsconfig.json", R"({"compilerOptions": {"baseUrl": "./src"}})");
  file("other/src/deep/thing.ts");
  file("other/page.tsx");
  // This file would match "~/utils/format" under `baseUrl`, so the "-" below shows that `~` is not
  // taken as a plain directory name.
  file("other/src/app/utils/format.ts");
  EXPECT_EQ(resolve("app/routes/a.tsx", "~/utils/format"), "app/utils/format.ts");
  EXPECT_EQ(resolve("app/routes/a.tsx", "@shared"), "shared/index.tsx");
  // The nearest config of other/ has no paths, only its baseUrl.
  EXPECT_EQ(resolve("other/page.tsx", "deep/thing"), "other/src/deep/thing.ts");
  EXPECT_EQ(resolve("other/page.tsx", "~/utils/format"), "-");
}

TEST_F(Resolving, FindsPackagesThroughExportsAndNodeModules) {
  file("node_modules/plain/index.js");
  file("node_modules/plain/lib/extra.js");
  file("node_modules/@scope/pkg/package.json", R"({"main": "dist/main.js"})");
  file("node_modules/@scope/pkg/dist/main.js");
  file("node_modules/exp/package.json", R"({"exports": {
      ".": [{"require": "./cjs.js", "browser": "./browser.js"}, "./fallback.js"],
      "./feature/*": {"types": "./types/*.d.ts", "import": "./esm/*.mjs", "default": "./lib/*.js"},
      "./feature/private/*": null,
      "./sub": "./sub/index.js"
  }})");
  file("node_modules/exp/browser.js");
  file("node_modules/exp/esm/x.mjs");
  file("node_modules/exp/lib/y.js");
  file("node_modules/exp/sub/index.js");
  file("node_modules/exp/lib/private/z.js");
  file("node_modules/exp/hidden.js");
  file("node_modules/sugar/package.json", R"({"exports": "./main.js"})");
  file("node_modules/sugar/main.js");
  file("src/deep/page.tsx");
  file("np/fromenv/index.ts");
  EXPECT_EQ(resolve("src/deep/page.tsx", "plain"), "node_modules/plain/index.js");
  EXPECT_EQ(resolve("src/deep/page.tsx", "plain/lib/extra"), "node_modules/plain/lib/extra.js");
  EXPECT_EQ(resolve("src/deep/page.tsx", "@scope/pkg"), "node_modules/@scope/pkg/dist/main.js");
  EXPECT_EQ(resolve("src/deep/page.tsx", "exp"), "node_modules/exp/browser.js");
  EXPECT_EQ(resolve("src/deep/page.tsx", "exp/feature/x"), "node_modules/exp/esm/x.mjs");
  EXPECT_EQ(resolve("src/deep/page.tsx", "exp/sub"), "node_modules/exp/sub/index.js");
  EXPECT_EQ(resolve("src/deep/page.tsx", "exp/feature/private/z"), "-");  // null blocks
  // Once a package has `exports`, a subpath it does not list stays unreachable even when the file
  // is present.
  EXPECT_EQ(resolve("src/deep/page.tsx", "exp/hidden"), "-");             // not exported
  EXPECT_EQ(resolve("src/deep/page.tsx", "sugar"), "node_modules/sugar/main.js");
  EXPECT_EQ(resolve("src/deep/page.tsx", "fromenv"), "-");
  // Extra directories given to the resolver are searched for bare names too; without them
  // `fromenv` is not found.
  EXPECT_EQ(resolve("src/deep/page.tsx", "fromenv", {root() / "np"}), "np/fromenv/index.ts");
}

// A root package.json `imports` maps `#` specifiers, either to a file pattern or to a bare package
// then found in node_modules. A package reached through a directory link resolves to the link
// target's path.
TEST_F(Resolving, ReadsPackageImportsAndFollowsSymbolicLinks) {
  file("package.json", R"({"imports": {"#utils/*": "./src/utils/*.ts", "#dep": "dep"}})");
  file("src/utils/date.ts");
  file("node_modules/dep/index.js");
  file("packages/ui/package.json", R"({"exports": {".": {"import": "./src/index.tsx"}}})");
  file("packages/ui/src/index.tsx");
  file("src/page.tsx");
  fs::create_directory_symlink(root() / "packages/ui", root() / "node_modules/ui");
  EXPECT_EQ(resolve("src/page.tsx", "#utils/date"), "src/utils/date.ts");
  EXPECT_EQ(resolve("src/page.tsx", "#dep"), "node_modules/dep/index.js");
  EXPECT_EQ(resolve("src/page.tsx", "#nope"), "-");
  EXPECT_EQ(resolve("src/page.tsx", "ui"), "packages/ui/src/index.tsx");
}

TEST(StripJsonComments, KeepsStringsAndOffsets) {
  std::string text =
      "{\"a\": \"// not a comment, /* nor this */\", // gone\n \"b\": [1, 2,], /* x */}";
  std::string stripped = strip_json_comments(text);
  EXPECT_EQ(stripped.size(), text.size());
  EXPECT_EQ(stripped,
            "{\"a\": \"// not a comment, /* nor this */\",        \n \"b\": [1, 2 ]         }");
}

// Empty pieces from doubled or trailing colons are dropped, and an empty string gives no
// directories.
TEST(NodePath, SplitsAtColons) {
  EXPECT_THAT(ModuleResolver::node_path_from("/a::/b:"),
              ::testing::ElementsAre(fs::path("/a"), fs::path("/b")));
  EXPECT_TRUE(ModuleResolver::node_path_from("").empty());
}

}  // namespace
}  // namespace corvane::tooling
