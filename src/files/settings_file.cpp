// Reading the settings file with inih: the lines fed one by one, the
// section of each line noted, the keys handed to their sections' readers.
#include "files/settings_file.h"

#include <ini.h>

#include <charconv>
#include <cstring>

#include "files/datafile.h"
#include "system/status.h"
#include "text/text.h"

namespace graffito::files {

namespace {

namespace fs = std::filesystem;

// inih reads at most this many bytes of a line (its INI_MAX_LINE less the NUL).
constexpr size_t kMaxLine = 199;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Status Mistake(const std::string& file, size_t line, std::string_view key, std::string_view what) {
  std::string e = file + " line " + std::to_string(line) + ": ";
  if (!key.empty()) e += "key \"" + std::string(key) + "\": ";
  return Status::InvalidArgument(e + std::string(what));
}

// What one section of the file has given so far.
struct Section {
  SettingsSection* reader = nullptr;
  bool seen = false;
  bool bad = false;
  size_t header_line = 0;
  std::map<std::string, size_t> given;  // key -> line
};

// The state of one read: the lines fed to inih, the line being read, each
// section's state and the mistakes found.
struct Parse {
  const std::vector<std::string>* lines = nullptr;
  std::string first_line;  // the first line without a byte-order mark
  size_t next = 0;
  std::string file;
  std::vector<Section> sections;
  std::vector<Status> errors;
  std::map<std::string, size_t> unknown;  // "[section]" -> line
  std::vector<Section*> section_of;       // the section each line lies in, or none

  const std::string& Line(size_t i) const { return i == 0 ? first_line : (*lines)[i]; }

  Section* Find(std::string_view name) {
    for (Section& s : sections) {
      if (s.reader->Name() == name) return &s;
    }
    return nullptr;
  }

  // A mistake on a line switches its section off.
  void SectionBad(size_t line) {
    if (Section* s = section_of[line - 1]) s->bad = true;
  }

  void Error(size_t line, std::string_view key, std::string_view what) {
    errors.push_back(Mistake(file, line, key, what));
  }

