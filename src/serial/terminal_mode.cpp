// Raw mode and modem lines on a terminal device.
#include "serial/terminal_mode.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace graffito {
namespace {

speed_t SpeedCode(int32_t speed) {
  switch (speed) {
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    default:
      return B0;  // not a standard speed: keep the line's
  }
}

// tcsetattr from a background process group would stop the door with
// SIGTTOU; with the signal blocked the change is simply made.
int SetAttributes(int fd, const termios& t) {
  sigset_t block, old;
  ::sigemptyset(&block);
  ::sigaddset(&block, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  int rc;
  do {
    rc = ::tcsetattr(fd, TCSANOW, &t);
  } while (rc != 0 && errno == EINTR);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return rc;
}

}  // namespace

bool TerminalMode::Apply(int fd, int data_bits, int parity, int stop_bits, int32_t speed,
                         int flow_control) {
  Restore();
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  const termios before = t;
  ::cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | HUPCL | CRTSCTS);
  switch (data_bits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  if (parity == 1) t.c_cflag |= PARENB | PARODD;
  if (parity == 2) t.c_cflag |= PARENB;
  if (stop_bits == 2) t.c_cflag |= CSTOPB;
  t.c_cflag |= CREAD | CLOCAL;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (flow_control == 1 || flow_control == 3) t.c_iflag |= IXON | IXOFF;
  if (flow_control == 2 || flow_control == 3) t.c_cflag |= CRTSCTS;
  if (const speed_t code = SpeedCode(speed); code != B0) {
    ::cfsetispeed(&t, code);
    ::cfsetospeed(&t, code);
  }
  if (SetAttributes(fd, t) != 0) return false;
  fd_ = fd;
  saved_ = before;
  return true;
}

void TerminalMode::Restore() {
  if (!saved_) return;
  termios t = *saved_;
  t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  SetAttributes(fd_, t);
  saved_.reset();
  fd_ = -1;
}

std::optional<int> ReadModemLines(int fd) {
  int bits = 0;
  if (::ioctl(fd, TIOCMGET, &bits) != 0) return std::nullopt;
  return bits;
}

bool SetDtr(int fd, bool on) {
  int bit = TIOCM_DTR;
  return ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

}  // namespace graffito
