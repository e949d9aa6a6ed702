// SPDX-License-Identifier: MIT
// Arbitrary bytes as the PNG input of `kra from-png`, for both variants. A picture that is
// taken must become a well-formed image file that decodes back to exactly its planes (with the
// format's three reserved words replaced by their substitutes); one that is refused must say
// why.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tools/image/image_file.h"
#include "fuzz/fuzz_support.h"
#include "tools/image/png_convert.h"

namespace {

using kra::fuzz::Substituted;


void Check(const std::vector<uint8_t>& png, kra::image::Variant variant) {
  kra::image::Screen screen(variant);
  std::string error;
  if (!kra::image::ScreenFromPng(png, variant, screen, error)) {
    if (error.empty()) abort();
    return;
  }
  const std::vector<uint8_t> file = kra::image::EncodeImageFile(screen);
  if (!kra::image::AnalyzeImageFile(file, variant).WellFormed()) abort();
  const kra::image::Screen back = kra::image::DecodeImageFile(file, variant);
  if (back.palette != screen.palette) abort();
  for (int p = 0; p < 4; ++p)
    for (size_t i = 0; i < screen.planes[p].size(); ++i)
      if (back.planes[p][i] != Substituted(screen.planes[p][i])) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 400000) return 0;
  const std::vector<uint8_t> png(data, data + size);
  Check(png, kra::image::Variant::EGA);
  Check(png, kra::image::Variant::VGA);
  return 0;
}
