#include "core/recording/mobile/wireframe.h"

#include <cstddef>
#include <span>
#include <utility>

#include "core/recording/node.h"

namespace corvane::recording::mobile {

// ---------------------------------------------------------------------------
// Wireframe: copy, compare and destroy without recursion.

namespace {

void copy_fields(const Wireframe& from, Wireframe& to) {
  to.id = from.id;
  to.type = from.type;
  to.x = from.x;
  to.y = from.y;
  to.width = from.width;
  to.height = from.height;
  to.text = from.text;
  to.value = from.value;
  to.label = from.label;
  to.url = from.url;
  to.input_type = from.input_type;
  to.checked = from.checked;
  to.disabled = from.disabled;
  to.options = from.options;
  to.max = from.max;
}

bool equal_fields(const Wireframe& a, const Wireframe& b) {
  return a.id == b.id && a.type == b.type && a.x == b.x && a.y == b.y && a.width == b.width &&
         a.height == b.height && a.child_wireframes.size() == b.child_wireframes.size() &&
         a.text == b.text && a.value == b.value && a.label == b.label && a.url == b.url &&
         a.input_type == b.input_type && a.checked == b.checked && a.disabled == b.disabled &&
         a.options == b.options && a.max == b.max;
}

}  // namespace

Wireframe::Wireframe(const Wireframe& other) {
  copy_fields(other, *this);
  // A copy's child list is complete before any pointer into it is taken.
  std::vector<std::pair<const Wireframe*, Wireframe*>> pending;
  pending.emplace_back(&other, this);
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    to->child_wireframes.resize(from->child_wireframes.size());
    for (std::size_t i = 0; i < from->child_wireframes.size(); ++i) {
      copy_fields(from->child_wireframes[i], to->child_wireframes[i]);
      if (!from->child_wireframes[i].child_wireframes.empty()) {
        pending.emplace_back(&from->child_wireframes[i], &to->child_wireframes[i]);
      }
    }
  }
}

Wireframe& Wireframe::operator=(const Wireframe& other) {
  if (this != &other) *this = Wireframe(other);
  return *this;
}

Wireframe& Wireframe::operator=(Wireframe&& other) noexcept {
  if (this == &other) return *this;
  // The old children go to a temporary whose destructor frees them iteratively.
  Wireframe old;
  old.child_wireframes = std::exchange(child_wireframes, {});
  id = other.id;
  type = std::move(other.type);
  x = other.x;
  y = other.y;
  width = std::move(other.width);
  height = other.height;
  child_wireframes = std::exchange(other.child_wireframes, {});
  text = std::move(other.text);
  value = std::move(other.value);
  label = std::move(other.label);
  url = std::move(other.url);
  input_type = std::move(other.input_type);
  checked = other.checked;
  disabled = other.disabled;
  options = std::move(other.options);
  max = std::move(other.max);
  return *this;
}

Wireframe::~Wireframe() {
  if (child_wireframes.empty()) return;
  // Detach every child list before its owner dies, so no destructor nests.
  std::vector<std::vector<Wireframe>> lists;
  lists.push_back(std::exchange(child_wireframes, {}));
  while (!lists.empty()) {
    std::vector<Wireframe> list = std::move(lists.back());
    lists.pop_back();
    for (Wireframe& child : list) {
      if (!child.child_wireframes.empty()) {
        lists.push_back(std::exchange(child.child_wireframes, {}));
      }
    }
  }
}

