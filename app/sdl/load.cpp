// Putting one playlist entry into the player.
#include <cstdio>

#include "app/sdl/sdl_front.h"

int load_tvox_file(const char* path) {
  tvox_close(player);
  if (tvox_open(player, path) != 0) {
    printf("load_tvox_file: error tvox_open\n");
    return -1;
  }
  tvox_get_info(player, &track_info);
  tvox_set_loop(player, loop_track);
  player->track = 1;
  int channels = player->type == TVOX_YM ? 1 : 2;
  audio_init(channels);
  // The callback shifts its byte count by this to get 16-bit frames: 4096 bytes make 2048 in mono,
  // 1024 in stereo.
  player->channels = channels;
  shown_index = cursor_index;
  return 0;
}
