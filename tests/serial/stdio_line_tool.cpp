// A tiny door for the standard I/O line tests: opens port 1 on its own
// standard input and output, says "ready", answers every byte c with
// "[c]", and ends on 'q' (exit 3) or carrier loss (exit 4). Once the line is
// given back it writes "closed\n" and reads one more line, so the test can
// see the terminal's own settings again (output processing, echo).
#include <poll.h>
#include <unistd.h>

#include <string>

#include "serial/linux_serial.h"

namespace {

int Serve(graffito::LinuxSerialPort& line) {
  for (;;) {
    while (line.CharsWaiting() != 0) {
      const char c = static_cast<char>(line.ReadChar());
      if (c == 'q') return 3;
      line.SendText(std::string("[") + c + "]");
    }
    line.FlushOutput();
    if (line.CarrierLost() != 0) return 4;
    pollfd p{line.PollDescriptor(), POLLIN, 0};
    if (::poll(&p, 1, 10000) == 0) return 5;  // the test went away
  }
}

}  // namespace

int main() {
  int code;
  {
    graffito::LinuxSerialPort line(graffito::LineHint{});
    uint16_t status = 0;
    line.Open({.port = 1, .flow_control = graffito::kFlowRtsCts, .use_fossil = true}, status);
    line.SetCarrierWatch(1);
    line.SendText("ready\r\n");
    line.FlushOutput();
    code = Serve(line);
  }  // the destructor gives the line back
  const char closed[] = "closed\n";
  [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, closed, sizeof closed - 1);
  ::alarm(10);
  char buf[64];
  n = ::read(STDIN_FILENO, buf, sizeof buf);
  return code;
}
