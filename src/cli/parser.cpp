/*
 * Builds a tree of CommandDef nodes holding OptionDef entries through chained rvalue setters. It
 * parses an argument vector against that tree and renders help, usage, version and error text.
 * propagate_globals must run before parsing, because the parser looks options up only on the
 * command it has reached. Parser walks the words once, moving into a fresh ArgMatches each time a
 * subcommand name appears, and stores values in per-id slots; global options always land in the
 * top matches. After the walk it checks for a required subcommand, validates every level, and only
 * then stores defaults. Help, version and errors come back as ParseError values, which are
 * rendered against the same root.
 */
#include "cli/parser.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "core/utf8/utf8.h"

namespace corvane::cli {

// ---------------------------------------------------------------------------
// Definitions

OptionDef&& OptionDef::set_required() && {
  // Rvalue-qualified, so it chains on the temporary from make_option, as in
  // make_option(...).set_required().set_default(...). The move hands the finished option on.
  required = true;
  return std::move(*this);
}

// The default is kept as raw text. It is parsed by store_value only in apply_defaults, so a
// default its kind rejects shows up as a parse error, not when the command is defined.
OptionDef&& OptionDef::set_default(std::string text) && {
  default_value = std::move(text);
  return std::move(*this);
}

OptionDef&& OptionDef::set_required_unless(std::string other) && {
  // Ids accumulate. For an option that has any of them, validate ignores the plain required mark
  // and needs the option only when none of the listed ids is given.
  required_unless.push_back(std::move(other));
  return std::move(*this);
}

OptionDef&& OptionDef::set_conflicts_with(std::string other) && {
  // Listed on one side only is enough, because validate checks both directions of every pair.
  conflicts_with.push_back(std::move(other));
  return std::move(*this);
}

OptionDef&& OptionDef::set_requires(std::string other) && {
  // Each listed id becomes required, at validation time, whenever this option is given.
  requires_ids.push_back(std::move(other));
  return std::move(*this);
}

OptionDef&& OptionDef::set_global() && {
  // Marks the option for copying by propagate_globals and sends its values to the top-level
  // matches while parsing.
  global = true;
  return std::move(*this);
}

namespace {

// Only ASCII a to z change case, so "save_trace" becomes "SAVE_TRACE"; digits, underscores and
// other bytes pass through.
std::string upper_snake(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

OptionDef&& OptionDef::set_id(std::string new_id) && {
  id = std::move(new_id);
  // Renaming also renames the value placeholder. For example, set_id("dest") on an option shows
  // <DEST>, while a flag keeps no placeholder.
  if (kind != ValueKind::flag) value_name = upper_snake(id);
  return std::move(*this);
}

// The id is the long name with dashes turned into underscores. "save-recording" gives id
// "save_recording" and placeholder "SAVE_RECORDING". A flag gets Occurrence::flag and no
// placeholder.
OptionDef make_option(std::string_view long_name, ValueKind kind, std::string_view help) {
  OptionDef option;
  option.long_name = std::string(long_name);
  option.id = option.long_name;
  std::replace(option.id.begin(), option.id.end(), '-', '_');
  option.kind = kind;
  if (kind == ValueKind::flag) {
    option.occurrence = Occurrence::flag;
  } else {
    option.value_name = upper_snake(option.id);
  }
  option.help = std::string(help);
  return option;
}

CommandDef& CommandDef::add(OptionDef option) {
  // Positions follow the order of add calls, and help lists options by these positions.
  option.display_order = next_display_order++;
  options.push_back(std::move(option));
  return *this;
}

CommandDef& CommandDef::add_subcommand(CommandDef command) {
  // A subcommand consumes a position without storing it anywhere, so options added after it are
  // numbered past it.
  ++next_display_order;
  subcommands.push_back(std::move(command));
  return *this;
}

const OptionDef* CommandDef::find_option_by_long(std::string_view long_name) const {
  // Linear search; the first option with the name wins, and nullptr means there is none.
  for (const OptionDef& option : options) {
    if (option.long_name == long_name) return &option;
  }
  return nullptr;
}

const CommandDef* CommandDef::find_subcommand(std::string_view wanted) const {
  for (const CommandDef& command : subcommands) {
    if (command.name == wanted) return &command;
  }
  return nullptr;
}

// Copies the root's global options into every descendant that has no option of the same long name,
// so a local option of that name shadows the global. Only globals declared on the root are copied.
// Each copy keeps the root's display_order.
void propagate_globals(CommandDef& root) {
  std::vector<OptionDef> globals;
  for (const OptionDef& option : root.options) {
    if (option.global) globals.push_back(option);
  }
  // Explicit stack: the tree is ours and shallow, but this keeps the walk flat.
  std::vector<CommandDef*> pending;
  for (CommandDef& sub : root.subcommands) pending.push_back(&sub);
  // The walk order does not matter, since every command receives the same set of globals.
  while (!pending.empty()) {
    CommandDef* command = pending.back();
    pending.pop_back();
    for (const OptionDef& option : globals) {
      if (command->find_option_by_long(option.long_name) == nullptr) {
        command->options.push_back(option);  // keeps its display position
      }
    }
    for (CommandDef& sub : command->subcommands) pending.push_back(&sub);
  }
}

namespace {

// Follows the path only while it names subcommands. It stops at the first unknown name and returns
// the deepest command found.
const CommandDef& resolve_command(const CommandDef& root, std::span<const std::string> path) {
  const CommandDef* command = &root;
  for (const std::string& name : path) {
    const CommandDef* sub = command->find_subcommand(name);
    if (sub == nullptr) break;
    command = sub;
  }
  return *command;
}

std::string command_display_name(const CommandDef& root, std::span<const std::string> path) {
  std::string out = root.name;
  // Joins every path name, even past an unknown one. A root "corvane" with path {"vocab", "check"}
  // gives "corvane vocab check".
  for (const std::string& name : path) out += " " + name;
  return out;
}

// "--out <OUT>" or "--timings".
std::string option_display(const OptionDef& option) {
  std::string out = "--" + option.long_name;
  if (option.kind != ValueKind::flag) out += " <" + option.value_name + ">";
  return out;
}

const char* kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::path:
      return "path";
    case ValueKind::text:
      return "text";
    case ValueKind::number:
      return "number";
    case ValueKind::count:
      return "count";
    case ValueKind::flag:
      return "flag";
  }
  // Reached only for a value outside the listed enumerators.
  return "value";
}

// ---------------------------------------------------------------------------
// Styles, as terminals show them: headers bold and underlined, names bold,
// the offending text yellow, the expected text green, "error:" bold red.

constexpr std::string_view reset = "\x1b[0m";

std::string styled_text(std::string_view text, std::string_view start, bool styled) {
  // Empty text is never wrapped. Each styled piece ends in a full reset, so styles never nest and
  // the next piece starts plain.
  if (!styled || text.empty()) return std::string(text);
  std::string out(start);
  out += text;
  out += reset;
  return out;
}

std::string header(std::string_view text, bool styled) {
  return styled_text(text, "\x1b[1m\x1b[4m", styled);
}

std::string literal(std::string_view text, bool styled) {
  return styled_text(text, "\x1b[1m", styled);
}

std::string render_pieces(const std::vector<Piece>& pieces, bool styled) {
  std::string out;
  for (const Piece& piece : pieces) {
    // Pieces render in order. Plain pieces are never wrapped; the other tones are wrapped only
    // when styled is set.
    switch (piece.tone) {
      case Tone::plain:
        out += piece.text;
        break;
      case Tone::invalid:
        out += styled_text(piece.text, "\x1b[33m", styled);
        break;
      case Tone::valid:
        out += styled_text(piece.text, "\x1b[32m", styled);
        break;
      case Tone::literal:
        out += literal(piece.text, styled);
        break;
    }
  }
  return out;
}

struct HelpRow {
  std::string label_plain;
  std::string label_styled;
  std::string help;
};

// Column widths come from the unstyled labels, because escape codes add bytes but no columns. Help
// starts two spaces past the widest label: with labels of 6 and 10, every help text starts at
// column 12. A row with no help gets no padding.
void append_rows(std::string& out, const std::vector<HelpRow>& rows) {
  std::size_t width = 0;
  for (const HelpRow& row : rows) width = std::max(width, row.label_plain.size());
  for (const HelpRow& row : rows) {
    out += row.label_styled;
    if (!row.help.empty()) {
      out.append(width - row.label_plain.size() + 2, ' ');
      out += row.help;
    }
    out += '\n';
  }
}

// Shared by the help row in the command list and by the help subcommand's own help page.
constexpr std::string_view help_subcommand_about =
    "Print this message or the help of the given subcommand(s)";

}  // namespace

std::string render_usage(const CommandDef& root, std::span<const std::string> command_path,
                         bool styled) {
  // Shows "[OPTIONS]" once if any option is optional. Every required option follows with its
  // placeholder, in definition order, then "<COMMAND>" when subcommands exist.
  const CommandDef& command = resolve_command(root, command_path);
  std::string out = literal(command_display_name(root, command_path), styled);
  bool any_optional = false;
  for (const OptionDef& option : command.options) {
    if (!option.required) any_optional = true;
  }
  if (any_optional) out += " [OPTIONS]";
  for (const OptionDef& option : command.options) {
    if (!option.required) continue;
    out += " " + literal("--" + option.long_name, styled);
    if (option.kind != ValueKind::flag) out += " <" + option.value_name + ">";
  }
  if (!command.subcommands.empty()) out += " <COMMAND>";
  return out;
}

std::string render_help(const CommandDef& root, std::span<const std::string> command_path,
                        bool styled) {
  const CommandDef& command = resolve_command(root, command_path);
  std::string out;
  // The about paragraph is left out when it is empty.
  if (!command.about.empty()) out += command.about + "\n\n";
  out += header("Usage:", styled) + " " + render_usage(root, command_path, styled) + "\n";

  if (!command.subcommands.empty()) {
    std::vector<HelpRow> rows;
    for (const CommandDef& sub : command.subcommands) {
      rows.push_back({"  " + sub.name, "  " + literal(sub.name, styled), sub.about});
    }
    // Every command list ends with a help row, matching the "help" word that the parser reserves.
    rows.push_back({"  help", "  " + literal("help", styled), std::string(help_subcommand_about)});
    out += "\n" + header("Commands:", styled) + "\n";
    append_rows(out, rows);
  }

  // Options of equal display position (only the global option and a
  // subcommand's first option) are listed by long name.
  std::vector<const OptionDef*> options;
  for (const OptionDef& option : command.options) options.push_back(&option);
  // Sorts by display position, and ties go by long name. A propagated global keeps the root's
  // position, so it can tie with a subcommand's own option.
  std::stable_sort(options.begin(), options.end(), [](const OptionDef* a, const OptionDef* b) {
    if (a->display_order != b->display_order) return a->display_order < b->display_order;
    return a->long_name < b->long_name;
  });
  std::vector<HelpRow> rows;
  for (const OptionDef* option : options) {
    std::string value = option->kind == ValueKind::flag ? "" : " <" + option->value_name + ">";
    std::string help = option->help;
    if (option->default_value) {
      if (!help.empty()) help += " ";
      // The default is shown verbatim after the help, as in "Seconds [default: 30]".
      help += "[default: " + *option->default_value + "]";
    }
    rows.push_back({"      --" + option->long_name + value,
                    "      " + literal("--" + option->long_name, styled) + value, help});
  }
  // -h is always listed. -V is listed only when this command has a version, which is also the only
  // case where the parser accepts it.
  rows.push_back({"  -h, --help", "  " + literal("-h", styled) + ", " + literal("--help", styled),
                  "Print help"});
  if (command.version) {
    rows.push_back({"  -V, --version",
                    "  " + literal("-V", styled) + ", " + literal("--version", styled),
                    "Print version"});
  }
  out += "\n" + header("Options:", styled) + "\n";
  append_rows(out, rows);
  return out;
}

std::string render_version(const CommandDef& root) {
  // A root without a version prints its name followed by a space and a newline.
  return root.name + " " + root.version.value_or("") + "\n";
}

namespace {

std::string render_help_of_help(const CommandDef& root, std::span<const std::string> path,
                                bool styled) {
  // The page describes the help subcommand itself, for "… help help", with its usage under the
  // current path.
  std::string out(help_subcommand_about);
  out += "\n\n" + header("Usage:", styled) + " " +
         literal(command_display_name(root, path) + " help", styled) + " [COMMAND]...\n\n" +
         header("Arguments:", styled) + "\n  [COMMAND]...  Print help for the subcommand(s)\n";
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Parse errors

ParseError ParseError::help(std::vector<std::string> command_path) {
  ParseError e;
  // Carries the path of the command whose help is to be shown.
  e.kind_ = Kind::display_help;
  e.command_path_ = std::move(command_path);
  return e;
}

ParseError ParseError::help_of_help(std::vector<std::string> command_path) {
  ParseError e = help(std::move(command_path));
  // Reuses the help kind and only sets the marker, so render switches to the help subcommand's
  // page.
  e.help_of_help_ = true;
  return e;
}

ParseError ParseError::version() {
  ParseError e;
  e.kind_ = Kind::display_version;
  return e;
}

ParseError ParseError::help_as_error(std::vector<std::string> command_path) {
  // Renders the same help text as display_help; only the kind marks it as a failure instead of a
  // requested help.
  ParseError e;
  e.kind_ = Kind::help_as_error;
  e.command_path_ = std::move(command_path);
  return e;
}

ParseError ParseError::error(std::vector<std::string> command_path, std::vector<Piece> message,
                             std::vector<std::vector<Piece>> tips) {
  ParseError e;
  e.kind_ = Kind::error;
  e.command_path_ = std::move(command_path);
  e.message_ = std::move(message);
  e.tips_ = std::move(tips);
  return e;
}

// Gives the message alone, unstyled, without tips, usage or the "error:" prefix.
std::string ParseError::message_text() const { return render_pieces(message_, false); }

std::string ParseError::render(const CommandDef& root, bool styled) const {
  // Help and version return early. An error renders the "error:" line, then each tip after a blank
  // line, then the usage of the error's command path and a pointer to --help.
  switch (kind_) {
    case Kind::display_help:
      if (help_of_help_) return render_help_of_help(root, command_path_, styled);
      return render_help(root, command_path_, styled);
    case Kind::help_as_error:
      return render_help(root, command_path_, styled);
    case Kind::display_version:
      return render_version(root);
    case Kind::error:
      break;
  }
  std::string out = styled_text("error:", "\x1b[1m\x1b[31m", styled) + " " +
                    render_pieces(message_, styled) + "\n";
  for (const std::vector<Piece>& tip : tips_) {
    out +=
        "\n  " + styled_text("tip:", "\x1b[32m", styled) + " " + render_pieces(tip, styled) + "\n";
  }
  out += "\n" + header("Usage:", styled) + " " + render_usage(root, command_path_, styled) +
         "\n\nFor more information, try '" + literal("--help", styled) + "'.\n";
  return out;
}

// ---------------------------------------------------------------------------
// Matches

bool ArgMatches::contains(std::string_view id) const {
  const Slot* slot = find_slot(id);
  // A flag slot counts as present even when false, because apply_defaults creates a slot for each
  // absent flag. Other kinds count only when they hold a value. Use given to ask about the command
  // line alone.
  return slot != nullptr &&
         (slot->kind == ValueKind::flag || !slot->texts.empty() || !slot->numbers.empty());
}

bool ArgMatches::given(std::string_view id) const {
  const Slot* slot = find_slot(id);
  return slot != nullptr && slot->given;
}

const ArgMatches::Slot* ArgMatches::find_slot(std::string_view id) const {
  // Looked up by string_view directly in slots_.
  auto it = slots_.find(id);
  return it == slots_.end() ? nullptr : &it->second;
}

void ArgMatches::set_subcommand(std::string name, ArgMatches matches) {
  // Holds the subcommand's matches on the heap, so the pointer from subcommand_matches stays
  // valid. A second call replaces the first.
  subcommand_ =
      std::make_unique<std::pair<std::string, ArgMatches>>(std::move(name), std::move(matches));
}

ArgMatches* ArgMatches::subcommand_matches() {
  return subcommand_ ? &subcommand_->second : nullptr;
}

std::optional<std::pair<std::string, ArgMatches>> ArgMatches::take_subcommand() {
  // Moves the pair out and resets the holder, so a second call returns nullopt.
  if (!subcommand_) return std::nullopt;
  std::optional<std::pair<std::string, ArgMatches>> out(std::move(*subcommand_));
  subcommand_.reset();
  return out;
}

namespace {

// ArgumentError marks a mismatch between the definition and the code that reads it, not a user
// input error.
Error kind_mismatch(std::string_view id, ValueKind defined, const char* asked) {
  return Error(ArgumentError{}, "the argument '" + std::string(id) + "' is defined as a " +
                                    kind_name(defined) + " but was read as a " + asked);
}

Error several_values(std::string_view id) {
  return Error(ArgumentError{},
               "the argument '" + std::string(id) + "' holds several values but was read as one");
}

}  // namespace

// A missing slot yields an empty optional with no error. A kind mismatch or more than one value is
// an error and leaves the slot in place. Otherwise the slot is erased, so reading the same id
// again yields an empty optional.
template <class T>
Result<std::optional<T>> ArgMatches::take_one(std::string_view id, ValueKind kind,
                                              const char* asked) {
  auto it = slots_.find(id);
  if (it == slots_.end()) return std::optional<T>();
  Slot& slot = it->second;
  if (slot.kind != kind) return kind_mismatch(id, slot.kind, asked);
  std::optional<T> out;
  if constexpr (std::is_integral_v<T>) {
    if (slot.numbers.size() > 1) return several_values(id);
    // Numbers are stored as uint64_t. The cast is lossless for uint64_t and, given the
    // static_assert in take_count, for size_t.
    if (!slot.numbers.empty()) out = static_cast<T>(slot.numbers.front());
  } else {
    if (slot.texts.size() > 1) return several_values(id);
    if (!slot.texts.empty()) out.emplace(std::move(slot.texts.front()));
  }
  slots_.erase(it);
  return out;
}

Result<std::optional<std::filesystem::path>> ArgMatches::take_path(std::string_view id) {
  return take_one<std::filesystem::path>(id, ValueKind::path, "path");
}

// Returns every value in the order given, for options that may repeat. A missing slot gives an
// empty vector, and the slot is erased after reading.
Result<std::vector<std::filesystem::path>> ArgMatches::take_paths(std::string_view id) {
  auto it = slots_.find(id);
  std::vector<std::filesystem::path> out;
  if (it == slots_.end()) return out;
  if (it->second.kind != ValueKind::path) return kind_mismatch(id, it->second.kind, "path");
  for (std::string& text : it->second.texts) out.emplace_back(std::move(text));
  slots_.erase(it);
  return out;
}

Result<std::optional<std::string>> ArgMatches::take_text(std::string_view id) {
  return take_one<std::string>(id, ValueKind::text, "text");
}

Result<std::optional<std::uint64_t>> ArgMatches::take_number(std::string_view id) {
  return take_one<std::uint64_t>(id, ValueKind::number, "number");
}

Result<std::optional<std::size_t>> ArgMatches::take_count(std::string_view id) {
  static_assert(
      std::numeric_limits<std::size_t>::max() == std::numeric_limits<std::uint64_t>::max(),
      "counts are unsigned 64-bit sizes");
  return take_one<std::size_t>(id, ValueKind::count, "count");
}

Result<bool> ArgMatches::take_flag(std::string_view id) {
  // Unlike the other readers, a missing slot is an error. apply_defaults creates a slot for each
  // flag at its level, so a missing one means a wrong or already-read id.
  auto it = slots_.find(id);
  if (it == slots_.end()) {
    return Error(ArgumentError{}, "the flag '" + std::string(id) + "' is not defined");
  }
  if (it->second.kind != ValueKind::flag) return kind_mismatch(id, it->second.kind, "flag");
  const bool out = it->second.flag;
  slots_.erase(it);
  return out;
}

// ---------------------------------------------------------------------------
// Parsing

std::variant<std::uint64_t, std::string> parse_unsigned(std::string_view text) {
  // Accepts one optional leading "+" followed by ASCII digits only, so "-1", " 1" and "1_000" are
  // all rejected. A lone "+" reports an invalid digit; an empty text has its own message.
  if (text.empty()) return std::string("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::string("invalid digit found in string");
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::string("invalid digit found in string");
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // value > (max - digit) / 10 holds exactly when value * 10 + digit would exceed the maximum.
    // For "18446744073709551616", the last step has value 1844674407370955161 against (max - 6) /
    // 10 = 1844674407370955160, so it overflows; a final 5 would fit and give the maximum.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
    // Scanning continues after an overflow, so a later non-digit still reports an invalid digit
    // instead of an overflow.
    if (!overflow) value = value * 10 + digit;
  }
  if (overflow) return std::string("number too large to fit in target type");
  return value;
}

namespace {

// A word that the parser reads as an option rather than as a value: it
// starts with "-" and is more than that one character.
bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg.front() == '-'; }

// Shows the raw word through a lossy UTF-8 conversion, so any bytes can be quoted in an error.
Piece quoted_invalid(std::string_view raw) { return {"'" + utf8::lossy(raw) + "'", Tone::invalid}; }

// Single-use parse state. command_ and level_ follow the current command and its matches, and
// path_ names the subcommands entered so far.
class Parser {
 public:
  Parser(const CommandDef& root, std::span<const std::string> args) : root_(root), args_(args) {}

  ParseResult run();

 private:
  // Each error carries the current path, so its usage line is that of the command reached so far.
  ParseError fail(std::vector<Piece> message, std::vector<std::vector<Piece>> tips = {}) const {
    return ParseError::error(path_, std::move(message), std::move(tips));
  }

  std::optional<ParseError> long_option(std::size_t& i);
  std::optional<ParseError> store_value(const OptionDef& option, ArgMatches::Slot& slot,
                                        std::string_view raw) const;
  ParseError help_subcommand(std::size_t i) const;
  std::optional<ParseError> validate(const CommandDef& command, ArgMatches& matches,
                                     std::vector<std::string> path) const;
  std::optional<ParseError> apply_defaults(const CommandDef& command, ArgMatches& matches,
                                           bool top) const;

  const CommandDef& root_;
  std::span<const std::string> args_;
  // Root matches, which also hold every global option's slot wherever the option was given.
  ArgMatches top_;
  const CommandDef* command_ = nullptr;
  // Points either at top_ or into the heap-held subcommand matches chained from it, so it stays
  // valid while top_ exists.
  ArgMatches* level_ = nullptr;
  std::vector<std::string> path_;
};

ParseResult Parser::run() {
  // Resets the top matches, so no slot survives from an earlier run.
  top_ = ArgMatches(root_.name);
  command_ = &root_;
  level_ = &top_;
  struct Level {
    const CommandDef* command;
    ArgMatches* matches;
    std::vector<std::string> path;
  };
  // Each entered command is recorded with its matches and a copy of its path. Validation and
  // defaults run per level after the walk, and each error names the right command.
  std::vector<Level> levels{{&root_, &top_, {}}};
  // Includes a "--" marker. It lets "corvane vocab" on its own be told apart from a
  // subcommand-requiring command that was followed by other words.
  std::size_t since_command = 0;  // arguments seen since the current command
  // No positional arguments are defined, so every word after "--" ends in the unexpected-argument
  // error below.
  bool positional_only = false;   // after "--"

  for (std::size_t i = 0; i < args_.size(); ++i) {
    const std::string& arg = args_[i];
    ++since_command;
    if (!positional_only) {
      if (arg == "--") {
        positional_only = true;
        continue;
      }
      // Checked after the exact "--", so "--" itself never reaches long_option.
      if (arg.starts_with("--")) {
        if (std::optional<ParseError> e = long_option(i)) return std::move(*e);
        continue;
      }
      // Only -h and -V are known short forms. -V counts only where the command has a version. A
      // lone "-" is not option-like and falls through to the subcommand check.
      if (looks_like_option(arg)) {
        if (arg == "-h") return ParseError::help(path_);
        if (arg == "-V" && command_->version) return ParseError::version();
        return fail({{"unexpected argument "}, quoted_invalid(arg), {" found"}});
      }
      // A plain word is read as a subcommand name only while the current command has subcommands,
      // and "help" is reserved there.
      if (!command_->subcommands.empty()) {
        if (arg == "help") return help_subcommand(i);
        const CommandDef* sub = command_->find_subcommand(arg);
        if (sub == nullptr) return fail({{"unrecognized subcommand "}, quoted_invalid(arg)});
        // From here on, options are looked up on the subcommand and stored in its new matches.
        // Options given before the name stay with the parent.
        level_->set_subcommand(sub->name, ArgMatches(sub->name));
        level_ = level_->subcommand_matches();
        command_ = sub;
        path_.push_back(sub->name);
        levels.push_back({command_, level_, path_});
        since_command = 0;
        continue;
      }
    }
    return fail({{"unexpected argument "}, quoted_invalid(arg), {" found"}});
  }

  // The walk ended on a command that needs a subcommand. If nothing followed its name and
  // help_when_no_arguments is set, help is returned as an error. For example, "corvane vocab"
  // shows help, but "corvane vocab --" gets the missing-subcommand message.
  if (!command_->subcommands.empty() && command_->subcommand_required) {
    if (since_command == 0 && command_->help_when_no_arguments) {
      return ParseError::help_as_error(path_);
    }
    std::string names;
    for (const CommandDef& sub : command_->subcommands) names += sub.name + ", ";
    names += "help";
    return fail({{"'"},
                 {command_display_name(root_, path_), Tone::invalid},
                 {"' requires a subcommand but one was not provided\n  [subcommands: "},
                 {names, Tone::valid},
                 {"]"}});
  }

  // Every level is validated before any default is stored, so a user error at any level is
  // reported ahead of a faulty default.
  for (Level& level : levels) {
    if (std::optional<ParseError> e = validate(*level.command, *level.matches, level.path)) {
      return std::move(*e);
    }
  }
  for (Level& level : levels) {
    if (std::optional<ParseError> e =
            apply_defaults(*level.command, *level.matches, level.command == &root_)) {
      return std::move(*e);
    }
  }
  return ParseResult(std::move(top_));
}

// Splits at the first "=", so "--out=a=b" gives name "out" and value "a=b". i moves past the next
// word when that word is taken as the value.
std::optional<ParseError> Parser::long_option(std::size_t& i) {
  const std::string_view arg = args_[i];
  const std::string_view body = arg.substr(2);
  const std::size_t eq = body.find('=');
  const std::string_view name = body.substr(0, eq);
  std::optional<std::string_view> inline_value;
  if (eq != std::string_view::npos) inline_value = body.substr(eq + 1);

  const auto unexpected_value = [&](std::string_view display) {
    return fail({{"unexpected value "},
                 quoted_invalid(*inline_value),
                 {" for '"},
                 {std::string(display), Tone::literal},
                 {"' found; no more were expected"}});
  };
  // --help and --version are checked before option lookup, so they work at any level. Without a
  // version on the current command, --version is treated as an unknown option.
  if (name == "help") {
    if (inline_value) return unexpected_value("--help");
    return ParseError::help(path_);
  }
  if (name == "version" && command_->version) {
    if (inline_value) return unexpected_value("--version");
    return ParseError::version();
  }

  const OptionDef* option = command_->find_option_by_long(name);
  if (option == nullptr) {
    return fail(
        {{"unexpected argument "}, quoted_invalid(arg.substr(0, 2 + name.size())), {" found"}});
  }
  // Global options store into the top matches even when given after a subcommand. A second use at
  // another level therefore counts as a repeat.
  ArgMatches& target = option->global ? top_ : *level_;
  ArgMatches::Slot& slot = target.slot(option->id);
  // A repeat is refused unless the option appends. Appending options collect every value in one
  // slot.
  if (slot.given && option->occurrence != Occurrence::append) {
    return fail({{"the argument '"},
                 {option_display(*option), Tone::literal},
                 {"' cannot be used multiple times"}});
  }
  // given_at keeps the first occurrence, and validate orders conflicting options by it.
  if (!slot.given) slot.given_at = i;
  slot.kind = option->kind;

  if (option->kind == ValueKind::flag) {
    if (inline_value) return unexpected_value("--" + option->long_name);
    slot.flag = true;
    slot.given = true;
    return std::nullopt;
  }

  std::string_view raw;
  if (inline_value) {
    raw = *inline_value;
  } else if (i + 1 < args_.size() && !looks_like_option(args_[i + 1])) {
    raw = args_[++i];
  } else {
    std::vector<std::vector<Piece>> tips;
    if (i + 1 < args_.size() && !args_[i + 1].starts_with("--")) {
      const std::string next = utf8::lossy(args_[i + 1]);
      tips.push_back({{"to pass '"},
                      {next, Tone::valid},
                      {"' as a value, use '"},
                      {"--" + option->long_name + "=" + next, Tone::valid},
                      {"'"}});
    }
    return fail({{"a value is required for '"},
                 {option_display(*option), Tone::literal},
                 {"' but none was supplied"}},
                std::move(tips));
  }
  // On a rejected value the slot is not marked given, and parsing stops with the error.
  if (std::optional<ParseError> e = store_value(*option, slot, raw)) return e;
  slot.given = true;
  return std::nullopt;
}

std::optional<ParseError> Parser::store_value(const OptionDef& option, ArgMatches::Slot& slot,
                                              std::string_view raw) const {
  // Builds the invalid-value message with the raw word quoted and the option's display form.
  const auto invalid = [&](std::string reason) {
    return fail({{"invalid value "},
                 quoted_invalid(raw),
                 {" for '"},
                 {option_display(option), Tone::literal},
                 {"': " + std::move(reason)}});
  };
  switch (option.kind) {
    case ValueKind::path:
      // Paths need only be non-empty. They are not checked as UTF-8, unlike text, numbers and
      // counts.
      if (raw.empty()) return invalid("a path must not be empty");
      slot.texts.emplace_back(raw);
      return std::nullopt;
    case ValueKind::text:
      if (!utf8::is_valid(raw)) return invalid("the text is not valid UTF-8");
      slot.texts.emplace_back(raw);
      return std::nullopt;
    case ValueKind::number:
    case ValueKind::count: {
      if (!utf8::is_valid(raw)) return invalid("the text is not valid UTF-8");
      std::variant<std::uint64_t, std::string> parsed = parse_unsigned(raw);
      if (std::string* reason = std::get_if<std::string>(&parsed))
        return invalid(std::move(*reason));
      slot.numbers.push_back(std::get<std::uint64_t>(parsed));
      return std::nullopt;
    }
    case ValueKind::flag:
      // Flags carry no value, so nothing is stored.
      break;
  }
  return std::nullopt;
}

// Reads every word after "help" as a path of subcommand names from the current command, so
// "corvane help vocab check" shows the help of "vocab check". Any option-like word is an error,
// and an unknown name is reported with the path reached so far.
ParseError Parser::help_subcommand(std::size_t i) const {
  std::vector<std::string> target = path_;
  const CommandDef* at = command_;
  for (std::size_t j = i + 1; j < args_.size(); ++j) {
    const std::string& name = args_[j];
    if (looks_like_option(name)) {
      return fail({{"unexpected argument "}, quoted_invalid(name), {" found"}});
    }
    // "help" is special only as the last word, and only where the command reached has subcommands.
    // Elsewhere it is looked up like any other name.
    if (name == "help" && !at->subcommands.empty() && j + 1 == args_.size()) {
      return ParseError::help_of_help(target);
    }
    const CommandDef* sub = at->find_subcommand(name);
    if (sub == nullptr) {
      return ParseError::error(target, {{"unrecognized subcommand "}, quoted_invalid(name)});
    }
    target.push_back(sub->name);
    at = sub;
  }
  return ParseError::help(std::move(target));
}

// own restricts global options to the root level, since their slots are in the top matches. The
// path is taken by value so it can be moved into an error.
std::optional<ParseError> Parser::validate(const CommandDef& command, ArgMatches& matches,
                                           std::vector<std::string> path) const {
  const bool top = &command == &root_;
  const auto own = [&](const OptionDef& option) { return top || !option.global; };
  const auto given = [&](std::string_view id) { return matches.given(id); };

  // Conflicts, reported for the later of the two options as given.
  std::vector<const OptionDef*> given_options;
  for (const OptionDef& option : command.options) {
    if (own(option) && given(option.id)) given_options.push_back(&option);
  }
  // Options are ordered by first appearance, and each pair is checked later-against-earlier. With
  // "--a x --b y" where a conflicts with b, the message reads "the argument '--b …' cannot be used
  // with '--a …'". Only the first conflicting pair is reported.
  std::stable_sort(given_options.begin(), given_options.end(),
                   [&](const OptionDef* a, const OptionDef* b) {
                     return matches.find_slot(a->id)->given_at < matches.find_slot(b->id)->given_at;
                   });
  for (std::size_t later = 0; later < given_options.size(); ++later) {
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      const OptionDef& a = *given_options[later];
      const OptionDef& b = *given_options[earlier];
      const auto lists = [](const OptionDef& x, const OptionDef& y) {
        return std::find(x.conflicts_with.begin(), x.conflicts_with.end(), y.id) !=
               x.conflicts_with.end();
      };
      if (lists(a, b) || lists(b, a)) {
        return ParseError::error(std::move(path), {{"the argument '"},
                                                   {option_display(a), Tone::literal},
                                                   {"' cannot be used with '"},
                                                   {option_display(b), Tone::literal},
                                                   {"'"}});
      }
    }
  }

  // Required options, required-unless and requirements of given options,
  // listed together in display order.
  std::vector<const OptionDef*> missing;
  for (const OptionDef& option : command.options) {
    if (!own(option) || given(option.id)) continue;
    // required_unless replaces the plain required mark; its ids are checked only in this level's
    // matches. After that, any given option that requires this one makes it needed regardless.
    bool needed = option.required;
    if (!option.required_unless.empty()) {
      needed = std::none_of(option.required_unless.begin(), option.required_unless.end(), given);
    }
    for (const OptionDef* other : given_options) {
      if (std::find(other->requires_ids.begin(), other->requires_ids.end(), option.id) !=
          other->requires_ids.end()) {
        needed = true;
      }
    }
    if (needed) missing.push_back(&option);
  }
  // Every missing option is reported at once, one per line, in the order of command.options.
  if (!missing.empty()) {
    std::vector<Piece> message{{"the following required arguments were not provided:"}};
    for (const OptionDef* option : missing) {
      message.push_back({"\n  "});
      message.push_back({option_display(*option), Tone::valid});
    }
    return ParseError::error(std::move(path), std::move(message));
  }
  return std::nullopt;
}

// Each option not given at this level gets a fresh slot of its own kind, cleared with Slot{}.
// Global options are skipped below the root and handled at the root.
std::optional<ParseError> Parser::apply_defaults(const CommandDef& command, ArgMatches& matches,
                                                 bool top) const {
  for (const OptionDef& option : command.options) {
    if (option.global && !top) continue;
    if (matches.given(option.id)) continue;
    ArgMatches::Slot& slot = matches.slot(option.id);
    slot = ArgMatches::Slot{};
    slot.kind = option.kind;
    // An absent flag reads false; an absent option without a default has
    // no value at all.
    if (option.kind == ValueKind::flag || !option.default_value) continue;
    // A default that its own kind refuses is a definition defect; it is
    // reported like any other parse error rather than ignored.
    if (std::optional<ParseError> e = store_value(option, slot, *option.default_value)) return e;
  }
  return std::nullopt;
}

}  // namespace

// Builds a new Parser for each call. root and args are read only during the call, and the result
// owns its matches.
ParseResult parse_args(const CommandDef& root, std::span<const std::string> args) {
  Parser parser(root, args);
  return parser.run();
}

}  // namespace corvane::cli