bool operator==(const Wireframe& a, const Wireframe& b) {
  if (!equal_fields(a, b)) return false;
  std::vector<std::pair<const Wireframe*, const Wireframe*>> pending;
  pending.emplace_back(&a, &b);
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    for (std::size_t i = 0; i < x->child_wireframes.size(); ++i) {
      const Wireframe& cx = x->child_wireframes[i];
      const Wireframe& cy = y->child_wireframes[i];
      if (!equal_fields(cx, cy)) return false;
      if (!cx.child_wireframes.empty()) pending.emplace_back(&cx, &cy);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

json::ReadOptions unlimited() {
  json::ReadOptions options;
  options.max_depth = 0;
  options.record_offsets = true;
  return options;
}

json::ReadContext context_of(const json::Reader& r) { return json::ReadContext::of_text(r.text()); }

// How a field is filled when its key is absent (object form) or the array
// form ends before it: from the output's initial value, or not at all.
struct FieldRule {
  std::string_view key;
  bool required_absent = false;
  bool required_array_end = false;
};

struct RecordName {
  std::string_view object;  // "struct Wireframe"
  std::string_view array;   // "struct Wireframe with 16 elements"
};

constexpr std::size_t no_field = static_cast<std::size_t>(-1);

std::size_t field_index(std::span<const FieldRule> fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return i;
  }
  return no_field;
}

Error missing_field(const json::Reader& r, std::string_view key) {
  return r.error("missing field `" + std::string(key) + "`");
}

Error duplicate_field(const json::Reader& r, std::string_view key, std::size_t at) {
  return r.error_at("duplicate field `" + std::string(key) + "`", at);
}

Error short_array(const json::Reader& r, std::size_t position, std::string_view array_name) {
  return r.error("invalid length " + std::to_string(position) + ", expected " +
                 std::string(array_name));
}

// "invalid type: {found}, expected {expected}" for the value at the reader's
// position, or the syntax error that keeps it from being read.
Error wrong_kind(json::Reader& r, std::string_view expected) {
  r.peek();
  const std::size_t start = r.offset();
  Result<json::Value> found = r.read_value();
  if (!found.ok()) return std::move(found).error();
  return r.error_at(
      "invalid type: " + json::unexpected_text(*found) + ", expected " + std::string(expected),
      start);
}

// The first field at or after `from` that the end of an array form leaves
// without a value, as the error naming its position.
Status array_end(const json::Reader& r, std::span<const FieldRule> fields, std::size_t from,
                 std::string_view array_name) {
  for (std::size_t i = from; i < fields.size(); ++i) {
    if (fields[i].required_array_end) return short_array(r, i, array_name);
  }
  return Done{};
}

Status missing_after_object(const json::Reader& r, std::span<const FieldRule> fields,
                            std::uint32_t seen) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if ((seen & (1u << i)) == 0 && fields[i].required_absent) {
      return missing_field(r, fields[i].key);
    }
  }
  return Done{};
}

// Reads one record (object or array form) at the reader's position;
// `read_field(i)` reads the value of field i at the reader's position.
// Fields never read keep the output's initial values.
template <class F>
Status read_record(json::Reader& r, const RecordName& name, std::span<const FieldRule> fields,
                   F&& read_field) {
  const char c = r.peek();
  std::string scratch;
  if (c == '{') {
    Status begun = r.begin_object();
    if (!begun.ok()) return begun;
    std::uint32_t seen = 0;
    while (true) {
      std::string_view key;
      const std::size_t key_at = r.offset();
      Result<bool> more = r.next_member(key, scratch);
      if (!more.ok()) return std::move(more).error();
      if (!*more) break;
      const std::size_t index = field_index(fields, key);
      if (index == no_field) {
        Status skipped = r.skip_value();
        if (!skipped.ok()) return skipped;
        continue;
      }
      if ((seen & (1u << index)) != 0) return duplicate_field(r, key, key_at);
      seen |= 1u << index;
      Status s = read_field(index);
      if (!s.ok()) return s;
    }
    return missing_after_object(r, fields, seen);
  }
  if (c == '[') {
    Status begun = r.begin_array();
    if (!begun.ok()) return begun;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      Result<bool> more = r.next_element();
      if (!more.ok()) return std::move(more).error();
      if (!*more) return array_end(r, fields, i, name.array);
      Status s = read_field(i);
      if (!s.ok()) return s;
    }
    Result<bool> more = r.next_element();
    if (!more.ok()) return std::move(more).error();
    if (*more) return r.error("trailing characters");
    return Done{};
  }
  if (c == '\0' && r.at_end()) return r.error("EOF while parsing a value");
  return wrong_kind(r, name.object);
}

// A whole text holding one record and nothing but JSON whitespace around it.
template <class T, class F>
Result<T> read_whole(std::string_view text, F&& read_at) {
  json::Reader r(text, unlimited());
  if (r.at_end()) return r.error("EOF while parsing a value");
  T out;
  Status s = read_at(r, out);
  if (!s.ok()) return std::move(s).error();
  Status end = r.finish();
  if (!end.ok()) return std::move(end).error();
  return out;
}

