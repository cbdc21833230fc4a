// A small table-driven command-line parser: commands with nested
// subcommands, long options of a few value kinds, defaults, the relations
// required / required-unless / conflicts-with / requires (which look only at
// options given on the command line, never at defaults), one global option,
// and help, version and error texts.
//
// Rules that shape it: options are long only and must be spelled in full; a
// value follows as the next argument or after "="; a single-value option or a
// flag given twice is an error; a command that needs a subcommand shows its
// help as the error when nothing at all follows it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace corvane::cli {

// What a value must look like and what it becomes.
enum class ValueKind {
  path,    // any non-empty argument, bytes as given
  text,    // valid UTF-8, the empty text included
  number,  // unsigned 64-bit decimal, optional leading "+"
  count,   // as number, read as std::size_t
  flag,    // no value; true when present
};

enum class Occurrence {
  one,     // one value, at most once
  append,  // each appearance adds one value
  flag,    // no value, at most once
};

struct OptionDef {
  std::string id;          // key of the value in the matches
  std::string long_name;   // without the leading "--"
  std::string value_name;  // shown as <VALUE_NAME>; empty for flags
  ValueKind kind = ValueKind::text;
  Occurrence occurrence = Occurrence::one;
  std::optional<std::string> default_value;  // parsed as if given, when absent
  bool required = false;
  std::vector<std::string> required_unless;  // ids: required unless any is given
  std::vector<std::string> conflicts_with;   // ids
  std::vector<std::string> requires_ids;     // ids that must be given with this one
  bool global = false;                       // accepted at every level
  std::string help;
  std::size_t display_order = 0;  // set by CommandDef::add

  // Builders for definitions that read as a table.
  OptionDef&& set_required() &&;
  OptionDef&& set_default(std::string text) &&;
  OptionDef&& set_required_unless(std::string id) &&;
  OptionDef&& set_conflicts_with(std::string id) &&;
  OptionDef&& set_requires(std::string id) &&;
  OptionDef&& set_global() &&;
  OptionDef&& set_id(std::string new_id) &&;  // also renames the value name
};

// An option whose id is the long name with "-" turned into "_" and whose
// value name is the id in upper case. Flags get Occurrence::flag.
OptionDef make_option(std::string_view long_name, ValueKind kind, std::string_view help = {});

struct CommandDef {
  std::string name;
  std::string about;
  std::optional<std::string> version;  // adds the version flag when set
  bool subcommand_required = false;
  bool help_when_no_arguments = false;  // the help is the error when nothing follows
  std::vector<OptionDef> options;
  std::vector<CommandDef> subcommands;
  std::size_t next_display_order = 0;

  // Appends an option or a subcommand at the next display position.
  CommandDef& add(OptionDef option);
  CommandDef& add_subcommand(CommandDef command);

  const OptionDef* find_option_by_long(std::string_view long_name) const;
  const CommandDef* find_subcommand(std::string_view name) const;
};

// Copies every global option of `root` into all commands below it, keeping
// the option's display position from the top command.
void propagate_globals(CommandDef& root);

// The values of one command level, taken out by id. Globals live in the
// matches of the top command, wherever they were given.
class ArgMatches {
 public:
  explicit ArgMatches(std::string name = {}) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  // True when the option has a value, given or from a default.
  bool contains(std::string_view id) const;
  // True when the option was given on the command line.
  bool given(std::string_view id) const;

  // Each take_* moves the value out, so a value is read once. A value of
  // another kind than the one asked for fails (a definition defect), as does
  // a second take of a many-valued option through a single-value reader.
  Result<std::optional<std::filesystem::path>> take_path(std::string_view id);
  Result<std::vector<std::filesystem::path>> take_paths(std::string_view id);
  Result<std::optional<std::string>> take_text(std::string_view id);
  Result<std::optional<std::uint64_t>> take_number(std::string_view id);
  Result<std::optional<std::size_t>> take_count(std::string_view id);
  Result<bool> take_flag(std::string_view id);

