// The route modules of a React Router flat-routes directory and the route
// table they make: paths, parameters, layout chains and page flags.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvane::tooling {

struct RouteModule {
  std::filesystem::path path;  // the file to parse
  std::string id;              // file name without extension, or the folder's name
};

// The route modules of `routes_dir`, in the order of the entries' names
// (bytes). Fails with the system error alone when the directory or an entry
// cannot be read; an empty list is not a failure here.
Result<std::vector<RouteModule>> find_route_modules(const std::filesystem::path& routes_dir);

// root.tsx, root.ts, root.jsx or root.js beside the routes directory.
std::optional<std::filesystem::path> find_root_module(const std::filesystem::path& routes_dir);

struct RoutePath {
  std::string route;                // "/users/:id"
  std::vector<std::string> params;  // "id"
};

// The route of a route id: "." splits, "_index" and "_"-pieces add nothing,
// "(…)" pieces are dropped whole, "$" is a splat, "$name" a parameter.
RoutePath route_path_from_id(std::string_view id);

// The route modules by id; where ids repeat, the last in name order.
class RouteIdIndex {
 public:
  explicit RouteIdIndex(const std::vector<RouteModule>& modules);
  const RouteModule* find(std::string_view id) const;

 private:
  std::map<std::string, const RouteModule*, std::less<>> by_id_;
};

// The layout chain of a route id: the root module when there is one, then
// the route modules whose ids are proper "."-prefixes of it, shortest first.
std::vector<std::filesystem::path> layout_chain(std::string_view id, const RouteIdIndex& index,
                                                const std::optional<std::filesystem::path>& root);

// Whether a route module is a page: it renders, its last id piece is not a
// pathless layout, and no "{id}._index" route module exists.
bool is_page(std::string_view id, bool renders, const RouteIdIndex& index);

}  // namespace corvane::tooling
