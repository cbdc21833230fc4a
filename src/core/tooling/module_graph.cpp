/*
 * Turns an app's routes directory into a vocabulary extract. extract_app resolves the root, limits
 * where module links may lead, and filters the route modules and root module through that limit.
 * It then passes them as starts to build_module_graph, which reads and parses each reachable
 * module once through a single ModuleResolver. From the graph's imports it gives each file the
 * routes that reach it, then emits per module a digest, deduplicated literals and events, and
 * finally sorts routes and literals. Read and parse failures end the whole extraction.
 */
#include "core/tooling/module_graph.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>

#include "core/artifact/digest.h"
#include "core/artifact/input.h"
#include "core/tooling/routes.h"
#include "core/utf8/utf8.h"

namespace corvane::tooling {

namespace fs = std::filesystem;

namespace {

std::string display(const fs::path& path) { return utf8::lossy(path.native()); }

// The whole file, or the system error under "reading {path}". A module
// larger than the collector parses is refused without reading more of it.
Result<std::string> read_bytes(const fs::path& path) {
  // The limit is checked before each read, so a file of exactly max_module_bytes is read whole,
  // and a larger one is refused as soon as the accumulated bytes pass the limit. The descriptor is
  // closed on every return path.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return artifact::system_error(errno).with_context("reading " + display(path));
  std::string bytes;
  char buffer[65536];
  while (true) {
    if (bytes.size() > max_module_bytes) {
      ::close(fd);
      return module_too_large().with_context("reading " + display(path));
    }
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return artifact::system_error(code).with_context("reading " + display(path));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Result<std::string> read_text(const fs::path& path) {
  Result<std::string> bytes = read_bytes(path);
  if (!bytes.ok()) return bytes;
  // The UTF-8 check runs on the whole text after reading. A fault is reported as an EILSEQ I/O
  // error with the same "reading" context as a failed read.
  if (artifact::find_utf8_fault(*bytes)) {
    return Error(IoError{EILSEQ}, "stream did not contain valid UTF-8")
        .with_context("reading " + display(path));
  }
  return bytes;
}

// The components of `path` below `root`, or nothing when `root` is not a
// prefix of it by whole components.
std::optional<std::vector<fs::path>> components_below(const fs::path& root, const fs::path& path) {
  // Walks both paths in step. Example: root "/repo" and path "/repo/app/a.ts" give {"app",
  // "a.ts"}; path "/repo" gives an empty list; path "/repo2/a.ts" fails, because "repo2" differs
  // from "repo" as a whole component.
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *r != *p) return std::nullopt;
  }
  std::vector<fs::path> below;
  for (; p != path.end(); ++p) {
    if (!p->empty()) below.push_back(*p);
  }
  return below;
}

std::string join_components(const std::vector<fs::path>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i].native();
  }
  return out;
}

// The routes argument without trailing "." components and separators, so
// that its parent, where the root module is looked for, is the folder the
// user means ("app/routes/." is "app/routes"). Lexical only: nothing else of
// the argument changes.
std::string_view trim_routes_argument(std::string_view routes) {
  // Example: "app/routes/./" loses "/" to give "app/routes/.", then "." to give "app/routes/",
  // then "/" to give "app/routes". A lone "." becomes empty, which names the root itself. A lone
  // "/" is kept, since a single character is never trimmed.
  while (true) {
    if (routes.size() > 1 && routes.back() == '/') {
      routes.remove_suffix(1);
    } else if (routes == "." || (routes.size() > 1 && routes.ends_with("/."))) {
      routes.remove_suffix(1);
    } else {
      return routes;
    }
  }
}

// The path with every symbolic link resolved, or nothing when it cannot be.
std::optional<fs::path> resolved_path(const fs::path& path) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) return std::nullopt;
  return fs::path(real);
}

bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Example with root "/repo": "/repo/app/a.d.ts" is kept, since the text after the last dot is
// "ts". "/repo/.ts" (dot at 0) and "/repo/app/README" (no dot) are not. "/repo/app/x.test.y/b.ts"
// is not kept either, because the ".test." search covers the whole path below the root, folders
// included.
bool is_kept_import(const fs::path& resolved, const fs::path& canonical_root) {
  std::optional<std::vector<fs::path>> below = components_below(canonical_root, resolved);
  if (!below) return false;
  std::string name = resolved.filename().native();
  std::size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) return false;
  std::string_view extension = std::string_view(name).substr(dot + 1);
  if (extension != "ts" && extension != "tsx" && extension != "js" && extension != "jsx") {
    return false;
  }
  for (const fs::path& part : *below) {
    if (part.native() == "node_modules" || part.native() == "__tests__") return false;
  }
  std::string relative = utf8::lossy(join_components(*below));
  return relative.find(".test.") == std::string::npos &&
         relative.find(".spec.") == std::string::npos;
}

std::string relative_display_path(const fs::path& canonical_root, const fs::path& path) {
  std::optional<std::vector<fs::path>> below = components_below(canonical_root, path);
  std::string text = below ? utf8::lossy(join_components(*below)) : display(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string literal_id(LiteralKind kind, std::string_view display_path, std::string_view value) {
  // The kind name is quoted and the parts are split by NUL bytes, so file "ab" with value "c"
  // hashes differently from file "a" with value "bc". The id depends on kind, file and value,
  // never on the line.
  std::string hashed = "\"" + std::string(literal_kind_name(kind)) + "\"";
  hashed += '\0';
  hashed += display_path;
  hashed += '\0';
  hashed += value;
  return artifact::sha256_hex(hashed).substr(0, 12);
}

Result<ModuleGraph> build_module_graph(const std::vector<fs::path>& starts,
                                       const fs::path& canonical_root, ModuleResolver& resolver) {
  // Breadth-first over a queue. An import can be queued several times, but only its first pop is
  // read and parsed, because the modules map doubles as the visited set and so cycles end.
  ModuleGraph graph;
  ModuleCollector collector;
  std::deque<fs::path> queue(starts.begin(), starts.end());
  while (!queue.empty()) {
    fs::path path = std::move(queue.front());
    queue.pop_front();
    if (graph.modules.count(path) != 0) continue;
    Result<std::string> text = read_text(path);
    if (!text.ok()) return std::move(text.error());
    Result<ModuleFacts> collected = collector.collect(*text);
    if (!collected.ok()) {
      return std::move(collected.error()).with_context("parsing " + display(path));
    }
    ModuleFacts facts = std::move(collected.value());
    std::vector<fs::path> kept;
    for (const std::string& specifier : facts.imports) {
      // An import that does not resolve, or is not kept by is_kept_import, is dropped without
      // error. Kept imports keep their specifier order and repeats.
      std::optional<fs::path> resolved = resolver.resolve(path, specifier);
      if (!resolved || !is_kept_import(*resolved, canonical_root)) continue;
      kept.push_back(*resolved);
      queue.push_back(*resolved);
    }
    // Both maps get an entry for each parsed module, even one with no kept imports.
    graph.imports.emplace(path, std::move(kept));
    graph.modules.emplace(std::move(path), std::move(facts));
  }
  return graph;
}

std::set<fs::path> reachable_files(const std::vector<fs::path>& starts,
                                   const std::map<fs::path, std::vector<fs::path>>& imports) {
  // Depth-first with an explicit stack. The set both collects the answer and stops revisits. A
  // path with no entry in `imports` is still reached but leads nowhere.
  std::set<fs::path> reached;
  std::vector<fs::path> pending(starts.begin(), starts.end());
  while (!pending.empty()) {
    fs::path path = std::move(pending.back());
    pending.pop_back();
    if (!reached.insert(path).second) continue;
    auto found = imports.find(path);
    if (found == imports.end()) continue;
    pending.insert(pending.end(), found->second.begin(), found->second.end());
  }
  return reached;
}

Result<VocabularyExtract> extract_app(std::string_view app, std::string_view root,
                                      std::string_view routes, std::vector<fs::path> node_path) {
  // 1. The canonical root.
  if (root.find('\0') != std::string_view::npos) {
    // realpath takes a C string, which would end at an embedded NUL, so a root holding one is
    // refused up front as EINVAL.
    return Error(IoError{EINVAL}, "file name contained an unexpected NUL byte")
        .with_context("reading " + std::string(root));
  }
  char real[PATH_MAX];
  // The root is resolved once, and later containment checks compare against this link-free form. A
  // missing root fails here under "reading {root}".
  if (::realpath(std::string(root).c_str(), real) == nullptr) {
    return artifact::system_error(errno).with_context("reading " + std::string(root));
  }
  const fs::path canonical_root(real);

  // 2.-4. The routes directory, its route modules and the root module.
  const std::string_view routes_argument = trim_routes_argument(routes);
  // std::filesystem::path's operator/ replaces the left side when the right side is absolute, so
  // an absolute routes argument is used as given.
  const fs::path routes_dir = canonical_root / fs::path(std::string(routes_argument));
  if (!is_folder(routes_dir)) {
    return Error::plain("no routes directory at " + display(routes_dir));
  }
  // What the user names is trusted, what a link inside the repository leads
  // to is not: otherwise a repository could have any file the user can read
  // parsed and its digest published. Modules are read where their links lead
  // only inside the root and, when the user named the routes directory by an
  // absolute path, inside that directory and the folder it stands in (where
  // its root module lies). A relative routes directory must itself lead to a
  // place inside the root.
  std::vector<fs::path> trusted{canonical_root};
  std::optional<fs::path> canonical_routes = resolved_path(routes_dir);
  // Example: root "/repo" with argument "/elsewhere/routes" trusts /repo, the resolved
  // /elsewhere/routes and the resolved /elsewhere. A relative argument "app/routes" that links out
  // to /tmp/x fails below.
  if (fs::path(std::string(routes_argument)).is_absolute()) {
    if (canonical_routes) trusted.push_back(*canonical_routes);
    if (std::optional<fs::path> parent = resolved_path(routes_dir.parent_path())) {
      trusted.push_back(*parent);
    }
  } else if (!canonical_routes || !components_below(canonical_root, *canonical_routes)) {
    return Error::plain("the routes directory " + display(routes_dir) + " leads outside the root " +
                        display(canonical_root));
  }
  // A path passes only if realpath succeeds and the result lies under a trusted place by whole
  // components. A path that cannot be resolved never passes.
  auto leads_to_trusted = [&trusted](const fs::path& path) {
    std::optional<fs::path> target = resolved_path(path);
    return target && std::any_of(trusted.begin(), trusted.end(), [&](const fs::path& place) {
             return components_below(place, *target).has_value();
           });
  };
  Result<std::vector<RouteModule>> found_modules = find_route_modules(routes_dir);
  if (!found_modules.ok()) return std::move(found_modules.error());
  // A module leading elsewhere is skipped like an import that leaves the root.
  std::vector<RouteModule> route_modules;
  for (RouteModule& m : *found_modules) {
    if (leads_to_trusted(m.path)) route_modules.push_back(std::move(m));
  }
  if (route_modules.empty()) {
    return Error::plain(display(routes_dir) + " holds no route modules");
  }
  std::optional<fs::path> root_module = find_root_module(routes_dir);
  // A root module that leads elsewhere is dropped without an error, and the routes are built
  // without it.
  if (root_module && !leads_to_trusted(*root_module)) root_module.reset();

  // 5. The module graph.
  std::vector<fs::path> starts;
  // Starts are not checked by is_kept_import, so route modules of a trusted routes directory
  // outside the root are parsed, but their imports are kept only inside the root.
  for (const RouteModule& m : route_modules) starts.push_back(m.path);
  if (root_module) starts.push_back(*root_module);
  ModuleResolver resolver(std::move(node_path));
  Result<ModuleGraph> built = build_module_graph(starts, canonical_root, resolver);
  if (!built.ok()) return std::move(built.error());
  const ModuleGraph& graph = *built;

  // 6.-7. The routes.
  const RouteIdIndex index(route_modules);
  VocabularyExtract out;
  out.app = std::string(app);
  std::map<fs::path, std::set<std::string>> routes_of_file;
  for (const RouteModule& m : route_modules) {
    RoutePath route_path = route_path_from_id(m.id);
    // The layout chain plus the route module are the reach starts, so a file reached only through
    // a layout is given the route of every module whose chain holds that layout.
    std::vector<fs::path> chain = layout_chain(m.id, index, root_module);
    std::vector<fs::path> reach_starts = chain;
    reach_starts.push_back(m.path);
    for (const fs::path& file : reachable_files(reach_starts, graph.imports)) {
      // Sets keep each file's routes sorted and free of repeats, however many paths reach the
      // file.
      routes_of_file[file].insert(route_path.route);
    }
    auto facts = graph.modules.find(m.path);
    bool renders = facts != graph.modules.end() && facts->second.renders;
    ExtractedRoute route;
    route.route = route_path.route;
    route.params = std::move(route_path.params);
    route.file = relative_display_path(canonical_root, m.path);
    route.renders = renders;
    route.page = is_page(m.id, renders, index);
    for (const fs::path& layout : chain) {
      route.layouts.push_back(relative_display_path(canonical_root, layout));
    }
    out.routes.push_back(std::move(route));
  }

  // 8. Files, literals and events, module by module.
  for (const auto& [path, facts] : graph.modules) {
    // std::map visits paths in order, so the files list comes out sorted by path, and literals and
    // events are gathered in that module order before the sort below.
    std::string name = relative_display_path(canonical_root, path);
    // The digest covers the raw bytes from a second read of the file after parsing. A failure here
    // also ends the extraction.
    Result<std::string> bytes = read_bytes(path);
    if (!bytes.ok()) return std::move(bytes.error());
    out.files.push_back(SourceDigest{name, artifact::sha256_hex(*bytes)});

    std::vector<std::string> file_routes;
    if (auto found = routes_of_file.find(path); found != routes_of_file.end()) {
      file_routes.assign(found->second.begin(), found->second.end());
    }
    // Within one module, a kind and text pair is emitted once, for its first literal in the
    // collector's order. The views point into `facts`, which outlives the set.
    std::set<std::pair<LiteralKind, std::string_view>> taken;
    for (const ModuleLiteral& literal : facts.literals) {
      if (!taken.emplace(literal.kind, literal.text).second) continue;
      // Each literal carries the sorted route list of its file, which is empty when no route
      // reaches the file, and its place as "{file}:{line}".
      out.literals.push_back(ExtractedLiteral{
          literal_id(literal.kind, name, literal.text), literal.kind, literal.text,
          literal.is_template, name + ":" + std::to_string(literal.line), file_routes});
    }
    for (const ModuleEvent& event : facts.events) {
      out.events.push_back(
          ExtractedEvent{name + ":" + std::to_string(event.line), event.call, event.name});
    }
  }

  // 9. The orders of the lists.
  std::stable_sort(out.routes.begin(), out.routes.end(),
                   [](const ExtractedRoute& a, const ExtractedRoute& b) {
                     if (a.route != b.route) return a.route < b.route;
                     return a.file < b.file;
                   });
  std::stable_sort(out.literals.begin(), out.literals.end(),
                   [](const ExtractedLiteral& a, const ExtractedLiteral& b) {
                     // Literals sort by kind in enum order, then value, then "at" compared as
                     // text, so "a.ts:10" comes before "a.ts:9". The stable sort keeps full ties
                     // in module order.
                     if (a.kind != b.kind) return a.kind < b.kind;
                     if (a.value != b.value) return a.value < b.value;
                     return a.at < b.at;
                   });
  return out;
}

}  // namespace corvane::tooling
