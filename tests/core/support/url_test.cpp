/*
 * Tests URL normalization, href resolution and host and port parsing with tables of cases, then
 * compares parse_url against Node's URL class. For the comparison, every (input, base) pair is
 * hex-encoded into a temporary directory and parsed by a single node process. The results come
 * back hex-encoded, one line per pair in the same order, so they line up with the cases by index.
 * For each pair the test parses the base and the input itself and compares success, href, pathname
 * and path plus query.
 */
#include "core/support/url.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::support {
namespace {

// The table expects absolute URLs to shrink to path plus a non-empty query, without the fragment.
// Opaque URLs give what follows the scheme. Inputs that fail to parse, such as relatives, port
// 99999 above 65535, or broken hosts, come back unchanged.
TEST(NormalizeUrl, KeepsPathAndNonEmptyQuery) {
  struct Case {
    std::string_view input;
    std::string_view want;
  };
  // Escaped dots count as dot segments. In "/a/./b/../c/%2e%2E/d", "." is dropped, ".." removes b
  // and "%2e%2E" removes c, which leaves "/a/d".
  const Case cases[] = {
      {"https://shop.example.com/a/b?x=1#top", "/a/b?x=1"},
      {"https://shop.example.com/a/b?", "/a/b"},  // empty query
      {"https://shop.example.com/a/b?#f", "/a/b"},
      {"https://shop.example.com", "/"},
      {"about:blank", "blank"},
      {"/a/b?x=1#top", "/a/b?x=1#top"},  // relative: unchanged
      {"", ""},
      {"not a url", "not a url"},
      {"https://user:pw@host:8443/p", "/p"},
      {"https://host:99999/p", "https://host:99999/p"},  // port out of range
      {"http://h/a/./b/../c/%2e%2E/d", "/a/d"},
      {"http://h/a b/é?q=a b&r=é", "/a%20b/%C3%A9?q=a%20b&r=%C3%A9"},
      {"http://h/%7e/%zz", "/%7e/%zz"},  // escapes are kept as written
      {"HTTP://H/P", "/P"},
      {"http:\\\\h\\a\\b", "/a/b"},
      {"  https://h/x \t\n", "/x"},
      {"https://h/a\tb\nc", "/abc"},
      {"mailto:someone@example.com?subject=hi", "someone@example.com?subject=hi"},
      {"file:///C:/dir/../x", "/C:/x"},
      {"blob:https://h/uuid", "https://h/uuid"},
      {"http://[::1]:3000/app", "/app"},
      {"http://[::1/app", "http://[::1/app"},
      {"http://exa mple.com/", "http://exa mple.com/"},
      {"http://münchen.de/straße", "/stra%C3%9Fe"},
  };
  for (const Case& c : cases) {
    // Labels any failing expectation with its input, so the failing row can be found.
    SCOPED_TRACE(c.input);
    EXPECT_EQ(normalize_url(c.input), c.want);
  }
}

// The hrefs are resolved against a root path, so "../up" cannot climb above "/" and gives "/up".
// "#top" and "" give "/". An href that fails to parse, such as port 70000, is returned as written.
TEST(NormalizeHref, ResolvesAgainstARootBase) {
  struct Case {
    std::string_view href;
    std::string_view want;
  };
  const Case cases[] = {
      {"/projects?tab=1#top", "/projects?tab=1"},
      {"projects/7", "/projects/7"},
      {"../up", "/up"},
      {"#top", "/"},
      {"?q=1", "/?q=1"},
      {"https://other.example.org/a?b=2", "/a?b=2"},
      {"//cdn.example.net/x", "/x"},
      {"https://h:70000/a", "https://h:70000/a"},
      {"", "/"},
      {"javascript:void(0)", "void(0)"},
      {"mailto:a@b.c", "a@b.c"},
      {"./a/../b/", "/b/"},
      {"projects?tab=1", "/projects?tab=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.href);
    EXPECT_EQ(normalize_href(c.href), c.want);
  }
}

// A nullopt host means parse_url must fail. A nullopt port means no port is kept: 80 is dropped
// for http but kept for https.
TEST(ParseUrl, HostsAndPorts) {
  struct Case {
    std::string_view input;
    std::optional<std::string_view> host;  // nullopt: does not parse
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"http://EXAMPLE.com:80/", "example.com", std::nullopt},
      {"https://example.com:80/", "example.com", 80},
      {"http://0x7f.1/", "127.0.0.1", std::nullopt},
      {"http://192.168.0.257/", std::nullopt, std::nullopt},
      {"http://1.2.3.4.5/", std::nullopt, std::nullopt},
      {"http://[0:0:0:0:0:ffff:1.2.3.4]/", "[::ffff:102:304]", std::nullopt},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]", std::nullopt},
      {"http://xn--nxasmq6b.com/", "xn--nxasmq6b.com", std::nullopt},
      {"http://xn--a.com/", std::nullopt, std::nullopt},
      {"http://a<b/", std::nullopt, std::nullopt},
      {"http://%41.com/", "a.com", std::nullopt},
      {"http://user@/", std::nullopt, std::nullopt},
      {"foo://ex%20ample/", "ex%20ample", std::nullopt},
      {"http://h:65535/", "h", 65535},
      {"http://h:65536/", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::optional<Url> url = parse_url(c.input);
    // ASSERT returns from the whole test on a mismatch, so the optional is never dereferenced when
    // parsing failed unexpectedly.
    ASSERT_EQ(url.has_value(), c.host.has_value());
    if (!url) continue;
    // The host is compared as an optional string, so a parsed URL with no host fails the check.
    EXPECT_EQ(url->host, std::optional<std::string>(std::string(*c.host)));
    EXPECT_EQ(url->port, c.port);
  }
}

// --- Comparison with the URL class of Node.js --------------------------------

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  // The leading "h" keeps an empty string from becoming an empty token. The script reads a base of
  // just "h" as no base. Each byte becomes two lowercase digits, so "A" becomes "h41", and spaces
  // or newlines in a case cannot break the space- and line-separated format.
  std::string out = "h";
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// Expects the "h" marker already stripped, as callers pass substr(1). The input is read two digits
// at a time, and a trailing odd digit is ignored.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// Zero only when the shell ran "node --version" successfully. Its output is discarded.
bool node_available() { return std::system("node --version >/dev/null 2>&1") == 0; }

struct NodeResult {
  // Stays false, with empty strings, when Node's URL constructor threw for the case.
  bool ok = false;
  std::string href;
  std::string pathname;
  std::string search;
};

// Parses every (input, base) pair with Node's URL class in one process.
std::vector<NodeResult> node_parse(const std::vector<std::pair<std::string, std::string>>& cases) {
  // mkdtemp rewrites the X's in place, so the template must be a writable array. On failure the
  // empty result then fails the size check in the test.
  char dir_template[] = "/tmp/corvane-url-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) return {};
  const std::string script = std::string(dir) + "/parse.js";
  const std::string input = std::string(dir) + "/cases.txt";
  const std::string output = std::string(dir) + "/out.txt";
  // The script writes one line per input line: either "-" when URL throws, or hex href, pathname
  // and search. The order is kept, so result i belongs to case i.
  std::ofstream(script) << R"JS(
const fs = require('fs');
const hex = (s) => 'h' + Buffer.from(s, 'utf8').toString('hex');
const unhex = (s) => Buffer.from(s.slice(1), 'hex').toString('utf8');
const out = [];
for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
  if (!line) continue;
  const [input, base] = line.split(' ');
  try {
    const u = base === 'h' ? new URL(unhex(input)) : new URL(unhex(input), unhex(base));
    out.push([hex(u.href), hex(u.pathname), hex(u.search)].join(' '));
  } catch (e) {
    out.push('-');
  }
}
fs.writeFileSync(process.argv[3], out.join('\n') + '\n');
)JS";
  {
    // The inner scope closes the stream, flushing the cases to disk before node reads them.
    std::ofstream cases_file(input);
    for (const auto& [text, base] : cases)
      cases_file << to_hex(text) << ' ' << to_hex(base) << '\n';
  }
  std::vector<NodeResult> results;
  const std::string command = "node " + script + " " + input + " " + output;
  // If node fails, results stays empty and the caller's size check reports it.
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(output);
    std::string line;
    while (std::getline(in, line)) {
      NodeResult r;
      if (line != "-") {
        std::istringstream fields(line);
        std::string href, pathname, search;
        fields >> href >> pathname >> search;
        // substr(1) drops each field's "h" marker, so an empty search "h" becomes "".
        r = NodeResult{true, from_hex(href.substr(1)), from_hex(pathname.substr(1)),
                       from_hex(search.substr(1))};
      }
      // Failed cases are pushed too, with ok false, to keep the indexes aligned.
      results.push_back(std::move(r));
    }
  }
  // The files go first because rmdir only removes an empty directory.
  std::remove(script.c_str());
  std::remove(input.c_str());
  std::remove(output.c_str());
  rmdir(dir);
  return results;
}

