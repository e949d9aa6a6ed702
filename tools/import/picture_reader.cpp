// SPDX-License-Identifier: MIT
#include "tools/import/picture_reader.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "lowlevel/host/library_functions.h"
#include "tools/image/pcx_read.h"

namespace kra::image {

namespace {

// The picture library and, through it, the media library it is built on. Their headers give
// the types only; the functions are looked up when the first picture is read.
// A list of names laid out as a table, which the formatter would pour into one ragged line.
// clang-format off
#define KRA_IMAGE_FUNCTIONS(X)                                                        \
  X(IMG_LoadTyped_RW) X(SDL_RWFromConstMem) X(SDL_ConvertSurfaceFormat) X(SDL_FreeSurface) \
  X(SDL_GetError) X(SDL_LockSurface) X(SDL_UnlockSurface) X(IMG_Init) X(SDL_SetMemoryFunctions)
// clang-format on

KRA_FUNCTION_TABLE(ImageFunctions, KRA_IMAGE_FUNCTIONS);

// The most that one block of the libraries' memory may be while this thread reads a picture,
// 0 when it reads none. A header can ask for any size before a pixel is read (a 35-byte GIF
// for 65535 x 65535 pixels, 16 GB); the libraries get no block larger than the largest picture
// taken needs, and the picture is refused as too large.
thread_local size_t block_limit = 0;
thread_local bool block_refused = false;

bool Refused(size_t size) {
  if (block_limit == 0 || size <= block_limit) return false;
  block_refused = true;
  return true;
}
void* LimitedMalloc(size_t size) { return Refused(size) ? nullptr : malloc(size); }
void* LimitedCalloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    Refused(SIZE_MAX);
    return nullptr;
  }
  return Refused(count * size) ? nullptr : calloc(count, size);
}
void* LimitedRealloc(void* block, size_t size) {
  return Refused(size) ? nullptr : realloc(block, size);
}
void LimitedFree(void* block) { free(block); }

// The limit for one picture of at most `most_pixels`: four bytes a pixel, for the picture and
// for its copy in one layout, and room for the file itself and the readers' own tables.
class BlockLimit {
 public:
  BlockLimit(uint64_t most_pixels, size_t file_bytes) {
    block_limit = static_cast<size_t>(4 * most_pixels) + file_bytes + (size_t{1} << 18);
    block_refused = false;
  }
  ~BlockLimit() { block_limit = 0; }
  BlockLimit(const BlockLimit&) = delete;
  BlockLimit& operator=(const BlockLimit&) = delete;
};

// Loaded once and kept for the rest of the run; nullptr with the reason in `why` when the
// library or one of its functions is missing.
const ImageFunctions* LoadImageLibrary(std::string& why) {
  static ImageFunctions functions;
  static LibraryFailure failure;
  static const bool loaded = [] {
    if (!LoadFunctions(KRA_SDL_IMAGE_LIBRARY, functions.Slots(), failure)) return false;
    // The media library's memory is the C library's as it was; only its size is watched.
    functions.SDL_SetMemoryFunctions(LimitedMalloc, LimitedCalloc, LimitedRealloc, LimitedFree);
    // Formats whose own libraries the picture library loads on first use are loaded now, once,
    // before pictures are read on several threads at a time.
    functions.IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG | IMG_INIT_TIF | IMG_INIT_WEBP | IMG_INIT_JXL |
                       IMG_INIT_AVIF);
    return true;
  }();
  if (!loaded) why = "cannot load the picture library: " + failure.Text();
  return loaded ? &functions : nullptr;
}

// The extension in upper case, which the library takes as the type of signature-less formats.
std::string TypeHint(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  const size_t slash = name.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string type = name.substr(dot + 1);
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return type;
}

std::string TooLarge(uint64_t most_pixels) {
  return "the picture is too large to be made a screen (more than " + std::to_string(most_pixels) +
         " pixels)";
}

}  // namespace

bool PictureReaderAvailable(std::string& error) { return LoadImageLibrary(error) != nullptr; }

void PictureFromRgba(const uint8_t* pixels, int width, int height, size_t pitch,
                     RgbPicture& picture) {
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<size_t>(y) * pitch;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + 4 * x;
      const int a = p[3];
      auto over_black = [a](uint8_t c) { return static_cast<uint8_t>((c * a + 127) / 255); };
      picture.pixels[static_cast<size_t>(y) * width + x] =
          a == 255 ? Rgb{p[0], p[1], p[2]}
                   : Rgb{over_black(p[0]), over_black(p[1]), over_black(p[2])};
    }
  }
}

bool ReadPicture(const std::vector<uint8_t>& bytes, const std::string& name, RgbPicture& picture,
                 std::string& error, uint64_t most_pixels) {
  if (IsPackedPcx(bytes)) return DecodePackedPcx(bytes, picture, error, most_pixels);
  const ImageFunctions* f = LoadImageLibrary(error);
  if (f == nullptr) return false;
  if (bytes.size() > INT_MAX) {
    error = "the file is too large";
    return false;
  }
  SDL_RWops* source = f->SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (source == nullptr) {
    error = f->SDL_GetError();
    return false;
  }
  const std::string type = TypeHint(name);
  const BlockLimit limit(most_pixels, bytes.size());
  SDL_Surface* loaded = f->IMG_LoadTyped_RW(source, 1, type.empty() ? nullptr : type.c_str());
  if (loaded == nullptr) {
    error = block_refused
                ? TooLarge(most_pixels)
                : std::string("not a picture that can be read (") + f->SDL_GetError() + ")";
    return false;
  }
  // Whatever the file's depth or planes, one layout of four bytes a pixel: red, green, blue,
  // opacity.
  SDL_Surface* rgba = f->SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
  f->SDL_FreeSurface(loaded);
  if (rgba == nullptr) {
    error = block_refused ? TooLarge(most_pixels)
                          : std::string("cannot convert the picture (") + f->SDL_GetError() + ")";
    return false;
  }
  if (rgba->w <= 0 || rgba->h <= 0 || f->SDL_LockSurface(rgba) != 0) {
    error = "the picture is empty";
    f->SDL_FreeSurface(rgba);
    return false;
  }
  if (static_cast<uint64_t>(rgba->w) * static_cast<uint64_t>(rgba->h) > most_pixels) {
    error = "the picture is " + std::to_string(rgba->w) + "x" + std::to_string(rgba->h) +
            ", too large to be made a screen";
    f->SDL_UnlockSurface(rgba);
    f->SDL_FreeSurface(rgba);
    return false;
  }
  PictureFromRgba(static_cast<const uint8_t*>(rgba->pixels), rgba->w, rgba->h,
                  static_cast<size_t>(rgba->pitch), picture);
  f->SDL_UnlockSurface(rgba);
  f->SDL_FreeSurface(rgba);
  return true;
}

}  // namespace kra::image
