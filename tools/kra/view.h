// SPDX-License-Identifier: MIT
#pragma once
#include <string>

#include "tools/image/image_file.h"

namespace kra {

// Shows the screen in a window until a key is pressed or the window is closed. The 350-line
// screen is stretched to 4:3, as a monitor shows it. False, with the reason in `error`, when no
// window can be opened (no display, or only SDL's dummy or offscreen video driver).
bool ViewScreen(const image::Screen& screen, const std::string& title, std::string& error);

}  // namespace kra
