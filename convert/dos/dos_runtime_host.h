// SPDX-License-Identifier: MIT
#pragma once
// The DOS side of the converter's run time: console output through DOS, the redirection test,
// the failing statement's real segment:offset, and the exit through DOS.
#include "convert/runtime.h"
#include "lowlevel/dos/real_platform.h"

namespace kra {

class DosRuntimeHost final : public RuntimeHost {
 public:
  explicit DosRuntimeHost(RealMachine& machine) : m_(machine) {}

  void ConsoleWrite(const char* chars, uint16_t length) override;
  bool Redirected() override;
  void Pause() override;
  void StatementAddress(const void* return_address, uint16_t& high, uint16_t& low) override;
  PlaneWords BlockWords(uint16_t segment) override { return PlaneWords(segment); }
  void PictureRefused(const Text& name, const PcxLayout& layout) override;
  [[noreturn]] void Exit(uint8_t status) override;

 private:
  RealMachine& m_;
};

}  // namespace kra
