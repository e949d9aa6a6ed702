// SPDX-License-Identifier: MIT
#include "convert/host/display_frame.h"

#include "convert/host/window.h"

namespace kra {

void RenderDisplay(const AdapterModel& adapter, uint32_t* pixels) {
  const int w = Window::FRAME_WIDTH, h = Window::FRAME_HEIGHT;
  if (!adapter.IsGraphicsMode()) {
    for (int i = 0; i < w * h; ++i) pixels[i] = 0;
    return;
  }
  // The 16 colours are worked out once per frame instead of once for each of the 224,000 pixels.
  // The 0Fh mask below keeps every index inside this table.
  uint32_t colours[16];
  for (int c = 0; c < 16; ++c) {
    Rgb rgb = adapter.ColourOf(static_cast<uint8_t>(c));
    colours[c] = static_cast<uint32_t>(rgb.r) << 16 | static_cast<uint32_t>(rgb.g) << 8 | rgb.b;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels[y * w + x] = colours[adapter.PixelAt(x, y) & 0x0F];
}

}  // namespace kra
