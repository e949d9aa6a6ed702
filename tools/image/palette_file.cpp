// SPDX-License-Identifier: MIT
#include "tools/image/palette_file.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "tools/image/colours.h"
#include "tools/image/files.h"
#include "tools/image/palette.h"
#include "tools/image/png_io.h"

namespace kra::image {

namespace {

// A name under four characters is turned away first, since size() - 4 would wrap round and make
// substr throw. The cast to unsigned char is needed because tolower is undefined for negative
// values.
bool EndsWithPng(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png";
}

// `file_variant` says how the bytes are read, `variant` what kind of block is wanted. Only a file
// that ends inside its palette block is refused; damage in the plane streams leaves the palette
// usable.
bool FromImageFile(const std::string& source, Variant file_variant, Variant variant,
                   PaletteBlock& block, std::string& warning, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(source, bytes, error)) {
    error = "cannot read " + source + ": " + error;
    return false;
  }
  const FileAnalysis analysis = AnalyzeImageFile(bytes, file_variant);
  if (analysis.damage == Damage::SHORT_PALETTE) {
    error = source + ": " + DescribeDamage(analysis);
    return false;
  }
  // Tested before the variants are compared, so that an all-zero EGA block is replaced even when
  // an EGA block is wanted. A VGA block of zeros is taken as it stands.
  if (file_variant == Variant::EGA && BlockIsZero(analysis.palette)) {
    warning = source + ZERO_BLOCK_WARNING;
    block = DefaultPaletteBlock(variant);
  } else if (file_variant == variant) {
    block = analysis.palette;
  } else {
    // Crossing variants goes through colours, each channel rounded to what the target can show:
    // 60h from a VGA file becomes 55h on EGA.
    block = BlockShowing(variant, PaletteColours(file_variant, analysis.palette));
  }
  return true;
}

bool FromPng(const std::string& source, Variant variant, PaletteBlock& block, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(source, bytes, error)) {
    error = "cannot read " + source + ": " + error;
    return false;
  }
  PngPicture picture;
  if (!DecodePng(bytes, 0, 0, picture, error)) {
    error = source + ": " + error;
    return false;
  }
  Colours colours{};
  if (picture.indexed) {
    if (picture.palette.empty()) {
      error = source + ": the picture has no palette";
      return false;
    }
    // The tool's own chunk, while it still gives the picture's colours, keeps the bytes that
    // colours alone cannot (the overscan register, the DAC's exact values).
    if (picture.palette_block && picture.palette.size() >= 16) {
      // The chunk is read as a block of the wanted `variant`, and passed over if its colours then
      // differ from the first 16 entries. The size test above keeps std::equal inside the palette.
      const Colours shown = PaletteColours(variant, *picture.palette_block);
      if (std::equal(shown.begin(), shown.end(), picture.palette.begin())) {
        block = *picture.palette_block;
        return true;
      }
    }
    std::copy_n(picture.palette.begin(), std::min<size_t>(picture.palette.size(), 16),
                colours.begin());
  } else {
    size_t used = 0;
    for (const Rgb& c : picture.pixels) {
      // Only the first `used` slots are searched; otherwise a pixel matching an unfilled slot's
      // initial colour would pass as already recorded.
      if (std::find(colours.begin(), colours.begin() + used, c) != colours.begin() + used) {
        continue;
      }
      if (used == 16) {
        error = source + ": the picture has more than 16 colours, so it gives no palette";
        return false;
      }
      colours[used++] = c;
    }
  }
  // Distinct colours can coincide here: channel values 10h and 20h both become 00h on EGA.
  block = BlockShowing(variant, colours);
  return true;
}

}  // namespace

bool ReadPaletteSource(const std::string& source, Variant variant, PaletteBlock& block,
                       std::string& warning, std::string& error) {
  warning.clear();
  if (source == "default") {
    block = DefaultPaletteBlock(variant);
    return true;
  }
  if (const auto file_variant = VariantFromPath(source)) {
    return FromImageFile(source, *file_variant, variant, block, warning, error);
  }
  if (EndsWithPng(source)) return FromPng(source, variant, block, error);
  error =
      "the palette must be \"default\", an image file (.kra, .kro) or a PNG picture, not " + source;
  return false;
}

bool ReadPaletteOverride(const std::string& source, PaletteOverride& palette, std::string& warning,
                         std::string& error) {
  // The second call clears the first's warning, but an all-zero EGA file sets it again, as that
  // test ignores the wanted variant. If the second call fails, `palette.ega` has already been
  // written.
  return ReadPaletteSource(source, Variant::EGA, palette.ega, warning, error) &&
         ReadPaletteSource(source, Variant::VGA, palette.vga, warning, error);
}

PaletteBlock PaletteForDrawing(const std::string& path, const Screen& screen,
                               const PaletteOverride* given, std::string& warning) {
  warning.clear();
  // A given palette wins even over an all-zero EGA block, and then no warning is set.
  if (given != nullptr) return given->For(screen.variant);
  return OwnPaletteForDrawing(path, screen.variant, screen.palette, warning);
}

}  // namespace kra::image
