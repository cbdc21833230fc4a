/*
 * Scans a React Router flat-routes directory into route modules and derives each route's path,
 * layouts and page flag from its dotted id. find_route_modules lists the directory's entries
 * sorted by name bytes and keeps module files and folders that hold a route file. RouteIdIndex
 * maps ids to those modules, and layout_chain and is_page query it by "."-prefix or by the
 * "._index" suffix. The index keeps pointers into the vector it was built from, so that vector
 * must outlive it unchanged.
 */
#include "core/tooling/routes.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "core/artifact/digest.h"
#include "core/artifact/input.h"
#include "core/utf8/utf8.h"

namespace corvane::tooling {

namespace fs = std::filesystem;

namespace {

// The order matters: a folder and the root lookup each take the first file found in this order.
constexpr std::array<std::string_view, 4> module_extensions = {"tsx", "ts", "jsx", "js"};

// stat follows symbolic links, so a link to a regular file counts as a plain file.
bool is_plain_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The extension of a file name: after its last ".", when that "." is not the
// name's first character.
std::optional<std::string_view> extension_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A leading dot is not an extension, so a name like ".ts" has none and is skipped.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Empty pieces are kept: "a..b" gives "a", "", "b", and an empty id gives one empty piece, so
// parts.back() below always exists.
std::vector<std::string_view> split_dots(std::string_view id) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = id.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(id.substr(start));
      return parts;
    }
    parts.push_back(id.substr(start, dot - start));
    start = dot + 1;
  }
}

Error system_error(const std::error_code& code) { return artifact::system_error(code.value()); }

}  // namespace

Result<std::vector<RouteModule>> find_route_modules(const fs::path& routes_dir) {
  std::error_code ec;
  fs::directory_iterator it(routes_dir, ec);
  if (ec) return system_error(ec);
  std::vector<fs::path> entries;
  // An increment error is left in ec and checked once the loop ends.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return system_error(ec);
  // Paths of one directory compare by their names, byte for byte.
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });

  std::vector<RouteModule> modules;
  for (const fs::path& entry : entries) {
    std::string name = entry.filename().native();
    // Names that are not valid UTF-8 are skipped without an error.
    if (!utf8::is_valid(name)) continue;
    if (is_plain_file(entry)) {
      std::optional<std::string_view> extension = extension_of(name);
      if (!extension) continue;
      if (std::find(module_extensions.begin(), module_extensions.end(), *extension) ==
          module_extensions.end()) {
        continue;
      }
      // The marker may sit anywhere in the name, so both "users.test.tsx" and "a.spec.b.ts" are
      // excluded.
      if (name.find(".test.") != std::string::npos || name.find(".spec.") != std::string::npos) {
        continue;
      }
      // "users.$id.tsx" has the extension "tsx", which leaves the id "users.$id".
      std::string id = name.substr(0, name.size() - extension->size() - 1);
      modules.push_back(RouteModule{entry, std::move(id)});
    } else if (is_folder(entry) && name.rfind("__", 0) != 0) {
      for (std::string_view extension : module_extensions) {
        fs::path route_file = entry / ("route." + std::string(extension));
        if (is_plain_file(route_file)) {
          modules.push_back(RouteModule{route_file, name});
          break;
        }
      }
    }
  }
  return modules;
}

std::optional<fs::path> find_root_module(const fs::path& routes_dir) {
  fs::path parent = routes_dir.parent_path();
  // A routes directory written with a trailing separator names its parent one
  // step further up.
  if (!routes_dir.has_filename()) parent = parent.parent_path();
  if (parent.empty()) return std::nullopt;
  for (std::string_view extension : module_extensions) {
    fs::path candidate = parent / ("root." + std::string(extension));
    if (is_plain_file(candidate)) return candidate;
  }
  return std::nullopt;
}

RoutePath route_path_from_id(std::string_view id) {
  RoutePath out;
  std::vector<std::string> segments;
  for (std::string_view piece : split_dots(id)) {
    // Every piece starting with "_", "_index" included, adds no segment.
    if (piece.empty() || piece == "_index" || piece.front() == '_') continue;
    // "(lang)" is dropped whole. An unclosed "(lang_" is kept as "(lang".
    if (piece.front() == '(') {
      if (piece.back() == ')') continue;
      if (piece.back() == '_') piece.remove_suffix(1);
      segments.emplace_back(piece);
      continue;
    }
    if (piece.back() == '_') piece.remove_suffix(1);
    if (piece == "$") {
      segments.emplace_back("*");
    } else if (piece.size() > 1 && piece.front() == '$') {
      segments.push_back(":" + std::string(piece.substr(1)));
      out.params.emplace_back(piece.substr(1));
    } else {
      segments.emplace_back(piece);
    }
  }
  // When no segment is left, as for "_index", the route is "/". For "users.$id.edit" it is
  // "/users/:id/edit" with params {"id"}.
  out.route = "/";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.route += '/';
    out.route += segments[i];
  }
  return out;
}

RouteIdIndex::RouteIdIndex(const std::vector<RouteModule>& modules) {
  // The modules come in name order: a later module with the same id replaces
  // an earlier one, so the index holds the last in that order.
  std::vector<const RouteModule*> by_id;
  for (const RouteModule& m : modules) by_id.push_back(&m);
  // Ids repeat when a file and a folder share a name, such as "users.tsx" and a folder "users".
  std::stable_sort(by_id.begin(), by_id.end(),
                   [](const RouteModule* a, const RouteModule* b) { return a->id < b->id; });
  for (const RouteModule* m : by_id) by_id_[m->id] = m;
}

const RouteModule* RouteIdIndex::find(std::string_view id) const {
  auto found = by_id_.find(id);
  return found == by_id_.end() ? nullptr : found->second;
}

std::vector<fs::path> layout_chain(std::string_view id, const RouteIdIndex& index,
                                   const std::optional<fs::path>& root) {
  std::vector<fs::path> chain;
  if (root) chain.push_back(*root);
  std::vector<std::string_view> parts = split_dots(id);
  std::string prefix;
  // For "users.$id.edit" this looks up "users", then "users.$id", but never the full id.
  for (std::size_t k = 1; k < parts.size(); ++k) {
    if (k > 1) prefix += '.';
    prefix += parts[k - 1];
    if (const RouteModule* layout = index.find(prefix)) chain.push_back(layout->path);
  }
  return chain;
}

bool is_page(std::string_view id, bool renders, const RouteIdIndex& index) {
  if (!renders) return false;
  std::vector<std::string_view> parts = split_dots(id);
  std::string_view last = parts.back();
  // "_index" itself is not pathless, while an id ending in "_auth" is a layout with no path.
  bool pathless = !last.empty() && last.front() == '_' && last != "_index";
  if (pathless) return false;
  // If "users._index" exists, then "users" is a layout and not a page.
  return index.find(std::string(id) + "._index") == nullptr;
}

}  // namespace corvane::tooling
