#include "convert/host/keys.h"

#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kra {

struct StreamKeys::TerminalState {
  termios settings;
};

StreamKeys::StreamKeys(int fd) : fd_(fd) {
  // On a terminal a key should count when it is pressed, not when the line is ended, and it
  // should not be echoed over the program's own output.
  termios t;
  if (isatty(fd_) && tcgetattr(fd_, &t) == 0) {
    saved_ = new TerminalState{t};
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    raw_terminal_ = tcsetattr(fd_, TCSANOW, &t) == 0;
  }
}

StreamKeys::~StreamKeys() {
  if (raw_terminal_) tcsetattr(fd_, TCSANOW, &saved_->settings);
  delete saved_;
}

bool StreamKeys::KeyReady() {
  if (have_byte_ || ended_) return true;
  pollfd p = {fd_, POLLIN, 0};
  // A short wait keeps a key loop from spinning the processor.
  int r = poll(&p, 1, 10);
  if (r < 0) {
    ended_ = true;
    return true;
  }
  if (r == 0) return false;
  if (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
    char byte;
    ssize_t n = read(fd_, &byte, 1);
    if (n == 1) {
      have_byte_ = true;
    } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
      ended_ = true;
    }
  }
  return have_byte_ || ended_;
}

void StreamKeys::TakeKey() { have_byte_ = false; }

}  // namespace kra