  // "[network] or [web]".
  std::string Names() const {
    std::string names;
    for (size_t i = 0; i < sections.size(); ++i) {
      if (i > 0) names += i + 1 == sections.size() ? " or " : ", ";
      names += "[" + std::string(sections[i].reader->Name()) + "]";
    }
    return names;
  }
};

// inih's line source: one line of the file per call, without its line end
// (the lines are already cut, and inih needs none). A line longer than inih
// reads is reported here and handed on as a comment.
char* NextLine(char* buffer, int size, void* stream) {
  auto& p = *static_cast<Parse*>(stream);
  if (p.next >= p.lines->size()) return nullptr;
  const std::string& line = p.Line(p.next++);
  std::string_view text = line;
  if (line.size() > kMaxLine || static_cast<int>(line.size()) + 1 > size) {
    p.Error(p.next, "", "longer than " + std::to_string(kMaxLine) + " characters");
    p.SectionBad(p.next);
    text = ";";
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return buffer;
}

int OnValue(void* user, const char* section_raw, const char* name_raw, const char* value) {
  auto& p = *static_cast<Parse*>(user);
  const size_t line = p.next;
  const std::string section = LowerAscii(section_raw);
  const std::string key = LowerAscii(name_raw);
  Section* s = p.Find(section);
  if (s == nullptr) {
    if (section.empty()) {
      p.Error(line, key, "outside any section (" + p.Names() + ")");
    } else if (p.unknown.emplace("[" + section + "]", line).second) {
      p.Error(line, "", "[" + std::string(section_raw) + "] is not a section of this file");
    }
    return 1;
  }
  auto [it, fresh] = s->given.emplace(key, line);
  if (!fresh && !s->reader->Repeatable(key)) {
    p.Error(line, name_raw,
            "given twice (first on line " + std::to_string(it->second) +
                "; an indented line continues the one before it)");
    s->bad = true;
  } else if (const Status wrong = s->reader->Key(key, value); !wrong.ok()) {
    p.Error(line, name_raw, wrong.reason());
    s->bad = true;
  }
  return 1;
}

// Notes the line of each section's first header and the section of every
// line, which inih does not report.
void FindSections(Parse& p) {
  Section* current = nullptr;
  for (size_t i = 0; i < p.lines->size(); ++i) {
    std::string_view l = p.Line(i);
    const size_t first = l.find_first_not_of(" \t");
    const size_t close = l.find(']');
    if (first == std::string_view::npos || l[first] != '[' || close == std::string_view::npos) {
      p.section_of.push_back(current);
      continue;
    }
    current = p.Find(LowerAscii(l.substr(first + 1, close - first - 1)));
    p.section_of.push_back(current);
    if (current != nullptr && !current->seen) {
      current->seen = true;
      current->header_line = i + 1;
    }
  }
}

}  // namespace

void SectionEnd::Mistake(size_t line, std::string_view key, std::string_view what) {
  errors_.push_back(files::Mistake(file_, line, key, what));
  *bad_ = true;
}

SettingsFile LoadSettingsFile(const fs::path& data_dir) {
  return LoadSettingsFile(DataDir(data_dir));
}

SettingsFile LoadSettingsFile(const DataDir& dir) {
  SettingsFile f;
  const std::optional<fs::path> found = dir.LocateExisting(kSettingsFileName);
  if (!found) {
    f.file = dir.Path() / kSettingsFileName;
    return f;
  }
  f.file = *found;
  f.found = true;
  // The sysop's file, which the door never writes: read without a lock.
  if (const Status read = dir.ReadReplacedLines(f.file.filename().string(), &f.lines); !read.ok()) {
    f.read_error = Status::WithCode(
        read.code(), f.file.string() + ": cannot be read (" + read.reason() + ")", read.error());
  }
  return f;
}

SettingsFile SettingsFileOf(std::string_view bytes, const fs::path& file) {
  SettingsFile f;
  f.found = true;
  f.file = file;
  f.lines = SplitLines(bytes, EndOfFileMark::kFinal);
  return f;
}

std::vector<Status> ReadSettings(const SettingsFile& file,
                                 std::span<SettingsSection* const> sections) {
  for (SettingsSection* s : sections) s->on = false;
  if (!file.found) return {};
  if (!file.read_error.ok()) return {file.read_error};
  Parse p;
  p.lines = &file.lines;
  // A UTF-8 byte-order mark before the first line, as some editors save
  // one, is not part of it (inih skips it too).
  if (!file.lines.empty()) {
    p.first_line = file.lines[0];
    if (p.first_line.starts_with(kByteOrderMark)) p.first_line.erase(0, kByteOrderMark.size());
  }
  p.file = file.file.string();
  for (SettingsSection* s : sections) {
    p.sections.emplace_back();
    p.sections.back().reader = s;
  }
  FindSections(p);
  const int bad_line = ini_parse_stream(NextLine, &p, OnValue, &p);
  if (bad_line > 0) {
    p.Error(static_cast<size_t>(bad_line), "", "not a [section] line nor a key = value line");
    if (static_cast<size_t>(bad_line) <= p.lines->size())
      p.SectionBad(static_cast<size_t>(bad_line));
  } else if (bad_line < 0) {
    p.errors.push_back(Status::Failed(p.file + ": could not be read"));
    for (Section& s : p.sections) s.bad = true;
  }
  for (Section& s : p.sections) {
    if (!s.seen) continue;
    SectionEnd end(s.header_line, s.given, s.bad, p.file, p.errors);
    s.reader->End(end);
    s.reader->on = !s.bad;
  }
  return std::move(p.errors);
}

bool SettingsNumber(std::string_view v, int* n) {
  const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), *n);
  return ec == std::errc() && ptr == v.data() + v.size();
}

fs::path SettingsDirectory(const fs::path& data_dir, std::string_view v) {
  const fs::path path(v);
  return path.is_absolute() ? path : data_dir / path;
}

}  // namespace graffito::files
