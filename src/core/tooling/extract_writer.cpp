// The extract's text: compact JSON records, one per line, so that a diff of
// two extracts shows the records that changed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/artifact/artifact.h"
#include "core/json/json.h"
#include "core/tooling/extract.h"

namespace corvane::tooling {

namespace {

void append_key(std::string& out, std::string_view key) {
  json::append_string(out, key);
  out.push_back(':');
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_texts(std::string& out, const std::vector<std::string>& texts) {
  out.push_back('[');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::append_string(out, texts[i]);
  }
  out.push_back(']');
}

void append_record(std::string& out, const SourceDigest& file) {
  out += "{";
  append_key(out, "name");
  json::append_string(out, file.name);
  out += ",";
  append_key(out, "sha256");
  json::append_string(out, file.sha256);
  out += "}";
}

void append_record(std::string& out, const ExtractedRoute& route) {
  out += "{";
  append_key(out, "route");
  json::append_string(out, route.route);
  if (!route.params.empty()) {
    out += ",";
    append_key(out, "params");
    append_texts(out, route.params);
  }
  out += ",";
  append_key(out, "file");
  json::append_string(out, route.file);
  out += ",";
  append_key(out, "renders");
  append_bool(out, route.renders);
  out += ",";
  append_key(out, "page");
  append_bool(out, route.page);
  if (!route.layouts.empty()) {
    out += ",";
    append_key(out, "layouts");
    append_texts(out, route.layouts);
  }
  out += "}";
}

void append_record(std::string& out, const ExtractedLiteral& literal) {
  out += "{";
  append_key(out, "id");
  json::append_string(out, literal.id);
  out += ",";
  append_key(out, "kind");
  json::append_string(out, literal_kind_name(literal.kind));
  out += ",";
  append_key(out, "value");
  json::append_string(out, literal.value);
  if (literal.is_template) {
    out += ",";
    append_key(out, "template");
    append_bool(out, true);
  }
  out += ",";
  append_key(out, "at");
  json::append_string(out, literal.at);
  out += ",";
  append_key(out, "routes");
  append_texts(out, literal.routes);
  out += "}";
}

void append_record(std::string& out, const ExtractedEvent& event) {
  out += "{";
  append_key(out, "at");
  json::append_string(out, event.at);
  out += ",";
  append_key(out, "call");
  json::append_string(out, event.call);
  out += ",";
  append_key(out, "name");
  json::append_string(out, event.name);
  out += "}";
}

// ",\n" then the key and its list: "[]" when empty, else one record a line.
template <class T>
void append_list(std::string& out, std::string_view key, const std::vector<T>& records) {
  out += ",\n";
  append_key(out, key);
  if (records.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ",\n";
    append_record(out, records[i]);
  }
  out += "\n]";
}

}  // namespace

std::string write_vocabulary_extract(const VocabularyExtract& extract) {
  std::string out;
  // Literal records run to about 150 bytes each; one reservation spares the
  // regrowth of a big extract.
  out.reserve(256 + 100 * extract.files.size() + 160 * extract.routes.size() +
              160 * extract.literals.size() + 80 * extract.events.size());
  out += "{";
  append_key(out, "schema_version");
  out += std::to_string(extract.header.schema_version);
  out += ",";
  append_key(out, "kind");
  json::append_string(out, artifact::kind_name(extract.header.kind));
  out += ",";
  append_key(out, "app");
  json::append_string(out, extract.app);
  out += ",";
  append_key(out, "routes_from");
  json::append_string(out, extract.routes_from);
  append_list(out, "files", extract.files);
  append_list(out, "routes", extract.routes);
  append_list(out, "literals", extract.literals);
  append_list(out, "events", extract.events);
  out += "}\n";
  return out;
}

namespace {

// Writes all of `text` to `fd` and closes it; the system error of the first
// failure.
Status write_and_close(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return artifact::system_error(code);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return artifact::system_error(errno);
  return ok_status();
}

// The extract is written whole to a temporary file beside the target and
// renamed onto it; a failure to create or to write that file is reported
// under its name, and the file is removed.
Status publish_extract_file(const std::string& target, std::string_view text) {
  Status publishable = artifact::check_publish_target(target);
  if (!publishable.ok()) return publishable;
  Result<std::string> temp_path = artifact::temp_artifact_path(artifact::target_directory(target));
  if (!temp_path.ok()) return std::move(temp_path.error());
  // Exclusive create: never reuse or follow anything already at that name.
  int fd = ::open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return artifact::system_error(errno).with_context("creating " + *temp_path);
  Status written = write_and_close(fd, text);
  if (!written.ok()) {
    ::unlink(temp_path->c_str());
    return std::move(written.error()).with_context("creating " + *temp_path);
  }
  if (::rename(temp_path->c_str(), target.c_str()) != 0) {
    int code = errno;
    ::unlink(temp_path->c_str());
    return artifact::system_error(code).with_context("publishing " + target);
  }
  return ok_status();
}

}  // namespace

Status publish_vocabulary_extract(const VocabularyExtract& extract,
                                  std::optional<std::string_view> target) {
  std::string text = write_vocabulary_extract(extract);
  if (target) return publish_extract_file(std::string(*target), text);
  text.pop_back();  // publication ends every artifact with its newline
  return artifact::publish_artifact_unhashed(std::nullopt, [&](json::Writer& writer) {
    writer.bytes(text);
    return ok_status();
  });
}

}  // namespace corvane::tooling
