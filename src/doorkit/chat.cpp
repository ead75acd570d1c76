// The sysop's services on the caller's time: split-keyboard chat with word
// wrap and the DOS shell while the caller waits, and the sysop's hot keys
// that start them.
#include <string>
#include <string_view>

#include "doorkit/door_internal.h"

namespace graffito {
namespace {

constexpr char kCr = 13;
constexpr char kBs = 8;
constexpr char kDel = 127;  // many terminals send it for Backspace
constexpr char kEsc = 27;
constexpr size_t kChatWidth = 80;

enum Typist { kNobody = 0, kSysop = 1, kCaller = 2 };

}  // namespace

void DoorSysop::PollSysopKeys() {
  // The carrier as it was before the key: chat and the shell run first.
  const bool lost = monitor_.CarrierGone();
  switch (monitor_.ServeSysopKey()) {
    case SysopRequest::kChat:
      Chat();
      break;
    case SysopRequest::kShell:
      Shell();
      break;
    case SysopRequest::kNone:
      break;
  }
  if (lost) monitor_.CarrierLost();
}

void DoorSysop::Chat() {
  const NodeActivity was = machine_.Node().activity;
  machine_.Node().activity = NodeActivity::kChat;
  monitor_.PauseClock();
  monitor_.SetInChat(true);
  Typist last = kNobody;
  std::string line;

  print_.PrintLine(config_.texts.chat_entered);
  // The sysop's hint goes in the status area when there is one: a line in
  // the window that the caller never gets would put every later row of the
  // local screen one below the caller's. Without one it is printed in the
  // local window alone.
  if (config_.settings.status_shown) {
    std::string hint = config_.texts.chat_local_hint;
    while (!hint.empty() && (hint.back() == '\r' || hint.back() == '\n')) hint.pop_back();
    status_.Message(hint);
  } else {
    output_.ShowLocally(config_.texts.chat_local_hint);
  }
  print_.PrintLine(config_.texts.chat_greeting);
  raw_.FlushInput();

  for (;;) {
    PollSysopKeys();

    // The local key wins a pass; the caller's character then stays queued
    // for the next pass instead of being lost.
    std::string key;
    if ((machine_.ShiftFlags() & kShiftAlt) == 0) {
      if (const auto k = machine_.TakeKey()) {
        key = k->ch != 0 ? std::string(1, static_cast<char>(k->ch))
                         : std::string{'\0', static_cast<char>(k->scan)};
      }
    }
    if (!key.empty()) {
      if (last != kSysop) {
        print_.Print(config_.texts.chat_sysop_turn);
        last = kSysop;
      }
    } else if (line_.CharsWaiting() != 0) {
      key = std::string(1, static_cast<char>(line_.ReadChar()));
      if (last != kCaller) {
        print_.Print(config_.texts.chat_caller_turn);
        last = kCaller;
      }
    }

    if (key.size() == 2) continue;  // extended local keys mean nothing here
    const char c = key.empty() ? '\0' : key[0];
    if (!key.empty() && c == kCr) {
      line.clear();
      print_.NewLines(1);
    } else if (!key.empty() && (c == kBs || c == kDel)) {
      if (!line.empty()) {
        line.pop_back();
        print_.EraseBack(1);
      }
    } else if (!key.empty() && c == kEsc) {
      if (last == kSysop) break;
      // The caller's cursor and editing keys are taken whole and type nothing.
      raw_.TakeCursorSequence();
    } else {
      line += key;
      if (line.size() == kChatWidth) {
        const size_t blank = line.rfind(' ');
        if (blank != std::string::npos) {
          // Take the unfinished word off this line and start the next with it.
          const int p = static_cast<int>(blank) + 1;  // 1-based position
          print_.EraseBack(79 - p);
          print_.NewLines(1);
          line = line.substr(blank + 1);
          print_.Print(line);
        } else {
          line.clear();
          print_.Print(key);
        }
      } else {
        print_.Print(key);  // an empty key still runs the time checks
      }
      if (key.empty()) pc_.IdleWait(monitor_.NextMoment());
    }
  }

  print_.PrintLine(config_.texts.chat_ended);
  monitor_.SetInChat(false);
  print_.DrawStatusLine();
  monitor_.ResumeClock();
  monitor_.RestartInactivityTimer();
  machine_.Node().activity = was;
}

void DoorSysop::Shell() {
  const NodeActivity was = machine_.Node().activity;
  machine_.Node().activity = NodeActivity::kShell;
  monitor_.SetInShell(true);
  print_.PrintLine("\r\n" + config_.texts.shell_notice);

  // The banner goes straight into the cleared page from the top, so the
  // emulator's cursor and colour, which stand for the caller's terminal,
  // are left as they are.
  VideoMemory& video = machine_.Video();
  video.Clear(7);
  const std::string banner = "\r\n" + config_.texts.shell_banner;
  int row = 1;
  int col = 1;
  for (char c : banner) {
    if (c == '\r') {
      col = 1;
    } else if (c == '\n') {
      ++row;
    } else if (col <= VideoMemory::kCols) {
      status_.Put(std::string_view(&c, 1), row, col++, 7);
    }
  }
  video.SetCursor(config_.settings.shell_cursor_row - 1, 0);
  machine_.Refresh();

  // The caller reads the notice while the shell runs, not after it.
  line_.FlushOutput();
  // A shell in a watcher's terminal is only waited for: the caller hanging
  // up, SIGHUP or SIGTERM ends that wait, and the call then ends.
  CallEndWatch end(line_.EndPollFds(), [this] { return line_.CarrierLost() != 0; });
  const int result = machine_.RunCommandInterpreter(end);
  if (result != 0) {
    print_.DrawStatusLine();
    monitor_.SetInShell(false);
    // The machine answers with the published shell codes, or a number of
    // its own that is handed on as it is.
    failures_.Report(static_cast<DoorFailureCode>(result), "the command interpreter");
    monitor_.SetInShell(true);
  }

  print_.DrawStatusLine();
  monitor_.Run();
  print_.PrintLine("\r\n" + config_.texts.shell_returned + "\r\n");
  monitor_.SetInShell(false);
  machine_.Node().activity = was;
}

}  // namespace graffito