// --- field kinds ------------------------------------------------------------

bool at_null(json::Reader& r) { return r.peek() == 'n'; }

Result<std::int64_t> read_integer(json::Reader& r) {
  Result<json::Value> v = r.read_value();
  if (!v.ok()) return std::move(v).error();
  return json::read_i64(*v, context_of(r));
}

Result<double> read_float(json::Reader& r) {
  Result<json::Value> v = r.read_value();
  if (!v.ok()) return std::move(v).error();
  return json::read_f64(*v, context_of(r));
}

Result<std::string> read_text(json::Reader& r) {
  if (r.peek() != '"') return wrong_kind(r, "a string");
  std::string scratch;
  Result<std::string_view> s = r.read_string(scratch);
  if (!s.ok()) return std::move(s).error();
  return std::string(*s);
}

Result<bool> read_flag(json::Reader& r) { return r.read_bool(); }

template <class T, class F>
Status read_optional(json::Reader& r, std::optional<T>& out, F&& read_present) {
  if (at_null(r)) {
    out.reset();
    return r.read_null();
  }
  Result<T> v = read_present(r);
  if (!v.ok()) return std::move(v).error();
  out = std::move(v).value();
  return Done{};
}

Result<json::Value> read_json(json::Reader& r) { return r.read_value(); }

Result<std::vector<std::string>> read_text_list(json::Reader& r) {
  if (r.peek() != '[') return wrong_kind(r, "a sequence");
  Status begun = r.begin_array();
  if (!begun.ok()) return std::move(begun).error();
  std::vector<std::string> out;
  while (true) {
    Result<bool> more = r.next_element();
    if (!more.ok()) return std::move(more).error();
    if (!*more) break;
    Result<std::string> s = read_text(r);
    if (!s.ok()) return std::move(s).error();
    out.push_back(std::move(s).value());
  }
  return out;
}

Result<std::string_view> read_raw(json::Reader& r) { return r.raw_value(); }

// A JSON string without escape sequences, as the characters between its quotes.
Result<std::string_view> read_borrowed_text(json::Reader& r) {
  if (r.peek() != '"') return wrong_kind(r, "a borrowed string");
  const std::size_t start = r.offset();
  Result<std::string_view> raw = r.raw_value();
  if (!raw.ok()) return std::move(raw).error();
  if (raw->find('\\') != std::string_view::npos) {
    r.seek(start);
    return wrong_kind(r, "a borrowed string");
  }
  return raw->substr(1, raw->size() - 2);
}

template <class F>
Status read_list(json::Reader& r, F&& read_element) {
  if (r.peek() != '[') return wrong_kind(r, "a sequence");
  Status begun = r.begin_array();
  if (!begun.ok()) return begun;
  while (true) {
    Result<bool> more = r.next_element();
    if (!more.ok()) return std::move(more).error();
    if (!*more) return Done{};
    Status s = read_element();
    if (!s.ok()) return s;
  }
}

// --- Wireframe ----------------------------------------------------------------

constexpr std::size_t children_field = 6;

constexpr FieldRule wireframe_fields[] = {
    {"id", true, true},
    {"type", false, false},
    {"x", false, false},
    {"y", false, false},
    {"width", true, true},
    {"height", true, true},
    {"childWireframes", false, false},
    {"text", false, true},
    {"value", false, true},
    {"label", false, true},
    {"url", false, true},
    {"inputType", false, true},
    {"checked", false, true},
    {"disabled", false, true},
    {"options", false, true},
    {"max", false, true},
};
constexpr RecordName wireframe_name{"struct Wireframe", "struct Wireframe with 16 elements"};

Status store(Result<double> v, double& out) {
  if (!v.ok()) return std::move(v).error();
  out = *v;
  return Done{};
}

