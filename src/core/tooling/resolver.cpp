/*
 * Resolves import specifiers to files on disk. Relative and absolute paths come first, then
 * tsconfig paths and baseUrl, package.json "imports" for "#" names, and node_modules packages with
 * their exports, main and index files, then NODE_PATH folders. ModuleResolver owns a State that
 * caches stat results, parsed package.json files and tsconfig chains by path string for the
 * resolver's lifetime, so one resolver can serve a whole module graph. resolve returns the
 * realpath of what State finds. strip_json_comments turns tsconfig text into input for the strict
 * JSON parser.
 */
#include "core/tooling/resolver.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <iterator>
#include <set>
#include <unordered_map>
#include <utility>

namespace corvane::tooling {

namespace fs = std::filesystem;

namespace {

// Extensions are tried in this order, so "x" finds x.tsx before x.ts, x.jsx and x.js.
constexpr std::array<std::string_view, 4> extensions = {".tsx", ".ts", ".jsx", ".js"};
// Only these conditions are honoured in an exports or imports object; other keys, such as
// "require", are skipped.
constexpr std::array<std::string_view, 4> conditions = {"import", "module", "browser", "default"};

// Package targets and tsconfig chains come from files on disk: their nesting
// is bounded here rather than trusted.
constexpr int max_target_depth = 32;
// Past max_target_depth a target counts as missing; past max_extends_depth a config's extends is
// ignored.
constexpr int max_extends_depth = 16;

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_relative(std::string_view spec) {
  // Only "." and ".." themselves, or names beginning "./" or "../", are relative; ".hidden" and
  // "..x" count as bare.
  return spec == "." || spec == ".." || starts_with(spec, "./") || starts_with(spec, "../");
}

std::optional<std::string> read_file(const fs::path& path) {
  // A file that cannot be opened and a failed read both give nothing, so callers treat unreadable
  // files like absent ones.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// A "*" pattern (one star at most) matched against a text: the part the
// star stands for, or nothing.
std::optional<std::string_view> match_pattern(std::string_view pattern, std::string_view text) {
  std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) {
    if (pattern == text) return std::string_view{};
    return std::nullopt;
  }
  if (pattern.find('*', star + 1) != std::string_view::npos) return std::nullopt;
  std::string_view prefix = pattern.substr(0, star);
  std::string_view suffix = pattern.substr(star + 1);
  if (text.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (!starts_with(text, prefix) || !ends_with(text, suffix)) return std::nullopt;
  return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

std::string replace_stars(std::string_view target, std::string_view match) {
  std::string out;
  for (char c : target) {
    if (c == '*') {
      out += match;
    } else {
      out += c;
    }
  }
  return out;
}

// The key of a map of patterns that a text matches best: an exact key
// without a star first, else the star key with the longest part before its
// star (then the longest key). Returns the member and what the star matched.
struct PatternMatch {
  // Points into the map it was found in, which must stay alive while the match is used.
  const json::Member* member = nullptr;
  std::string match;
};
std::optional<PatternMatch> best_pattern(const json::Value& map, std::string_view text) {
  for (const json::Member& m : map.members()) {
    if (m.key.view().find('*') == std::string_view::npos && m.key.view() == text) {
      return PatternMatch{&m, ""};
    }
  }
  std::optional<PatternMatch> best;
  std::size_t best_prefix = 0;
  std::size_t best_length = 0;
  for (const json::Member& m : map.members()) {
    std::string_view key = m.key.view();
    std::size_t star = key.find('*');
    if (star == std::string_view::npos) continue;
    std::optional<std::string_view> matched = match_pattern(key, text);
    if (!matched) continue;
    if (!best || star > best_prefix || (star == best_prefix && key.size() > best_length)) {
      best = PatternMatch{&m, std::string(*matched)};
      best_prefix = star;
      best_length = key.size();
    }
  }
  return best;
}

struct TsConfig {
  // Already joined to the directory of the config that set it.
  std::optional<fs::path> base_url;
  const json::Value* paths = nullptr;  // points into `documents`
  fs::path paths_dir;                  // directory of the config that set paths
  std::vector<std::shared_ptr<const json::Value>> documents;  // keeps `paths` alive
};

// found: `out` holds a file. blocked: a null target stopped the search. missing: nothing was
// found, and other choices may still be tried.
enum class Target { found, blocked, missing };

}  // namespace

std::string strip_json_comments(std::string_view text) {
  std::string out(text);
  std::size_t i = 0;
  const std::size_t n = out.size();
  // Position of the last comma outside strings and comments, still open to
  // being a trailing comma.
  std::optional<std::size_t> comma;
  while (i < n) {
    char c = out[i];
    // A string clears any pending comma. The escape step jumps two bytes, so an escaped quote does
    // not end the string; an unterminated string runs to the end of the text.
    if (c == '"') {
      comma.reset();
      ++i;
      while (i < n && out[i] != '"') i += out[i] == '\\' ? 2 : 1;
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && out[i + 1] == '/') {
      while (i < n && out[i] != '\n') out[i++] = ' ';
      continue;
    }
    if (c == '/' && i + 1 < n && out[i + 1] == '*') {
      out[i] = out[i + 1] = ' ';
      i += 2;
      // An unterminated block comment blanks everything to the end of the text.
      while (i < n && !(out[i] == '*' && i + 1 < n && out[i + 1] == '/')) {
        if (out[i] != '\n') out[i] = ' ';
        ++i;
      }
      if (i < n) out[i++] = ' ';
      if (i < n) out[i++] = ' ';
      continue;
    }
    if (c == ',') {
      comma = i;
    } else if (c == '}' || c == ']') {
      if (comma) out[*comma] = ' ';
      comma.reset();
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      // Any other character that is not whitespace means the pending comma was not trailing.
      comma.reset();
    }
    ++i;
  }
  return out;
}

// Each cache is keyed by the native path string and is never cleared, so a resolver keeps what it
// first saw on disk; absent files and manifests are cached too.
struct ModuleResolver::State {
  enum class Kind { none, file, directory };

  std::vector<fs::path> node_path;
  std::unordered_map<std::string, Kind> kinds;
  std::unordered_map<std::string, std::shared_ptr<const json::Value>>
      packages;  // dir → package.json
  std::unordered_map<std::string, std::shared_ptr<const TsConfig>> nearest_configs;  // dir
  std::unordered_map<std::string, std::shared_ptr<const TsConfig>> config_files;     // file

  // stat follows links. Anything that fails to stat, or is neither a regular file nor a folder, is
  // none.
  Kind kind_of(const fs::path& path) {
    auto found = kinds.find(path.native());
    if (found != kinds.end()) return found->second;
    struct stat info {};
    Kind kind = Kind::none;
    if (::stat(path.c_str(), &info) == 0) {
      if (S_ISREG(info.st_mode)) kind = Kind::file;
      if (S_ISDIR(info.st_mode)) kind = Kind::directory;
    }
    kinds.emplace(path.native(), kind);
    return kind;
  }
  bool is_file(const fs::path& path) { return kind_of(path) == Kind::file; }
  bool is_directory(const fs::path& path) { return kind_of(path) == Kind::directory; }

  // The package.json object of a directory, or null when it has none (or
  // one that is not a JSON object).
  const json::Value* package(const fs::path& dir) {
    // A null entry is stored as well, so a directory without a usable package.json is checked only
    // once.
    auto found = packages.find(dir.native());
    if (found == packages.end()) {
      std::shared_ptr<const json::Value> parsed;
      fs::path manifest = dir / "package.json";
      if (is_file(manifest)) {
        if (std::optional<std::string> text = read_file(manifest)) {
          Result<json::Value> value = json::parse(*text);
          if (value.ok() && value->is_object()) {
            parsed = std::make_shared<const json::Value>(std::move(*value));
          }
        }
      }
      found = packages.emplace(dir.native(), std::move(parsed)).first;
    }
    return found->second.get();
  }

  // ---- files and folders

  std::optional<fs::path> load_file(const fs::path& path) {
    // Extensions are appended, not substituted: "./a.js" tries a.js, then a.js.tsx and so on.
    if (is_file(path)) return path;
    for (std::string_view extension : extensions) {
      fs::path candidate = path;
      candidate += extension;
      if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
  }

  std::optional<fs::path> load_index(const fs::path& dir) {
    for (std::string_view extension : extensions) {
      fs::path candidate = dir / ("index" + std::string(extension));
      if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
  }

  // A non-empty string "main" is tried as a file (with extensions), then as a folder with an
  // index. When neither exists, the folder's own index is the fallback.
  std::optional<fs::path> load_directory(const fs::path& dir) {
    if (!is_directory(dir)) return std::nullopt;
    if (const json::Value* manifest = package(dir)) {
      const json::Value* main = manifest->find("main");
      if (main != nullptr && main->is_string() && !main->as_string().empty()) {
        fs::path target = dir / main->as_string();
        if (std::optional<fs::path> file = load_file(target)) return file;
        if (is_directory(target)) {
          if (std::optional<fs::path> index = load_index(target)) return index;
        }
      }
    }
    return load_index(dir);
  }

  // directory_only is set for specifiers ending in "/", and it skips the file attempt.
  std::optional<fs::path> load_file_or_directory(const fs::path& path, bool directory_only) {
    if (!directory_only) {
      if (std::optional<fs::path> file = load_file(path)) return file;
    }
    return load_directory(path);
  }

  // ---- packages

  // Resolves one target of "exports" or "imports": strings, arrays tried in
  // order, condition objects in key order, null blocking the way.
  Target resolve_target(const fs::path& package_dir, const json::Value& target,
                        std::string_view star, bool imports, int depth,
                        std::optional<fs::path>& out) {
    // Each nested array or condition object adds one level of depth.
    if (depth > max_target_depth) return Target::missing;
    if (target.is_null()) return Target::blocked;
    if (target.is_string()) {
      // The star's match goes into the target before any check, so the checks below see the final
      // path.
      std::string path = replace_stars(target.as_string(), star);
      if (!starts_with(path, "./")) {
        // "imports" may map to another package by its bare name.
        if (!imports || starts_with(path, "../") || starts_with(path, "/") || path.empty()) {
          // Exports targets, and imports targets shaped like a path ("../", "/" or empty), are
          // missing unless they start with "./". Other imports targets are looked up as packages
          // in node_modules above this package.
          return Target::missing;
        }
        out = load_node_modules(package_dir, path);
        return out ? Target::found : Target::missing;
      }
      // No target leaves its package.
      for (std::string_view segment : {"/../", "/./", "/node_modules/"}) {
        // Searching from index 1 skips the leading "." of "./", and the appended "/" catches a
        // final segment. Example: "./a/.." becomes "./a/../", which holds "/../", and
        // "./lib/node_modules" is caught the same way.
        if ((path + "/").find(segment, 1) != std::string::npos) return Target::missing;
      }
      out = load_file_or_directory(package_dir / path.substr(2), false);
      return out ? Target::found : Target::missing;
    }
    if (target.is_array()) {
      // Array items are tried in order until one is found; a blocked item does not end the array,
      // only a found one does.
      for (const json::Value& item : target.items()) {
        if (resolve_target(package_dir, item, star, imports, depth + 1, out) == Target::found) {
          return Target::found;
        }
      }
      return Target::missing;
    }
    if (target.is_object()) {
      // In a condition object, the first known condition that gives found or blocked decides; a
      // missing one lets the next key be tried.
      for (const json::Member& m : target.members()) {
        bool known = false;
        for (std::string_view condition : conditions) known = known || m.key.view() == condition;
        if (!known) continue;
        Target t = resolve_target(package_dir, m.value, star, imports, depth + 1, out);
        if (t != Target::missing) return t;
      }
    }
    return Target::missing;
  }

  // `subpath` is "." for the package itself or "./rest" for a deeper specifier, as load_package
  // builds it.
  std::optional<fs::path> resolve_exports(const fs::path& package_dir, const json::Value& exports,
                                          const std::string& subpath) {
    std::optional<fs::path> out;
    bool subpath_map = false;
    // Any key starting with "." makes the object a subpath map. Otherwise the whole value (a
    // string, array or condition object) is the target of "." alone, and a deeper subpath gets
    // nothing.
    if (exports.is_object()) {
      for (const json::Member& m : exports.members()) {
        if (starts_with(m.key.view(), ".")) subpath_map = true;
      }
    }
    if (!subpath_map) {
      if (subpath != ".") return std::nullopt;
      resolve_target(package_dir, exports, "", false, 0, out);
      return out;
    }
    std::optional<PatternMatch> best = best_pattern(exports, subpath);
    if (!best) return std::nullopt;
    resolve_target(package_dir, best->member->value, best->match, false, 0, out);
    return out;
  }

  std::optional<fs::path> load_package(const fs::path& modules_dir, std::string_view name,
                                       std::string_view subpath, std::string_view spec) {
    fs::path package_dir = modules_dir / name;
    if (is_directory(package_dir)) {
      // When package.json has "exports", its answer is final even when empty. The plain file and
      // folder lookup below runs only for packages without exports.
      if (const json::Value* manifest = package(package_dir)) {
        if (const json::Value* exports = manifest->find("exports")) {
          return resolve_exports(package_dir, *exports, "." + std::string(subpath));
        }
      }
    }
    return load_file_or_directory(modules_dir / spec, ends_with(spec, "/"));
  }

  std::optional<fs::path> load_node_modules(const fs::path& dir, std::string_view spec) {
    // The package name: one component, or two for a scope ("@scope/name").
    std::size_t slash = spec.find('/');
    // Example: "@scope/pkg/lib/x" gives name "@scope/pkg" and subpath "/lib/x"; "react" gives name
    // "react" and an empty subpath; a lone "@scope" gives nothing.
    if (starts_with(spec, "@")) {
      if (slash == std::string_view::npos) return std::nullopt;
      slash = spec.find('/', slash + 1);
    }
    std::string_view name = spec.substr(0, slash);
    std::string_view subpath = slash == std::string_view::npos ? "" : spec.substr(slash);
    if (name.empty()) return std::nullopt;
    for (fs::path d = dir;; d = d.parent_path()) {
      // A folder already named node_modules gets no nested node_modules lookup. The walk climbs to
      // the top of the path, then tries the NODE_PATH folders in order.
      if (d.filename() != "node_modules") {
        fs::path modules_dir = d / "node_modules";
        if (is_directory(modules_dir)) {
          if (std::optional<fs::path> found = load_package(modules_dir, name, subpath, spec)) {
            return found;
          }
        }
      }
      if (d == d.parent_path() || d.empty()) break;
    }
    for (const fs::path& modules_dir : node_path) {
      if (std::optional<fs::path> found = load_package(modules_dir, name, subpath, spec)) {
        return found;
      }
    }
    return std::nullopt;
  }

  // "#name" through the "imports" of the nearest package.json above `dir`.
  std::optional<fs::path> load_package_imports(const fs::path& dir, std::string_view spec) {
    // Only the nearest parsed package.json counts: if it lacks an "imports" object or a matching
    // key, the lookup fails rather than climbing further. The climb also stops at a folder named
    // node_modules.
    for (fs::path d = dir;; d = d.parent_path()) {
      if (const json::Value* manifest = package(d)) {
        const json::Value* imports = manifest->find("imports");
        if (imports == nullptr || !imports->is_object()) return std::nullopt;
        std::optional<PatternMatch> best = best_pattern(*imports, spec);
        if (!best) return std::nullopt;
        std::optional<fs::path> out;
        resolve_target(d, best->member->value, best->match, true, 0, out);
        return out;
      }
      if (d == d.parent_path() || d.empty() || d.filename() == "node_modules") break;
    }
    return std::nullopt;
  }

  // ---- tsconfig

  std::optional<fs::path> find_extended_config(const fs::path& dir, std::string_view spec) {
    // A relative or absolute "extends" is tried as given, then with ".json" added. A bare one is
    // looked up in each node_modules above: as a file, with ".json", or as a folder holding
    // tsconfig.json.
    if (is_relative(spec) || starts_with(spec, "/")) {
      fs::path path = starts_with(spec, "/") ? fs::path(spec) : dir / spec;
      if (is_file(path)) return path;
      fs::path with_json = path;
      with_json += ".json";
      if (is_file(with_json)) return with_json;
      return std::nullopt;
    }
    for (fs::path d = dir;; d = d.parent_path()) {
      fs::path base = d / "node_modules" / spec;
      if (is_file(base)) return base;
      fs::path with_json = base;
      with_json += ".json";
      if (is_file(with_json)) return with_json;
      if (is_file(base / "tsconfig.json")) return base / "tsconfig.json";
      if (d == d.parent_path() || d.empty()) break;
    }
    return std::nullopt;
  }

  // Cached per file, so a config shared by several chains is parsed once. An unreadable or
  // non-object file yields an empty config, which is cached as well.
  std::shared_ptr<const TsConfig> load_config(const fs::path& file, int depth) {
    auto found = config_files.find(file.native());
    if (found != config_files.end()) return found->second;
    // Entered before it is filled, so a chain that extends itself ends.
    config_files.emplace(file.native(), std::make_shared<const TsConfig>());
    auto config = std::make_shared<TsConfig>();
    fs::path dir = file.parent_path();
    std::optional<std::string> text = read_file(file);
    Result<json::Value> parsed = text ? json::parse(strip_json_comments(*text))
                                      : Result<json::Value>(Error::plain("unreadable"));
    if (parsed.ok() && parsed->is_object()) {
      auto document = std::make_shared<const json::Value>(std::move(*parsed));
      config->documents.push_back(document);
      // What the bases set comes first; this file's own options override it.
      if (const json::Value* extends = document->find("extends");
          extends && depth < max_extends_depth) {
        // Bases apply in listed order, so a later base's baseUrl or paths override an earlier
        // one's, and this file's own compilerOptions override them all.
        std::vector<std::string_view> bases;
        if (extends->is_string()) bases.push_back(extends->as_string());
        if (extends->is_array()) {
          for (const json::Value& item : extends->items()) {
            if (item.is_string()) bases.push_back(item.as_string());
          }
        }
        for (std::string_view base : bases) {
          std::optional<fs::path> base_file = find_extended_config(dir, base);
          if (!base_file) continue;
          std::shared_ptr<const TsConfig> inherited = load_config(*base_file, depth + 1);
          if (inherited->base_url) config->base_url = inherited->base_url;
          if (inherited->paths != nullptr) {
            config->paths = inherited->paths;
            config->paths_dir = inherited->paths_dir;
          }
          // Every inherited document is kept alive here, because `paths` may point into any of
          // them.
          config->documents.insert(config->documents.end(), inherited->documents.begin(),
                                   inherited->documents.end());
        }
      }
      const json::Value* options = document->find("compilerOptions");
      if (options != nullptr && options->is_object()) {
        const json::Value* base_url = options->find("baseUrl");
        // baseUrl is taken relative to the directory of the file that sets it, not the file that
        // extends it.
        if (base_url != nullptr && base_url->is_string())
          config->base_url = dir / base_url->as_string();
        const json::Value* paths = options->find("paths");
        if (paths != nullptr && paths->is_object()) {
          config->paths = paths;
          config->paths_dir = dir;
        }
      }
    }
    // The finished config replaces the empty placeholder; a chain that reached this file while it
    // was loading got the placeholder.
    config_files[file.native()] = config;
    return config;
  }

  // The tsconfig.json nearest above a directory, or null.
  std::shared_ptr<const TsConfig> nearest_config(const fs::path& dir) {
    // Every directory walked before the answer, including those without a tsconfig.json, caches
    // the same result, null included, so later lookups from them stop at once.
    std::vector<std::string> visited;
    std::shared_ptr<const TsConfig> config;
    for (fs::path d = dir;; d = d.parent_path()) {
      auto found = nearest_configs.find(d.native());
      if (found != nearest_configs.end()) {
        config = found->second;
        break;
      }
      visited.push_back(d.native());
      fs::path file = d / "tsconfig.json";
      if (is_file(file)) {
        config = load_config(file, 0);
        break;
      }
      if (d == d.parent_path() || d.empty()) break;
    }
    for (const std::string& d : visited) nearest_configs.emplace(d, config);
    return config;
  }

  std::optional<fs::path> load_config_paths(const TsConfig& config, std::string_view spec) {
    if (config.paths == nullptr) return std::nullopt;
    std::optional<PatternMatch> best = best_pattern(*config.paths, spec);
    if (!best) return std::nullopt;
    const json::Value& targets = best->member->value;
    // A "paths" entry that is not an array gives nothing. Its string targets are tried in order,
    // and the first that loads wins.
    if (!targets.is_array()) return std::nullopt;
    // Targets are relative to baseUrl when there is one, else to the config
    // that set them.
    const fs::path& base = config.base_url ? *config.base_url : config.paths_dir;
    for (const json::Value& target : targets.items()) {
      if (!target.is_string()) continue;
      fs::path path = base / replace_stars(target.as_string(), best->match);
      if (std::optional<fs::path> found = load_file_or_directory(path, false)) return found;
    }
    return std::nullopt;
  }

  std::optional<fs::path> resolve_from(const fs::path& dir, std::string_view spec) {
    // Order: relative or absolute paths first, then the nearest tsconfig's paths, then its
    // baseUrl, then "#" package imports, then node_modules and NODE_PATH.
    if (is_relative(spec) || starts_with(spec, "/")) {
      fs::path path = starts_with(spec, "/") ? fs::path(spec) : dir / spec;
      return load_file_or_directory(path, ends_with(spec, "/"));
    }
    if (std::shared_ptr<const TsConfig> config = nearest_config(dir)) {
      if (std::optional<fs::path> found = load_config_paths(*config, spec)) return found;
      if (config->base_url) {
        if (std::optional<fs::path> found =
                load_file_or_directory(*config->base_url / spec, ends_with(spec, "/"))) {
          return found;
        }
      }
    }
    // A "#" specifier that reaches package imports never falls through to node_modules.
    if (starts_with(spec, "#")) return load_package_imports(dir, spec);
    return load_node_modules(dir, spec);
  }
};

ModuleResolver::ModuleResolver(std::vector<fs::path> node_path)
    : state_(std::make_unique<State>()) {
  state_->node_path = std::move(node_path);
}

ModuleResolver::~ModuleResolver() = default;

std::optional<fs::path> ModuleResolver::resolve(const fs::path& importer,
                                                std::string_view specifier) {
  // Empty specifiers, and those holding a NUL byte, are refused before any path call that takes a
  // C string.
  if (specifier.empty() || specifier.find('\0') != std::string_view::npos) return std::nullopt;
  std::optional<fs::path> found = state_->resolve_from(importer.parent_path(), specifier);
  if (!found) return std::nullopt;
  char real[PATH_MAX];
  // Links are resolved, so two links to one file resolve to the same path; a found file that
  // realpath rejects gives nothing.
  if (::realpath(found->c_str(), real) == nullptr) return std::nullopt;
  return fs::path(real);
}

// Example: "/a::/b:" gives {"/a", "/b"}. Empty pieces are dropped, and an empty value gives no
// folders.
std::vector<fs::path> ModuleResolver::node_path_from(std::string_view value) {
  std::vector<fs::path> dirs;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t colon = value.find(':', start);
    if (colon == std::string_view::npos) colon = value.size();
    if (colon > start) dirs.emplace_back(value.substr(start, colon - start));
    start = colon + 1;
  }
  return dirs;
}

}  // namespace corvane::tooling
