// The program's command-line options. A BBS starts the door with the drop
// file's path as its whole command tail; only a tail whose first argument
// starts with "--" is read as options, so every drop-file path that worked
// before still reaches ReadCall unchanged.
//
// Options come first, each its own argument ("--name", "--name VALUE" or
// "--name=VALUE"); the first argument that does not start with "--", or
// everything after a lone "--", is the drop-file tail in `rest`.
//
// Adding an option: one member in CommandOptions, one case in
// ParseOption (options.cpp) and one line in the usage text beside it.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace graffito {

// What the command tail asked for.
struct CommandOptions {
  // --help: print the usage on standard output and stop.
  bool help = false;
  // --version: print the program's name and version and stop.
  bool version = false;
  // --line LINE: the caller's line, in any form GRAFFITO_COM<n> takes,
  // for every drop file (DOOR32.SYS included); empty when not given.
  std::string line;
  // --watch [DIR] [NODE]: list the nodes running in the data directory DIR
  // (default: the current directory), or attach to NODE's screen there. A
  // single value is DIR when it names a directory, else NODE.
  bool watch = false;
  std::string watch_dir;
  std::string watch_node;
  // --read-only: attach with --watch without sending keys.
  bool read_only = false;
  // --toss [DIR]: take the network's packets onto the wall of the data
  // directory DIR (default: the current directory) and send the queue.
  bool toss = false;
  std::string toss_dir;
  // --list [DIR]: print the wall of the data directory DIR (default: the
  // current directory) numbered, oldest first.
  bool list = false;
  std::string list_dir;
  // --remove N [DIR]: remove entry N (as --list numbers them) from the wall
  // of DIR (default: the current directory). `remove_entry` is 1 or more.
  bool remove = false;
  long long remove_entry = 0;
  std::string remove_dir;
  // --export [DIR]: write the wall's web copies from the data files of the
  // current directory now, into DIR (default: the configured web directory).
  bool export_web = false;
  std::string export_dir;
  // Non-empty when the tail was not understood (an unknown option, a
  // missing or unexpected value); names the offending argument.
  std::string error;
  // The drop-file tail: the arguments after the options joined with single
  // blanks, exactly what CommandTail gives when there are no options.
  std::string rest;
};

// Reads the command tail of `argv` (argv[0] is the program).
CommandOptions ParseCommandOptions(int argc, const char* const* argv);

// The short usage text, ending with a line end.
std::string UsageText();
// "graffito <version>" and a line end; the version is the build's.
std::string VersionText();

// Answers --help, --version and a tail that was not understood (the error
// and the usage on `err`). Returns the exit code when the program should
// stop there (0, or 2 for a bad tail), nullopt when the call should run.
std::optional<int> AnswerOptions(const CommandOptions& options, std::ostream& out,
                                 std::ostream& err);

}  // namespace graffito
