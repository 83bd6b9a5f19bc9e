// Keys and joystick buttons turned into playback commands, and the commands themselves.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "app/sdl/sdl_front.h"

namespace {

// Set by a press and cleared by the release; while either is set, handle_events moves the cursor
// one entry on every pass of the main loop.
int hold_up = 0;
int hold_down = 0;
Uint32 next_tick_ms = 0;

// Interval of the elapsed-time redraw while a tune is started.
constexpr Uint32 TIME_TICK_MS = 500;

// GP2X joystick buttons.
enum Button {
  BUTTON_UP = 0,
  BUTTON_LEFT = 2,
  BUTTON_DOWN = 4,
  BUTTON_RIGHT = 6,
  BUTTON_START = 8,
  BUTTON_SELECT = 9,
  BUTTON_L = 10,
  BUTTON_R = 11,
  BUTTON_A = 12,
  BUTTON_B = 13,
  BUTTON_VOL_UP = 14,
  BUTTON_15 = 15,
  BUTTON_VOL_UP_2 = 16,
  BUTTON_VOL_DOWN = 17,
};

// Key symbols the handheld's keyboard layer sends for its volume buttons.
constexpr int KEY_VOLUME_UP = 16;
constexpr int KEY_VOLUME_DOWN = 17;

int toggle(int value) { return value == 0 ? 1 : 0; }

int start_command() { return started && !paused ? CMD_RESTART : CMD_START; }

// Reloads the entry under the cursor from disk and starts it at its first track.
void start_tune() {
  // The callback renders from player on SDL's audio thread, so the device is paused and locked
  // while the player is stopped, closed and reopened. The hold must come from audio_lock, not
  // SDL_LockAudio: load_tvox_file may reopen the device, and audio_init gives back and retakes
  // just the holds that lock_depth counts.
  SDL_PauseAudio(1);
  audio_lock();
  // Cleared first, so a failed load or play leaves the program stopped with the device still
  // paused.
  started = 0;
  tvox_stop(player);
  const char* path = playlist[cursor_index];
  if (load_tvox_file(path) == 0) {
    update_volume();
    printf("\n-- Playing tune from \"%s\"\n", path);
    TvoxInfo info;
    memset(&info, 0, sizeof info);
    if (tvox_get_info(player, &info) == 0) {
      // Guards %s, which must not get a null pointer.
      auto text = [](const char* t) { return t ? t : ""; };
      printf("-- Track      : %d/%d\n", info.track, info.tracks);
      printf("-- Title      : %s\n", text(info.title));
      printf("-- Author     : %s\n", text(info.author));
      printf("-- Composer   : %s\n", player->type == TVOX_YM ? " " : text(info.composer));
      printf("-- player     : %s\n", text(info.player_name));
      printf("-- Hardware   : %s\n", text(info.hardware));
      printf("-- Duration   : %d\n", info.length_ms / 1000);
    }
    if (tvox_play(player, player->track) == 0) {
      paused = 0;
      started = 1;
      audio_unlock();
      SDL_PauseAudio(0);
      return;
    }
  }
  audio_unlock();
}

void on_key(SDLKey key) {
  // The cast lets the plain numbers KEY_VOLUME_UP and KEY_VOLUME_DOWN stand as cases beside SDL's
  // own key names.
  switch (static_cast<int>(key)) {
    case SDLK_ESCAPE:
    case SDLK_q: execute_command(CMD_QUIT); break;
    case SDLK_r: execute_command(CMD_TOGGLE_PLAYLIST); break;
    case SDLK_LEFT: execute_command(CMD_PREV_TRACK); break;
    case SDLK_RIGHT: execute_command(CMD_NEXT_TRACK); break;
    case SDLK_b: execute_command(start_command()); break;
    case SDLK_a: execute_command(CMD_PAUSE); break;
    case SDLK_l: execute_command(CMD_LOOP); break;
    case SDLK_y: execute_command(CMD_NOTHING); break;
    case SDLK_MINUS:
    case KEY_VOLUME_DOWN: execute_command(CMD_VOLUME_DOWN); break;
    case SDLK_PLUS:
    case SDLK_x:
    case KEY_VOLUME_UP: execute_command(CMD_VOLUME_UP); break;
    // ~ turns 0 into -1 and back; the page only tests the flag for nonzero.
    case SDLK_SPACE: help_shown = ~help_shown; break;
    case SDLK_1: execute_command(CMD_MUTE_A); break;
    case SDLK_2: execute_command(CMD_MUTE_B); break;
    case SDLK_3: execute_command(CMD_MUTE_C); break;
    case SDLK_4: execute_command(CMD_MUTE_D); break;
    // The later of the two arrow keys wins, so a held pair does not step both ways.
    case SDLK_UP: hold_up = 1, hold_down = 0; break;
    case SDLK_DOWN: hold_down = 1, hold_up = 0; break;
    default: break;
  }
}

void on_button(int button) {
  switch (button) {
    case BUTTON_UP: hold_up = 1; break;
    case BUTTON_LEFT: execute_command(CMD_PREV_TRACK); break;
    case BUTTON_DOWN: hold_down = 1; break;
    case BUTTON_RIGHT: execute_command(CMD_NEXT_TRACK); break;
    case BUTTON_START: execute_command(CMD_QUIT); break;
    case BUTTON_SELECT: help_shown = ~help_shown; break;
    case BUTTON_L: execute_command(CMD_LOOP); break;
    case BUTTON_R: execute_command(CMD_TOGGLE_PLAYLIST); break;
    case BUTTON_A: execute_command(CMD_PAUSE); break;
    case BUTTON_B: execute_command(start_command()); break;
    case BUTTON_VOL_UP:
    case BUTTON_VOL_UP_2: execute_command(CMD_VOLUME_UP); break;
    case BUTTON_15: execute_command(CMD_NOTHING); break;
    case BUTTON_VOL_DOWN: execute_command(CMD_VOLUME_DOWN); break;
    default: break;
  }
}

}  // namespace

