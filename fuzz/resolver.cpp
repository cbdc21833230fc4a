// The tsconfig.json and package.json readers of the module resolver. The
// input holds four files separated by NUL bytes: the project's tsconfig.json,
// the tsconfig.base.json it may extend, the project's package.json and the
// package.json of the package "pkg" in node_modules. They are written into a
// scratch project and a fresh resolver resolves a fixed set of specifiers
// from one of its modules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "core/tooling/resolver.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) corvane::fuzz::fail("cannot write " + path.string());
}

// The scratch project: a directory of fixed modules, into which the fuzzed
// files are written in place, removed with everything in it when the run
// ends (libFuzzer ends a timed run with exit(), which destroys it).
class ScratchProject {
 public:
  ScratchProject() {
    std::string pattern = (fs::temp_directory_path() / "corvane-fuzz-resolver-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) corvane::fuzz::fail("cannot make a scratch directory");
    root_ = pattern;
    fs::create_directories(root_ / "src" / "lib");
    fs::create_directories(root_ / "node_modules" / "pkg" / "dist");
    fs::create_directories(root_ / "node_modules" / "other");
    for (const char* file : {"src/a.ts", "src/b.tsx", "src/lib/index.ts", "src/lib/util.js",
                             "node_modules/pkg/index.js", "node_modules/pkg/dist/main.js",
                             "node_modules/pkg/dist/feature.mjs", "node_modules/other/index.js"}) {
      write(root_ / file, "export default 1;\n");
    }
  }
  ScratchProject(const ScratchProject&) = delete;
  ScratchProject& operator=(const ScratchProject&) = delete;
  ~ScratchProject() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Made once, on the first input.
const fs::path& project() {
  static const ScratchProject scratch;
  return scratch.root();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = corvane::fuzz::as_text(data, size);
  const fs::path& root = project();
  const char* const files[] = {"tsconfig.json", "tsconfig.base.json", "package.json",
                               "node_modules/pkg/package.json"};
  std::size_t at = 0;
  for (const char* file : files) {
    std::string_view part;
    if (at <= text.size()) {
      const std::size_t nul = text.find('\0', at);
      const std::size_t end = nul == std::string_view::npos ? text.size() : nul;
      part = text.substr(at, end - at);
      at = end + 1;
    }
    write(root / file, part);
  }
  corvane::tooling::ModuleResolver resolver({root / "src"});
  const fs::path importer = root / "src" / "a.ts";
  for (std::string_view specifier :
       {"./b", "./lib", "../src/lib/util", "pkg", "pkg/feature", "pkg/dist/main.js", "#internal",
        "#internal/x", "@/b", "~/lib/util", "lib", "b", "other", "@scope/pkg", "lib/index"}) {
    (void)resolver.resolve(importer, specifier);
  }
  (void)corvane::tooling::strip_json_comments(text);
  return 0;
}