TEST(ParseUrl, AgreesWithNodeUrlClass) {
  // A missing node skips the test instead of failing it.
  if (!node_available()) GTEST_SKIP() << "node is not installed";
  // Each of these is parsed with no base.
  const std::vector<std::string> inputs = {
      // Ordinary page and request URLs.
      "https://shop.example.com/",
      "https://shop.example.com/cart?items=3&coupon=",
      "https://shop.example.com/products/42?tab=reviews#stars",
      "https://shop.example.com/search?q=red shoes&sort=price desc",
      "https://shop.example.com/p/%E2%82%AC/?a=%zz",
      "https://shop.example.com/a/b/../../../c",
      "https://shop.example.com/a/./b/%2e/c/%2E%2e/d",
      "https://shop.example.com/a//b//",
      "https://shop.example.com/a?b?c#d#e",
      "https://shop.example.com/é/日本?é=日本#é",
      "https://shop.example.com/😀?😀",
      "https://shop.example.com/a^b`c{d}e|f\"g<h>i",
      "https://shop.example.com/?'\"<>`",
      "foo://h/?'\"<>`",
      "https://shop.example.com/\x01\x7f",
      "HTTPS://SHOP.EXAMPLE.COM:443/X",
      "http://shop.example.com:0080/",
      "ws://h:80/",
      "wss://h:443/",
      "ftp://h:21/f",
      "http://h:/",
      "http://h:8080",
      "http://h:99999",
      "http://h:1a/",
      "https://user:pa:ss@h/",
      "https://us@er@h/",
      "https://@h/",
      "https://:@h/",
      "https://h@/",
      "https://a b@h/",
      "https:/\\/\\h/p",
      "https:h/p",
      "https:///h/p",
      "http://h\\p\\q",
      // Hosts.
      "http://0x7f.0.0.1/",
      "http://0177.1/",
      "http://127.1/",
      "http://4294967295/",
      "http://4294967296/",
      "http://1.2.3.4./",
      "http://1.2.3.09/",
      "http://0x/",
      "http://a.0x/",
      "http://a.b.12/",
      "http://12.b/",
      "http://[::]/",
      "http://[::1]/",
      "http://[1::]/",
      "http://[1:2:3:4:5:6:7:8]/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[::ffff:127.0.0.1]/",
      "http://[::127.0.0.01]/",
      "http://[0:0:1:0:0:0:0:0]/",
      "http://[1:0:0:2::]/",
      "http://[g::]/",
      "http://[::1",
      "http://münchen.de/",
      "http://MÜNCHEN.DE/",
      "http://faß.de/",
      "http://xn--zca.de/",
      "http://xn--/",
      "http://a..b/",
      "http://./",
      "http://../",
      "http://-a-.com/",
      "http://a_b.com/",
      "http://ab--cd.com/",
      "http://%zz/",
      "http://%30/",
      "http://a%2eb/",
      "http://a%00b/",
      "http://a^b/",
      "http://a|b/",
      "http://a%b/",
      "http://\u00ad/",
      "http://ＥＸＡＭＰＬＥ.com/",
      "http://example.com\u3002jp/",
      "http://\u200d.com/",
      "http://a\u200cb.com/",
      "http://\u05d0\u05d1.com/",
      "http://\u05d0a.com/",
      "http://1.2.3.4.5/",
      "http://0..0x300/",
      // Non-special and opaque URLs.
      "about:blank",
      "about:blank?x=1#y",
      "about:a b?c d",
      "mailto:a@b.c?subject=Hi there",
      "javascript:alert(1)",
      "data:text/plain,hi there",
      "blob:https://h/uuid",
      "foo:/a/../b",
      "foo://h/a/../b",
      "foo://h",
      "foo://",
      "foo:",
      "foo:/",
      "foo:///x",
      "foo://[::1]/",
      "foo://a b/",
      "foo://a%20b/",
      "foo://a<b/",
      "foo://ü/",
      "web+app:/.//p",
      "sc:\\../",
      "a1+-.:x",
      "1a:x",
      // Files.
      "file:///C:/a/../b",
      "file:///C|/a",
      "file://C:/a",
      "file:/C:/../../x",
      "file://localhost/x",
      "file://LOCALHOST/x",
      "file://h/x",
      "file:x",
      "file:///a/../../b",
      "file:c:\\x\\..\\y",
      "file://[::1]/",
      "file:..",
      "file:?q",
      "file:#f",
      // Not URLs.
      "",
      "/a/b?x=1",
      "a",
      "//h/x",
      "?q",
      "#f",
      ":",
      "1:",
      " \t",
  };
  const std::vector<std::string> hrefs = {
      "/projects?tab=1#top",
      "projects/7",
      "../up",
      "#top",
      "?q=1",
      "",
      ".",
      "..",
      "./a/../b/",
      "//cdn.example.net/x?y",
      "///x",
      "https://other.example.org/a?b=2",
      "https:a",
      "https:/a",
      "http:a",
      "javascript:void(0)",
      "\\a\\b",
      "a b/c d",
      "../../../x",
      "%2e%2e/x",
      "https://h:70000/",
      "file:x",
      "foo:bar",
      "?",
      "#",
      "/a?#",
      "é?é",
  };
  std::vector<std::pair<std::string, std::string>> cases;
  // An empty base hex-encodes to "h", which the script parses without a base, and which the loop
  // below treats as nullptr.
  for (const std::string& input : inputs) cases.emplace_back(input, "");
  for (const std::string& href : hrefs) cases.emplace_back(href, "https://x/");
  // A few more bases.
  cases.emplace_back("b/c", "https://h/a/d?q#f");
  cases.emplace_back("?z", "https://h/a/d?q#f");
  cases.emplace_back("#z", "https://h/a/d?q#f");
  cases.emplace_back("", "https://h/a/d?q#f");
  cases.emplace_back("#z", "about:blank");
  cases.emplace_back("x", "file:///C:/a/b");
  cases.emplace_back("/x", "file:///C:/a/b");
  cases.emplace_back("//h2/x", "file:///C:/a/b");
  // The base directory is "/a/b/", and two ".." segments climb to "/", so Node should give "/x".
  cases.emplace_back("../../x", "foo://h/a/b/c");

  const std::vector<NodeResult> want = node_parse(cases);
  // Every want[i] is indexed below, so the loop needs exactly one result per case.
  ASSERT_EQ(want.size(), cases.size()) << "node did not answer every case";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [text, base_text] = cases[i];
    SCOPED_TRACE("input [" + text + "] base [" + base_text + "]");
    std::optional<Url> base;
    if (!base_text.empty()) {
      // The base is parsed by parse_url itself and must succeed, or the comparison would not be
      // meaningful.
      base = parse_url(base_text);
      ASSERT_TRUE(base.has_value());
    }
    std::optional<Url> got = parse_url(text, base ? &*base : nullptr);
    // The message shows the href parsed here, or "failure", to show which side disagrees.
    ASSERT_EQ(got.has_value(), want[i].ok) << (got ? got->href() : std::string("failure"));
    if (!got) continue;
    EXPECT_EQ(got->href(), want[i].href);
    EXPECT_EQ(got->pathname(), want[i].pathname);
    // Node's search includes its "?", so "/p" plus "?q=1" is expected as "/p?q=1".
    EXPECT_EQ(url_path_and_query(*got), want[i].pathname + want[i].search);
  }
}

}  // namespace
}  // namespace corvane::support
