// Front-end state, the playlist scan and the mixing volume.
#include "app/frontend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

int buffer_samples = 8192;
int volume = 64;
int ym_adjust = 20;
int frame_delay_ms = 50;

int playlist_mode = 1;
TvoxPlayer* player = nullptr;
char** playlist = nullptr;
int playlist_count = 0;
int cursor_index = 0;
int shown_index = 0;
TvoxInfo track_info;
int loop_track = 0;
int paused = 0;
int started = 0;
int quit_requested = 0;
unsigned position_ms = 0;
int elapsed_minutes = 0, elapsed_seconds = 0;

std::atomic<int> effective_volume{64};

int help_shown = 0;
int page_dirty = 0;
int time_dirty = 0;
int time_tick = 0;
std::atomic<int> redraw_all{0};

namespace {

bool has_suffix(const char* name, size_t n, const char* suffix) {
  size_t k = strlen(suffix);
  return strncasecmp(name + n - k, suffix, k) == 0;
}

// Plain byte order: upper-case initials before lower-case ones, whatever the locale.
int byte_order(const struct dirent** a, const struct dirent** b) {
  return strcmp((*a)->d_name, (*b)->d_name);
}

}  // namespace

int is_music_name(const char* name) {
  size_t n = strlen(name);
  if (n <= 2) return 0;
  if (has_suffix(name, n, ".ym")) return 1;
  if (n == 3) return 0;
  if (has_suffix(name, n, ".snd")) return 1;
  if (n == 4) return 0;
  return has_suffix(name, n, ".sc68") || has_suffix(name, n, ".sndh");
}

int is_music_file(const struct dirent* entry) { return is_music_name(entry->d_name); }

void free_playlist() {
  for (int i = 0; i < playlist_count; i++) free(playlist[i]);
  free(playlist);
  playlist = nullptr;
  playlist_count = 0;
}

int list_ym_files(const char* path) {
  struct dirent** entries = nullptr;
  int count = scandir(path, &entries, is_music_file, byte_order);
  if (count < 0) return -1;

  char** list = static_cast<char**>(calloc(count > 0 ? count : 1, sizeof(char*)));
  int built = 0;
  if (!list) {
    fprintf(stderr, "list_ym_files: Unable to allocate memory!\n");
  } else {
    for (; built < count; built++) {
      size_t size = strlen(path) + strlen(entries[built]->d_name) + 2;
      list[built] = static_cast<char*>(malloc(size));
      if (!list[built]) break;
      snprintf(list[built], size, "%s/%s", path, entries[built]->d_name);
    }
  }
  for (int i = 0; i < count; i++) free(entries[i]);
  free(entries);

  if (!list) return -1;
  if (built < count) {
    fprintf(stderr, "list_ym_files: Unable to allocate memory!\n");
    for (int i = 0; i < built; i++) free(list[i]);
    free(list);
    return -1;
  }
  free_playlist();
  playlist = list;
  playlist_count = count;
  return count;
}

void update_volume() {
  int v = volume;
  if (!player || player->type != TVOX_YM) v = volume - ym_adjust;
  effective_volume = v < 0 ? 0 : v > 128 ? 128 : v;
}

void set_position(unsigned ms) {
  position_ms = ms;
  elapsed_minutes = static_cast<int>(ms / 60000);
  elapsed_seconds = static_cast<int>((ms / 1000) % 60);
}
