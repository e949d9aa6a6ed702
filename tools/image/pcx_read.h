// SPDX-License-Identifier: MIT
#pragma once
// The PCX layouts that the system's picture library does not read: one plane of 2 or 4 bits
// per pixel (four-colour CGA pictures, sixteen-colour pictures with their pixels packed).
#include <cstdint>
#include <string>
#include <vector>

#include "tools/image/picture.h"

namespace kra::image {

// True when `bytes` starts with a PCX header of one of those layouts.
bool IsPackedPcx(const std::vector<uint8_t>& bytes);

// The picture, its colours from the header palette. False with the reason in `error` when the
// header's size is unusable or larger than `most_pixels`, or the data ends before the picture
// does.
bool DecodePackedPcx(const std::vector<uint8_t>& bytes, RgbPicture& picture, std::string& error,
                     uint64_t most_pixels);

}  // namespace kra::image
