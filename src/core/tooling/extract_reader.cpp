// The strict reader of the extract text. Records are described once, by a
// table of fields per record type; the reader's messages (missing, repeated
// and unknown fields, short arrays) come from those tables.
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/json/record.h"
#include "core/tooling/extract.h"

namespace corvane::tooling {

namespace {

using json::Reader;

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

// A JSON array read into `out`, each element by `read_element`.
template <class T, class ReadElement>
Status read_list(Reader& reader, std::vector<T>& out, ReadElement read_element) {
  if (reader.peek() != '[') return type_error(reader, "a sequence");
  Status opened = reader.begin_array();
  if (!opened.ok()) return opened;
  while (true) {
    Result<bool> more = reader.next_element();
    if (!more.ok()) return std::move(more.error());
    if (!*more) return Done{};
    Status read = read_element(reader, out.emplace_back());
    if (!read.ok()) return read;
  }
}

Status read_texts(Reader& reader, std::vector<std::string>& out) {
  return read_list(reader, out, read_text);
}

// A unit variant: a string naming it, or an object whose one key names it
// and whose value is null.
Status read_literal_kind(Reader& reader, LiteralKind& out) {
  Result<std::size_t> index = json::read_unit_variant(reader, literal_kind_names());
  if (!index.ok()) return std::move(index.error());
  out = static_cast<LiteralKind>(*index);
  return Done{};
}

// The records of the extract. Each missing field, short array and repeated
// key points at the last byte read (a repeated key just after its colon); a
// short array counts up to the first field it leaves out that has no default.
constexpr json::RecordOptions record_options = [] {
  json::RecordOptions options;
  options.short_length = json::ShortLength::field_position;
  options.duplicate_at = json::At::last_read;
  return options;
}();

constexpr json::PullField<SourceDigest> source_digest_fields[] = {
    {"name", [](Reader& r, SourceDigest& d) { return read_text(r, d.name); }},
    {"sha256", [](Reader& r, SourceDigest& d) { return read_text(r, d.sha256); }},
};
constexpr json::PullRecord<SourceDigest> source_digest_record{"SourceDigest", source_digest_fields,
                                                              record_options};

constexpr json::PullField<ExtractedRoute> route_fields[] = {
    {"route", [](Reader& r, ExtractedRoute& x) { return read_text(r, x.route); }},
    {"params", [](Reader& r, ExtractedRoute& x) { return read_texts(r, x.params); },
     json::Need::optional},
    {"file", [](Reader& r, ExtractedRoute& x) { return read_text(r, x.file); }},
    {"renders", [](Reader& r, ExtractedRoute& x) { return read_flag(r, x.renders); }},
    {"page", [](Reader& r, ExtractedRoute& x) { return read_flag(r, x.page); }},
    {"layouts", [](Reader& r, ExtractedRoute& x) { return read_texts(r, x.layouts); },
     json::Need::optional},
};
constexpr json::PullRecord<ExtractedRoute> route_record{"ExtractedRoute", route_fields,
                                                        record_options};

constexpr json::PullField<ExtractedLiteral> literal_fields[] = {
    {"id", [](Reader& r, ExtractedLiteral& x) { return read_text(r, x.id); }},
    {"kind", [](Reader& r, ExtractedLiteral& x) { return read_literal_kind(r, x.kind); }},
    {"value", [](Reader& r, ExtractedLiteral& x) { return read_text(r, x.value); }},
    {"template", [](Reader& r, ExtractedLiteral& x) { return read_flag(r, x.is_template); },
     json::Need::optional},
    {"at", [](Reader& r, ExtractedLiteral& x) { return read_text(r, x.at); }},
    {"routes", [](Reader& r, ExtractedLiteral& x) { return read_texts(r, x.routes); }},
};
constexpr json::PullRecord<ExtractedLiteral> literal_record{"ExtractedLiteral", literal_fields,
                                                            record_options};

constexpr json::PullField<ExtractedEvent> event_fields[] = {
    {"at", [](Reader& r, ExtractedEvent& x) { return read_text(r, x.at); }},
    {"call", [](Reader& r, ExtractedEvent& x) { return read_text(r, x.call); }},
    {"name", [](Reader& r, ExtractedEvent& x) { return read_text(r, x.name); }},
};
constexpr json::PullRecord<ExtractedEvent> event_record{"ExtractedEvent", event_fields,
                                                        record_options};

template <class T>
Status read_records(Reader& reader, const json::PullRecord<T>& record, std::vector<T>& out) {
  return read_list(reader, out, [&record](Reader& r, T& element) {
    return json::read_record(r, record, element);
  });
}

// A header key met among the extract's members, held aside until the object
// has ended: the header is read after the members are known to be there.
struct HeldEntry {
  std::string key;
  std::string_view raw;
};

// The extract while it is read: its members, and the header's keys held.
struct ExtractInProgress {
  VocabularyExtract extract;
  std::vector<HeldEntry> held;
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

Status read_held_kind(const json::Value& value, const json::ReadContext&, artifact::Header& out) {
  Result<artifact::ArtifactKind> kind = kind_from_value(value);
  if (!kind.ok()) return std::move(kind.error());
  out.kind = *kind;
  return Done{};
}

// The header's two keys, read from the held entries without positions (the
// caller places every message at the closing brace).
constexpr json::Field<artifact::Header> held_header_fields[] = {
    {"schema_version", json::into<&artifact::Header::schema_version>},
    {"kind", read_held_kind},
};
constexpr json::RecordOptions held_header_options = [] {
  json::RecordOptions options;
  options.positional = false;
  options.missing_at = json::At::none;
  options.duplicate_at = json::At::none;
  return options;
}();
constexpr json::Record<artifact::Header> held_header_record{"Header", held_header_fields,
                                                            held_header_options};

// The header from the held entries, in their order. Messages are placed at
// the object's closing brace, where the reading of the object ended.
Result<artifact::Header> header_from_entries(const std::vector<HeldEntry>& entries,
                                             std::string_view text, std::size_t closing) {
  auto at_end = [&](const std::string& message) {
    return json::make_error_at(message, text, closing);
  };
  json::Value held = json::Value::object();
  for (const HeldEntry& entry : entries) {
    Result<json::Value> value = json::parse(entry.raw);
    if (!value.ok()) return at_end(value.error().message());
    held.append(entry.key, std::move(*value));
  }
  artifact::Header header;
  Status read = json::read_record(held, json::ReadContext::of_value(), held_header_record, header);
  if (!read.ok()) return at_end(read.error().message());
  return header;
}

Status keep_header_key(std::string_view key, Reader& reader, ExtractInProgress& out) {
  if (key != "schema_version" && key != "kind") return reader.skip_value();
  Result<std::string_view> raw = reader.raw_value();
  if (!raw.ok()) return std::move(raw.error());
  out.held.push_back(HeldEntry{std::string(key), *raw});
  return Done{};
}

// The six members of the extract; the table's order is the order in which
// missing ones are reported. Only an object is an extract.
constexpr json::PullField<ExtractInProgress> extract_fields[] = {
    {"app", [](Reader& r, ExtractInProgress& x) { return read_text(r, x.extract.app); }},
    {"routes_from",
     [](Reader& r, ExtractInProgress& x) { return read_text(r, x.extract.routes_from); }},
    {"files",
     [](Reader& r, ExtractInProgress& x) {
       return read_records(r, source_digest_record, x.extract.files);
     }},
    {"routes",
     [](Reader& r, ExtractInProgress& x) {
       return read_records(r, route_record, x.extract.routes);
     }},
    {"literals",
     [](Reader& r, ExtractInProgress& x) {
       return read_records(r, literal_record, x.extract.literals);
     }},
    {"events",
     [](Reader& r, ExtractInProgress& x) {
       return read_records(r, event_record, x.extract.events);
     }},
};
constexpr json::RecordOptions extract_options = [] {
  json::RecordOptions options;
  options.positional = false;
  options.unknown = json::UnknownKeys::keep;
  options.duplicate_at = json::At::last_read;
  return options;
}();
constexpr json::PullRecord<ExtractInProgress> extract_record{"VocabularyExtract", extract_fields,
                                                             extract_options, keep_header_key};

}  // namespace

Result<VocabularyExtract> read_vocabulary_extract(std::string_view bytes) {
  Reader reader(bytes);
  ExtractInProgress read;
  read.extract.routes_from.clear();
  Status members = json::read_record(reader, extract_record, read);
  if (!members.ok()) return std::move(members.error());
  Result<artifact::Header> header = header_from_entries(read.held, bytes, reader.offset() - 1);
  if (!header.ok()) return std::move(header.error());
  read.extract.header = *header;
  Status finished = reader.finish();
  if (!finished.ok()) return std::move(finished.error());
  return std::move(read.extract);
}

Status check_extract_header(const artifact::Header& header) {
  return artifact::check_header(header, artifact::ArtifactKind::vocabulary_extract);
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
