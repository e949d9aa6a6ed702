// SPDX-License-Identifier: MIT
#include "tools/image/png_io.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <utility>

namespace kra::image {

namespace {

// libpng reports errors by longjmp; everything that must outlive a jump lives in this state,
// which the caller owns, and the functions that call libpng hold no objects with destructors.
struct PngState {
  std::string error;
  const std::vector<uint8_t>* input = nullptr;
  size_t input_position = 0;
  std::vector<uint8_t>* output = nullptr;
  std::vector<png_byte> image;
  std::vector<png_bytep> rows;
  // Writing: where each row comes from, and the bytes of one made on demand.
  PackedRowSource row_source = nullptr;
  const void* row_context = nullptr;
  std::vector<uint8_t> row;
  PngPicture* picture = nullptr;
  int want_width = 0, want_height = 0;
  std::vector<uint8_t> palette_alpha;  // indexed pictures: each entry's opacity from tRNS
};

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  state->error = message;
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void WriteToVector(png_structp png, png_bytep data, size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  state->output->insert(state->output->end(), data, data + length);
}

void FlushNothing(png_structp) {}

void ReadFromVector(png_structp png, png_bytep data, size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  const auto& input = *state->input;
  if (input.size() - state->input_position < length) {
    png_error(png, "the file ends too early");
  }
  std::memcpy(data, input.data() + state->input_position, length);
  state->input_position += length;
}

int OnUnknownChunk(png_structp png, png_unknown_chunkp chunk) {
  auto* state = static_cast<PngState*>(png_get_user_chunk_ptr(png));
  if (std::memcmp(chunk->name, PALETTE_CHUNK_NAME, 4) == 0 && chunk->size == PALETTE_BLOCK_BYTES) {
    PaletteBlock block;
    std::copy_n(chunk->data, PALETTE_BLOCK_BYTES, block.begin());
    state->picture->palette_block = block;
    return 1;
  }
  return 0;  // other unknown chunks: libpng's default handling
}

bool WriteInto(png_structp png, png_infop info, PngState& state, int width, int height,
               const png_color* colours, const PaletteBlock* block, bool packed, int level) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &state, WriteToVector, FlushNothing);
  png_set_compression_level(png, level);
  // On these pictures zlib's run-length strategy is both faster and smaller than its level 1
  // (measured on a folder of captures: 6% less time, 14% fewer bytes), so it is the fastest.
  if (level == 1) {
    png_set_compression_strategy(png, Z_RLE);
    // A run repeats the byte before it, so the window's size changes nothing in the output; an
    // 8 KiB window (zlib's usual is 32) and memory level 6 (blocks of 4096 codes, hash tables a
    // quarter of level 8's, which the run-length strategy never looks up but still clears and
    // slides) leave a quarter of the encoder's memory for a run to fault in. Measured on the
    // benchmark's 1000 captures: 15% less time with one worker, 3% fewer bytes, since shorter
    // blocks follow the picture's changes more closely.
    png_set_compression_window_bits(png, 13);
    png_set_compression_mem_level(png, 6);
  }
  // Rows of four-bit indexes gain nothing from the byte filters, which only cost time.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 4,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, colours, 16);
  png_unknown_chunk chunk{};
  if (block != nullptr) {
    // libpng writes an unsafe-to-copy chunk only when told to keep it.
    static const png_byte name[5] = {'k', 'r', 'P', 'L', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, name, 1);
    std::memcpy(chunk.name, PALETTE_CHUNK_NAME, 5);
    chunk.data = const_cast<png_byte*>(block->data());
    chunk.size = PALETTE_BLOCK_BYTES;
    chunk.location = PNG_HAVE_PLTE;
    png_set_unknown_chunks(png, info, &chunk, 1);
  }
  png_write_info(png, info);
  if (!packed) png_set_packing(png);
  // Row by row, so that a row made on demand is never kept beyond libpng's copy of it.
  for (int y = 0; y < height; ++y) {
    png_write_row(png, state.row_source(state.row_context, y, state.row.data()));
  }
  png_write_end(png, info);
  return true;
}

bool ReadFrom(png_structp png, png_infop info, PngState& state) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &state, ReadFromVector);
  png_set_read_user_chunk_fn(png, &state, OnUnknownChunk);
  static const png_byte name[5] = {'k', 'r', 'P', 'L', 0};
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, name, 1);
  png_read_info(png, info);

  PngPicture& picture = *state.picture;
  picture.width = static_cast<int>(png_get_image_width(png, info));
  picture.height = static_cast<int>(png_get_image_height(png, info));
  // Any size is asked for only to read a palette: a picture that would need gigabytes to
  // decode is refused before its data is.
  if (state.want_width == 0 &&
      static_cast<uint64_t>(picture.width) * static_cast<uint64_t>(picture.height) > (1u << 26)) {
    state.error = "the picture is " + std::to_string(picture.width) + "x" +
                  std::to_string(picture.height) + ", too large to read";
    return false;
  }
  if (state.want_width != 0 &&
      (picture.width != state.want_width || picture.height != state.want_height)) {
    state.error = "the picture is " + std::to_string(picture.width) + "x" +
                  std::to_string(picture.height) + ", not " + std::to_string(state.want_width) +
                  "x" + std::to_string(state.want_height);
    return false;
  }
  const int colour_type = png_get_color_type(png, info);
  picture.indexed = colour_type == PNG_COLOR_TYPE_PALETTE;
  if (picture.indexed) {
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &entries, &count) == PNG_INFO_PLTE) {
      for (int i = 0; i < count; ++i) {
        picture.palette.push_back(Rgb{entries[i].red, entries[i].green, entries[i].blue});
      }
    }
    png_bytep alpha = nullptr;
    int alpha_count = 0;
    state.palette_alpha.assign(picture.palette.size(), 0xFF);
    if (png_get_tRNS(png, info, &alpha, &alpha_count, nullptr) == PNG_INFO_tRNS) {
      for (int i = 0; i < alpha_count && i < count; ++i) state.palette_alpha[i] = alpha[i];
    }
    png_set_packing(png);  // one byte per index, whatever the bit depth
    // libpng's own scan of every row for indexes beyond the palette only warns; the rules of a
    // screen refuse such a picture (ScreenFromPicture) from the highest index, found anyway.
    png_set_check_for_invalid_index(png, 0);
  } else {
    png_set_expand(png);  // grey below 8 bits to 8 bits, a transparent colour to alpha
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const size_t row_bytes = png_get_rowbytes(png, info);
  state.image.assign(row_bytes * static_cast<size_t>(picture.height), 0);
  state.rows.resize(static_cast<size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y) state.rows[y] = &state.image[row_bytes * y];
  png_read_image(png, state.rows.data());
  png_read_end(png, info);
  return true;
}

}  // namespace

