// Replay code: arbitrary bytes become the data of a one-track disk whose track
// is started and played for 50 frames. The first input byte chooses the
// hardware (bits 0-2: YM, STE, Amiga; none means YM) and, with bit 3, the
// built-in SNDH replay that drives the bytes as SNDH music; the second byte is
// the replay rate in Hz (0: the default 50). The rest is 68000 code entered at
// its start (init) and 8 bytes on (play). Slow rates stop at two seconds of
// sound, since a frame's instruction allowance grows with its length.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/api68.h"
#include "fuzz/fuzz_common.h"

#ifndef CHIPTIDE_SOURCE_DIR
#define CHIPTIDE_SOURCE_DIR "."
#endif

namespace {

Api68Engine* engine = nullptr;
std::string user_dir;

void remove_dir() { std::remove(user_dir.c_str()); }

// The SC68 file of one track holding the code.
std::vector<uint8_t> make_disk(uint32_t hardware, bool sndh_replay, uint32_t rate, const uint8_t* code,
                               uint32_t size) {
  std::vector<uint8_t> body;
  fuzz::put_chunk(body, "MU", nullptr, 0);
  fuzz::put_value(body, "TY", hardware);
  fuzz::put_value(body, "FR", 1000);  // longer than the 50 frames played
  if (rate) fuzz::put_value(body, "FQ", rate);
  if (sndh_replay) fuzz::put_chunk(body, "RE", "sndh_ice", 9);
  fuzz::put_chunk(body, "DA", code, size);
  fuzz::put_chunk(body, "EF", nullptr, 0);
  return fuzz::sc68_file(body);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  user_dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/chiptide_fuzz_replay_XXXXXX";
  if (!mkdtemp(&user_dir[0])) std::abort();
  std::atexit(remove_dir);
  Api68Init init{};
  init.alloc = fuzz::capped_alloc;
  init.free = fuzz::capped_free;
  init.user_path = user_dir.c_str();
  init.shared_path = CHIPTIDE_SOURCE_DIR "/data";
  engine = api68_init(&init);
  if (!engine) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::vector<uint8_t> disk =
      make_disk(data[0] & 7, data[0] & 8, data[1], data + 2, uint32_t(size - 2));
  if (api68_load_memory(engine, disk.data(), int(disk.size())) == 0) {
    static StereoWord out[10001];
    // A request of no words starts the track; then one request per frame.
    int status = api68_process(engine, out, 0);
    int words = 0;
    for (int calls = 0; status >= 0 && calls < 100 && engine->frame < 50 && words < 2 * 44100; ++calls) {
      const int n = engine->frame_samples ? int(engine->frame_samples) : 883;
      status = api68_process(engine, out, n);
      words += n;
    }
  }
  api68_close(engine);
  fuzz::drain_errors(engine);
  return 0;
}
