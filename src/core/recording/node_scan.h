// The one reading of serialized DOM nodes, attribute maps and full-snapshot
// records, shared by the two forms a node tree is built in: the
// SerializedNode tree (mutation adds, mobile documents) and the flat
// NodeTree (full snapshots on their way to the page mirror). The forms
// differ only in where a field's value is stored, so the scan loops, the
// field table and every message are written once here, over a sink that
// stores what they read. Private to the recording area.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/json/record.h"
#include "core/recording/record_scanner.h"
#include "core/result.h"

namespace corvane::recording::node_scan {

// An open node record. A sink's handle to the node stays valid while the
// node is open.
template <class Handle>
struct Frame {
  Handle node{};
  std::uint8_t seen = 0;      // object form: bit per field already given
  std::uint8_t position = 0;  // array form: index of the next field
  bool positional = false;
  bool first = true;         // no member or element read yet
  bool in_children = false;  // inside the node's childNodes array
  bool first_child = true;
};

template <class Sink>
struct FieldRule {
  std::string_view pattern;
  bool (*read)(RecordScanner& scanner, Sink& sink, Frame<typename Sink::Handle>& frame);
};

// The fields of a node record, in the order of its positional form.
template <class Sink>
inline constexpr FieldRule<Sink> node_fields[] = {
    {"\"id\":",
     [](RecordScanner& scanner, Sink& sink, Frame<typename Sink::Handle>& frame) {
       return scanner.lenient_id(sink.id(frame.node));
     }},
    {"\"type\":",
     [](RecordScanner& scanner, Sink& sink, Frame<typename Sink::Handle>& frame) {
       std::int64_t& type = sink.type(frame.node);
       const bool read = scanner.lenient_id(type);
       if (type < 0) type = -1;  // only non-negative integers are types
       return read;
     }},
    {"\"tagName\":",
     [](RecordScanner& scanner, Sink& sink, Frame<typename Sink::Handle>& frame) {
       return sink.read_tag_name(scanner, frame.node);
     }},
    {"\"textContent\":",
     [](RecordScanner& scanner, Sink& sink, Frame<typename Sink::Handle>& frame) {
       return sink.read_text_content(scanner, frame.node);
     }},
    {"\"attributes\":",
     [](RecordScanner& scanner, Sink& sink, Frame<typename Sink::Handle>& frame) {
       return sink.read_attributes(scanner, frame.node);
     }},
    {"\"childNodes\":",
     [](RecordScanner& scanner, Sink&, Frame<typename Sink::Handle>& frame) {
       // The children are read by the scan loop, as frames of their own.
       if (!scanner.consume('[')) return scanner.skip_value();
       frame.in_children = true;
       frame.first_child = true;
       return true;
     }},
    {"\"isShadowHost\":",
     [](RecordScanner& scanner, Sink& sink, Frame<typename Sink::Handle>& frame) {
       const bool host = scanner.peek() == 't' && scanner.literal("true");
       sink.set_shadow_host(frame.node, host);
       return host || scanner.skip_value();
     }},
    {"\"rootId\":",
     [](RecordScanner& scanner, Sink& sink, Frame<typename Sink::Handle>& frame) {
       sink.set_root_id(frame.node);
       return scanner.skip_value();
     }},
};

// Reads one node record at the scanner's position into the sink's root, its
// children as frames on an explicit stack (no recursion over the input's
// depth). The record is an object, or with `allow_positional` also an array
// of field values. The sink gives:
//   Handle root();
//   bool add_child(RecordScanner&, Handle parent, Handle& child);
//   std::int64_t& id(Handle); std::int64_t& type(Handle);
//   bool read_tag_name / read_text_content / read_attributes(RecordScanner&, Handle);
//   void set_shadow_host(Handle, bool); void set_root_id(Handle);
template <class Sink>
bool scan_node(RecordScanner& scanner, Sink& sink, bool allow_positional) {
  using Handle = typename Sink::Handle;
  static constexpr auto& fields = node_fields<Sink>;
  static constexpr std::size_t field_count = std::size(fields);
  static_assert(field_count <= 8, "Frame::seen holds a bit per field");
  static constexpr std::array<KeyPattern, field_count> patterns = field_patterns(fields);
  static_assert(fit_key_words(patterns));

  std::vector<Frame<Handle>> open;
  open.reserve(32);
  if (scanner.consume('{')) {
    open.push_back(Frame<Handle>{sink.root()});
  } else if (allow_positional && scanner.consume('[')) {
    Frame<Handle> frame{sink.root()};
    frame.positional = true;
    open.push_back(frame);
  } else {
    return scanner.fail("invalid type, expected struct SerializedNode");
  }

  using Next = RecordScanner::Next;
  while (!open.empty()) {
    Frame<Handle>& frame = open.back();

    if (frame.in_children) {
      const Next next = scanner.close_or_comma(frame.first_child, ']');
      if (next == Next::failed) return false;
      if (next == Next::close) {
        frame.in_children = false;
        continue;
      }
      // Children are objects; anything else in the list is passed over.
      if (!scanner.consume('{')) {
        if (!scanner.skip_value()) return false;
        continue;
      }
      Handle child{};
      if (!sink.add_child(scanner, frame.node, child)) return false;
      open.push_back(Frame<Handle>{child});  // `frame` is stale from here
      continue;
    }

    const Next next = scanner.close_or_comma(frame.first, frame.positional ? ']' : '}');
    if (next == Next::failed) return false;
    if (next == Next::close) {
      open.pop_back();
      continue;
    }
    std::size_t field = field_count;
    if (frame.positional) {
      if (frame.position >= field_count) {
        return scanner.fail("trailing characters: more than " + std::to_string(field_count) +
                            " fields in struct SerializedNode");
      }
      field = frame.position++;
    } else {
      if (scanner.peek() != '"') return scanner.fail("key must be a string");
      const std::size_t key_at = scanner.offset();
      if (!scan_field_key(scanner, patterns, field)) return false;
      if (field == field_count) {
        if (!scanner.skip_value()) return false;
        continue;
      }
      const auto bit = static_cast<std::uint8_t>(1u << field);
      if (frame.seen & bit) {
        return scanner.fail_at(json::duplicate_field_message(field_key(patterns[field].text)),
                               key_at);
      }
      frame.seen |= bit;
    }

    if (!read_field<fields>(field, scanner, sink, frame)) return false;
  }
  return true;
}

// Reads an attribute map at the scanner's position: an object gives its
// members in first-seen order, a repeated name replacing the value at its
// first position; any other value is skipped and gives no attributes. The
// store gives:
//   std::size_t size(); std::string_view name(std::size_t);
//   bool add_text(std::string_view name, std::string_view text);
//   bool add_other(std::string_view name, json::Value value);
//   void set_text(std::size_t, std::string_view); void set_other(std::size_t, json::Value);
// where an add returns false when the store has no room for another entry.
template <class Store>
bool scan_attributes(RecordScanner& scanner, Store& store, std::string& value_scratch) {
  if (!scanner.consume('{')) return scanner.skip_value();
  // Repeated names are rare; a linear search serves small maps, an index
  // takes over for large ones so a hostile map stays linear. The index is
  // made only then: building and destroying an empty one for every node's
  // map was a fiftieth of reading a snapshot.
  constexpr std::size_t index_from = 16;
  std::optional<std::unordered_map<std::string, std::size_t>> index_storage;
  bool first = true;
  while (true) {
    const RecordScanner::Next next = scanner.close_or_comma(first, '}');
    if (next == RecordScanner::Next::failed) return false;
    if (next == RecordScanner::Next::close) return true;
    std::string_view name;
    if (!scanner.key(name)) return false;

    // `name` stays valid while the value is read: values never use the
    // scanner's key text.
    const std::size_t count = store.size();
    std::size_t found = count;
    if (count < index_from) {
      for (std::size_t i = 0; i < count; ++i) {
        if (store.name(i) == name) {
          found = i;
          break;
        }
      }
    } else {
      if (!index_storage) {
        index_storage.emplace();
        for (std::size_t i = 0; i < count; ++i) {
          index_storage->emplace(std::string(store.name(i)), i);
        }
      }
      auto it = index_storage->find(std::string(name));
      if (it != index_storage->end()) found = it->second;
    }

    if (found == count) {
      if (index_storage) index_storage->emplace(std::string(name), count);
      bool added = false;
      if (scanner.peek() == '"') {
        std::string_view text;
        if (!scanner.string(text, value_scratch)) return false;
        added = store.add_text(name, text);
      } else {
        json::Value other;
        if (!scanner.read_value(other)) return false;
        added = store.add_other(name, std::move(other));
      }
      if (!added) return scanner.fail("too many attributes");
      continue;
    }

    if (scanner.peek() == '"') {
      std::string_view text;
      if (!scanner.string(text, value_scratch)) return false;
      store.set_text(found, text);
    } else {
      json::Value other;
      if (!scanner.read_value(other)) return false;
      store.set_other(found, std::move(other));
    }
  }
}

// Reads a full-snapshot record: an object whose "node" member
// `read_node(reader)` reads (other members are skipped), or, unless
// `object_only`, an array holding just the node. With `object_only` the node
// must be an object too.
template <class ReadNode>
Status read_full_snapshot(std::string_view text, bool object_only, ReadNode&& read_node) {
  json::Reader reader(text, json::ReadOptions::unlimited_depth());
  const char first = reader.peek();
  if (first == '{') {
    Status begun = reader.begin_object();
    if (!begun.ok()) return begun;
    bool have_node = false;
    std::string key_scratch;
    while (true) {
      std::string_view key;
      const std::size_t key_at = reader.offset();
      Result<bool> more = reader.next_member(key, key_scratch);
      if (!more.ok()) return std::move(more.error());
      if (!*more) break;
      if (key != "node") {
        Status skipped = reader.skip_value();
        if (!skipped.ok()) return skipped;
        continue;
      }
      if (have_node) return reader.error_at(json::duplicate_field_message("node"), key_at);
      have_node = true;
      if (object_only && reader.peek() != '{') {
        return reader.error("invalid type, expected a node object");
      }
      Status read = read_node(reader);
      if (!read.ok()) return read;
    }
    if (!have_node) return reader.error(json::missing_field_message("node"));
  } else if (first == '[' && !object_only) {
    Status begun = reader.begin_array();
    if (!begun.ok()) return begun;
    Result<bool> more = reader.next_element();
    if (!more.ok()) return std::move(more.error());
    if (!*more) {
      return reader.error("invalid length 0, expected struct FullSnapshot with 1 element");
    }
    Status read = read_node(reader);
    if (!read.ok()) return read;
    more = reader.next_element();
    if (!more.ok()) return std::move(more.error());
    if (*more) return reader.error("trailing characters: more than 1 field in struct FullSnapshot");
  } else {
    return reader.error("invalid type, expected struct FullSnapshot");
  }
  return reader.finish();
}

}  // namespace corvane::recording::node_scan
