// SPDX-License-Identifier: MIT
#pragma once
// The host side of the converter's run time: console output to a stdio stream, the terminal
// test, statement addresses as offsets into the executable, and an exit that unwinds to main.
#include <stdio.h>

#include <string>

#include "convert/runtime.h"
#include "lowlevel/host/dos_model.h"
#include "lowlevel/host/memory_model.h"

namespace kra {

// Thrown by HostRuntime::Exit and caught by the program's main, so that the models are torn
// down (and their files closed) as DOS would close them on the way out.
struct ProgramExit {
  int status;
};

class HostRuntime final : public RuntimeHost {
 public:
  // `console` is DOS's console output; `redirected` answers the redirection test. `errors`
  // takes the lines in words that follow a fatal error report or refuse a picture; `dos`,
  // when given, is asked what a file that could not be written is.
  HostRuntime(MemoryModel& memory, FILE* console, bool redirected, FILE* errors = stderr,
              DosModel* dos = nullptr)
      : memory_(memory), console_(console), redirected_(redirected), errors_(errors), dos_(dos) {}

  void ConsoleWrite(const char* chars, uint16_t length) override;
  bool Redirected() override { return redirected_; }
  void Pause() override;
  void StatementAddress(const void* return_address, uint16_t& high, uint16_t& low) override;
  PlaneWords BlockWords(uint16_t segment) override { return PlaneWords(memory_.WordsAt(segment)); }
  [[noreturn]] void Exit(uint8_t status) override { throw ProgramExit{status}; }
  void PictureRefused(const Text& name, const PcxLayout& layout) override;
  void Explain(uint16_t error, const char* module, const Text& file, FileUse use) override;

  // What stands before a file's name in the lines in words: the folder of a picture named by
  // a path, as the user gave it, so that the names are the user's.
  void SetNamePrefix(std::string prefix) { name_prefix_ = std::move(prefix); }

 private:
  MemoryModel& memory_;
  FILE* console_;
  bool redirected_;
  FILE* errors_;
  DosModel* dos_;
  std::string name_prefix_;
};

}  // namespace kra
