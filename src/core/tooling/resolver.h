// A Node-style module resolver for `vocab extract`: relative and absolute
// files with the extensions .tsx, .ts, .jsx, .js in that order, folders
// through package.json "main" then index, the nearest tsconfig.json of the
// importing file (extends, baseUrl, paths), bare specifiers through
// node_modules upward then NODE_PATH, package "exports" and "imports" with the
// conditions import, module, browser, default, and symbolic links resolved.
// Everything it reads from disk is cached for the resolver's lifetime.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace corvane::tooling {

class ModuleResolver {
 public:
  // `node_path`: the directories of NODE_PATH, in order.
  explicit ModuleResolver(std::vector<std::filesystem::path> node_path = {});
  ~ModuleResolver();
  ModuleResolver(const ModuleResolver&) = delete;
  ModuleResolver& operator=(const ModuleResolver&) = delete;

  // The real path of the file `specifier` names when imported from
  // `importer`, or nothing when it does not resolve. Never fails.
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& importer,
                                               std::string_view specifier);

  // NODE_PATH split at ":" (empty parts dropped).
  static std::vector<std::filesystem::path> node_path_from(std::string_view value);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// tsconfig text as JSON: comments and trailing commas removed, everything
// else kept byte for byte (so offsets in later messages stay meaningful).
std::string strip_json_comments(std::string_view text);

}  // namespace corvane::tooling