// Every field of a wireframe but its children.
Status read_wireframe_field(json::Reader& r, Wireframe& w, std::size_t index) {
  switch (index) {
    case 0: {
      Result<std::int64_t> id = read_integer(r);
      if (!id.ok()) return std::move(id).error();
      w.id = *id;
      return Done{};
    }
    case 1: {
      Result<std::string> type = read_text(r);
      if (!type.ok()) return std::move(type).error();
      w.type = std::move(type).value();
      return Done{};
    }
    case 2:
      return store(read_float(r), w.x);
    case 3:
      return store(read_float(r), w.y);
    case 4: {
      Result<json::Value> width = r.read_value();
      if (!width.ok()) return std::move(width).error();
      w.width = std::move(width).value();
      return Done{};
    }
    case 5:
      return store(read_float(r), w.height);
    case 7:
      return read_optional(r, w.text, read_text);
    case 8:
      return read_optional(r, w.value, read_json);
    case 9:
      return read_optional(r, w.label, read_text);
    case 10:
      return read_optional(r, w.url, read_text);
    case 11:
      return read_optional(r, w.input_type, read_text);
    case 12:
      return read_optional(r, w.checked, read_flag);
    case 13:
      return read_optional(r, w.disabled, read_flag);
    case 14:
      return read_optional(r, w.options, read_text_list);
    default:
      return read_optional(r, w.max, read_json);
  }
}

// --- Changed, Incremental, Offset, FullData -----------------------------------

constexpr FieldRule changed_fields[] = {{"parentId", false, true}, {"wireframe", true, true}};
constexpr RecordName changed_name{"struct Changed", "struct Changed with 2 elements"};

Status read_changed(json::Reader& r, Changed& out) {
  return read_record(r, changed_name, changed_fields, [&](std::size_t i) -> Status {
    if (i == 0) return read_optional(r, out.parent_id, read_integer);
    return read_wireframe(r, out.wireframe);
  });
}

Status read_changed_list(json::Reader& r, std::vector<Changed>& out) {
  return read_list(r, [&]() -> Status {
    out.emplace_back();
    return read_changed(r, out.back());
  });
}

// A remove entry in array form: parentId, then id, each -1 when missing.
Status read_remove_entry_seq(json::Reader& r, Remove& out) {
  Status begun = r.begin_array();
  if (!begun.ok()) return begun;
  std::int64_t* fields[] = {&out.parent_id, &out.id};
  for (std::int64_t* field : fields) {
    Result<bool> more = r.next_element();
    if (!more.ok()) return std::move(more).error();
    if (!*more) return Done{};
    Result<std::int64_t> id = read_lenient_id(r);
    if (!id.ok()) return std::move(id).error();
    *field = *id;
  }
  Result<bool> more = r.next_element();
  if (!more.ok()) return std::move(more).error();
  if (*more) return r.error("trailing characters");
  return Done{};
}

Status read_mobile_removes(json::Reader& r, std::vector<Remove>& out) {
  return read_list(r, [&]() -> Status {
    const char c = r.peek();
    out.emplace_back();
    if (c == '{') return read_remove_entry(r, out.back());
    if (c == '[') return read_remove_entry_seq(r, out.back());
    return wrong_kind(r, "struct Remove");
  });
}

constexpr FieldRule incremental_fields[] = {
    {"adds", false, false}, {"updates", false, false}, {"removes", false, false}};
constexpr RecordName incremental_name{"struct Incremental", "struct Incremental with 3 elements"};

Status read_incremental_at(json::Reader& r, Incremental& out) {
  return read_record(r, incremental_name, incremental_fields, [&](std::size_t i) -> Status {
    if (i == 0) return read_changed_list(r, out.adds);
    if (i == 1) return read_changed_list(r, out.updates);
    return read_mobile_removes(r, out.removes);
  });
}

constexpr FieldRule offset_fields[] = {{"top", false, false}, {"left", false, false}};
constexpr RecordName offset_name{"struct Offset", "struct Offset with 2 elements"};

Status read_offset(json::Reader& r, Offset& out) {
  return read_record(r, offset_name, offset_fields, [&](std::size_t i) -> Status {
    return store(read_float(r), i == 0 ? out.top : out.left);
  });
}

constexpr FieldRule full_data_fields[] = {{"wireframes", true, true},
                                          {"initialOffset", false, false}};
constexpr RecordName full_data_name{"struct FullData", "struct FullData with 2 elements"};

Status read_full_data_at(json::Reader& r, FullData& out) {
  return read_record(r, full_data_name, full_data_fields, [&](std::size_t i) -> Status {
    if (i == 1) return read_offset(r, out.initial_offset);
    return read_list(r, [&]() -> Status {
      out.wireframes.emplace_back();
      return read_wireframe(r, out.wireframes.back());
    });
  });
}

