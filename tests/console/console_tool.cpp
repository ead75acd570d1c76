// A small program for the real-terminal tests: it runs a LinuxMachine with
// its console on the terminal it is started in, draws a known page, and
// reports on an events file (a FIFO the test reads) every key it decodes
// and what it did:
//   ready            the page is drawn
//   key CH SCAN ALT  a key taken (ALT is the shift flags seen before it)
//   updated          'u': row 5 rewritten and refreshed
//   reported         'r': a start-up style report shown
//   shell RC         's': the shell ran and returned RC
//   headless         the terminal went away
//   bye              'q': leaving
//   ended            the machine is gone and the terminal is the shell's
//                    again; the tool lingers until the terminal closes
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "linux/linux_machine.h"
#include "machine/machine_waits.h"

namespace {

void Emit(int fd, const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
}

void Put(graffito::VideoMemory& v, int row, int col, const std::string& text, uint8_t attr) {
  for (size_t i = 0; i < text.size(); ++i) {
    v.WriteCell((row - 1) * graffito::VideoMemory::kRowBytes + (col - 1 + static_cast<int>(i)) * 2,
                static_cast<uint8_t>(text[i]), attr);
  }
}

// The page the terminal tests check, cell by cell.
void DrawScene(graffito::VideoMemory& v) {
  v.Clear(0x07);
  Put(v, 1, 1, "Hi", 0x1E);    // yellow on blue
  Put(v, 1, 4, "\x01", 0x07);  // smiley
  Put(v, 1, 5, "\xDB", 0x0C);  // full block, light red
  Put(v, 1, 7, "B", 0x8A);     // blinking light green
  Put(v, 2, 1, "\xC9\xCD\xBB", 0x0F);
  Put(v, 3, 1, "\x80\x9B\xE1\xF8\xB0\x7F", 0x07);
  Put(v, 24, 1, "Status line", 0x0A);
  Put(v, 25, 2, "Caller Name", 0x0A);
  Put(v, 25, 80, "Z", 0x4F);  // white on red, the bottom right cell
  v.SetCursor(9, 19);
}

// Runs the machine until 'q' or until its terminal goes away.
void RunMachine(int events) {
  graffito::LinuxMachine machine(graffito::LinuxMachine::Options{.allow_console = true});
  graffito::VideoMemory& video = machine.Video();
  DrawScene(video);
  machine.Refresh();
  Emit(events, "ready");

  for (;;) {
    graffito::TickDeadline next_tick(machine, machine.ReadTicks(), 1);
    graffito::WaitSource* tick[] = {&next_tick};
    machine.WaitForInput(tick);
    if (!machine.HasConsole()) {
      Emit(events, "headless");
      break;
    }
    while (machine.KeyAvailable()) {
      const uint8_t flags = machine.ShiftFlags();
      const auto key = machine.TakeKey();
      if (!key) break;
      Emit(events, "key " + std::to_string(key->ch) + " " + std::to_string(key->scan) + " " +
                       std::to_string(flags));
      if (key->ch == 'q') {
        Emit(events, "bye");
        return;
      }
      if (key->ch == 'u') {
        Put(video, 5, 1, "Updated row", 0x0E);
        machine.Refresh();
        Emit(events, "updated");
      } else if (key->ch == 'r') {
        machine.ReportLocal("Report line for the sysop");
        Emit(events, "reported");
      } else if (key->ch == 's') {
        Put(video, 4, 1, "Shell banner: type exit", 0x07);
        video.SetCursor(5, 0);
        graffito::CallEndWatch never({}, {});
        const int rc = machine.RunCommandInterpreter(never);
        Emit(events, "shell " + std::to_string(rc));
      }
    }
  }
  Emit(events, "bye");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s EVENTS\n", argv[0]);
    return 2;
  }
  // Like the door, outlive the terminal's hang-up and notice it on input.
  ::signal(SIGHUP, SIG_IGN);
  const int events = ::open(argv[1], O_WRONLY | O_CLOEXEC);
  if (events < 0) return 2;
  RunMachine(events);
  Emit(events, "ended");
  // Stay until the terminal closes (at most ten seconds), so what the
  // machine printed at its end can be read from the terminal.
  pollfd p{STDIN_FILENO, POLLIN, 0};
  ::poll(&p, 1, 10000);
  return 0;
}
