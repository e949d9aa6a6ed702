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

// The most pixels taken, far more than any picture meant for a screen: each pixel is copied
// and resampled a few times over, which a picture of hundreds of millions would make a matter
// of gigabytes.
inline constexpr uint64_t MOST_PICTURE_PIXELS = uint64_t{1} << 26;

// Loads the library now; false with the reason in `error` when it cannot be loaded.
bool PictureReaderAvailable(std::string& error);

// The picture that `bytes` (a whole file) holds. `name` is the file's name: formats that have
// no signature (TGA) are known by its extension. A pixel that is not fully opaque is shown over
// black, as the screen has no transparency. False with the reason in `error` when the library
// cannot be loaded or the picture cannot be read, or when it has more than `most_pixels`: such a
// picture is refused before the library is given the memory its header asks for.
bool ReadPicture(const std::vector<uint8_t>& bytes, const std::string& name, RgbPicture& picture,
                 std::string& error, uint64_t most_pixels = MOST_PICTURE_PIXELS);

// `height` rows of `width` pixels of four bytes (red, green, blue, opacity), `pitch` bytes
// from the start of one row to the next, as the library hands them over: the picture they show
// over black.
void PictureFromRgba(const uint8_t* pixels, int width, int height, size_t pitch,
                     RgbPicture& picture);

}  // namespace kra::image
