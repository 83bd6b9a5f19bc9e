// The 320x240 screen surface, the joystick, the background picture and the refresh.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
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

}  // namespace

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
  screen = SDL_SetVideoMode(SCREEN_WIDTH, SCREEN_HEIGHT, 16, 0);
  if (!screen) {
    fprintf(stderr, "Unable to set 320x240 video: %s\n", SDL_GetError());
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
  if (any) SDL_UpdateRect(screen, rect.x, rect.y, rect.w, rect.h);
  time_tick = 0;
}
