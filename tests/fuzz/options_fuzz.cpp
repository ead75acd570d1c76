// The command-line options on any arguments: a tail that does not start
// with an option is the drop-file tail exactly as before; a tail not
// understood is refused with exit code 2 and names an argument that was
// given; and a tail understood means what it says: written back as
// arguments, the options read back the same.
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "startup/options.h"
#include "startup/startup.h"

namespace {

using graffito::CommandOptions;
using graffito::ParseCommandOptions;

CommandOptions Parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"graffito"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseCommandOptions(static_cast<int>(argv.size()), argv.data());
}

bool Same(const CommandOptions& a, const CommandOptions& b) {
  return a.help == b.help && a.version == b.version && a.line == b.line && a.watch == b.watch &&
         a.watch_dir == b.watch_dir && a.watch_node == b.watch_node && a.read_only == b.read_only &&
         a.error == b.error && a.rest == b.rest && a.list == b.list && a.list_dir == b.list_dir &&
         a.remove == b.remove && a.remove_entry == b.remove_entry && a.remove_dir == b.remove_dir;
}

// Arguments that ask for exactly these options, each value in the form that
// cannot be taken for anything else.
std::vector<std::string> Arguments(const CommandOptions& o) {
  std::vector<std::string> args;
  if (o.help) args.push_back("--help");
  if (o.version) args.push_back("--version");
  if (!o.line.empty()) args.push_back("--line=" + o.line);
  if (o.watch) {
    if (o.watch_node.starts_with("--")) {
      // Only ever the one value of a "--watch=VALUE" that is no directory;
      // the directory an earlier --watch gave comes first.
      if (!o.watch_dir.empty()) {
        args.push_back("--watch=" + o.watch_dir);
        args.push_back("");
      }
      args.push_back("--watch=" + o.watch_node);
    } else if (o.watch_dir.empty() && o.watch_node.empty()) {
      args.push_back("--watch");
    } else {
      args.push_back("--watch=" + o.watch_dir);
      args.push_back(o.watch_node);
    }
  }
  if (o.read_only) args.push_back("--read-only");
  if (o.list) args.push_back(o.list_dir.empty() ? "--list" : "--list=" + o.list_dir);
  if (o.remove) {
    args.push_back("--remove=" + std::to_string(o.remove_entry));
    // Never an option's form: the parse took it as the directory.
    if (!o.remove_dir.empty()) args.push_back(o.remove_dir);
  }
  args.push_back("--");
  if (!o.rest.empty()) args.push_back(o.rest);
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The arguments: the input cut at NUL bytes, an argument never holds one.
  // Known option names come up often enough from the dictionary of
  // comparisons libFuzzer keeps.
  const std::string_view input(reinterpret_cast<const char*>(data), std::min<size_t>(size, 4096));
  std::vector<std::string> args;
  for (size_t start = 0; start <= input.size() && args.size() < 12;) {
    const size_t end = std::min(input.find('\0', start), input.size());
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  if (size == 0) args.clear();

  const CommandOptions o = Parse(args);
  std::ostringstream out, err;
  const std::optional<int> answer = graffito::AnswerOptions(o, out, err);

  // Only a tail starting with "--" (or the one short option, "-h") holds
  // options.
  const auto option = [](const std::string& a) { return a.starts_with("--") || a == "-h"; };
  if (args.empty() || !option(args[0])) {
    std::vector<const char*> argv{"graffito"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    FUZZ_CHECK(o.rest == graffito::CommandTail(static_cast<int>(argv.size()), argv.data()));
    FUZZ_CHECK(Same(o, [&] {
      CommandOptions plain;
      plain.rest = o.rest;
      return plain;
    }()));
    FUZZ_CHECK(!answer);
    return 0;
  }
  if (!o.error.empty()) {
    FUZZ_CHECK(answer == 2);
    FUZZ_CHECK(out.str().empty());
    FUZZ_CHECK(err.str().find(o.error) != std::string::npos);
    FUZZ_CHECK(err.str().find(graffito::UsageText()) != std::string::npos);
    // The message names an option that was given (before any "=VALUE").
    bool named = false;
    for (const std::string& a : args) {
      const std::string name = a.substr(0, a.find('='));
      if (option(name) && o.error.find(name) != std::string::npos) named = true;
    }
    FUZZ_CHECK(named);
    return 0;
  }
  FUZZ_CHECK(!o.read_only || o.watch);
  FUZZ_CHECK(!o.watch || o.rest.empty());
  FUZZ_CHECK(answer == (o.help || o.version ? std::optional<int>(0) : std::nullopt));
  FUZZ_CHECK(err.str().empty());
  const CommandOptions again = Parse(Arguments(o));
  if (!Same(again, o)) {
    std::fprintf(stderr, "read back: line=[%s] dir=[%s] node=[%s] rest=[%s] error=[%s]\n",
                 again.line.c_str(), again.watch_dir.c_str(), again.watch_node.c_str(),
                 again.rest.c_str(), again.error.c_str());
  }
  FUZZ_CHECK(Same(again, o));
  return 0;
}
