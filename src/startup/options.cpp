// The command-line options: a cursor over the arguments, one parse case per
// option, the usage text and the answers that stop the program early.
#include "startup/options.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "startup/startup.h"

#ifndef GRAFFITO_VERSION
#error "GRAFFITO_VERSION must be defined by the build"
#endif

namespace graffito {
namespace {

// "-h" is the one short option: the usual way to ask a program for help.
bool IsOption(std::string_view word) { return word.starts_with("--") || word == "-h"; }

// The arguments after argv[0], read one at a time. An argument of the form
// "--name=VALUE" is split: the option sees "--name" and VALUE is waiting as
// its value.
class Arguments {
 public:
  Arguments(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

  bool AtEnd() const { return next_ >= argc_; }
  std::string_view Peek() const { return argv_[next_]; }
  // The next argument as an option name; keeps any "=VALUE" part pending.
  std::string TakeOption() {
    std::string word = argv_[next_++];
    const size_t eq = word.find('=');
    if (eq != std::string::npos) {
      inline_value_ = word.substr(eq + 1);
      word.resize(eq);
    }
    return word;
  }
  // The option's value: its "=VALUE" part, else the next argument. False
  // when there is none.
  bool TakeValue(std::string& value) {
    if (inline_value_) {
      value = *std::move(inline_value_);
      inline_value_.reset();
      return true;
    }
    if (AtEnd()) return false;
    value = argv_[next_++];
    return true;
  }
  // An optional value: its "=VALUE" part, else the next argument when there
  // is one that is not itself an option. False when there is none.
  bool TakeOptionalValue(std::string& value) {
    if (!inline_value_ && (AtEnd() || IsOption(Peek()))) return false;
    return TakeValue(value);
  }
  // True when the last option had an "=VALUE" part nobody took.
  bool ValueLeftOver() const { return inline_value_.has_value(); }
  // The remaining arguments joined with single blanks.
  std::string Rest() {
    std::string rest;
    for (int i = next_; i < argc_; ++i) {
      if (i > next_) rest += ' ';
      rest += argv_[i];
    }
    next_ = argc_;
    return rest;
  }

 private:
  int argc_;
  const char* const* argv_;
  int next_ = 1;
  std::optional<std::string> inline_value_;
};

// A node's name in the watch folder: its number, or "pid" and the door's
// process number.
bool IsNodeName(std::string_view word) {
  if (word.starts_with("pid")) word.remove_prefix(3);
  return !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos;
}

enum class Parsed { kDone, kUnknown, kMissingValue };

// One case per option. A case that needs a value returns kMissingValue when
// `args.TakeValue` finds none.
Parsed ParseOption(const std::string& name, Arguments& args, CommandOptions& o) {
  if (name == "--help" || name == "-h") {
    o.help = true;
  } else if (name == "--version") {
    o.version = true;
  } else if (name == "--line") {
    if (!args.TakeValue(o.line) || o.line.empty()) return Parsed::kMissingValue;
  } else if (name == "--watch") {
    o.watch = true;
    std::string first, second;
    if (args.TakeOptionalValue(first) && args.TakeOptionalValue(second)) {
      o.watch_dir = first;
      o.watch_node = second;
    } else if (!first.empty()) {
      // One value is the node only when it is shaped like a node's name and
      // no directory here goes by it: "/srv/bbs" is a directory even when
      // it is missing, which the node list then says.
      std::error_code ec;
      const bool node = IsNodeName(first) && !std::filesystem::is_directory(first, ec);
      (node ? o.watch_node : o.watch_dir) = first;
    }
  } else if (name == "--read-only") {
    o.read_only = true;
  } else if (name == "--toss") {
    o.toss = true;
    args.TakeOptionalValue(o.toss_dir);
  } else if (name == "--export") {
    o.export_web = true;
    args.TakeOptionalValue(o.export_dir);
  } else if (name == "--list") {
    o.list = true;
    args.TakeOptionalValue(o.list_dir);
  } else if (name == "--remove") {
    std::string number;
    if (!args.TakeValue(number)) return Parsed::kMissingValue;
    o.remove = true;
    // Digits only, from 1: a sign or a blank is no entry's number.
    long long n = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    const bool whole = !number.empty() && std::isdigit(static_cast<unsigned char>(number[0])) &&
                       ec == std::errc() && end == number.data() + number.size();
    o.remove_entry = whole && n >= 1 ? n : 0;
    if (o.remove_entry == 0) {
      o.error =
          "--remove takes an entry number from 1 (as --list numbers them), not \"" + number + "\"";
      return Parsed::kDone;
    }
    args.TakeOptionalValue(o.remove_dir);
  } else {
    return Parsed::kUnknown;
  }
  return Parsed::kDone;
}

}  // namespace

CommandOptions ParseCommandOptions(int argc, const char* const* argv) {
  CommandOptions o;
  if (argc < 2 || !IsOption(argv[1])) {
    o.rest = CommandTail(argc, argv);
    return o;
  }
  Arguments args(argc, argv);
  while (!args.AtEnd() && IsOption(args.Peek())) {
    if (args.Peek() == "--") {
      args.TakeOption();
      break;
    }
    const std::string name = args.TakeOption();
    switch (ParseOption(name, args, o)) {
      case Parsed::kDone:
        break;
      case Parsed::kUnknown:
        o.error = "unknown option " + name;
        return o;
      case Parsed::kMissingValue:
        o.error = name + " needs a value";
        return o;
    }
    if (args.ValueLeftOver()) {
      o.error = name + " takes no value";
      return o;
    }
  }
  o.rest = args.Rest();
  if (!o.error.empty()) {
    // An option's own value was refused (--remove's number): that is the mistake named.
  } else if (o.watch && !o.rest.empty()) {
    o.error = "--watch takes a directory and a node, not \"" + o.rest + "\"";
  } else if (o.toss && (o.watch || !o.line.empty())) {
    o.error = "--toss goes alone";
  } else if (o.toss && !o.rest.empty()) {
    o.error = "--toss takes one directory, not \"" + o.rest + "\"";
  } else if (o.read_only && !o.watch) {
    o.error = "--read-only needs --watch";
  } else if (o.export_web && (o.watch || o.toss || !o.line.empty())) {
    o.error = "--export goes alone";
  } else if (o.export_web && !o.rest.empty()) {
    o.error = "--export takes one directory, not \"" + o.rest + "\"";
  } else if ((o.list || o.remove) &&
             (o.watch || o.toss || o.export_web || !o.line.empty() || (o.list && o.remove))) {
    o.error = std::string(o.list ? "--list" : "--remove") + " goes alone";
  } else if ((o.list || o.remove) && !o.rest.empty()) {
    o.error = std::string(o.list ? "--list" : "--remove") + " takes one directory, not \"" +
              o.rest + "\"";
  }
  return o;
}

std::string UsageText() {
  return "Usage: graffito [--line LINE] [DROP-FILE]\n"
         "       graffito --watch [DIR] [NODE] [--read-only]\n"
         "       graffito --toss [DIR]\n"
         "       graffito --export [DIR]\n"
         "       graffito --list [DIR] | --remove N [DIR]\n"
         "       graffito --help | -h | --version\n"
         "\n"
         "Runs the wall door for the caller the BBS's drop file describes, in the\n"
         "current directory (Graffito.cfg, WALL.DAT, REPLACE.DAT, Graffito.Log).\n"
         "Without a drop file it runs in local mode for the sysop.\n"
         "\n"
         "  --line LINE  the caller's line, whatever the drop file says: stdio,\n"
         "               fd:K, tcp:HOST:PORT, unix:PATH or a device path\n"
         "  --watch      list the nodes running in the data directory DIR (default:\n"
         "               the current one); with NODE, show that node's local screen\n"
         "               here and type on its local keyboard (Ctrl-] detaches)\n"
         "  --read-only  with --watch NODE: show the screen, send no keys\n"
         "  --toss       take the network's packets onto the wall of the data\n"
         "               directory DIR (default: the current one) and send the\n"
         "               door's queued packets; see Graffito.net in graffito(1)\n"
         "  --export     write wall.json, wall.html and wall.fragment.html from the\n"
         "               current directory's wall into DIR (default: GRAFFITO_WEB)\n"
         "  --list       print the wall of the data directory DIR (default: the\n"
         "               current one) numbered, oldest first, network entries with\n"
         "               their board and date\n"
         "  --remove     remove entry N (as --list numbers them) from the wall of\n"
         "               DIR; a network entry so removed never comes back\n"
         "  --help, -h   show this text\n"
         "  --version    show the program's version\n"
         "\n"
         "See graffito(1).\n";
}

std::string VersionText() { return std::string("graffito ") + GRAFFITO_VERSION + "\n"; }

std::optional<int> AnswerOptions(const CommandOptions& options, std::ostream& out,
                                 std::ostream& err) {
  if (!options.error.empty()) {
    err << "graffito: " << options.error << "\n" << UsageText();
    return 2;
  }
  if (options.help) {
    out << UsageText();
    return 0;
  }
  if (options.version) {
    out << VersionText();
    return 0;
  }
  return std::nullopt;
}

}  // namespace graffito