namespace {

std::vector<uint8_t> Encode(int width, int height, PackedRowSource row_source,
                            const void* row_context, size_t row_bytes, bool packed,
                            const Colours& palette, const PaletteBlock* block, int level) {
  std::vector<uint8_t> out;
  // Most pictures fit, so the output is seldom moved while it grows.
  out.reserve(64 * 1024);
  PngState state;
  state.output = &out;
  state.row_source = row_source;
  state.row_context = row_context;
  state.row.resize(row_bytes);
  png_color colours[16];
  for (int k = 0; k < 16; ++k) colours[k] = png_color{palette[k].r, palette[k].g, palette[k].b};

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = info != nullptr &&
            WriteInto(png, info, state, width, height, colours, block, packed, level);
  png_destroy_write_struct(&png, &info);
  // Writing into memory fails only when memory runs out, which the caller sees as no bytes.
  if (!ok) out.clear();
  return out;
}

// A row of a picture that is whole in memory: read where it is (libpng copies each row before
// it transforms or filters it, so the caller's rows are only read, never written).
struct WholePicture {
  const std::vector<uint8_t>* rows;
  size_t row_bytes;
};

const uint8_t* RowOfWholePicture(const void* context, int y, uint8_t*) {
  const auto& picture = *static_cast<const WholePicture*>(context);
  return picture.rows->data() + static_cast<size_t>(y) * picture.row_bytes;
}

}  // namespace

std::vector<uint8_t> EncodeIndexedPng(int width, int height, const std::vector<uint8_t>& indexes,
                                      const Colours& palette, const PaletteBlock* block) {
  const WholePicture picture{&indexes, static_cast<size_t>(width)};
  return Encode(width, height, RowOfWholePicture, &picture, picture.row_bytes, false, palette,
                block, DEFAULT_PNG_COMPRESSION);
}

std::vector<uint8_t> EncodePackedIndexedPng(int width, int height,
                                            const std::vector<uint8_t>& packed,
                                            const Colours& palette, const PaletteBlock* block,
                                            int level) {
  const WholePicture picture{&packed, static_cast<size_t>(width + 1) / 2};
  return Encode(width, height, RowOfWholePicture, &picture, picture.row_bytes, true, palette, block,
                level);
}

std::vector<uint8_t> EncodePackedIndexedPng(int width, int height, PackedRowSource row_source,
                                            const void* context, const Colours& palette,
                                            const PaletteBlock* block, int level) {
  return Encode(width, height, row_source, context, static_cast<size_t>(width + 1) / 2, true,
                palette, block, level);
}

bool DecodePng(const std::vector<uint8_t>& bytes, int width, int height, PngPicture& picture,
               std::string& error) {
  picture = PngPicture{};
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
    error = "not a PNG file";
    return false;
  }
  PngState state;
  state.input = &bytes;
  state.picture = &picture;
  state.want_width = width;
  state.want_height = height;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = info != nullptr && ReadFrom(png, info, state);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) {
    error = state.error.empty() ? "cannot decode the PNG file" : state.error;
    return false;
  }

  const size_t count = static_cast<size_t>(picture.width) * picture.height;
  if (picture.indexed) {
    // One byte per index (png_set_packing), so the rows as read are the indexes: taken, not
    // copied, since a copy is fresh memory that a single from-png pays page faults for.
    picture.indexes = std::move(state.image);
    picture.indexes.resize(count);
    // Only entries that pixels use matter: a tRNS chunk that makes an unused entry transparent
    // takes nothing from the screen.
    std::array<bool, 256> used{};
    for (uint8_t index : picture.indexes) used[index] = true;
    for (size_t i = 0; i < used.size(); ++i) {
      if (!used[i]) continue;
      // An index beyond the palette has no colour; the rules of a screen refuse it.
      if (i < state.palette_alpha.size() && state.palette_alpha[i] != 0xFF) {
        error = "the picture has transparent pixels (its tRNS chunk makes palette index " +
                std::to_string(i) + (state.palette_alpha[i] == 0 ? "" : " partly") +
                " transparent)";
        return false;
      }
    }
    return true;
  }
  picture.pixels.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const png_byte* p = &state.image[4 * i];
    if (p[3] != 0xFF) {
      error = "the picture has transparent pixels";
      return false;
    }
    picture.pixels[i] = Rgb{p[0], p[1], p[2]};
  }
  return true;
}

}  // namespace kra::image
