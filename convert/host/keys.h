// SPDX-License-Identifier: MIT
#pragma once
// Where the host screen's keys come from: the window, or standard input when there is none.
#include <stdint.h>

namespace kra {

class KeySource {
 public:
  virtual ~KeySource() = default;
  // True when a key is waiting; does not block for long.
  virtual bool KeyReady() = 0;
  // Takes the waiting key, if any.
  virtual void TakeKey() = 0;
};

// Headless keys: each byte of a file descriptor (standard input) is one key. Once the input
// has ended a key is always there, so every wait returns at once and nothing hangs.
class StreamKeys final : public KeySource {
 public:
  explicit StreamKeys(int fd);
  ~StreamKeys() override;
  bool KeyReady() override;
  void TakeKey() override;

 private:
  // Reads the rest of the sequence that an escape byte began, and no further.
  void DropEscapeSequence();
  // The next byte if one comes within `ms` milliseconds.
  bool NextByte(int ms, char& byte);

  int fd_;
  bool have_byte_ = false;
  bool ended_ = false;
  bool raw_terminal_ = false;  // a terminal switched to single keys without echo
  struct TerminalState;
  TerminalState* saved_ = nullptr;
};

// Keys from either of two sources, the first asked first: the window and the terminal, while
// both are there.
class EitherKeys final : public KeySource {
 public:
  EitherKeys(KeySource& first, KeySource& second) : first_(first), second_(second) {}
  bool KeyReady() override {
    ready_ = first_.KeyReady() ? &first_ : second_.KeyReady() ? &second_ : nullptr;
    return ready_ != nullptr;
  }
  void TakeKey() override {
    if (ready_ == nullptr) KeyReady();
    if (ready_ != nullptr) ready_->TakeKey();
    ready_ = nullptr;
  }

 private:
  KeySource& first_;
  KeySource& second_;
  KeySource* ready_ = nullptr;
};

}  // namespace kra
