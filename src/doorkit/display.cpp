// Text and file display: texts and byte-wise files go out in chunks of 12
// bytes, paged files line by line with a More prompt every screenful;
// between chunks the caller may pause (P), stop (S) or end the display
// with a key of a given set. Also the More-style key prompt and the
// missing-file notice.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "doorkit/doorkit.h"
#include "text/text.h"

namespace graffito {

namespace {

// Failure codes handed to the failure handler when a display file exists
// but cannot be used: the open was refused, or reading it failed part-way.
constexpr int kDisplayOpenFailed = 75;
constexpr int kDisplayReadFailed = 57;

constexpr size_t kChunkBytes = 12;
// Longest line a paged display reads at once; a longer one is shown as
// several lines rather than held whole in memory.
constexpr size_t kMaxLineBytes = 32767;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Reads the next line: CR LF, LF or CR alone ends it (none is kept), so a
// file saved with any of the three line ends pages the same. False at the
// end of the file or on a read error (ferror tells which).
bool ReadLine(std::FILE* f, std::string& line) {
  line.clear();
  int c = std::fgetc(f);
  if (c == EOF) return false;
  while (c != EOF && c != '\n' && c != '\r') {
    line.push_back(static_cast<char>(c));
    if (line.size() >= kMaxLineBytes) return true;
    c = std::fgetc(f);
  }
  if (c == '\r') {
    const int next = std::fgetc(f);
    if (next != '\n' && next != EOF) std::ungetc(next, f);
  }
  return true;
}

// One run of ShowText: its mode, key set and the flags of the display.
class Display {
 public:
  Display(Door& door, DisplayMode mode, std::string_view keys)
      : door_(door), mode_(mode), keys_(keys) {}

  // Shows the text or file; returns the key that ended the display, or the
  // key set (upper-cased) when none did.
  std::string Run(std::string_view text);

 private:
  void ShowChunks(std::string_view text);
  void ShowFileBytes(std::FILE* f);
  void ShowFileLines(std::FILE* f);
  bool MorePromptSaysStop();
  void FinalWait();
  void KeyCheck();
  void Pause();

  Door& door_;
  // The key rules of the run; a paged run reads its lines with the rules
  // of the byte-wise mode it stands for.
  DisplayMode mode_;
  std::string keys_;
  bool aborted_ = false;
  bool watch_ = false;
};

std::string Display::Run(std::string_view text) {
  keys_ = UpperAscii(keys_);
  door_.CallMonitor();

  if (mode_ == DisplayMode::kText || mode_ == DisplayMode::kTextThenKey) {
    ShowChunks(text);
    if (mode_ == DisplayMode::kTextThenKey && !keys_.empty()) {
      watch_ = true;
      FinalWait();
    }
    return keys_;
  }

  const std::string path(text);
  if (!door_.GetMachine().FindFirstFile(path)) {
    door_.FileNotFound();
    return keys_;
  }
  watch_ = true;
  const bool paged =
      mode_ == DisplayMode::kPagedStopOrPause || mode_ == DisplayMode::kPagedPauseOnly;
  if (mode_ == DisplayMode::kPagedStopOrPause) mode_ = DisplayMode::kFileStopOrPause;
  if (mode_ == DisplayMode::kPagedPauseOnly) mode_ = DisplayMode::kFilePauseOnly;
  if (mode_ == DisplayMode::kFileStopOrPause) {
    door_.DoorPrintLine(door_.Texts().stop_pause_hint);
  }
  if (mode_ == DisplayMode::kFilePauseOnly) door_.DoorPrintLine(door_.Texts().pause_hint);

  {
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
      door_.ReportFailure(kDisplayOpenFailed, path + ": open: " + std::strerror(errno));
      return keys_;
    }
    if (!paged) {
      ShowFileBytes(file.get());
    } else {
      ShowFileLines(file.get());
    }
    if (std::ferror(file.get())) {
      file.reset();
      door_.ReportFailure(kDisplayReadFailed, path + ": read failed");
      return keys_;
    }
  }
  if (!aborted_ && mode_ == DisplayMode::kFileThenKey) {
    watch_ = true;
    FinalWait();
  }
  return keys_;
}

void Display::ShowChunks(std::string_view text) {
  for (size_t at = 0; at < text.size(); at += kChunkBytes) {
    door_.DoorPrint(text.substr(at, kChunkBytes));
  }
}

// The byte-wise file modes: the file in chunks of 12 bytes; the last chunk is exactly
// what remains of the file.
void Display::ShowFileBytes(std::FILE* f) {
  char chunk[kChunkBytes];
  while (!aborted_) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, f);
    if (n == 0) break;
    door_.DoorPrint(std::string_view(chunk, n));
    KeyCheck();
    if (n < sizeof chunk) break;
  }
}

