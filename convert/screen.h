// SPDX-License-Identifier: MIT
#pragma once
// The converter's screen and keyboard: the graphics and text statements that the main flow uses
// between its steps. Behind it stand the video BIOS and the keyboard BIOS (DOS build), or the
// adapter model with a window or the terminal (host).
#include <stdint.h>

#include "lowlevel/types.h"

namespace kra {

// Text rows and columns of the 640x350 mode: 80 by 25 cells of 8 by 14 pixels.
inline constexpr uint16_t TEXT_COLUMNS = 80;
inline constexpr uint16_t TEXT_ROWS = 25;
inline constexpr uint16_t CELL_WIDTH = 8;
inline constexpr uint16_t CELL_HEIGHT = 14;

// The graphics mode's pixels: the text cells cover the whole screen.
inline constexpr int16_t GRAPHICS_WIDTH = TEXT_COLUMNS * CELL_WIDTH;
inline constexpr int16_t GRAPHICS_HEIGHT = TEXT_ROWS * CELL_HEIGHT;

// The box between two corners given in either order, cut to the screen: what lies off the
// screen is clipped. False when none of the box is on the screen.
inline bool ClipBox(int16_t& x1, int16_t& y1, int16_t& x2, int16_t& y2) {
  if (x1 > x2) {
    const int16_t t = x1;
    x1 = x2;
    x2 = t;
  }
  if (y1 > y2) {
    const int16_t t = y1;
    y1 = y2;
    y2 = t;
  }
  if (x1 < 0) x1 = 0;
  if (y1 < 0) y1 = 0;
  if (x2 >= GRAPHICS_WIDTH) x2 = GRAPHICS_WIDTH - 1;
  if (y2 >= GRAPHICS_HEIGHT) y2 = GRAPHICS_HEIGHT - 1;
  return x1 <= x2 && y1 <= y2;
}

// The text colour that the graphics mode starts with.
inline constexpr uint8_t GRAPHICS_TEXT_COLOUR = 15;

// The 640x350 mode's standard palette: registers 0 to 15, then the overscan register.
inline constexpr uint8_t STANDARD_PALETTE[17] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                                                 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B,
                                                 0x3C, 0x3D, 0x3E, 0x3F, 0x00};

class Screen {
 public:
  // Video BIOS mode 10h: 640x350, 16 colours, the standard palette, text colour 15, text
  // position row 1 column 1. Write mode 0 with all bits enabled and the map mask at 0Fh.
  virtual void GraphicsMode() = 0;
  // The 80-column colour text mode, where the banner and the usage lines appear.
  virtual void TextMode() = 0;
  // Clears the screen to colour 0 (in the graphics mode: the 28000 visible bytes of every
  // plane) and puts the text position at row 1, column 1.
  virtual void Clear() = 0;
  // A filled rectangle in colour number `colour` (0 to 15), both corners included.
  virtual void Box(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour) = 0;
  // The text position: row 1 to 25, column 1 to 80.
  virtual void Locate(uint16_t row, uint16_t column) = 0;
  // The colour number in which later text is written.
  virtual void TextColour(uint8_t colour) = 0;
  // Writes the text at the text position in the text colour, then a line end (the position
  // moves to column 1 of the next row).
  virtual void WriteLine(const Text& text) = 0;
  // Loads STANDARD_PALETTE into the palette registers and the overscan register with one video
  // BIOS call (int 10h AX = 1002h).
  virtual void StandardPalette() = 0;
  // True when a key is waiting. Never blocks for long.
  virtual bool KeyReady() = 0;
  // Takes the waiting key (an extended key counts as one); does nothing when there is none.
  virtual void TakeKey() = 0;

 protected:
  ~Screen() = default;
};

}  // namespace kra
