// The strict reader of the extract text. Records are described once, by a
// table of fields per record type; the reader's messages (missing, repeated
// and unknown fields, short arrays) come from those tables.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/tooling/extract.h"

namespace corvane::tooling {

namespace {

using json::Reader;

// An error at the last byte read (a closing bracket), where reading stopped.
Error error_at_last_byte(const Reader& reader, std::string message) {
  std::size_t at = reader.offset();
  return reader.error_at(std::move(message), at > 0 ? at - 1 : 0);
}

// Reads the value at the reader's position only to name its type in an
// "invalid type" message placed at its start.
Error type_error(Reader& reader, std::string_view expected) {
  reader.peek();
  std::size_t start = reader.offset();
  Result<json::Value> value = reader.read_value();
  if (!value.ok()) return std::move(value.error());
  return reader.error_at(
      "invalid type: " + json::unexpected_text(*value) + ", expected " + std::string(expected),
      start);
}

Status read_text(Reader& reader, std::string& out) {
  if (reader.peek() != '"') return type_error(reader, "a string");
  std::string scratch;
  Result<std::string_view> text = reader.read_string(scratch);
  if (!text.ok()) return std::move(text.error());
  out.assign(*text);
  return Done{};
}

Status read_flag(Reader& reader, bool& out) {
  char c = reader.peek();
  if (c != 't' && c != 'f') return type_error(reader, "a boolean");
  Result<bool> flag = reader.read_bool();
  if (!flag.ok()) return std::move(flag.error());
  out = *flag;
  return Done{};
}

Status read_texts(Reader& reader, std::vector<std::string>& out) {
  if (reader.peek() != '[') return type_error(reader, "a sequence");
  Status opened = reader.begin_array();
  if (!opened.ok()) return opened;
  while (true) {
    Result<bool> more = reader.next_element();
    if (!more.ok()) return std::move(more.error());
    if (!*more) return Done{};
    Status read = read_text(reader, out.emplace_back());
    if (!read.ok()) return read;
  }
}

// A unit variant: a string naming it, or an object whose one key names it
// and whose value is null.
Status read_literal_kind(Reader& reader, LiteralKind& out) {
  std::string scratch;
  char c = reader.peek();
  if (c == '"') {
    Result<std::string_view> name = reader.read_string(scratch);
    if (!name.ok()) return std::move(name.error());
    Result<LiteralKind> kind = match_literal_kind(*name);
    if (!kind.ok()) return error_at_last_byte(reader, kind.error().message());
    out = *kind;
    return Done{};
  }
  if (c == '{') {
    Status opened = reader.begin_object();
    if (!opened.ok()) return opened;
    std::size_t at = reader.offset();
    std::string_view key;
    Result<bool> more = reader.next_member(key, scratch);
    if (!more.ok()) return std::move(more.error());
    if (!*more) return reader.error_at("expected value", at);
    Result<LiteralKind> kind = match_literal_kind(key);
    if (!kind.ok()) return reader.error(kind.error().message());
    char v = reader.peek();
    std::size_t value_at = reader.offset();
    if (v == '{') return reader.error_at("invalid type: map, expected unit", value_at);
    if (v == '[') return reader.error_at("invalid type: sequence, expected unit", value_at);
    Result<json::Value> value = reader.read_value();
    if (!value.ok()) return std::move(value.error());
    if (!value->is_null()) {
      return reader.error_at("invalid type: " + json::unexpected_text(*value) + ", expected unit",
                             value_at);
    }
    if (reader.peek() != '}') return reader.error("expected value");
    more = reader.next_member(key, scratch);
    if (!more.ok()) return std::move(more.error());
    out = *kind;
    return Done{};
  }
  if (c == 0) {
    Status skipped = reader.skip_value();  // the reader's own end-of-input error
    if (!skipped.ok()) return skipped;
  }
  return reader.error("expected value");
}

// One member of a record: its key, whether a missing member takes the
// default of the record type, and how its value is read into the record.
template <class T>
struct Field {
  std::string_view key;
  bool defaulted;
  Status (*read)(Reader&, T&);
};

template <class T, std::size_t N>
struct RecordSpec {
  std::string_view name;  // "ExtractedRoute"
  std::array<Field<T>, N> fields;
};

constexpr RecordSpec<SourceDigest, 2> source_digest_spec{
    "SourceDigest",
    {{
        {"name", false, [](Reader& r, SourceDigest& d) { return read_text(r, d.name); }},
        {"sha256", false, [](Reader& r, SourceDigest& d) { return read_text(r, d.sha256); }},
    }}};

constexpr RecordSpec<ExtractedRoute, 6> route_spec{
    "ExtractedRoute",
    {{
        {"route", false, [](Reader& r, ExtractedRoute& x) { return read_text(r, x.route); }},
        {"params", true, [](Reader& r, ExtractedRoute& x) { return read_texts(r, x.params); }},
        {"file", false, [](Reader& r, ExtractedRoute& x) { return read_text(r, x.file); }},
        {"renders", false, [](Reader& r, ExtractedRoute& x) { return read_flag(r, x.renders); }},
        {"page", false, [](Reader& r, ExtractedRoute& x) { return read_flag(r, x.page); }},
        {"layouts", true, [](Reader& r, ExtractedRoute& x) { return read_texts(r, x.layouts); }},
    }}};

constexpr RecordSpec<ExtractedLiteral, 6> literal_spec{
    "ExtractedLiteral",
    {{
        {"id", false, [](Reader& r, ExtractedLiteral& x) { return read_text(r, x.id); }},
        {"kind", false,
         [](Reader& r, ExtractedLiteral& x) { return read_literal_kind(r, x.kind); }},
        {"value", false, [](Reader& r, ExtractedLiteral& x) { return read_text(r, x.value); }},
        {"template", true,
         [](Reader& r, ExtractedLiteral& x) { return read_flag(r, x.is_template); }},
        {"at", false, [](Reader& r, ExtractedLiteral& x) { return read_text(r, x.at); }},
        {"routes", false, [](Reader& r, ExtractedLiteral& x) { return read_texts(r, x.routes); }},
    }}};

constexpr RecordSpec<ExtractedEvent, 3> event_spec{
    "ExtractedEvent",
    {{
        {"at", false, [](Reader& r, ExtractedEvent& x) { return read_text(r, x.at); }},
        {"call", false, [](Reader& r, ExtractedEvent& x) { return read_text(r, x.call); }},
        {"name", false, [](Reader& r, ExtractedEvent& x) { return read_text(r, x.name); }},
    }}};

// A record from an object (members by key, unknown keys skipped) or from an
// array (members in table order, defaulted ones may be left off the end).
template <class T, std::size_t N>
Status read_record(Reader& reader, const RecordSpec<T, N>& spec, T& out) {
  char c = reader.peek();
  if (c == '{') {
    Status opened = reader.begin_object();
    if (!opened.ok()) return opened;
    std::array<bool, N> seen{};
    std::string scratch;
    std::string_view key;
    while (true) {
      Result<bool> more = reader.next_member(key, scratch);
      if (!more.ok()) return std::move(more.error());
      if (!*more) break;
      std::size_t index = N;
      for (std::size_t i = 0; i < N; ++i) {
        if (spec.fields[i].key == key) {
          index = i;
          break;
        }
      }
      if (index == N) {
        Status skipped = reader.skip_value();
        if (!skipped.ok()) return skipped;
        continue;
      }
      if (seen[index]) return reader.error("duplicate field `" + std::string(key) + "`");
      seen[index] = true;
      Status read = spec.fields[index].read(reader, out);
      if (!read.ok()) return read;
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && !spec.fields[i].defaulted) {
        return error_at_last_byte(reader,
                                  "missing field `" + std::string(spec.fields[i].key) + "`");
      }
    }
    return Done{};
  }
  if (c == '[') {
    Status opened = reader.begin_array();
    if (!opened.ok()) return opened;
    bool ended = false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!ended) {
        Result<bool> more = reader.next_element();
        if (!more.ok()) return std::move(more.error());
        ended = !*more;
      }
      if (ended) {
        if (spec.fields[i].defaulted) continue;
        return error_at_last_byte(reader, "invalid length " + std::to_string(i) +
                                              ", expected struct " + std::string(spec.name) +
                                              " with " + std::to_string(N) + " elements");
      }
      Status read = spec.fields[i].read(reader, out);
      if (!read.ok()) return read;
    }
    if (ended) return Done{};
    Result<bool> more = reader.next_element();
    if (!more.ok()) return std::move(more.error());
    if (*more) return reader.error("trailing characters");
    return Done{};
  }
  return type_error(reader, "struct " + std::string(spec.name));
}

