// URL parsing by the WHATWG URL Standard (the rules browsers apply), for the
// parts this program reads of a URL: its path and query. Hosts are parsed
// and checked (domains through IDNA, IPv4 and IPv6 addresses, opaque hosts)
// because a URL with a bad host does not parse at all.
//
// Texts are UTF-8. Code points outside ASCII in paths, queries, fragments and
// user info are percent-encoded as their UTF-8 bytes; existing percent
// escapes are kept as written; "." and ".." path segments (also written with
// %2e) are resolved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::support {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialised: a domain, [IPv6], IPv4, opaque host or ""
  std::optional<std::uint16_t> port;  // absent also when it is the scheme's default
  // A URL such as about:blank or mailto:x has one opaque path text instead
  // of segments.
  bool has_opaque_path = false;
  std::string opaque_path;
  std::vector<std::string> path;  // segments, already percent-encoded
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  // The path as the standard serialises it ("/" joined segments, or the
  // opaque path): what JavaScript's URL.pathname gives.
  std::string pathname() const;
  // The whole URL serialised: what JavaScript's URL.href gives.
  std::string href() const;
};

// Parses `input` as an absolute URL, or relative to `base` when one is given.
// nullopt when the standard calls it a failure.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);
// As above; on failure `failure` (when given) receives what was wrong, in a
// few words ("invalid host", "port number out of range", ...).
std::optional<Url> parse_url(std::string_view input, const Url* base, std::string* failure);

// The URL's path, followed by "?" and the query when the query is not empty.
std::string url_path_and_query(const Url& url);

// The path form of a URL text: `url_path_and_query` of the text parsed as an
// absolute URL, or the text unchanged when it does not parse (relative
// references such as /a?b=1 included).
std::string normalize_url(std::string_view text);

// The path and query of an href resolved against a fixed base (a secure web
// URL with a placeholder host and the root path); the fragment is dropped.
// An href that does not parse is returned unchanged.
std::string normalize_href(std::string_view href);

}  // namespace corvane::support
