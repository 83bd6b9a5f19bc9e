// Putting playlist entries into the player, following how they play, and moving on.
#include <SDL.h>

#include <cstdio>

#include "app/sdl/sdl_front.h"

int load_tvox_file(const char* path) {
  tvox_close(player);
  if (open_playlist_entry(player, path) != 0) {
    printf("load_tvox_file: error tvox_open\n");
    return -1;
  }
  tvox_get_info(player, &track_info);
  tvox_set_loop(player, loop_track);
  player->track = 1;
  int channels = player->type == TVOX_YM ? 1 : 2;
  audio_init(channels);
  player->channels = channels;
  shown_index = cursor_index;
  return 0;
}

int poll_player() {
  audio_lock();
  tvox_get_info(player, &track_info);
  // Right after a track step the engine has no running track to ask; the clock then
  // keeps its last value instead of showing a wrapped-around -1.
  int position = tvox_tell(player);
  if (position >= 0) set_position(static_cast<unsigned>(position));
  int active = player && player->active;
  audio_unlock();
  return active;
}

void follow_playlist() {
  if (!started || poll_player()) return;
  if (playlist_mode && playlist_count > 0) {
    SDL_PauseAudio(1);
    audio_lock();
    cursor_index = (cursor_index + 1) % playlist_count;
    load_tvox_file(playlist[cursor_index]);
    tvox_play(player, 1);
    update_volume();
    audio_unlock();
    SDL_PauseAudio(0);
  } else {
    SDL_PauseAudio(1);
    started = 0;
  }
  // A YM tune ends without a status the audio callback would redraw on: the page
  // must show the next file, or "Stopped ".
  redraw_all = 1;
}
