// Speed of `vocab extract`: the per-module collector over generated TSX
// (lines per second), and the whole extraction of a generated app with its
// route table, resolver and module graph (modules per second).
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "core/tooling/tooling.h"

namespace {

namespace fs = std::filesystem;
using corvane::bench::Rng;

// One component module of about 50 lines: imports, props with defaults,
// JSX with attributes, text, references, conditionals, templates and events.
std::string make_module(std::size_t index, Rng& rng, std::size_t imports_of,
                        std::size_t import_count) {
  std::string m;
  m += "import { useState } from \"react\";\n";
  m += "import type { Props } from \"~/types\";\n";
  for (std::size_t i = 0; i < import_count; ++i) {
    // The modulo keeps every import inside the 1,800 component files: imports_of 1799 with i 2
    // names C1, since 1801 % 1800 is 1.
    m += "import { Part" + std::to_string(i) + " } from \"../components/C" +
         std::to_string((imports_of + i) % 1800) + "\";\n";
  }
  m += "\nexport function C" + std::to_string(index) +
       "({ label = \"Save changes\", title, ...rest }: Props) {\n";
  m += "  const [open, setOpen] = useState(false);\n";
  m += "  const emptyText = open ? \"Nothing here yet\" : \"Loading items\";\n";
  m += "  const options = { tooltip: \"Show details\", heading: `Step ${rest.step}` };\n";
  m += "  function onSave() {\n";
  // This is the only draw from `rng`, one per module, so the same seed and the same order of calls
  // give the same text every run.
  m += "    posthog.capture(\"item_saved\", { id: " + std::to_string(rng.below(1000)) + " });\n";
  m += "  }\n";
  m += "  return (\n";
  m += "    <section className=\"panel\" data-testid=\"panel-" + std::to_string(index) + "\">\n";
  m += "      <h2 title={title ?? \"Untitled section\"}>Section &amp; details " +
       std::to_string(index) + "</h2>\n";
  m += "      <p>\n        Review the items below before you continue. The list updates\n";
  m += "        when new items arrive &mdash; no refresh needed.\n      </p>\n";
  m += "      {open && <Dialog heading=\"Confirm\" onClose={() => setOpen(false)} />}\n";
  m += "      <ul>\n";
  // Six list items, each with a template-literal attribute beside its plain link text.
  for (int i = 0; i < 6; ++i) {
    m += "        <li key=\"" + std::to_string(i) + "\"><a href=\"/items/" + std::to_string(i) +
         "\" aria-label={`Open item ${items[" + std::to_string(i) + "].name}`}>Item " +
         std::to_string(i) + "</a></li>\n";
  }
  m += "      </ul>\n";
  m += "      <input placeholder=\"Search items\" value={query} onChange={onChange} />\n";
  m += "      <Button label={label} onClick={onSave} tooltip=\"Saves every change\" />\n";
  m += "      <Button label=\"Cancel\" onClick={() => setOpen(false)} />\n";
  m += "      {error ? <p className=\"error\">{error.message}</p> : null}\n";
  m += "      <footer>\n        <span>{count} items</span>\n        <Link "
       "to=\"/help\">Help</Link>\n";
  m += "      </footer>\n    </section>\n  );\n}\n";
  return m;
}

// Counts newline bytes, so a last line without one is not counted; every module from make_module
// ends in a newline.
std::size_t count_lines(const std::string& text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

void bench_collect_modules(benchmark::State& state) {
  Rng rng(7);
  std::vector<std::string> modules;
  std::size_t lines = 0;
  std::size_t bytes = 0;
  // Generates modules until their lines reach 50,000, so the set holds at least that many, and
  // bytes is the size of one full pass.
  for (std::size_t i = 0; lines < 50'000; ++i) {
    modules.push_back(make_module(i, rng, i, 3));
    lines += count_lines(modules.back());
    bytes += modules.back().size();
  }
  // One collector serves every module in every pass.
  corvane::tooling::ModuleCollector collector;
  std::size_t literals = 0;
  for (auto _ : state) {
    // Reset each pass, so after the loop it holds the last pass's count only, and zero there marks
    // the run as failed.
    literals = 0;
    for (const std::string& m : modules) literals += collector.collect(m)->literals.size();
    benchmark::DoNotOptimize(literals);
  }
  if (literals == 0) state.SkipWithError("no literals collected");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  // kIsRate divides the total lines over all passes by the elapsed time, giving lines per second.
  state.counters["lines_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * lines), benchmark::Counter::kIsRate);
}
BENCHMARK(bench_collect_modules)->Unit(benchmark::kMillisecond);

// An app of 2,000 modules on disk: 200 route modules, 1,800 components each
// imported by a few routes and other components, a root, a tsconfig.
class GeneratedApp {
 public:
  GeneratedApp() {
    // mkdtemp replaces the XXXXXX of this buffer in place and returns it, which is why the pattern
    // is a mutable string.
    std::string pattern = (fs::temp_directory_path() / "corvane-bench-app-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    Rng rng(11);
    write("tsconfig.json", R"({"compilerOptions": {"paths": {"~/*": ["./app/*"]}}})");
    write("app/types.ts", "export type Props = { title?: string };\n");
    write("app/root.tsx", make_module(0, rng, 0, 2));
    for (std::size_t i = 0; i < 1800; ++i) {
      // Each component imports i % 3 others, 0 to 2, starting at (i*7+1) mod 1800: C5 imports C36
      // and C37.
      write("app/components/C" + std::to_string(i) + ".tsx", make_module(i, rng, i * 7 + 1, i % 3));
    }
    // Ten routes share each section number: i 0 to 9 give section0, i 190 to 197 give section19.
    for (std::size_t i = 0; i < 198; ++i) {
      write("app/routes/section" + std::to_string(i / 10) + ".page" + std::to_string(i) + ".tsx",
            make_module(i, rng, i * 9, 4));
    }
    // A fixed count, not tallied from the writes: 1,800 components, 198 routes, the root and
    // types.ts make 2,000.
    modules_ = 2000;
  }
  // Removes the whole temporary tree, files included, when the benchmark ends.
  ~GeneratedApp() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }
  std::size_t modules() const { return modules_; }

 private:
  void write(const std::string& name, const std::string& text) {
    fs::path path = root_ / name;
    // Creates missing parent folders first, since components and routes go in subfolders.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    bytes_ += text.size();
  }
  fs::path root_;
  std::size_t modules_ = 0;
  std::size_t bytes_ = 0;
};

void bench_extract_app(benchmark::State& state) {
  // The app is written to disk once, before the timed loop, so only the extraction is timed.
  GeneratedApp app;
  std::size_t files = 0;
  for (auto _ : state) {
    auto extract = corvane::tooling::extract_app("web", app.root().string(), "app/routes");
    if (!extract.ok()) {
      state.SkipWithError("the generated app failed to extract");
      break;
    }
    // Files of the last pass, used by both counters below.
    files = extract->files.size();
    benchmark::DoNotOptimize(extract->literals.data());
  }
  state.counters["files"] = static_cast<double>(files);
  // Files per pass times passes, over the elapsed time, gives modules per second.
  state.counters["modules_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * files), benchmark::Counter::kIsRate);
}
BENCHMARK(bench_extract_app)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
