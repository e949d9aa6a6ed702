// SPDX-License-Identifier: MIT
#include "convert/host/keys.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace kra {

struct StreamKeys::TerminalState {
  termios settings;
};

namespace {

// The terminal to give back its settings when the program is interrupted (Ctrl+C) while it
// waits for single keys without echo.
int interrupted_fd = -1;
termios interrupted_settings;

void RestoreAndRaise(int signal_number) {
  if (interrupted_fd >= 0) tcsetattr(interrupted_fd, TCSANOW, &interrupted_settings);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

StreamKeys::StreamKeys(int fd) : fd_(fd) {
  // On a terminal a key should count when it is pressed, not when the line is ended, and it
  // should not be echoed over the program's own output. Only a terminal has settings to read.
  termios t;
  if (tcgetattr(fd_, &t) == 0) {
    saved_ = new TerminalState{t};
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    raw_terminal_ = tcsetattr(fd_, TCSANOW, &t) == 0;
    if (raw_terminal_) {
      interrupted_fd = fd_;
      interrupted_settings = saved_->settings;
      signal(SIGINT, RestoreAndRaise);
      signal(SIGTERM, RestoreAndRaise);
      signal(SIGHUP, RestoreAndRaise);
    }
  }
}

StreamKeys::~StreamKeys() {
  if (raw_terminal_) {
    tcsetattr(fd_, TCSANOW, &saved_->settings);
    interrupted_fd = -1;
  }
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
      // A function or cursor key reaches a terminal as an escape sequence: it is one key.
      if (raw_terminal_ && byte == 0x1B) DropEscapeSequence();
    } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
      ended_ = true;
    }
  }
  return have_byte_ || ended_;
}

bool StreamKeys::NextByte(int ms, char& byte) {
  pollfd p = {fd_, POLLIN, 0};
  return poll(&p, 1, ms) > 0 && (p.revents & POLLIN) && read(fd_, &byte, 1) == 1;
}

void StreamKeys::DropEscapeSequence() {
  // The rest of the sequence arrives together with its escape byte: ESC [ parameters and a
  // final byte (40h to 7Eh) for the cursor and most function keys, ESC O and one byte for the
  // first four function keys, ESC and one byte for a key with Alt. A key typed after it is a
  // key of its own, so nothing beyond the sequence is read.
  char byte;
  if (!NextByte(20, byte)) return;  // the Escape key itself
  if (byte == 'O') {
    NextByte(20, byte);
    return;
  }
  if (byte != '[') return;
  while (NextByte(20, byte)) {
    if (byte >= 0x40 && byte <= 0x7E) return;
  }
}

void StreamKeys::TakeKey() { have_byte_ = false; }

}  // namespace kra
