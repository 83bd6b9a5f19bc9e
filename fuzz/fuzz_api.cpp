// The library's C API on arbitrary bytes: open at a rate the first byte picks,
// the information of every track, a start, a short render, a seek, a close.
// Whatever the bytes, each call answers and stays inside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_common.h"
#include "lib/chiptide.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::install_handlers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int rates[4] = {44100, 48000, 22050, CHIPTIDE_RATE_MIN};
  const int rate = size > 0 ? rates[data[0] & 3] : 44100;
  char error[64];
  chiptide* ct = chiptide_open(data, size, rate, error, sizeof error);
  if (!ct) {
    if (std::strlen(error) == 0 || std::strlen(error) >= sizeof error) __builtin_trap();
    fuzz::drain_errors();
    return 0;
  }
  chiptide_info info;
  if (chiptide_get_info(ct, 0, &info) == 0) {
    if (info.tracks < 1 || info.default_track < 1 || info.default_track > info.tracks) __builtin_trap();
    volatile size_t sum = std::strlen(info.title) + std::strlen(info.author) + std::strlen(info.format);
    (void)sum;
    for (int t = 1; t <= info.tracks; ++t) chiptide_get_info(ct, t, &info);
  }
  if (chiptide_start(ct, 0) == 0) {
    static int16_t frames[2 * 2048];
    if (chiptide_render(ct, frames, 2048) > 2048) __builtin_trap();
    chiptide_seek(ct, 100);
    if (chiptide_render(ct, frames, 512) > 512) __builtin_trap();
  }
  chiptide_close(ct);
  fuzz::drain_errors();
  return 0;
}
