// SPDX-License-Identifier: MIT
// Arbitrary bytes as a picture for `kra import`: our side of it, from the picture library's
// surface to colour numbers. The picture is read as the tool reads it (the library, or our own
// reader for the packed PCX layouts it lacks), then reduced to 16 colours by the quantiser as
// the tool calls it and mapped to them, with or without dithering. A picture that is read must
// have as many pixels as its size says; the colours chosen must be ones the variant's screen
// can show; every pixel must get a colour number of 0 to 15. One that is refused must say why.
//
// The input: its first byte chooses the name's extension (bits 0-2, for the formats that have
// no signature), the variant (bit 3) and the dithering (bit 4); the rest is the file. Pictures
// of more than 64 x 64 pixels are refused as the tool refuses pictures too large for it, before
// the library is given their memory, so that one input stays cheap. Our own side of this with
// pictures made from the input's bytes, far faster, is import_colours_fuzz.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tools/image/colours.h"
#include "tools/image/remap.h"
#include "tools/import/picture_reader.h"
#include "tools/import/quantiser.h"

namespace {

using kra::image::Variant;

constexpr const char* NAMES[8] = {"in.png", "in.bmp", "in.gif", "in.tga",
                                  "in.pcx", "in.qoi", "in.jpg", "in"};
constexpr size_t MOST_PIXELS = 64 * 64;

// What the screen of `variant` can show: on the EGA one of 64 colours, each channel 00h, 55h,
// AAh or FFh; on the VGA an 18-bit DAC colour, each channel a 6-bit level widened to 8 bits.
bool ShowableChannel(uint8_t v, Variant variant) {
  if (variant == Variant::EGA) return v % 0x55 == 0;
  for (uint8_t level = 0; level < 64; ++level)
    if (kra::image::VgaLevel(level) == v) return true;
  return false;
}

bool Showable(const kra::image::Rgb& c, Variant variant) {
  return ShowableChannel(c.r, variant) && ShowableChannel(c.g, variant) &&
         ShowableChannel(c.b, variant);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  const std::string name = NAMES[choice & 7];
  const Variant variant = (choice & 8) ? Variant::VGA : Variant::EGA;
  const bool dithered = (choice & 16) != 0;
  const std::vector<uint8_t> bytes(data + 1, data + size);

  kra::image::RgbPicture picture;
  std::string error;
  if (!kra::image::ReadPicture(bytes, name, picture, error, MOST_PIXELS)) {
    if (error.empty()) abort();
    return 0;
  }
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() != static_cast<size_t>(picture.width) * picture.height ||
      picture.pixels.size() > MOST_PIXELS)
    abort();

  kra::image::Colours colours;
  if (!kra::image::ChooseColours(picture, variant, dithered, colours, error)) {
    if (error.empty()) abort();
    return 0;
  }
  for (const kra::image::Rgb& c : colours)
    if (!Showable(c, variant)) abort();
  const std::vector<uint8_t> numbers = kra::image::RemapToColours(
      picture, colours, dithered ? kra::image::Dither::FLOYD_STEINBERG : kra::image::Dither::NONE);
  if (numbers.size() != picture.pixels.size()) abort();
  for (uint8_t n : numbers)
    if (n > 15) abort();
  return 0;
}