  // The chosen subcommand, moved out: its name and its matches.
  std::optional<std::pair<std::string, ArgMatches>> take_subcommand();

  // Used by the parser.
  struct Slot {
    ValueKind kind = ValueKind::text;
    std::vector<std::string> texts;      // path and text values, raw bytes
    std::vector<std::uint64_t> numbers;  // number and count values
    bool flag = false;
    bool given = false;
    std::size_t given_at = 0;  // index of the argument, for error order
  };
  Slot& slot(const std::string& id) { return slots_[id]; }
  const Slot* find_slot(std::string_view id) const;
  void set_subcommand(std::string name, ArgMatches matches);
  ArgMatches* subcommand_matches();

 private:
  std::string name_;
  std::map<std::string, Slot, std::less<>> slots_;
  std::unique_ptr<std::pair<std::string, ArgMatches>> subcommand_;

  // The one value of a single-valued option of kind `kind` (`asked` in the
  // message when the option is of another kind), moved out of its slot.
  template <class T>
  Result<std::optional<T>> take_one(std::string_view id, ValueKind kind, const char* asked);
};

// Pieces of a message with their role, so the text can be rendered plain or
// styled from one source.
enum class Tone { plain, invalid, valid, literal };
struct Piece {
  std::string text;
  Tone tone = Tone::plain;
};

// A failed parse, or a request to print help or the version.
class ParseError {
 public:
  enum class Kind {
    display_help,     // --help, -h or the help subcommand: print, exit 0
    display_version,  // --version or -V on the top command: print, exit 0
    help_as_error,    // a command needing a subcommand got no argument
    error,            // every other failure
  };

  static ParseError help(std::vector<std::string> command_path);
  static ParseError help_of_help(std::vector<std::string> command_path);
  static ParseError version();
  static ParseError help_as_error(std::vector<std::string> command_path);
  static ParseError error(std::vector<std::string> command_path, std::vector<Piece> message,
                          std::vector<std::vector<Piece>> tips = {});

  Kind kind() const { return kind_; }
  // True for help and version requests, which end the process successfully.
  bool is_display_request() const {
    return kind_ == Kind::display_help || kind_ == Kind::display_version;
  }
  const std::vector<std::string>& command_path() const { return command_path_; }
  // The message alone, plain, without the "error: " prefix, usage or hint.
  std::string message_text() const;

  // The full text as printed: the help or version text, or "error: " with
  // the message, tips, the usage of the command and a hint to try --help.
  // `root` must be the definition the arguments were parsed against.
  std::string render(const CommandDef& root, bool styled) const;

 private:
  Kind kind_ = Kind::error;
  bool help_of_help_ = false;
  std::vector<std::string> command_path_;  // names below the top command
  std::vector<Piece> message_;
  std::vector<std::vector<Piece>> tips_;
};

class ParseResult {
 public:
  ParseResult(ArgMatches matches) : state_(std::move(matches)) {}
  ParseResult(ParseError error) : state_(std::move(error)) {}
  bool ok() const { return state_.index() == 0; }
  ArgMatches& matches() { return std::get<0>(state_); }
  const ParseError& error() const { return std::get<1>(state_); }

 private:
  std::variant<ArgMatches, ParseError> state_;
};

// Matches `args` (without the program name) against `root`.
ParseResult parse_args(const CommandDef& root, std::span<const std::string> args);

// Help texts, ending with a newline.
std::string render_help(const CommandDef& root, std::span<const std::string> command_path,
                        bool styled);
std::string render_version(const CommandDef& root);

// Usage line of a command, without the "Usage: " header.
std::string render_usage(const CommandDef& root, std::span<const std::string> command_path,
                         bool styled);

// Parses an unsigned 64-bit decimal: an optional "+", then digits only. On
// failure returns the reason the error line shows ("cannot parse integer
// from empty string", "invalid digit found in string", "number too large to
// fit in target type").
std::variant<std::uint64_t, std::string> parse_unsigned(std::string_view text);

}  // namespace corvane::cli
