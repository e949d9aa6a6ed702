// SPDX-License-Identifier: MIT
#pragma once
// Pictures of the formats other programs write (PNG, BMP, GIF, JPEG, TGA, QOI, PCX of any
// depth and planes, ...), read through the system's picture library, which is loaded only when
// a picture is first read: the commands that never read one do not pay for it at start-up.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/image/picture.h"

namespace kra::image {

// Loads the library now; false with the reason in `error` when it cannot be loaded.
bool PictureReaderAvailable(std::string& error);

// The picture that `bytes` (a whole file) holds. `name` is the file's name: formats that have
// no signature (TGA) are known by its extension. A pixel that is not fully opaque is shown over
// black, as the screen has no transparency. False with the reason in `error` when the library
// cannot be loaded or the picture cannot be read.
bool ReadPicture(const std::vector<uint8_t>& bytes, const std::string& name, RgbPicture& picture,
                 std::string& error);

}  // namespace kra::image
