// SPDX-License-Identifier: MIT
#pragma once
// The converter's screen statements on the real adapter: modes, text and the palette through
// the video BIOS (int 10h), boxes and clearing straight into plane memory, keys through the
// keyboard BIOS (int 16h).
#include "convert/screen.h"
#include "lowlevel/dos/real_platform.h"

namespace kra {

class BiosScreen final : public Screen {
 public:
  explicit BiosScreen(RealMachine& machine) : m_(machine) {}

  void GraphicsMode() override;
  void TextMode() override;
  void Clear() override;
  void Box(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour) override;
  void Locate(uint16_t row, uint16_t column) override;
  void TextColour(uint8_t colour) override { colour_ = colour; }
  void WriteLine(const Text& text) override;
  void StandardPalette() override;
  bool KeyReady() override;
  void TakeKey() override;

 private:
  void Video(InterruptRegisters& regs);
  void SetMapMask(uint8_t mask);
  void Teletype(uint8_t ch);

  RealMachine& m_;
  bool graphics_ = false;
  // What DOS starts a program with in the 80-column mode: light grey on black.
  uint8_t colour_ = 7;
};

}  // namespace kra