int execute_command(int command) {
  // The cursor commands and the start need an entry; main never runs with none.
  bool entries = playlist_count > 0;
  switch (command) {
    case CMD_QUIT: quit_requested = 1; return 0;
    case CMD_TOGGLE_PLAYLIST: playlist_mode = toggle(playlist_mode); break;
    case CMD_PREV_FILE:
      // The cursor wraps at both ends: with 5 entries, back from 0 goes to 4, and forward from 4
      // gives 5 % 5 = 0.
      if (entries) cursor_index = cursor_index > 0 ? cursor_index - 1 : playlist_count - 1;
      break;
    case CMD_NEXT_FILE:
      if (entries) cursor_index = (cursor_index + 1) % playlist_count;
      break;
    case CMD_PREV_TRACK:
    case CMD_NEXT_TRACK: {
      int step = command == CMD_NEXT_TRACK ? 1 : -1;
      audio_lock();
      // For a YM tune tvox_seek gets a time in ms, ten seconds either way: from 25000 to 35000 or
      // 15000. For the other types it gets a step of +1 or -1 track.
      if (player && player->type == TVOX_YM)
        tvox_seek(player, static_cast<int>(position_ms) + 10000 * step);
      else
        tvox_seek(player, step);
      audio_unlock();
      break;
    }
    case CMD_START:
    case CMD_RESTART:
      if (entries) start_tune();
      break;
    case CMD_PAUSE:
      paused = toggle(paused);
      SDL_PauseAudio(paused);
      break;
    case CMD_LOOP:
      loop_track = toggle(loop_track);
      audio_lock();
      tvox_set_loop(player, loop_track);
      audio_unlock();
      break;
    case CMD_VOLUME_DOWN:
      // Steps of 5 are held within 0 to 128, SDL's full mixing volume: 3 goes down to 0, and 126
      // goes up to 128.
      volume = volume - 5 < 0 ? 0 : volume - 5;
      update_volume();
      break;
    case CMD_VOLUME_UP:
      volume = volume + 5 > 128 ? 128 : volume + 5;
      update_volume();
      break;
    case CMD_MUTE_A:
    case CMD_MUTE_B:
    case CMD_MUTE_C:
    case CMD_MUTE_D:
      // The player keeps the set for the files opened after this one.
      audio_lock();
      // tvox_set_mute with -1 reads the bits, and the XOR flips one. The shift relies on the four
      // CMD_MUTE_ values being consecutive: CMD_MUTE_C gives 1 << 2 = 4, so 5 (A and C) becomes 1.
      tvox_set_mute(player, tvox_set_mute(player, -1) ^ (TVOX_VOICE_A << (command - CMD_MUTE_A)));
      audio_unlock();
      break;
    default: break;
  }
  // Every command but quit refreshes track_info, so that the next page shows the new state; the
  // lock is needed because the callback may be rendering.
  audio_lock();
  tvox_get_info(player, &track_info);
  audio_unlock();
  return 1;
}

int handle_events() {
  // Ticks at most once per TIME_TICK_MS, however short the frame delay.
  if (started && SDL_GetTicks() > next_tick_ms) {
    next_tick_ms = SDL_GetTicks() + TIME_TICK_MS;
    time_tick = 1;
  }
  // A press and its release may arrive within one pass: the press still gets its
  // redraw and its cursor step.
  int pressed = 0, stepped_up = 0, stepped_down = 0;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_KEYDOWN:
        on_key(event.key.keysym.sym);
        page_dirty = time_dirty = 1;
        pressed = 1;
        // Collected with |= so that a later event of the same pass cannot erase the step.
        stepped_up |= event.key.keysym.sym == SDLK_UP;
        stepped_down |= event.key.keysym.sym == SDLK_DOWN;
        break;
      case SDL_KEYUP:
        page_dirty = time_dirty = 1;
        if (event.key.keysym.sym == SDLK_UP) hold_up = 0;
        if (event.key.keysym.sym == SDLK_DOWN) hold_down = 0;
        if (!hold_down) page_dirty = time_dirty = 0;
        break;
      case SDL_JOYBUTTONDOWN:
        page_dirty = time_dirty = 1;
        on_button(event.jbutton.button);
        pressed = 1;
        stepped_up |= event.jbutton.button == BUTTON_UP;
        stepped_down |= event.jbutton.button == BUTTON_DOWN;
        break;
      case SDL_JOYBUTTONUP:
        if (event.jbutton.button == BUTTON_UP) hold_up = 0;
        if (event.jbutton.button == BUTTON_DOWN) hold_down = 0;
        page_dirty = time_dirty = 0;
        break;
      case SDL_QUIT:
        return 0;
      default:
        break;
    }
  }
  // Held and just pressed together still make one step a pass, so the frame delay sets how fast a
  // held key scrolls.
  if (hold_down || stepped_down) execute_command(CMD_NEXT_FILE);
  if (hold_up || stepped_up) execute_command(CMD_PREV_FILE);

  // A release in the same pass has cleared page_dirty, so a press with the flag down needs the
  // redraw forced. redraw_all asks for the same from the audio callback or follow_playlist.
  if (redraw_all || (pressed && !page_dirty)) {
    page_dirty = time_dirty = 1;
    refresh_screen();
    page_dirty = time_dirty = 0;
    redraw_all = 0;
  } else {
    refresh_screen();
  }
  return 1;
}
