// SPDX-License-Identifier: MIT
#include "tools/kra/view.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lowlevel/host/library_functions.h"
#include "tools/image/colours.h"
#include "tools/image/screen_pixels.h"

namespace kra {

using namespace image;

namespace {

constexpr int WINDOW_WIDTH = 640;
constexpr int WINDOW_HEIGHT = 480;

// SDL is loaded when a window is asked for, not linked: a linked SDL and the many libraries it
// needs would be loaded and bound at every start of every command, and cost more than drawing
// a whole file. Its header gives the types and constants only.
// A list of names laid out as a table, which the formatter would pour into one ragged line.
// clang-format off
#define KRA_VIEW_SDL_FUNCTIONS(X)                                                            \
  X(SDL_Init) X(SDL_Quit) X(SDL_GetError) X(SDL_GetCurrentVideoDriver) X(SDL_CreateWindow)   \
  X(SDL_DestroyWindow) X(SDL_CreateRenderer) X(SDL_DestroyRenderer)                         \
  X(SDL_RenderSetLogicalSize) X(SDL_CreateTexture) X(SDL_DestroyTexture) X(SDL_UpdateTexture) \
  X(SDL_RenderClear) X(SDL_RenderCopy) X(SDL_RenderPresent) X(SDL_WaitEvent)
// clang-format on

KRA_FUNCTION_TABLE(SdlFunctions, KRA_VIEW_SDL_FUNCTIONS);

// False, with the reason in `error`, when the library or one of its functions is missing.
bool LoadSdl(SdlFunctions& f, std::string& error) {
  LibraryFailure failure;
  if (LoadFunctions(KRA_SDL_LIBRARY, f.Slots(), failure)) return true;
  error = std::string("no display library (") + KRA_SDL_LIBRARY +
          (failure.loaded ? " lacks " + failure.missing : std::string(" cannot be loaded")) + ")";
  return false;
}

// While it lives, whatever the display's libraries print on standard error is dropped: they
// say why they cannot connect in their own words, on lines of their own, and the one line the
// user reads is ours, with the reason SDL gives.
class QuietStandardError {
 public:
  QuietStandardError() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStandardError() {
    std::fflush(stderr);
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_ = -1;
};

// Everything SDL hands out, released in reverse on every path.
struct SdlSession {
  const SdlFunctions& f;
  bool started = false;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  explicit SdlSession(const SdlFunctions& functions) : f(functions) {}
  ~SdlSession() {
    if (texture) f.SDL_DestroyTexture(texture);
    if (renderer) f.SDL_DestroyRenderer(renderer);
    if (window) f.SDL_DestroyWindow(window);
    if (started) f.SDL_Quit();
  }
  bool Fail(std::string& error, const char* what) const {
    error = std::string(what) + " (" + f.SDL_GetError() + ")";
    return false;
  }
};

}  // namespace

bool ViewScreen(const Screen& screen, const std::string& title, std::string& error) {
  // A driver that draws nowhere is as good as no display; SDL need not even be loaded for it.
  const char* wanted = getenv("SDL_VIDEODRIVER");
  if (wanted && (std::strcmp(wanted, "dummy") == 0 || std::strcmp(wanted, "offscreen") == 0)) {
    error = std::string("no display (video driver \"") + wanted + "\")";
    return false;
  }
  SdlFunctions f;
  if (!LoadSdl(f, error)) return false;
  SdlSession sdl(f);
  {
    QuietStandardError quiet;
    if (f.SDL_Init(SDL_INIT_VIDEO) != 0) return sdl.Fail(error, "no display");
    sdl.started = true;
    const char* driver = f.SDL_GetCurrentVideoDriver();
    if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0)) {
      error = std::string("no display (video driver \"") + driver + "\")";
      return false;
    }
    sdl.window = f.SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    WINDOW_WIDTH, WINDOW_HEIGHT, SDL_WINDOW_RESIZABLE);
    if (!sdl.window) return sdl.Fail(error, "no window");
    sdl.renderer = f.SDL_CreateRenderer(sdl.window, -1, 0);
    if (!sdl.renderer) return sdl.Fail(error, "no renderer");
  }
  // The logical size keeps 4:3 in a resized window; the screen's own lines are stretched to it.
  f.SDL_RenderSetLogicalSize(sdl.renderer, WINDOW_WIDTH, WINDOW_HEIGHT);
  const int height = ScreenHeight(screen.variant);
  sdl.texture = f.SDL_CreateTexture(sdl.renderer, SDL_PIXELFORMAT_ARGB8888,
                                    SDL_TEXTUREACCESS_STATIC, SCREEN_WIDTH, height);
  if (!sdl.texture) return sdl.Fail(error, "no texture");

  const Colours colours = PaletteColours(screen.variant, screen.palette);
  const std::vector<uint8_t> pixels = PlanesToPixels(screen);
  std::vector<uint32_t> argb(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) {
    const Rgb c = colours[pixels[i] & 15];
    argb[i] = 0xFF000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
  }
  f.SDL_UpdateTexture(sdl.texture, nullptr, argb.data(), SCREEN_WIDTH * 4);

  for (;;) {
    f.SDL_RenderClear(sdl.renderer);
    f.SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, nullptr);
    f.SDL_RenderPresent(sdl.renderer);
    SDL_Event event;
    if (!f.SDL_WaitEvent(&event)) return sdl.Fail(error, "lost the display");
    if (event.type == SDL_QUIT || event.type == SDL_KEYDOWN) return true;
  }
}

}  // namespace kra