// --- probes -------------------------------------------------------------------

constexpr FieldRule full_probe_fields[] = {{"wireframes", false, true},
                                           {"initialOffset", false, false}};
constexpr RecordName full_probe_name{"struct FullProbe", "struct FullProbe with 2 elements"};

constexpr FieldRule add_probe_fields[] = {{"wireframe", false, true}, {"node", false, true}};
constexpr RecordName add_probe_name{"struct AddProbe", "struct AddProbe with 2 elements"};

constexpr FieldRule adds_probe_fields[] = {{"adds", false, true}, {"updates", false, true}};
constexpr RecordName adds_probe_name{"struct AddsProbe", "struct AddsProbe with 2 elements"};

constexpr FieldRule id_probe_fields[] = {{"id", true, true}, {"childWireframes", false, true}};
constexpr RecordName id_probe_name{"struct WireframeIdProbe",
                                   "struct WireframeIdProbe with 2 elements"};

constexpr FieldRule width_probe_fields[] = {{"width", false, true}};
constexpr RecordName width_probe_name{"struct WidthProbe", "struct WidthProbe with 1 element"};

constexpr FieldRule kind_fields[] = {{"type", false, true}};
constexpr RecordName kind_name{"struct ScreenshotKind", "struct ScreenshotKind with 1 element"};

constexpr FieldRule node_fields[] = {{"tagName", false, true}, {"attributes", false, true}};
constexpr RecordName node_name{"struct ScreenshotNode", "struct ScreenshotNode with 2 elements"};

constexpr FieldRule attrs_fields[] = {{"data-posthog-screenshot", false, true}};
constexpr RecordName attrs_name{"struct ScreenshotAttrs", "struct ScreenshotAttrs with 1 element"};

Result<std::vector<AddProbe>> read_add_probe_list(json::Reader& r) {
  std::vector<AddProbe> out;
  Status s = read_list(r, [&]() -> Status {
    AddProbe& probe = out.emplace_back();
    return read_record(r, add_probe_name, add_probe_fields, [&](std::size_t i) -> Status {
      return read_optional(r, i == 0 ? probe.wireframe : probe.node, read_raw);
    });
  });
  if (!s.ok()) return std::move(s).error();
  return out;
}

// The walk of walk_wireframe_tree: one pass over the text with an explicit
// stack of the open wireframes and child lists.
class TreeWalk {
 public:
  TreeWalk(std::string_view tree, std::size_t max_depth, std::vector<std::int64_t>* ids)
      : reader_(tree, unlimited()), max_depth_(max_depth), ids_(ids) {}

  // False when a wireframe does not read: the walk stops there. The ids
  // found before stay, those of the wireframes that enclose the failing one
  // included, as when each wireframe is probed before its children.
  bool run() {
    if (walk()) return true;
    std::size_t enclosing = stack_.size();
    if (enclosing > 0 && stack_.back().kind != Frame::Kind::children) --enclosing;
    for (std::size_t i = 0; i < enclosing && ids_ != nullptr; ++i) {
      if (stack_[i].id) ids_->push_back(*stack_[i].id);
    }
    return false;
  }

 private:
  struct Frame {
    enum class Kind : std::uint8_t { object, array, children };
    Kind kind = Kind::object;
    std::optional<std::int64_t> id;
    bool children_seen = false;
    std::size_t position = 0;  // array form: the next element
  };

  static Frame frame_of(Frame::Kind kind) {
    Frame frame;
    frame.kind = kind;
    return frame;
  }

