// SPDX-License-Identifier: MIT
#pragma once
// The 16 colours a picture is best shown with, chosen by the system's colour quantiser, which
// is loaded only when a picture is first reduced.
#include <string>

#include "tools/image/colours.h"
#include "tools/image/image_file.h"
#include "tools/image/picture.h"

namespace kra::image {

// Loads the quantiser now; false with the reason in `error` when it cannot be loaded.
bool QuantiserAvailable(std::string& error);

// 16 colours for `picture` on a screen of `variant`, each one that screen can show (for the
// EGA variant one of the adapter's 64, for the VGA variant an 18-bit DAC colour), darkest
// first, suited to `dithered` mapping or to nearest colours. False with the reason in `error`
// when the quantiser cannot be loaded or fails.
bool ChooseColours(const RgbPicture& picture, Variant variant, bool dithered, Colours& colours,
                   std::string& error);

}  // namespace kra::image