template <class T, std::size_t N>
Status read_records(Reader& reader, const RecordSpec<T, N>& spec, std::vector<T>& out) {
  if (reader.peek() != '[') return type_error(reader, "a sequence");
  Status opened = reader.begin_array();
  if (!opened.ok()) return opened;
  while (true) {
    Result<bool> more = reader.next_element();
    if (!more.ok()) return std::move(more.error());
    if (!*more) return Done{};
    Status read = read_record(reader, spec, out.emplace_back());
    if (!read.ok()) return read;
  }
}

// A header key met among the extract's members, held aside until the object
// has ended: the header is read after the members are known to be there.
struct HeldEntry {
  std::string key;
  std::string_view raw;
};

// The header's kind from a held value: a name, or an object whose single key
// is a name and whose value is null or an empty object.
Result<artifact::ArtifactKind> kind_from_value(const json::Value& value) {
  if (value.is_string()) return artifact::match_artifact_kind_name(value.as_string());
  if (value.is_object()) {
    if (value.size() != 1) {
      return json::make_error("invalid value: map, expected map with a single key");
    }
    const json::Member& variant = value.members()[0];
    Result<artifact::ArtifactKind> kind = artifact::match_artifact_kind_name(variant.key.view());
    if (!kind.ok()) return kind;
    bool unit = variant.value.is_null() || (variant.value.is_object() && variant.value.size() == 0);
    if (!unit) {
      return json::make_error("invalid type: " + json::unexpected_text(variant.value) +
                              ", expected unit");
    }
    return kind;
  }
  return json::make_error("invalid type: " + json::unexpected_text(value) +
                          ", expected string or map");
}

