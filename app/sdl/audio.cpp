// Audio output: the SDL device, its callback and the mix buffer.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/sdl/sdl_front.h"

namespace {

// 44100 Hz signed 16-bit little-endian; channels 0 means the device was never opened.
SDL_AudioSpec request;
uint8_t* mix_buffer = nullptr;
// How many times the main thread holds the device's lock (audio_lock).
int lock_depth = 0;

void audio_callback(void*, Uint8* stream, int n) {
  int limit = buffer_samples * 4;
  if (n > limit) {
    fputs("audio_callback: buffer overflow", stderr);
    n = limit;
  }
  if (!player || n <= 0) return;
  int status = tvox_process(player, mix_buffer, n >> player->channels);
  if (status & (API68_TRACK_CHANGED | API68_TRACK_ENDED)) redraw_all = 1;
  // A failed or idle render leaves nothing new: mix silence, not the previous block.
  if (status == -1) memset(mix_buffer, 0, n);
  SDL_MixAudio(stream, mix_buffer, n, effective_volume);
}

}  // namespace

void audio_init(int channels) {
  if (request.channels == channels) return;
  // Closing the device destroys its lock and waits for its thread, which may be
  // waiting for that very lock: a caller's hold is released around the reopening
  // and taken again on the new device.
  int held = lock_depth;
  if (request.channels != 0) {
    SDL_PauseAudio(1);
    for (int i = 0; i < held; i++) SDL_UnlockAudio();
    SDL_CloseAudio();
  } else {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
      fprintf(stderr, "Unable to initialize audio: %s\n", SDL_GetError());
      exit(1);
    }
    int frames = buffer_samples > 0 ? buffer_samples : 0;
    mix_buffer = static_cast<uint8_t*>(calloc(frames > 0 ? frames : 1, 4));
    if (!mix_buffer) {
      fprintf(stderr, "Unable to initialize audio: calloc failed\n");
      exit(1);
    }
  }
  request.freq = 44100;
  request.format = AUDIO_S16LSB;
  request.channels = static_cast<Uint8>(channels);
  request.samples = static_cast<Uint16>(buffer_samples);
  request.callback = audio_callback;
  request.userdata = nullptr;
  SDL_AudioSpec obtained;
  if (SDL_OpenAudio(&request, &obtained) < 0) {
    fprintf(stderr, "Unable to open audio: %s\n", SDL_GetError());
    exit(1);
  }
  for (int i = 0; i < held; i++) SDL_LockAudio();
  printf("-- audio_init: freq: %d\n", request.freq);
  printf("-- audio_init: format: %d\n", request.format);
  printf("-- audio_init: channels: %d\n", request.channels);
  printf("-- audio_init: samples: %d\n", request.samples);
}

void audio_lock() {
  SDL_LockAudio();
  lock_depth++;
}

void audio_unlock() {
  lock_depth--;
  SDL_UnlockAudio();
}

void audio_shutdown() {
  if (request.channels != 0) {
    SDL_PauseAudio(1);
    SDL_CloseAudio();
  }
  free(mix_buffer);
  mix_buffer = nullptr;
}
