// The door's settings file, Graffito.net beside the data files: INI
// sections of key = value lines read with inih, each section's keys handed
// to the reader that owns the section, and every mistake found one
// Status (an invalid argument) whose reason names the file, the line and
// the key. A section with a mistake in it is off as a whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/status.h"

namespace graffito::files {

class DataDir;

inline constexpr std::string_view kSettingsFileName = "Graffito.net";

// The file's lines as read once per start.
struct SettingsFile {
  bool found = false;          // the file exists
  std::filesystem::path file;  // the file read (or looked for)
  std::vector<std::string> lines;
  Status read_error;  // a failure: the file is there but could not be read
};

// The settings file of the data directory, whatever its letter case.
SettingsFile LoadSettingsFile(const std::filesystem::path& data_dir);
// The same, looked up through `dir` (its listing kept for the next look).
SettingsFile LoadSettingsFile(const DataDir& dir);
// The same from bytes already at hand; `file` only names it in mistakes.
SettingsFile SettingsFileOf(std::string_view bytes, const std::filesystem::path& file);

// What a section's reader sees once the whole file is read, for its checks
// across keys.
class SectionEnd {
 public:
  // The line of the section's first header.
  size_t HeaderLine() const { return header_line_; }
  // The line each key of the section was first given on (keys in lower case).
  const std::map<std::string, size_t>& Given() const { return given_; }
  // Whether a mistake has switched the section off already.
  bool Bad() const { return *bad_; }
  // A mistake on `line` (key may be empty); it switches the section off.
  void Mistake(size_t line, std::string_view key, std::string_view what);

  // Made by ReadSettings for each section the file holds.
  SectionEnd(size_t header_line, const std::map<std::string, size_t>& given, bool& bad,
             const std::string& file, std::vector<Status>& errors)
      : header_line_(header_line), given_(given), bad_(&bad), file_(file), errors_(errors) {}

 private:
  size_t header_line_;
  const std::map<std::string, size_t>& given_;
  bool* bad_;
  const std::string& file_;
  std::vector<Status>& errors_;
};

// The reader of one section of the file.
class SettingsSection {
 public:
  virtual ~SettingsSection() = default;
  // The section's name in lower case; a header names it whatever the case.
  virtual std::string_view Name() const = 0;
  // Whether `key` may be given on several lines, each adding to the last.
  virtual bool Repeatable(std::string_view /*key*/) const { return false; }
  // Checks and stores one key (in lower case): success, or the mistake
  // (its reason says what is wrong with the value; the read adds where).
  virtual Status Key(const std::string& key, std::string_view value) = 0;
  // After the whole file, when the section is in it.
  virtual void End(SectionEnd& /*end*/) {}

  // Set by ReadSettings: the section is in the file and without mistakes.
  bool on = false;
};

// Reads `file` with one reader per section it may hold, in that order
// (their checks after the whole file run in it too), and gives every
// mistake as an invalid argument whose reason is "FILE line N: key \"K\":
// what is wrong". A section no reader owns is a mistake; so is a key
// outside any section. A file that cannot be read is its one failure.
std::vector<Status> ReadSettings(const SettingsFile& file,
                                 std::span<SettingsSection* const> sections);

// The whole number a key's value is, all of it (digits, a minus sign first
// allowed) into `n`: false for anything else, or a number out of `int`'s
// range.
bool SettingsNumber(std::string_view v, int* n);

// A directory a key names: a relative one is taken from `data_dir`.
std::filesystem::path SettingsDirectory(const std::filesystem::path& data_dir, std::string_view v);

}  // namespace graffito::files
