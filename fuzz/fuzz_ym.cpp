// ymMusicLoadBuffer on arbitrary bytes, then a short render: a few frames
// played straight, a seek, and a loop pass, so the player walks the loaded
// frame data, drums, mix blocks and tracker samples.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ym/ymMusic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  YmMusic* music = ymMusicNew(44100);
  if (!music) return 0;
  if (ymMusicLoadBuffer(music, data, ymu32(size))) {
    std::vector<yms16> block(1024);
    YmMusicInfo info;
    ymMusicReadInfo(music, &info);
    for (int i = 0; i < 8; ++i) ymMusicRender(music, block.data(), int(block.size()));
    if (ymMusicCanSeek(music)) {
      ymMusicSeekMs(music, ymMusicPositionMs(music) + 500);
      ymMusicRender(music, block.data(), int(block.size()));
    }
    // Looping from the start again plays the end of short tunes and their loop point.
    ymMusicSetLooping(music, 1);
    ymMusicHalt(music);
    ymMusicStart(music);
    for (int i = 0; i < 8; ++i) ymMusicRender(music, block.data(), int(block.size()));
  } else {
    // A failed load leaves a usable object that renders silence.
    std::vector<yms16> block(64);
    ymMusicRender(music, block.data(), int(block.size()));
  }
  ymMusicDelete(music);
  return 0;
}
