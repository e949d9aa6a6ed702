// SPDX-License-Identifier: MIT
#include "convert/host/window.h"

#include <SDL.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "lowlevel/host/library_functions.h"

namespace kra {

namespace {

// SDL is loaded when a window is first asked for, not linked: a linked SDL and the many
// libraries it needs would be loaded and bound at every start, headless runs included, and
// cost more than the whole conversion. Its header gives the types and constants only.
// A list of names laid out as a table, which the formatter would pour into one ragged line.
// clang-format off
#define KRA_SDL_FUNCTIONS(X)                                                                   \
  X(SDL_InitSubSystem) X(SDL_QuitSubSystem) X(SDL_GetCurrentVideoDriver) X(SDL_CreateWindow)   \
  X(SDL_DestroyWindow) X(SDL_CreateRenderer) X(SDL_DestroyRenderer) X(SDL_CreateTexture)       \
  X(SDL_DestroyTexture) X(SDL_UpdateTexture) X(SDL_RenderClear) X(SDL_RenderCopy)              \
  X(SDL_RenderPresent) X(SDL_PollEvent) X(SDL_GetTicks) X(SDL_Delay)
// clang-format on

KRA_FUNCTION_TABLE(SdlFunctions, KRA_SDL_FUNCTIONS);

// The library's functions, or nullptr when it cannot be loaded: then there is no window, as
// when there is no display. Once loaded it stays for the rest of the run.
const SdlFunctions* LoadSdl() {
  static SdlFunctions functions;
  static LibraryFailure failure;
  static const bool loaded = LoadFunctions(KRA_SDL_LIBRARY, functions.Slots(), failure);
  return loaded ? &functions : nullptr;
}

}  // namespace

struct Window::Sdl {
  // Every SDL call of the window goes through here.
  const SdlFunctions& f;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  std::vector<uint32_t> pixels = std::vector<uint32_t>(FRAME_WIDTH * FRAME_HEIGHT);
  explicit Sdl(const SdlFunctions& functions) : f(functions) {}
  ~Sdl() {
    if (texture) f.SDL_DestroyTexture(texture);
    if (renderer) f.SDL_DestroyRenderer(renderer);
    if (window) f.SDL_DestroyWindow(window);
    f.SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
};

std::unique_ptr<Window> Window::Open(FrameSource frame) {
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (driver && strcmp(driver, "dummy") == 0) return nullptr;
  const SdlFunctions* f = LoadSdl();
  if (f == nullptr) return nullptr;
  if (f->SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  auto sdl = std::make_unique<Sdl>(*f);
  // Drivers that draw nowhere are as good as no display.
  const char* current = f->SDL_GetCurrentVideoDriver();
  if (!current || strcmp(current, "dummy") == 0 || strcmp(current, "offscreen") == 0)
    return nullptr;
  // 640 by 480: the 350 lines fill a 4:3 screen, as on the monitor.
  sdl->window = f->SDL_CreateWindow("kraconv", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    FRAME_WIDTH, FRAME_WIDTH * 3 / 4, SDL_WINDOW_RESIZABLE);
  if (!sdl->window) return nullptr;
  sdl->renderer = f->SDL_CreateRenderer(sdl->window, -1, 0);
  if (!sdl->renderer) return nullptr;
  sdl->texture = f->SDL_CreateTexture(sdl->renderer, SDL_PIXELFORMAT_RGB888,
                                      SDL_TEXTUREACCESS_STREAMING, FRAME_WIDTH, FRAME_HEIGHT);
  if (!sdl->texture) return nullptr;
  std::unique_ptr<Window> w(new Window(std::move(sdl), std::move(frame)));
  w->Present();
  return w;
}

Window::Window(std::unique_ptr<Sdl> sdl, FrameSource frame)
    : sdl_(std::move(sdl)), frame_(std::move(frame)) {}

Window::~Window() = default;

void Window::Present() {
  if (closed_) return;
  frame_(sdl_->pixels.data());
  sdl_->f.SDL_UpdateTexture(sdl_->texture, nullptr, sdl_->pixels.data(), FRAME_WIDTH * 4);
  sdl_->f.SDL_RenderClear(sdl_->renderer);
  sdl_->f.SDL_RenderCopy(sdl_->renderer, sdl_->texture, nullptr, nullptr);
  sdl_->f.SDL_RenderPresent(sdl_->renderer);
  last_present_ = sdl_->f.SDL_GetTicks();
}

void Window::Pump() {
  SDL_Event e;
  while (sdl_->f.SDL_PollEvent(&e)) {
    if (e.type == SDL_KEYDOWN) {
      // As at a PC keyboard, a shift key alone is no key, and a held key is one key.
      switch (e.key.keysym.sym) {
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
        case SDLK_LCTRL:
        case SDLK_RCTRL:
        case SDLK_LALT:
        case SDLK_RALT:
        case SDLK_LGUI:
        case SDLK_RGUI:
        case SDLK_CAPSLOCK:
        case SDLK_NUMLOCKCLEAR:
        case SDLK_SCROLLLOCK: break;
        default:
          if (!e.key.repeat) ++keys_waiting_;
      }
    } else if (e.type == SDL_QUIT) {
      closed_ = true;
    } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED) {
      Present();
    }
  }
}

bool Window::KeyReady() {
  if (closed_) return true;
  Pump();
  if (!closed_ && sdl_->f.SDL_GetTicks() - last_present_ >= 40) Present();
  if (keys_waiting_ > 0 || closed_) return true;
  sdl_->f.SDL_Delay(5);
  return false;
}

void Window::TakeKey() {
  if (keys_waiting_ > 0) --keys_waiting_;
}

void Window::Close() {
  if (closed_) return;
  closed_ = true;
  sdl_.reset();
}

}  // namespace kra
