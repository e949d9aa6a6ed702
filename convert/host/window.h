// SPDX-License-Identifier: MIT
#pragma once
// The host's window: shows the adapter model's 640x350 display, stretched to 4:3 as a monitor
// shows it, and delivers the keys pressed in it. Opened only when SDL can reach a display.
#include <stdint.h>

#include <functional>
#include <memory>

#include "convert/host/keys.h"

namespace kra {

// Fills 640x350 pixels, 0xRRGGBB each, with what the display shows now.
using FrameSource = std::function<void(uint32_t* pixels)>;

class Window final : public KeySource {
 public:
  static constexpr int FRAME_WIDTH = 640;
  static constexpr int FRAME_HEIGHT = 350;

  // A window, or nullptr when no display can be opened (always under SDL_VIDEODRIVER=dummy).
  static std::unique_ptr<Window> Open(FrameSource frame);
  ~Window() override;

  // Keys pressed in the window; closing the window counts as a key, so a wait never outlives
  // it. Each poll also brings the window up to date with the display.
  bool KeyReady() override;
  void TakeKey() override;

  // Redraws the window from the frame source now.
  void Present();
  // The program has left the graphics mode: the window goes away.
  void Close();

 private:
  struct Sdl;
  explicit Window(std::unique_ptr<Sdl> sdl, FrameSource frame);
  void Pump();

  std::unique_ptr<Sdl> sdl_;
  FrameSource frame_;
  int keys_waiting_ = 0;
  bool closed_ = false;
  uint32_t last_present_ = 0;
};

}  // namespace kra
