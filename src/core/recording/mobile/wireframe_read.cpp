/*
 * Reads PostHog mobile wireframe JSON from text: full-snapshot and incremental data, single
 * wireframes, and small probe records that pick out a few fields and keep nested values as raw
 * text views. Most records go through json::read_record with one shared set of options. Wireframes
 * go through read_wireframe instead, which reads a whole tree with an explicit stack of frames
 * rather than recursion. walk_wireframe_tree checks a wireframe tree's shape and collects its ids
 * in one pass, without building any Wireframe. Each public entry point requires the text to hold
 * exactly one value, with only whitespace around it.
 */
#include "core/recording/mobile/wireframe_read.h"

#include <cstddef>
#include <span>
#include <utility>

#include "core/json/record.h"
#include "core/recording/node.h"

namespace corvane::recording::mobile {

namespace {

// Every reader here uses these options: no depth limit, because deep wireframe trees are walked
// with explicit stacks, and recorded offsets.
json::ReadOptions unlimited_with_offsets() {
  json::ReadOptions options = json::ReadOptions::unlimited_depth();
  options.record_offsets = true;
  return options;
}

// read_i64 and read_f64 report their errors against the reader's whole text.
json::ReadContext context_of(const json::Reader& r) { return json::ReadContext::of_text(r.text()); }

// Every record reads the same way: object or array form, keys exact,
// undeclared keys skipped, a key twice refused where it starts, an array
// that ends before a needed field naming that field's position, and a
// missing field pointing at the last byte read.
constexpr json::RecordOptions record_options{
    .long_array = json::LongArray::trailing,
    .short_length = json::ShortLength::field_position,
    .missing_at = json::At::last_read,
};

// "invalid type: {found}, expected {expected}" for the value at the reader's
// position, or the syntax error that keeps it from being read.
Error wrong_kind(json::Reader& r, std::string_view expected) {
  // Called before offset() so that start is where the value begins; the value is then read whole
  // so that its kind can be named in the message.
  r.peek();
  const std::size_t start = r.offset();
  Result<json::Value> found = r.read_value();
  if (!found.ok()) return std::move(found).error();
  return r.error_at(
      "invalid type: " + json::unexpected_text(*found) + ", expected " + std::string(expected),
      start);
}

// A whole text holding one record and nothing but JSON whitespace around it.
template <class T, class F>
Result<T> read_whole(std::string_view text, F&& read_at) {
  json::Reader r(text, unlimited_with_offsets());
  // When there is nothing to read, this fails before read_at runs; finish then refuses anything
  // after the record.
  if (r.at_end()) return r.error("EOF while parsing a value");
  T out;
  Status s = read_at(r, out);
  if (!s.ok()) return std::move(s).error();
  Status end = r.finish();
  if (!end.ok()) return std::move(end).error();
  return out;
}

// --- field kinds ------------------------------------------------------------

Result<std::int64_t> read_integer(json::Reader& r) {
  Result<json::Value> v = r.read_value();
  if (!v.ok()) return std::move(v).error();
  // Any JSON value is read first, so the conversion and its error come from read_i64, not from the
  // reader.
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
  // The view may point into scratch, which dies on return, so it is copied into the result.
  Result<std::string_view> s = r.read_string(scratch);
  if (!s.ok()) return std::move(s).error();
  return std::string(*s);
}

Result<bool> read_flag(json::Reader& r) { return r.read_bool(); }

Result<std::vector<std::string>> read_text_list(json::Reader& r) {
  // A value that is not an array fails with the type error. An empty array gives an empty list,
  // and the first element that is not a string ends the read with its error.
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
  // An escape would make the characters differ from the raw text, so such strings are refused; for
  // "abc" the result is abc, a view into the text being read that must not outlive it.
  if (raw->find('\\') != std::string_view::npos) {
    // Rewinds to the opening quote so that wrong_kind reads the string again and its error points
    // there.
    r.seek(start);
    return wrong_kind(r, "a borrowed string");
  }
  return raw->substr(1, raw->size() - 2);
}

template <class F>
Status read_list(json::Reader& r, F&& read_element) {
  // read_element runs once per element, with the reader on that element, and must consume it; an
  // empty array never calls it.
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

Result<json::Value> read_json(json::Reader& r) { return r.read_value(); }

// The children of a wireframe have no reader of their own: read_wireframe
// walks them with its explicit stack.
constexpr json::PullField<Wireframe> wireframe_fields[] = {
    {"id", json::pull_via<&Wireframe::id, read_integer>},
    {"type", json::pull_via<&Wireframe::type, read_text>, json::Need::optional},
    {"x", json::pull_via<&Wireframe::x, read_float>, json::Need::optional},
    {"y", json::pull_via<&Wireframe::y, read_float>, json::Need::optional},
    {"width", json::pull_via<&Wireframe::width, read_json>},
    {"height", json::pull_via<&Wireframe::height, read_float>},
    {"childWireframes", nullptr, json::Need::optional},
    {"text", json::pull_via<&Wireframe::text, read_text>, json::Need::in_array},
    {"value", json::pull_via<&Wireframe::value, read_json>, json::Need::in_array},
    {"label", json::pull_via<&Wireframe::label, read_text>, json::Need::in_array},
    {"url", json::pull_via<&Wireframe::url, read_text>, json::Need::in_array},
    {"inputType", json::pull_via<&Wireframe::input_type, read_text>, json::Need::in_array},
    {"checked", json::pull_via<&Wireframe::checked, read_flag>, json::Need::in_array},
    {"disabled", json::pull_via<&Wireframe::disabled, read_flag>, json::Need::in_array},
    {"options", json::pull_via<&Wireframe::options, read_text_list>, json::Need::in_array},
    {"max", json::pull_via<&Wireframe::max, read_json>, json::Need::in_array},
};
// The order of wireframe_fields is the array form's field order, and its indices are
// read_wireframe's seen bits; this name goes into read_wireframe's type and short-array messages.
constexpr std::string_view wireframe_name = "Wireframe";

// --- Changed, Incremental, Offset, FullData -----------------------------------

constexpr json::PullField<Changed> changed_fields[] = {
    {"parentId", json::pull_via<&Changed::parent_id, read_integer>, json::Need::in_array},
    {"wireframe", +[](json::Reader& r, Changed& out) { return read_wireframe(r, out.wireframe); }},
};
// In array form a Changed is [parentId, wireframe]; the wireframe is read by read_wireframe, so
// recursion places no limit on its depth.
constexpr json::PullRecord<Changed> changed_record{"Changed", changed_fields, record_options};

Status read_changed_list(json::Reader& r, std::vector<Changed>& out) {
  return read_list(r, [&]() -> Status {
    // Each entry is appended before it is read, so a failing entry stays in out, partly filled.
    out.emplace_back();
    return json::read_record(r, changed_record, out.back());
  });
}

// A remove entry in array form: parentId, then id, each -1 when missing.
Status read_remove_entry_seq(json::Reader& r, Remove& out) {
  Status begun = r.begin_array();
  if (!begun.ok()) return begun;
  // Fields fill in this order and only as far as the array goes: [5] sets parent_id only, [5, 7]
  // sets both, and [] sets neither.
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
  // A third element is refused: [5, 7, 9] fails here.
  if (*more) return r.error("trailing characters");
  return Done{};
}

Status read_mobile_removes(json::Reader& r, std::vector<Remove>& out) {
  return read_list(r, [&]() -> Status {
    const char c = r.peek();
    // The entry is appended before its form is checked, so an entry that is neither an object nor
    // an array leaves a default Remove behind.
    out.emplace_back();
    if (c == '{') return read_remove_entry(r, out.back());
    if (c == '[') return read_remove_entry_seq(r, out.back());
    return wrong_kind(r, "struct Remove");
  });
}

// Every list is optional; an absent list stays empty.
constexpr json::PullField<Incremental> incremental_fields[] = {
    {"adds", +[](json::Reader& r, Incremental& out) { return read_changed_list(r, out.adds); },
     json::Need::optional},
    {"updates",
     +[](json::Reader& r, Incremental& out) { return read_changed_list(r, out.updates); },
     json::Need::optional},
    {"removes",
     +[](json::Reader& r, Incremental& out) { return read_mobile_removes(r, out.removes); },
     json::Need::optional},
};
constexpr json::PullRecord<Incremental> incremental_record{"Incremental", incremental_fields,
                                                           record_options};

// A missing top or left keeps 0.
constexpr json::PullField<Offset> offset_fields[] = {
    {"top", json::pull_via<&Offset::top, read_float>, json::Need::optional},
    {"left", json::pull_via<&Offset::left, read_float>, json::Need::optional},
};
constexpr json::PullRecord<Offset> offset_record{"Offset", offset_fields, record_options};

Status read_initial_offset(json::Reader& r, Offset& out) {
  return json::read_record(r, offset_record, out);
}

constexpr json::PullField<FullData> full_data_fields[] = {
    {"wireframes",
     +[](json::Reader& r, FullData& out) {
       // Each wireframe is appended, then read in place by read_wireframe.
       return read_list(r, [&]() -> Status {
         out.wireframes.emplace_back();
         return read_wireframe(r, out.wireframes.back());
       });
     }},
    {"initialOffset",
     +[](json::Reader& r, FullData& out) { return read_initial_offset(r, out.initial_offset); },
     json::Need::optional},
};
constexpr json::PullRecord<FullData> full_data_record{"FullData", full_data_fields, record_options};

// --- probes -------------------------------------------------------------------

constexpr json::PullField<FullProbe> full_probe_fields[] = {
    {"wireframes", json::pull_via<&FullProbe::wireframes, read_raw>, json::Need::in_array},
    {"initialOffset",
     +[](json::Reader& r, FullProbe& out) { return read_initial_offset(r, out.initial_offset); },
     json::Need::optional},
};
// The probes read only a few fields and keep nested values as raw text views, so no Wireframe is
// built; a result holding such views must not outlive the probed text.
constexpr json::PullRecord<FullProbe> full_probe_record{"FullProbe", full_probe_fields,
                                                        record_options};

constexpr json::PullField<AddProbe> add_probe_fields[] = {
    {"wireframe", json::pull_via<&AddProbe::wireframe, read_raw>, json::Need::in_array},
    {"node", json::pull_via<&AddProbe::node, read_raw>, json::Need::in_array},
};
constexpr json::PullRecord<AddProbe> add_probe_record{"AddProbe", add_probe_fields, record_options};

// Each element is appended by emplace_back and read in place; a failing element ends the list with
// its error.
Result<std::vector<AddProbe>> read_add_probe_list(json::Reader& r) {
  std::vector<AddProbe> out;
  Status s = read_list(
      r, [&]() -> Status { return json::read_record(r, add_probe_record, out.emplace_back()); });
  if (!s.ok()) return std::move(s).error();
  return out;
}

constexpr json::PullField<AddsProbe> adds_probe_fields[] = {
    {"adds", json::pull_via<&AddsProbe::adds, read_add_probe_list>, json::Need::in_array},
    {"updates", json::pull_via<&AddsProbe::updates, read_add_probe_list>, json::Need::in_array},
};
constexpr json::PullRecord<AddsProbe> adds_probe_record{"AddsProbe", adds_probe_fields,
                                                        record_options};

constexpr json::PullField<WireframeIdProbe> id_probe_fields[] = {
    {"id", json::pull_via<&WireframeIdProbe::id, read_integer>},
    {"childWireframes", json::pull_via<&WireframeIdProbe::child_wireframes, read_raw>,
     json::Need::in_array},
};
// childWireframes is kept as raw text, not walked.
constexpr json::PullRecord<WireframeIdProbe> id_probe_record{"WireframeIdProbe", id_probe_fields,
                                                             record_options};

constexpr json::PullField<WidthProbe> width_probe_fields[] = {
    {"width", json::pull_via<&WidthProbe::width, read_float>, json::Need::in_array},
};
// width must read as a float here, although Wireframe::width accepts any JSON value.
constexpr json::PullRecord<WidthProbe> width_probe_record{"WidthProbe", width_probe_fields,
                                                          record_options};

constexpr json::PullField<ScreenshotKind> kind_fields[] = {
    {"type", json::pull_via<&ScreenshotKind::type, read_borrowed_text>, json::Need::in_array},
};
// The type is a view into the probed text, so a string with escapes is refused rather than
// decoded.
constexpr json::PullRecord<ScreenshotKind> kind_record{"ScreenshotKind", kind_fields,
                                                       record_options};

constexpr json::PullField<ScreenshotNode> node_fields[] = {
    {"tagName", json::pull_via<&ScreenshotNode::tag_name, read_borrowed_text>,
     json::Need::in_array},
    {"attributes", json::pull_via<&ScreenshotNode::attributes, read_raw>, json::Need::in_array},
};
// tagName is a borrowed string like type above; attributes stays as raw text.
constexpr json::PullRecord<ScreenshotNode> node_record{"ScreenshotNode", node_fields,
                                                       record_options};

constexpr json::PullField<ScreenshotAttrs> attrs_fields[] = {
    {"data-posthog-screenshot",
     json::pull_via<&ScreenshotAttrs::data_posthog_screenshot, read_json>, json::Need::in_array},
};
constexpr json::PullRecord<ScreenshotAttrs> attrs_record{"ScreenshotAttrs", attrs_fields,
                                                         record_options};

// A whole text holding one record of `record`.
template <class T>
Result<T> read_whole_record(std::string_view text, const json::PullRecord<T>& record) {
  return read_whole<T>(
      text, [&record](json::Reader& r, T& out) { return json::read_record(r, record, out); });
}

// The walk of walk_wireframe_tree: one pass over the text with an explicit
// stack of the open wireframes and child lists.
class TreeWalk {
 public:
  // ids may be null; the walk then only checks the tree's shape. max_depth counts wireframe
  // levels, with 0 meaning no limit, so 1 allows the root alone, and a root whose child list holds
  // any element fails.
  TreeWalk(std::string_view tree, std::size_t max_depth, std::vector<std::int64_t>* ids)
      : reader_(tree, unlimited_with_offsets()), max_depth_(max_depth), ids_(ids) {}

  // False when a wireframe does not read: the walk stops there. The ids
  // found before stay, those of the wireframes that enclose the failing one
  // included, as when each wireframe is probed before its children.
  bool run() {
    if (walk()) return true;
    // The top frame, unless it is a child list, is the wireframe that failed and is left out;
    // child-list frames, and wireframes whose id was not read yet, add nothing. For 1 with
    // children 2 and a child whose id is a string, the ids are 2, then 1.
    std::size_t enclosing = stack_.size();
    if (enclosing > 0 && stack_.back().kind != Frame::Kind::children) --enclosing;
    for (std::size_t i = 0; i < enclosing && ids_ != nullptr; ++i) {
      if (stack_[i].id) ids_->push_back(*stack_[i].id);
    }
    return false;
  }

 private:
  // A frame is either an open wireframe in object or array form or an open child list; id and
  // children_seen serve the object form, and position serves the array form.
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
    // Each step consumes one member, one element or the end of the top frame; the loop ends once
    // the root completes and is popped.
    while (!stack_.empty()) {
      // A step may push a frame, which invalidates this reference, so the reference is not used
      // after the step.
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
    // A new element opens a child wireframe above the list frame; the list's end pops the list
    // frame, returning to the wireframe that owns the list.
    if (*more) return open_wireframe();
    stack_.pop_back();
    return true;
  }

  bool step_object(Frame& frame) {
    std::string_view key;
    Result<bool> more = reader_.next_member(key, scratch_);
    if (!more.ok()) return false;
    if (!*more) {
      // An object wireframe completes only once it has an id: {}, or an object with only
      // childWireframes, fails the walk.
      if (!frame.id) return false;
      complete();
      return true;
    }
    // A second id fails, as does a second childWireframes below; other keys are skipped unread.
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
    // Position 0 is the id and position 1 the children, so [5, null] completes 5 while [5] fails;
    // at position 2 the array has just ended.
    const std::size_t position = frame.position++;
    if (position == 0) return read_id(frame);
    if (position == 1) return read_children();
    complete();
    return true;
  }

  bool open_wireframe() {
    // depth_ counts the wireframes open: with max_depth 2 a root and its children open and a
    // grandchild fails. A value that is neither an object nor an array fails.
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
    // Uses a context of the value alone, because a failure here only ends the walk and its message
    // is dropped.
    Result<std::int64_t> id = json::read_i64(*value, json::ReadContext::of_value());
    if (!id.ok()) return false;
    frame.id = *id;
    return true;
  }

  // The value of "childWireframes": null (no children) or a list. A list
  // pushes a frame, which invalidates references to the others.
  bool read_children() {
    const char c = reader_.peek();
    // null gives no children; any other value that is not a list, a string for example, fails.
    if (c == 'n') return reader_.read_null().ok();
    if (c != '[' || !reader_.begin_array().ok()) return false;
    stack_.push_back(frame_of(Frame::Kind::children));
    return true;
  }

  void complete() {
    // Ids are appended in post order, children before their wireframe: 1 with children 2 and 3
    // gives 2, 3, 1. The id is always set here, because step_object and step_array only complete a
    // frame that has read one.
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

// On failure out keeps everything read so far, children included, because fields are read straight
// into it.
Status read_wireframe(json::Reader& r, Wireframe& out) {
  // The scan of read_record, with an explicit stack in place of recursion
  // into the children: one frame per wireframe being read; a frame reading
  // its children has the child being read right above it.
  struct Frame {
    // Points into out or into its parent's child list. A list grows only when its owner is the top
    // frame, after the previous child has been popped, so growth never moves a wireframe that a
    // live frame points to.
    Wireframe* wireframe;
    bool array_form;
    bool in_children = false;
    // Bit i is set once field i of wireframe_fields has been read in object form.
    std::uint32_t seen = 0;
    std::size_t position = 0;  // array form: the next field
  };
  constexpr std::size_t field_count = std::size(wireframe_fields);
  static_assert(field_count <= 32, "the seen fields are bits of a word");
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
    // peek gives '\0' at the end of the text, which reports EOF instead of a type error; a '\0'
    // anywhere else is a type error.
    if (c == '\0' && r.at_end()) return r.error("EOF while parsing a value");
    return wrong_kind(r, "struct " + std::string(wireframe_name));
  };
  const auto begin_children = [&](Frame& frame) -> Status {
    // Unlike the tree walk, this reader requires childWireframes to be a list: null is refused as
    // a type error.
    if (r.peek() != '[') return wrong_kind(r, "a sequence");
    Status begun = r.begin_array();
    if (!begun.ok()) return begun;
    // The frame now reads child elements until the list ends, then resumes with its next field.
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
      // The child is appended before it is read, so a failing child stays in the list.
      Wireframe* child = &frame.wireframe->child_wireframes.emplace_back();
      Status s = open(child);  // invalidates `frame`
      if (!s.ok()) return s;
      continue;
    }
    // field_count stands for a key the table does not declare.
    std::size_t index = field_count;
    if (!frame.array_form) {
      std::string_view key;
      // Taken before the key is read, so a duplicate is reported where its key starts.
      const std::size_t key_at = r.offset();
      Result<bool> more = r.next_member(key, scratch);
      if (!more.ok()) return std::move(more).error();
      if (!*more) {
        // Only fields whose need is required are checked in object form, so the in_array fields
        // may be absent from an object.
        for (std::size_t i = 0; i < field_count; ++i) {
          if (wireframe_fields[i].need == json::Need::required && (frame.seen & (1u << i)) == 0) {
            return r.error(json::missing_field_message(wireframe_fields[i].key));
          }
        }
        stack.pop_back();
        continue;
      }
      for (std::size_t i = 0; i < field_count; ++i) {
        if (wireframe_fields[i].key == key) {
          index = i;
          break;
        }
      }
      if (index == field_count) {
        Status skipped = r.skip_value();
        if (!skipped.ok()) return skipped;
        continue;
      }
      if ((frame.seen & (1u << index)) != 0) {
        return r.error_at(json::duplicate_field_message(key), key_at);
      }
      frame.seen |= 1u << index;
    } else {
      Result<bool> more = r.next_element();
      if (!more.ok()) return std::move(more).error();
      // After the sixteenth field, max, the array must end.
      if (frame.position == field_count) {
        if (*more) return r.error("trailing characters");
        stack.pop_back();
        continue;
      }
      // [7, "box", 1, 2, 100, 50] ends at position 6: childWireframes may be left out but text may
      // not, so the message names position 7.
      if (!*more) {
        // The array ends: the first field from here on that must be given
        // names its position.
        for (std::size_t i = frame.position; i < field_count; ++i) {
          if (wireframe_fields[i].need != json::Need::optional) {
            return r.error(json::short_record_message(i, wireframe_name, field_count));
          }
        }
        stack.pop_back();
        continue;
      }
      // In array form, position i reads field i of the table, so childWireframes sits at position
      // 6.
      index = frame.position++;
    }
    const json::PullFieldReader<Wireframe> read = wireframe_fields[index].read;
    // childWireframes has no field reader: its list is begun here and then read element by element
    // by the loop.
    Status s = read != nullptr ? read(r, *frame.wireframe) : begin_children(frame);
    if (!s.ok()) return s;
  }
  return Done{};
}

Result<FullData> read_full_data(std::string_view text) {
  return read_whole_record(text, full_data_record);
}

Result<Incremental> read_incremental(std::string_view text) {
  return read_whole_record(text, incremental_record);
}

Result<Wireframe> read_wireframe_text(std::string_view text) {
  return read_whole<Wireframe>(text,
                               [](json::Reader& r, Wireframe& w) { return read_wireframe(r, w); });
}

Result<FullProbe> read_full_probe(std::string_view text) {
  return read_whole_record(text, full_probe_record);
}

Result<AddsProbe> read_adds_probe(std::string_view text) {
  return read_whole_record(text, adds_probe_record);
}

Result<WireframeIdProbe> read_wireframe_id_probe(std::string_view text) {
  return read_whole_record(text, id_probe_record);
}

Result<WidthProbe> read_width_probe(std::string_view text) {
  return read_whole_record(text, width_probe_record);
}

Result<ScreenshotKind> read_screenshot_kind(std::string_view text) {
  return read_whole_record(text, kind_record);
}

Result<ScreenshotNode> read_screenshot_node(std::string_view text) {
  return read_whole_record(text, node_record);
}

// Uses a fresh reader over tree; the result, and the ids kept on failure, are those of
// TreeWalk::run.
bool walk_wireframe_tree(std::string_view tree, std::size_t max_depth,
                         std::vector<std::int64_t>* ids) {
  return TreeWalk(tree, max_depth, ids).run();
}

Result<ScreenshotAttrs> read_screenshot_attrs(std::string_view text) {
  return read_whole_record(text, attrs_record);
}

}  // namespace corvane::recording::mobile