// The paged modes: line by line, with the More prompt every screenful. The
// key checks then behave as in the byte-wise stop-or-pause and pause modes.
void Display::ShowFileLines(std::FILE* f) {
  int line_count = 2;
  std::string line;
  while (!aborted_ && ReadLine(f, line)) {
    ++line_count;
    if (line_count == door_.WindowBottom()) {
      line_count = 1;
      if (MorePromptSaysStop()) return;
    }
    door_.DoorPrintLine(line);
    KeyCheck();
  }
}

// Asks "More"; echoes Y or N, then backs over the prompt. True for N.
bool Display::MorePromptSaysStop() {
  const DoorTexts& t = door_.Texts();
  const std::string answer = door_.PromptKey(t.more_prompt, t.yes_key + t.no_key + "\r");
  if (answer != "\r") door_.DoorPrint(UpperAscii(answer));
  door_.DoorPrint(t.more_erase);
  return answer == t.no_key;
}

void Display::FinalWait() {
  while (!aborted_) {
    door_.IdleUntilKey();
    KeyCheck();
  }
}

void Display::KeyCheck() {
  if (!watch_ || door_.KeyWaiting() == 0) return;
  const std::string answer = UpperAscii(door_.WaitKey());
  const DoorTexts& t = door_.Texts();
  const bool pause_or_stop =
      mode_ == DisplayMode::kFileStopOrPause || mode_ == DisplayMode::kFilePauseOnly;
  if (answer == t.pause_key && pause_or_stop) {
    Pause();
    return;
  }
  if (answer == t.stop_key && mode_ == DisplayMode::kFileStopOrPause) {
    aborted_ = true;
    door_.PurgeOutput();
  }
  if (pause_or_stop) return;
  const size_t at = keys_.find(answer);
  if (at != std::string::npos) {
    aborted_ = true;
    keys_ = keys_.substr(at, 1);
    door_.PurgeOutput();
  }
}

// Holds the display for the settings' pause seconds or until a key arrives; the
// key that ends the pause is thrown away with everything else typed.
void Display::Pause() {
  const int32_t start = door_.ClockSeconds();
  const int32_t limit = door_.Settings().display_pause_seconds;
  door_.FlushInput();
  for (;;) {
    if (door_.KeyWaiting() != 0) break;
    const uint32_t now = door_.ReadTicks();
    int32_t waited = static_cast<int32_t>(now / 18) - start;
    if (waited < 0) waited += kClockSecondsPerDay;
    if (waited >= limit) break;
    door_.IdleWait(now, Door::TicksUntilSeconds(now, limit - waited));
  }
  door_.FlushInput();
}

}  // namespace

std::string Door::ShowText(std::string_view text, DisplayMode mode, std::string_view keys) {
  return Display(*this, mode, keys).Run(text);
}

void Door::ShowFile(const std::string& file_name, bool pause_only) {
  ShowText(file_name, pause_only ? DisplayMode::kPagedPauseOnly : DisplayMode::kPagedStopOrPause);
}

std::string Door::PromptKey(std::string_view prompt, std::string_view choices, bool wait) {
  return ShowText(prompt, wait ? DisplayMode::kTextThenKey : DisplayMode::kText, choices);
}

void Door::FileNotFound() {
  DoorPrintLine(config_.texts.file_not_found);
  WaitTicks(config_.settings.file_not_found_ticks);
}

}  // namespace graffito
