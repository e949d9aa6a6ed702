// SPDX-License-Identifier: MIT
#pragma once
// PNG pictures in and out of memory.
//
// A picture written by the tool carries the file's whole palette block in a private chunk
// "krPL" (48 bytes), so that the block's bytes that colours alone cannot give back (the
// overscan register, the DAC's exact values) survive a round trip. The name's letter cases make
// it ancillary (k), private (r), of the current chunk rules (P) and unsafe to copy (L): an editor
// that changes the picture must drop it, so a picture that still has it is the picture the tool
// wrote.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/image/colours.h"

namespace kra::image {

inline constexpr char PALETTE_CHUNK_NAME[] = "krPL";

// An indexed PNG, 4 bits per pixel with a 16-entry palette, of `indexes` (one per pixel, row by
// row); with the palette chunk when `block` is given.
std::vector<uint8_t> EncodeIndexedPng(int width, int height, const std::vector<uint8_t>& indexes,
                                      const Colours& palette, const PaletteBlock* block);

// zlib's level for the pictures the tool writes: 0 stores, 1 codes runs only (zlib's run-length
// strategy), 9 packs hardest. Measured on a folder of captures (docs/benchmarks.md), runs alone
// take a third less time than level 4 for 6% more bytes, and level 6 takes well over twice
// their time for 14% fewer: the default is the fast one.
inline constexpr int DEFAULT_PNG_COMPRESSION = 1;

// The same from rows already packed two pixels to a byte, the left one in the high four bits
// ((width + 1) / 2 bytes a row), at zlib level `level`.
std::vector<uint8_t> EncodePackedIndexedPng(int width, int height,
                                            const std::vector<uint8_t>& packed,
                                            const Colours& palette, const PaletteBlock* block,
                                            int level = DEFAULT_PNG_COMPRESSION);

// The same with each row made as the encoder comes to it, so that the picture is never whole
// in memory: `row_source(context, y, scratch)` gives row y, either where it already is or made
// into `scratch` ((width + 1) / 2 bytes).
using PackedRowSource = const uint8_t* (*)(const void* context, int y, uint8_t* scratch);
std::vector<uint8_t> EncodePackedIndexedPng(int width, int height, PackedRowSource row_source,
                                            const void* context, const Colours& palette,
                                            const PaletteBlock* block,
                                            int level = DEFAULT_PNG_COMPRESSION);

struct PngPicture {
  int width = 0;
  int height = 0;
  bool indexed = false;
  std::vector<uint8_t> indexes;  // indexed pictures: the palette index of each pixel
  std::vector<Rgb> pixels;       // other pictures: each pixel's colour, 8 bits a channel
  std::vector<Rgb> palette;      // indexed pictures: the palette's entries
  std::optional<PaletteBlock> palette_block;  // the tool's private chunk, when present
};

// Reads a PNG from memory. Its pixels are read only when it is `width` x `height` (any size
// when `width` is 0); a picture of any other size is refused before its data is decoded. A
// picture with a pixel that is not fully opaque is refused too, an indexed one whose palette
// entry is made transparent by its tRNS chunk included: there is no transparency on the
// screen. False with the reason in `error` on any failure.
bool DecodePng(const std::vector<uint8_t>& bytes, int width, int height, PngPicture& picture,
               std::string& error);

}  // namespace kra::image
