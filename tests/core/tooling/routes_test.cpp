/*
 * Tests the flat-routes conventions used to build routes from a routes directory.
 * `route_path_from_id` turns a file id into a URL path and its parameters. `find_route_modules`
 * lists the route files and folders. `RouteIdIndex` over those modules drives `layout_chain` and
 * `is_page`, and `find_root_module` finds the root beside the routes directory.
 */
#include "core/tooling/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tooling_test_support.h"

namespace corvane::tooling {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::write_tree_file;

// A dot always splits segments, and empty segments vanish. A segment starting with `_` adds
// nothing to the path, and `_index` yields its parent's path. A trailing `_` is dropped from the
// name. `$x` becomes `:x` and a parameter, and a lone `$` becomes `*`. A parenthesised segment is
// removed, but an unclosed `(` stays as text.
TEST(RoutePathFromId, FollowsTheFlatRoutesConvention) {
  struct Case {
    std::string_view id;
    std::string_view route;
    std::vector<std::string> params;
  };
  const Case cases[] = {
      {"_index", "/", {}},
      {"about", "/about", {}},
      {"blog._index", "/blog", {}},
      {"users.$id", "/users/:id", {"id"}},
      {"users.$id_.edit", "/users/:id/edit", {"id"}},
      {"files.$", "/files/*", {}},
      {"_auth", "/", {}},
      {"_auth.login", "/login", {}},
      {"($lang).about", "/about", {}},  // the optional piece goes, parameter and all
      {"a..b", "/a/b", {}},
      {"sitemap[.]xml", "/sitemap[/]xml", {}},  // no bracket escapes: "." always splits
      {"(opt", "/(opt", {}},
      {"users_", "/users", {}},
      {"$org.$repo", "/:org/:repo", {"org", "repo"}},
      {".eslintrc", "/eslintrc", {}},
      {"__x", "/", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id));
    RoutePath path = route_path_from_id(c.id);
    EXPECT_EQ(path.route, c.route);
    EXPECT_THAT(path.params, ElementsAreArray(c.params));
  }
}

// The id is the name without its extension, or the folder name for a folder. Only some extensions
// count: `.mjs`, `.css` and `.md` are dropped, as are test and spec files, a bare `.tsx` with an
// empty id, `__tests__`, and a folder with no `route` file. In a folder, `route.tsx` wins over
// `route.ts`. Results are sorted by name, and both `about` files are kept.
TEST(FindRouteModules, KeepsRouteFilesAndFoldersInNameOrder) {
  testing::TempDir dir;
  fs::path routes = fs::path(dir.path()) / "app" / "routes";
  for (std::string_view name :
       {"users.$id.tsx", "about.jsx", "about.tsx", "x.test.tsx", "x.spec.ts", "styles.css", ".tsx",
        ".eslintrc.js", "README.md", "__x.tsx", "b.mjs"}) {
    write_tree_file(routes / name, "export default 1;\n");
  }
  write_tree_file(routes / "dashboard" / "route.ts", "");
  write_tree_file(routes / "dashboard" / "route.tsx", "");
  write_tree_file(routes / "__tests__" / "route.tsx", "");
  write_tree_file(routes / "empty" / "page.tsx", "");
  // A name that is not UTF-8 is left out without failing the whole listing.
  write_tree_file(routes / "\xff.tsx", "");  // a name that is not UTF-8

  Result<std::vector<RouteModule>> modules = find_route_modules(routes);
  ASSERT_TRUE(modules.ok()) << modules.error().chain_text();
  std::vector<std::string> seen;
  for (const RouteModule& m : *modules) {
    seen.push_back(m.id + " " + m.path.lexically_relative(routes).native());
  }
  EXPECT_THAT(seen, ElementsAre(".eslintrc .eslintrc.js", "__x __x.tsx", "about about.jsx",
                                "about about.tsx", "dashboard dashboard/route.tsx",
                                "users.$id users.$id.tsx"));
}

TEST(FindRouteModules, FailsWithTheSystemErrorAlone) {
  testing::TempDir dir;
  Result<std::vector<RouteModule>> modules = find_route_modules(fs::path(dir.path()) / "missing");
  ASSERT_FALSE(modules.ok());
  // The error carries only the system message, with no path added as context.
  EXPECT_EQ(modules.error().chain_text(), "No such file or directory (os error 2)");
}

// The first `about` becomes `.jsx`, yet `about.team` gets `about.tsx`, so when ids repeat the
// index keeps the later module.
TEST(RouteTable, LayoutsAndPagesFollowTheIds) {
  testing::TempDir dir;
  fs::path routes = fs::path(dir.path()) / "app" / "routes";
  std::vector<RouteModule> modules;
  for (std::string id : {"_auth", "_auth.login", "about", "about", "blog", "blog._index", "users",
                         "users.$id", "users_.edit"}) {
    modules.push_back(RouteModule{routes / (id + ".tsx"), id});
  }
  modules[2].path = routes / "about.jsx";
  RouteIdIndex index(modules);
  std::optional<fs::path> root = fs::path(dir.path()) / "app" / "root.tsx";

  auto chain = [&](std::string_view id, const std::optional<fs::path>& r) {
    std::vector<std::string> out;
    for (const fs::path& p : layout_chain(id, index, r)) {
      out.push_back(p.lexically_relative(fs::path(dir.path())).native());
    }
    return out;
  };
  // A chain starts with the root module, when given, followed by parent ids that exist.
  // `users_.edit` leaves `users` out because of its trailing underscore. `about.team` is not
  // itself a module but still gets the `about` layout.
  EXPECT_THAT(chain("users.$id", root), ElementsAre("app/root.tsx", "app/routes/users.tsx"));
  EXPECT_THAT(chain("users_.edit", root), ElementsAre("app/root.tsx"));
  EXPECT_THAT(chain("_auth.login", std::nullopt), ElementsAre("app/routes/_auth.tsx"));
  EXPECT_THAT(chain("about.team", std::nullopt), ElementsAre("app/routes/about.tsx"));
  EXPECT_THAT(chain("blog", std::nullopt), ElementsAre());

  EXPECT_FALSE(is_page("_auth", true, index));  // a pathless layout
  EXPECT_TRUE(is_page("_auth.login", true, index));
  EXPECT_FALSE(is_page("blog", true, index));  // blog._index is the page
  EXPECT_TRUE(is_page("blog._index", true, index));
  EXPECT_FALSE(is_page("about", false, index));  // renders nothing
}

// The root module is looked for in the parent of the routes directory, with `.tsx` preferred over
// `.jsx` and `.js`. A trailing slash on the routes path gives the same result.
TEST(FindRootModule, LooksBesideTheRoutesDirectory) {
  testing::TempDir dir;
  fs::path app = fs::path(dir.path()) / "app";
  write_tree_file(app / "routes" / "a.tsx", "");
  EXPECT_EQ(find_root_module(app / "routes"), std::nullopt);
  write_tree_file(app / "root.js", "");
  write_tree_file(app / "root.jsx", "");
  EXPECT_EQ(find_root_module(app / "routes"), app / "root.jsx");
  write_tree_file(app / "root.tsx", "");
  EXPECT_EQ(find_root_module(app / "routes"), app / "root.tsx");
  EXPECT_EQ(find_root_module(app / "routes/"), app / "root.tsx");
}

}  // namespace
}  // namespace corvane::tooling
