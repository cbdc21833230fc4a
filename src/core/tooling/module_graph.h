// `vocab extract` as one operation: the route table of a flat-routes app,
// the module graph its route modules and root module reach, and the
// vocabulary_extract record assembled from both.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/tooling/collector.h"
#include "core/tooling/extract.h"
#include "core/tooling/resolver.h"

namespace corvane::tooling {

// Every parsed module by path (component by component) and the kept
// resolved imports of each, in specifier order with repeats.
struct ModuleGraph {
  std::map<std::filesystem::path, ModuleFacts> modules;
  std::map<std::filesystem::path, std::vector<std::filesystem::path>> imports;
};

// Parses every module reachable from `starts` through kept imports, each
// once. Fails with "reading {}" over the system error when a module cannot
// be read or is not UTF-8; syntax errors and unresolved imports are not
// failures.
Result<ModuleGraph> build_module_graph(const std::vector<std::filesystem::path>& starts,
                                       const std::filesystem::path& canonical_root,
                                       ModuleResolver& resolver);

// Whether a resolved import belongs to the app: inside the root by whole
// components, extension ts, tsx, js or jsx, no node_modules or __tests__
// component, no ".test." or ".spec." in its path below the root.
bool is_kept_import(const std::filesystem::path& resolved,
                    const std::filesystem::path& canonical_root);

// Every path reachable from `starts` in the import graph, the starts included.
std::set<std::filesystem::path> reachable_files(
    const std::vector<std::filesystem::path>& starts,
    const std::map<std::filesystem::path, std::vector<std::filesystem::path>>& imports);

// The path below the root with "/" separators (the whole path when it is not
// below the root, "" for the root itself), invalid UTF-8 replaced.
std::string relative_display_path(const std::filesystem::path& canonical_root,
                                  const std::filesystem::path& path);

// The first 12 hexadecimal characters of the SHA-256 of "\"{kind}\"\0{file}\0{value}".
std::string literal_id(LiteralKind kind, std::string_view display_path, std::string_view value);

// The whole of `vocab extract`: the routes directory (relative to the root
// unless absolute) read into routes, files, literals and events. NODE_PATH
// directories come from `node_path`. Fails with the first error, unchanged.
Result<VocabularyExtract> extract_app(std::string_view app, std::string_view root,
                                      std::string_view routes,
                                      std::vector<std::filesystem::path> node_path = {});

}  // namespace corvane::tooling