// The header from the held entries, in their order. Messages are placed at
// the object's closing brace, where the reading of the object ended.
Result<artifact::Header> header_from_entries(const std::vector<HeldEntry>& entries,
                                             std::string_view text, std::size_t closing) {
  auto at_end = [&](const std::string& message) {
    return json::make_error_at(message, text, closing);
  };
  std::optional<std::uint32_t> version;
  std::optional<artifact::ArtifactKind> kind;
  for (const HeldEntry& entry : entries) {
    Result<json::Value> value = json::parse(entry.raw);
    if (!value.ok()) return at_end(value.error().message());
    if (entry.key == "schema_version") {
      if (version) return at_end("duplicate field `schema_version`");
      Result<std::uint32_t> read = json::read_u32(*value, json::ReadContext::of_value());
      if (!read.ok()) return at_end(read.error().message());
      version = *read;
    } else {
      if (kind) return at_end("duplicate field `kind`");
      Result<artifact::ArtifactKind> read = kind_from_value(*value);
      if (!read.ok()) return at_end(read.error().message());
      kind = *read;
    }
  }
  if (!version) return at_end("missing field `schema_version`");
  if (!kind) return at_end("missing field `kind`");
  return artifact::Header{*version, *kind};
}

// The six members of the extract in declaration order, which is also the
// order in which missing ones are reported.
enum class Member : std::size_t { app, routes_from, files, routes, literals, events, none };
constexpr std::array<std::string_view, 6> member_keys = {"app",    "routes_from", "files",
                                                         "routes", "literals",    "events"};

