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

#include "doorkit/door_internal.h"
#include "text/text.h"

namespace graffito {

namespace {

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
  Display(DoorMachine& pc, const DoorConfig& config, const DoorFailures& failures,
          StatusArea& status, DoorMonitor& monitor, DoorPrinter& print, DoorRawInput& raw,
          DoorInput& input, DoorDisplay& display, DisplayMode mode, std::string_view keys)
      : pc_(pc),
        config_(config),
        failures_(failures),
        status_(status),
        monitor_(monitor),
        print_(print),
        raw_(raw),
        input_(input),
        display_(display),
        mode_(mode),
        keys_(keys) {}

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

  DoorMachine& pc_;
  const DoorConfig& config_;
  const DoorFailures& failures_;
  StatusArea& status_;
  DoorMonitor& monitor_;
  DoorPrinter& print_;
  DoorRawInput& raw_;
  DoorInput& input_;
  DoorDisplay& display_;
  // The key rules of the run; a paged run reads its lines with the rules
  // of the byte-wise mode it stands for.
  DisplayMode mode_;
  std::string keys_;
  bool aborted_ = false;
  bool watch_ = false;
};

std::string Display::Run(std::string_view text) {
  keys_ = UpperAscii(keys_);
  monitor_.Run();

  if (mode_ == DisplayMode::kText || mode_ == DisplayMode::kTextThenKey) {
    ShowChunks(text);
    if (mode_ == DisplayMode::kTextThenKey && !keys_.empty()) {
      watch_ = true;
      FinalWait();
    }
    return keys_;
  }

  const std::string path(text);
  if (!pc_.machine().FindFirstFile(path)) {
    display_.FileNotFound();
    return keys_;
  }
  watch_ = true;
  const bool paged =
      mode_ == DisplayMode::kPagedStopOrPause || mode_ == DisplayMode::kPagedPauseOnly;
  if (mode_ == DisplayMode::kPagedStopOrPause) mode_ = DisplayMode::kFileStopOrPause;
  if (mode_ == DisplayMode::kPagedPauseOnly) mode_ = DisplayMode::kFilePauseOnly;
  if (mode_ == DisplayMode::kFileStopOrPause) {
    print_.PrintLine(config_.texts.stop_pause_hint);
  }
  if (mode_ == DisplayMode::kFilePauseOnly) print_.PrintLine(config_.texts.pause_hint);

  {
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
      failures_.Report(DoorFailureCode::kDisplayOpenRefused,
                       path + ": open: " + std::strerror(errno));
      return keys_;
    }
    if (!paged) {
      ShowFileBytes(file.get());
    } else {
      ShowFileLines(file.get());
    }
    if (std::ferror(file.get())) {
      file.reset();
      failures_.Report(DoorFailureCode::kDisplayReadFailed, path + ": read failed");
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
    print_.Print(text.substr(at, kChunkBytes));
  }
}

// The byte-wise file modes: the file in chunks of 12 bytes; the last chunk is exactly
// what remains of the file.
void Display::ShowFileBytes(std::FILE* f) {
  char chunk[kChunkBytes];
  while (!aborted_) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, f);
    if (n == 0) break;
    print_.Print(std::string_view(chunk, n));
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
    if (line_count == status_.window_bottom()) {
      line_count = 1;
      if (MorePromptSaysStop()) return;
    }
    print_.PrintLine(line);
    KeyCheck();
  }
}

// Asks "More"; echoes Y or N, then backs over the prompt. True for N.
bool Display::MorePromptSaysStop() {
  const DoorTexts& t = config_.texts;
  const std::string answer = display_.PromptKey(t.more_prompt, t.yes_key + t.no_key + "\r", true);
  if (answer != "\r") print_.Print(UpperAscii(answer));
  print_.Print(t.more_erase);
  return answer == t.no_key;
}

void Display::FinalWait() {
  while (!aborted_) {
    input_.IdleUntilKey();
    KeyCheck();
  }
}

void Display::KeyCheck() {
  if (!watch_ || input_.KeyWaiting() == 0) return;
  const std::string answer = UpperAscii(input_.WaitKey());
  const DoorTexts& t = config_.texts;
  const bool pause_or_stop =
      mode_ == DisplayMode::kFileStopOrPause || mode_ == DisplayMode::kFilePauseOnly;
  if (answer == t.pause_key && pause_or_stop) {
    Pause();
    return;
  }
  if (answer == t.stop_key && mode_ == DisplayMode::kFileStopOrPause) {
    aborted_ = true;
    raw_.PurgeOutput();
  }
  if (pause_or_stop) return;
  const size_t at = keys_.find(answer);
  if (at != std::string::npos) {
    aborted_ = true;
    keys_ = keys_.substr(at, 1);
    raw_.PurgeOutput();
  }
}

// Holds the display for the settings' pause seconds or until a key arrives; the
// key that ends the pause is thrown away with everything else typed.
void Display::Pause() {
  const int32_t start = pc_.ClockSeconds();
  const int32_t limit = config_.settings.display_pause_seconds;
  raw_.FlushInput();
  for (;;) {
    if (input_.KeyWaiting() != 0) break;
    const uint32_t now = pc_.ReadTicks();
    int32_t waited = static_cast<int32_t>(now / 18) - start;
    if (waited < 0) waited += kClockSecondsPerDay;
    if (waited >= limit) break;
    TickDeadline pause_end(pc_.machine(), now, DoorMachine::TicksUntilSeconds(now, limit - waited));
    pc_.IdleWait(pause_end);
  }
  raw_.FlushInput();
}

}  // namespace

std::string DoorDisplay::ShowText(std::string_view text, DisplayMode mode, std::string_view keys) {
  return Display(pc_, config_, failures_, status_, monitor_, print_, raw_, input_, *this, mode,
                 keys)
      .Run(text);
}

std::string DoorDisplay::PromptKey(std::string_view prompt, std::string_view choices, bool wait) {
  return ShowText(prompt, wait ? DisplayMode::kTextThenKey : DisplayMode::kText, choices);
}

void DoorDisplay::FileNotFound() {
  print_.PrintLine(config_.texts.file_not_found);
  pc_.WaitTicks(config_.settings.file_not_found_ticks);
}

}  // namespace graffito
