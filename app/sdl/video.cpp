// The 320x240 screen surface, the joystick, the background picture and the refresh.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/sdl/sdl_front.h"

namespace {

// The picture and the font come from the working directory; an installed player
// started elsewhere finds them in the shared data directory instead.
std::string asset_path(const char* name) {
  if (FILE* f = fopen(name, "rb")) {
    fclose(f);
    return name;
  }
  const char* share = std::getenv("SC68_DATA");
  return std::string(share ? share : SHARE_DIR_DEFAULT) + "/" + name;
}

SDL_Surface* screen = nullptr;
SDL_Surface* background = nullptr;
SDL_Joystick* joystick = nullptr;

// The handheld's build (for its ARM920T, an ARMv4T core) draws straight onto its
// 320x240 screen whatever the command line says.
#if defined(__ARM_ARCH_4T__)
constexpr bool FIXED_SCREEN = true;
#else
constexpr bool FIXED_SCREEN = false;
#endif
constexpr int MAX_SCALE = 4;

// The page is drawn into `screen`, 320x240; at a scale above 1 `window` is the
// display, scale times larger, and each refreshed rectangle of the page is copied
// into it as blocks of scale x scale pixels. At scale 1 the page is the display.
int scale = 1;
SDL_Surface* window = nullptr;

void copy_scaled(const SDL_Rect& r) {
  if (SDL_MUSTLOCK(window)) SDL_LockSurface(window);
  const uint16_t* from = static_cast<const uint16_t*>(screen->pixels);
  uint16_t* to = static_cast<uint16_t*>(window->pixels);
  const int from_stride = screen->pitch / 2, to_stride = window->pitch / 2;
  const size_t row_bytes = sizeof(uint16_t) * static_cast<size_t>(r.w * scale);
  for (int y = r.y; y < r.y + r.h; y++) {
    const uint16_t* in = from + y * from_stride + r.x;
    uint16_t* out = to + y * scale * to_stride + r.x * scale;
    for (int x = 0; x < r.w; x++)
      for (int k = 0; k < scale; k++) out[x * scale + k] = in[x];
    for (int k = 1; k < scale; k++) memcpy(out + k * to_stride, out, row_bytes);
  }
  if (SDL_MUSTLOCK(window)) SDL_UnlockSurface(window);
}

}  // namespace

int video_set_scale(int n) {
  scale = FIXED_SCREEN || n < 1 || n > MAX_SCALE ? 1 : n;
  return scale;
}

void video_init() {
  if (SDL_Init(SDL_INIT_VIDEO) < 0) {
    fprintf(stderr, "Unable to init SDL: %s\n", SDL_GetError());
    exit(1);
  }
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) == -1) {
    fprintf(stderr, "Unable to initialise joystick: %s\n", SDL_GetError());
    exit(1);
  }
  if (SDL_NumJoysticks() > 0) {
    joystick = SDL_JoystickOpen(0);
    if (joystick) SDL_JoystickEventState(SDL_ENABLE);
  }
  SDL_ShowCursor(SDL_DISABLE);
  window = SDL_SetVideoMode(SCREEN_WIDTH * scale, SCREEN_HEIGHT * scale, 16, 0);
  screen = window;
  if (window && scale > 1) {
    const SDL_PixelFormat* f = window->format;
    screen = SDL_CreateRGBSurface(SDL_SWSURFACE, SCREEN_WIDTH, SCREEN_HEIGHT, 16, f->Rmask, f->Gmask, f->Bmask,
                                  f->Amask);
  }
  if (!screen) {
    fprintf(stderr, "Unable to set %dx%d video: %s\n", SCREEN_WIDTH * scale, SCREEN_HEIGHT * scale,
            SDL_GetError());
    exit(1);
  }
  screen_pixels.pixels = static_cast<uint16_t*>(screen->pixels);
  screen_pixels.pitch = screen->pitch;
  screen_pixels.width = screen->w;
  screen_pixels.height = screen->h;

  font_load(asset_path("zxspec-zx.raw").c_str());

  SDL_Surface* loaded = SDL_LoadBMP_RW(SDL_RWFromFile(asset_path("tvoxgui.bmp").c_str(), "rb"), 1);
  if (!loaded) {
    fprintf(stderr, "Unable to load tvoxgui.bmp: %s\n", SDL_GetError());
    exit(1);
  }
  background = SDL_ConvertSurface(loaded, screen->format, 0);
  SDL_FreeSurface(loaded);
  if (!background) {
    fprintf(stderr, "Unable to convert tvoxgui.bmp: %s\n", SDL_GetError());
    exit(1);
  }
  redraw_all = 1;
}

void refresh_screen() {
  SDL_Rect rect = {0, 0, SCREEN_WIDTH, SCREEN_HEIGHT};
  int time_flag = time_dirty || time_tick;
  // While only the clock changes, just its 40x20 field is copied and pushed.
  if (time_flag && !page_dirty) rect = SDL_Rect{72, 80, 40, 20};
  int any = page_dirty || time_flag;
  if (any) {
    SDL_Rect from = rect, to = rect;
    SDL_UpperBlit(background, &from, screen, &to);
  }
  if (SDL_MUSTLOCK(screen)) SDL_LockSurface(screen);
  screen_pixels.pixels = static_cast<uint16_t*>(screen->pixels);
  if (time_flag) draw_elapsed_time();
  if (page_dirty && playlist_count > 0)
    draw_status_page(playlist[shown_index], track_info.misc, track_info.author, track_info.track,
                     track_info.title);
  if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
  if (any && scale > 1) {
    copy_scaled(rect);
    SDL_UpdateRect(window, rect.x * scale, rect.y * scale, rect.w * scale, rect.h * scale);
  } else if (any) {
    SDL_UpdateRect(screen, rect.x, rect.y, rect.w, rect.h);
  }
  time_tick = 0;
}