  bool walk() {
    if (!open_wireframe()) return false;
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      const bool stepped = frame.kind == Frame::Kind::children ? step_children()
                           : frame.kind == Frame::Kind::object ? step_object(frame)
                                                               : step_array(frame);
      if (!stepped) return false;
    }
    return true;
  }

  bool step_children() {
    Result<bool> more = reader_.next_element();
    if (!more.ok()) return false;
    if (*more) return open_wireframe();
    stack_.pop_back();
    return true;
  }

  bool step_object(Frame& frame) {
    std::string_view key;
    Result<bool> more = reader_.next_member(key, scratch_);
    if (!more.ok()) return false;
    if (!*more) {
      if (!frame.id) return false;
      complete();
      return true;
    }
    if (key == "id") return !frame.id && read_id(frame);
    if (key == "childWireframes") {
      if (frame.children_seen) return false;
      frame.children_seen = true;
      return read_children();
    }
    return reader_.skip_value().ok();
  }

  bool step_array(Frame& frame) {
    Result<bool> more = reader_.next_element();
    // Both positions are required; a third element is one too many.
    if (!more.ok() || *more != (frame.position < 2)) return false;
    const std::size_t position = frame.position++;
    if (position == 0) return read_id(frame);
    if (position == 1) return read_children();
    complete();
    return true;
  }

  bool open_wireframe() {
    if (max_depth_ != 0 && depth_ == max_depth_) return false;
    const char c = reader_.peek();
    if (c == '{') {
      if (!reader_.begin_object().ok()) return false;
      stack_.push_back(frame_of(Frame::Kind::object));
      ++depth_;
      return true;
    }
    if (c == '[') {
      if (!reader_.begin_array().ok()) return false;
      stack_.push_back(frame_of(Frame::Kind::array));
      ++depth_;
      return true;
    }
    return false;
  }

  bool read_id(Frame& frame) {
    Result<json::Value> value = reader_.read_value();
    if (!value.ok()) return false;
    Result<std::int64_t> id = json::read_i64(*value, json::ReadContext::of_value());
    if (!id.ok()) return false;
    frame.id = *id;
    return true;
  }

  // The value of "childWireframes": null (no children) or a list. A list
  // pushes a frame, which invalidates references to the others.
  bool read_children() {
    const char c = reader_.peek();
    if (c == 'n') return reader_.read_null().ok();
    if (c != '[' || !reader_.begin_array().ok()) return false;
    stack_.push_back(frame_of(Frame::Kind::children));
    return true;
  }

  void complete() {
    if (ids_ != nullptr) ids_->push_back(*stack_.back().id);
    stack_.pop_back();
    --depth_;
  }

  json::Reader reader_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;  // wireframes open
  std::vector<std::int64_t>* ids_;
  std::vector<Frame> stack_;
  std::string scratch_;
};

}  // namespace

Status read_wireframe(json::Reader& r, Wireframe& out) {
  // One frame per wireframe being read; a frame reading its children has the
  // child being read right above it.
  struct Frame {
    Wireframe* wireframe;
    bool array_form;
    bool in_children = false;
    std::uint32_t seen = 0;
    std::size_t position = 0;  // array form: the next field
  };
  std::vector<Frame> stack;
  std::string scratch;

  const auto open = [&](Wireframe* w) -> Status {
    const char c = r.peek();
    if (c == '{') {
      Status begun = r.begin_object();
      if (!begun.ok()) return begun;
      stack.push_back(Frame{w, false});
      return Done{};
    }
    if (c == '[') {
      Status begun = r.begin_array();
      if (!begun.ok()) return begun;
      stack.push_back(Frame{w, true});
      return Done{};
    }
    if (c == '\0' && r.at_end()) return r.error("EOF while parsing a value");
    return wrong_kind(r, wireframe_name.object);
  };
  const auto begin_children = [&](Frame& frame) -> Status {
    if (r.peek() != '[') return wrong_kind(r, "a sequence");
    Status begun = r.begin_array();
    if (!begun.ok()) return begun;
    frame.in_children = true;
    return Done{};
  };

  Status opened = open(&out);
  if (!opened.ok()) return opened;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.in_children) {
      Result<bool> more = r.next_element();
      if (!more.ok()) return std::move(more).error();
      if (!*more) {
        frame.in_children = false;
        continue;
      }
      Wireframe* child = &frame.wireframe->child_wireframes.emplace_back();
      Status s = open(child);  // invalidates `frame`
      if (!s.ok()) return s;
      continue;
    }
    std::size_t index = no_field;
    if (!frame.array_form) {
      std::string_view key;
      const std::size_t key_at = r.offset();
      Result<bool> more = r.next_member(key, scratch);
      if (!more.ok()) return std::move(more).error();
      if (!*more) {
        Status complete = missing_after_object(r, wireframe_fields, frame.seen);
        if (!complete.ok()) return complete;
        stack.pop_back();
        continue;
      }
      index = field_index(wireframe_fields, key);
      if (index == no_field) {
        Status skipped = r.skip_value();
        if (!skipped.ok()) return skipped;
        continue;
      }
      if ((frame.seen & (1u << index)) != 0) return duplicate_field(r, key, key_at);
      frame.seen |= 1u << index;
    } else {
      Result<bool> more = r.next_element();
      if (!more.ok()) return std::move(more).error();
      if (frame.position == std::size(wireframe_fields)) {
        if (*more) return r.error("trailing characters");
        stack.pop_back();
        continue;
      }
      if (!*more) {
        Status complete = array_end(r, wireframe_fields, frame.position, wireframe_name.array);
        if (!complete.ok()) return complete;
        stack.pop_back();
        continue;
      }
      index = frame.position++;
    }
    Status s = index == children_field ? begin_children(frame)
                                       : read_wireframe_field(r, *frame.wireframe, index);
    if (!s.ok()) return s;
  }
  return Done{};
}

