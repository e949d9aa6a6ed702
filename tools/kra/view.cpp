#include "tools/kra/view.h"

#include <SDL.h>

#include <cstring>
#include <vector>

#include "tools/image/colours.h"
#include "tools/image/screen_pixels.h"

namespace kra {

using namespace image;

namespace {

constexpr int WINDOW_WIDTH = 640;
constexpr int WINDOW_HEIGHT = 480;

// Everything SDL hands out, released in reverse on every path.
struct SdlSession {
  bool started = false;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  ~SdlSession() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    if (started) SDL_Quit();
  }
};

bool Fail(std::string& error, const char* what) {
  error = std::string(what) + ": " + SDL_GetError();
  return false;
}

}  // namespace

bool ViewScreen(const Screen& screen, const std::string& title, std::string& error) {
  SdlSession sdl;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return Fail(error, "no display");
  sdl.started = true;
  // These drivers accept a window that nobody can see.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0)) {
    error = std::string("no display (video driver \"") + driver + "\")";
    return false;
  }
  sdl.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                WINDOW_WIDTH, WINDOW_HEIGHT, SDL_WINDOW_RESIZABLE);
  if (!sdl.window) return Fail(error, "no window");
  sdl.renderer = SDL_CreateRenderer(sdl.window, -1, 0);
  if (!sdl.renderer) return Fail(error, "no renderer");
  // The logical size keeps 4:3 in a resized window; the screen's own lines are stretched to it.
  SDL_RenderSetLogicalSize(sdl.renderer, WINDOW_WIDTH, WINDOW_HEIGHT);
  const int height = ScreenHeight(screen.variant);
  sdl.texture = SDL_CreateTexture(sdl.renderer, SDL_PIXELFORMAT_ARGB8888,
                                  SDL_TEXTUREACCESS_STATIC, SCREEN_WIDTH, height);
  if (!sdl.texture) return Fail(error, "no texture");

  const Colours colours = PaletteColours(screen.variant, screen.palette);
  const std::vector<uint8_t> pixels = PlanesToPixels(screen);
  std::vector<uint32_t> argb(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) {
    const Rgb c = colours[pixels[i] & 15];
    argb[i] = 0xFF000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
  }
  SDL_UpdateTexture(sdl.texture, nullptr, argb.data(), SCREEN_WIDTH * 4);

  for (;;) {
    SDL_RenderClear(sdl.renderer);
    SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, nullptr);
    SDL_RenderPresent(sdl.renderer);
    SDL_Event event;
    if (!SDL_WaitEvent(&event)) return Fail(error, "lost the display");
    if (event.type == SDL_QUIT || event.type == SDL_KEYDOWN) return true;
  }
}

}  // namespace kra
