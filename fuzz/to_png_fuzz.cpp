// SPDX-License-Identifier: MIT
// Arbitrary bytes as an image file, end to end through `kra to-png` and back through
// `kra from-png`: the PNG the tool writes reads back as the same screen, palette block
// included. The compression makes this the slow target; image_file_fuzz covers the analysis,
// the decode and the pixels at speed.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tools/image/image_file.h"
#include "tools/image/png_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kra::VGA_MAX_FILE_BYTES + 64) return 0;
  const std::vector<uint8_t> file(data, data + size);
  const kra::image::Variant variant = (size & 1) ? kra::image::Variant::VGA
                                                 : kra::image::Variant::EGA;
  const kra::image::Screen screen = kra::image::DecodeImageFile(file, variant);
  const std::vector<uint8_t> png = kra::image::ScreenToPng(screen);
  if (png.empty()) abort();
  kra::image::Screen back(variant);
  std::string error;
  if (!kra::image::ScreenFromPng(png, variant, back, error)) abort();
  if (back.planes != screen.planes || back.palette != screen.palette) abort();
  return 0;
}