Result<FullData> read_full_data(std::string_view text) {
  return read_whole<FullData>(text, read_full_data_at);
}

Result<Incremental> read_incremental(std::string_view text) {
  return read_whole<Incremental>(text, read_incremental_at);
}

Result<Wireframe> read_wireframe_text(std::string_view text) {
  return read_whole<Wireframe>(text,
                               [](json::Reader& r, Wireframe& w) { return read_wireframe(r, w); });
}

Result<FullProbe> read_full_probe(std::string_view text) {
  return read_whole<FullProbe>(text, [](json::Reader& r, FullProbe& out) {
    return read_record(r, full_probe_name, full_probe_fields, [&](std::size_t i) -> Status {
      if (i == 0) return read_optional(r, out.wireframes, read_raw);
      return read_offset(r, out.initial_offset);
    });
  });
}

Result<AddsProbe> read_adds_probe(std::string_view text) {
  return read_whole<AddsProbe>(text, [](json::Reader& r, AddsProbe& out) {
    return read_record(r, adds_probe_name, adds_probe_fields, [&](std::size_t i) -> Status {
      return read_optional(r, i == 0 ? out.adds : out.updates, read_add_probe_list);
    });
  });
}

Result<WireframeIdProbe> read_wireframe_id_probe(std::string_view text) {
  return read_whole<WireframeIdProbe>(text, [](json::Reader& r, WireframeIdProbe& out) {
    return read_record(r, id_probe_name, id_probe_fields, [&](std::size_t i) -> Status {
      if (i == 1) return read_optional(r, out.child_wireframes, read_raw);
      Result<std::int64_t> id = read_integer(r);
      if (!id.ok()) return std::move(id).error();
      out.id = *id;
      return Done{};
    });
  });
}

Result<WidthProbe> read_width_probe(std::string_view text) {
  return read_whole<WidthProbe>(text, [](json::Reader& r, WidthProbe& out) {
    return read_record(r, width_probe_name, width_probe_fields,
                       [&](std::size_t) { return read_optional(r, out.width, read_float); });
  });
}

Result<ScreenshotKind> read_screenshot_kind(std::string_view text) {
  return read_whole<ScreenshotKind>(text, [](json::Reader& r, ScreenshotKind& out) {
    return read_record(r, kind_name, kind_fields,
                       [&](std::size_t) { return read_optional(r, out.type, read_borrowed_text); });
  });
}

Result<ScreenshotNode> read_screenshot_node(std::string_view text) {
  return read_whole<ScreenshotNode>(text, [](json::Reader& r, ScreenshotNode& out) {
    return read_record(r, node_name, node_fields, [&](std::size_t i) -> Status {
      if (i == 0) return read_optional(r, out.tag_name, read_borrowed_text);
      return read_optional(r, out.attributes, read_raw);
    });
  });
}

bool walk_wireframe_tree(std::string_view tree, std::size_t max_depth,
                         std::vector<std::int64_t>* ids) {
  return TreeWalk(tree, max_depth, ids).run();
}

Result<ScreenshotAttrs> read_screenshot_attrs(std::string_view text) {
  return read_whole<ScreenshotAttrs>(text, [](json::Reader& r, ScreenshotAttrs& out) {
    return read_record(r, attrs_name, attrs_fields, [&](std::size_t) {
      return read_optional(r, out.data_posthog_screenshot, read_json);
    });
  });
}

}  // namespace corvane::recording::mobile
