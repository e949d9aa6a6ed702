// SPDX-License-Identifier: MIT
#pragma once
// The host's screen statements: the graphics mode is drawn into the adapter model's planes
// through the same ports and display memory that the programs use, so that the model shows
// boxes and text exactly where the real BIOS would put them; the text mode is the terminal.
#include <stdio.h>

#include <functional>

#include "convert/host/keys.h"
#include "convert/screen.h"
#include "lowlevel/platform.h"

namespace kra {

class HostScreen final : public Screen {
 public:
  // `text_out` receives the text mode's lines, with ANSI colours when `ansi`. When
  // `echo_graphics_text` is set, lines written on the graphics screen go there too, for a user
  // who has no window to read them in.
  HostScreen(Platform& platform, KeySource& keys, FILE* text_out, bool ansi,
             bool echo_graphics_text = false);

  void GraphicsMode() override;
  void TextMode() override;
  void Clear() override;
  void Box(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour) override;
  void Locate(uint16_t row, uint16_t column) override;
  void TextColour(uint8_t colour) override;
  void WriteLine(const Text& text) override;
  void StandardPalette() override;
  bool KeyReady() override;
  void TakeKey() override;

  bool InGraphicsMode() const { return graphics_; }
  // Called when the program enters and leaves the graphics mode: the program opens its window
  // then, and closes it.
  void OnGraphicsMode(std::function<void()> action) { on_graphics_mode_ = std::move(action); }
  void OnTextMode(std::function<void()> action) { on_text_mode_ = std::move(action); }
  // Where keys come from from now on.
  void SetKeys(KeySource& keys) { keys_ = &keys; }
  // Whether graphics-mode lines also go to the text stream.
  void EchoGraphicsText(bool echo) { echo_graphics_text_ = echo; }
  // Where those lines go instead of the text stream (plain, without colours).
  void EchoTo(FILE* stream) { echo_out_ = stream; }

 private:
  void SetMode(uint8_t mode);
  void DrawGlyph(uint16_t row, uint16_t column, uint8_t ch);
  void TerminalLine(const Text& text, FILE* out, bool ansi);

  Platform& p_;
  KeySource* keys_;
  FILE* text_out_;
  FILE* echo_out_ = nullptr;
  bool ansi_;
  bool echo_graphics_text_;
  bool graphics_ = false;
  uint16_t row_ = 1;
  uint16_t column_ = 1;
  uint8_t colour_ = 7;
  std::function<void()> on_graphics_mode_;
  std::function<void()> on_text_mode_;
};

}  // namespace kra
