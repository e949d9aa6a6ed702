// SPDX-License-Identifier: MIT
#include "tools/import/picture_reader.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cctype>
#include <climits>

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
  X(SDL_GetError) X(SDL_LockSurface) X(SDL_UnlockSurface) X(IMG_Init)
// clang-format on

KRA_FUNCTION_TABLE(ImageFunctions, KRA_IMAGE_FUNCTIONS);

// Loaded once and kept for the rest of the run; nullptr with the reason in `why` when the
// library or one of its functions is missing.
const ImageFunctions* LoadImageLibrary(std::string& why) {
  static ImageFunctions functions;
  static LibraryFailure failure;
  static const bool loaded = [] {
    if (!LoadFunctions(KRA_SDL_IMAGE_LIBRARY, functions.Slots(), failure)) return false;
    // Formats whose own libraries the picture library loads on first use are loaded now, once,
    // before pictures are read on several threads at a time.
    functions.IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG | IMG_INIT_TIF | IMG_INIT_WEBP | IMG_INIT_JXL |
                       IMG_INIT_AVIF);
    return true;
  }();
  if (!loaded) why = "cannot load the picture library: " + failure.Text();
  return loaded ? &functions : nullptr;
}

// The most pixels taken, far more than any picture meant for a screen: each pixel is copied
// and resampled a few times over, which a picture of hundreds of millions would make a matter
// of gigabytes.
constexpr uint64_t MOST_PIXELS = uint64_t{1} << 26;

// The extension in upper case, which the library takes as the type of signature-less formats.
std::string TypeHint(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  const size_t slash = name.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string type = name.substr(dot + 1);
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return type;
}

}  // namespace

bool PictureReaderAvailable(std::string& error) { return LoadImageLibrary(error) != nullptr; }

bool ReadPicture(const std::vector<uint8_t>& bytes, const std::string& name, RgbPicture& picture,
                 std::string& error) {
  if (IsPackedPcx(bytes)) return DecodePackedPcx(bytes, picture, error);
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
  SDL_Surface* loaded = f->IMG_LoadTyped_RW(source, 1, type.empty() ? nullptr : type.c_str());
  if (loaded == nullptr) {
    error = std::string("not a picture that can be read (") + f->SDL_GetError() + ")";
    return false;
  }
  // Whatever the file's depth or planes, one layout of four bytes a pixel: red, green, blue,
  // opacity.
  SDL_Surface* rgba = f->SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
  f->SDL_FreeSurface(loaded);
  if (rgba == nullptr) {
    error = std::string("cannot convert the picture (") + f->SDL_GetError() + ")";
    return false;
  }
  if (rgba->w <= 0 || rgba->h <= 0 || f->SDL_LockSurface(rgba) != 0) {
    error = "the picture is empty";
    f->SDL_FreeSurface(rgba);
    return false;
  }
  if (static_cast<uint64_t>(rgba->w) * static_cast<uint64_t>(rgba->h) > MOST_PIXELS) {
    error = "the picture is " + std::to_string(rgba->w) + "x" + std::to_string(rgba->h) +
            ", too large to be made a screen";
    f->SDL_UnlockSurface(rgba);
    f->SDL_FreeSurface(rgba);
    return false;
  }
  picture.width = rgba->w;
  picture.height = rgba->h;
  picture.pixels.resize(static_cast<size_t>(rgba->w) * rgba->h);
  for (int y = 0; y < rgba->h; ++y) {
    const uint8_t* row =
        static_cast<const uint8_t*>(rgba->pixels) + static_cast<size_t>(y) * rgba->pitch;
    for (int x = 0; x < rgba->w; ++x) {
      const uint8_t* p = row + 4 * x;
      const int a = p[3];
      auto over_black = [a](uint8_t c) { return static_cast<uint8_t>((c * a + 127) / 255); };
      picture.pixels[static_cast<size_t>(y) * rgba->w + x] =
          a == 255 ? Rgb{p[0], p[1], p[2]}
                   : Rgb{over_black(p[0]), over_black(p[1]), over_black(p[2])};
    }
  }
  f->SDL_UnlockSurface(rgba);
  f->SDL_FreeSurface(rgba);
  return true;
}

}  // namespace kra::image