Status read_member(Reader& reader, Member member, VocabularyExtract& out) {
  switch (member) {
    case Member::app:
      return read_text(reader, out.app);
    case Member::routes_from:
      return read_text(reader, out.routes_from);
    case Member::files:
      return read_records(reader, source_digest_spec, out.files);
    case Member::routes:
      return read_records(reader, route_spec, out.routes);
    case Member::literals:
      return read_records(reader, literal_spec, out.literals);
    case Member::events:
      return read_records(reader, event_spec, out.events);
    case Member::none:
      break;
  }
  return Done{};
}

}  // namespace

Result<VocabularyExtract> read_vocabulary_extract(std::string_view bytes) {
  Reader reader(bytes);
  VocabularyExtract out;
  out.routes_from.clear();
  if (reader.peek() != '{') return type_error(reader, "struct VocabularyExtract");
  Status opened = reader.begin_object();
  if (!opened.ok()) return std::move(opened.error());
  std::array<bool, member_keys.size()> seen{};
  std::vector<HeldEntry> held;
  std::string scratch;
  std::string_view key;
  while (true) {
    Result<bool> more = reader.next_member(key, scratch);
    if (!more.ok()) return std::move(more.error());
    if (!*more) break;
    Member member = Member::none;
    for (std::size_t i = 0; i < member_keys.size(); ++i) {
      if (member_keys[i] == key) member = static_cast<Member>(i);
    }
    if (member == Member::none) {
      if (key == "schema_version" || key == "kind") {
        std::string held_key(key);
        Result<std::string_view> raw = reader.raw_value();
        if (!raw.ok()) return std::move(raw.error());
        held.push_back(HeldEntry{std::move(held_key), *raw});
      } else {
        Status skipped = reader.skip_value();
        if (!skipped.ok()) return std::move(skipped.error());
      }
      continue;
    }
    std::size_t index = static_cast<std::size_t>(member);
    if (seen[index]) return reader.error("duplicate field `" + std::string(key) + "`");
    seen[index] = true;
    Status read = read_member(reader, member, out);
    if (!read.ok()) return std::move(read.error());
  }
  std::size_t closing = reader.offset() - 1;
  for (std::size_t i = 0; i < member_keys.size(); ++i) {
    if (!seen[i]) {
      return json::make_error_at("missing field `" + std::string(member_keys[i]) + "`", bytes,
                                 closing);
    }
  }
  Result<artifact::Header> header = header_from_entries(held, bytes, closing);
  if (!header.ok()) return std::move(header.error());
  out.header = *header;
  Status finished = reader.finish();
  if (!finished.ok()) return std::move(finished.error());
  return out;
}

Status check_extract_header(const artifact::Header& header) {
  constexpr artifact::ArtifactKind expected = artifact::ArtifactKind::vocabulary_extract;
  if (header.kind != expected) return artifact::wrong_kind_error(expected, header.kind);
  std::uint32_t supported = artifact::schema_version_of(expected);
  if (header.schema_version != supported) {
    return artifact::schema_version_error(expected, header.schema_version, supported);
  }
  return Done{};
}

Result<VocabularyExtract> load_vocabulary_extract(std::string_view bytes, std::string_view name) {
  Result<VocabularyExtract> extract = read_vocabulary_extract(bytes);
  if (!extract.ok()) {
    return std::move(extract.error()).with_context("loading extract " + std::string(name));
  }
  Status header = check_extract_header(extract->header);
  if (!header.ok()) return std::move(header.error());
  return extract;
}

}  // namespace corvane::tooling
