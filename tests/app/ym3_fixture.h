// A small uncompressed YM3 tune for driving the programs: voice A plays a tone
// that changes every quarter second.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::vector<uint8_t> ym3_tune(int frames) {
  std::vector<uint8_t> regs(14 * frames, 0);
  for (int f = 0; f < frames; f++) {
    uint8_t* r = &regs[14 * f];
    int period = 0x100 + 0x40 * ((f / 12) % 4);  // 2 MHz / (16 x period): about 490..280 Hz
    r[0] = static_cast<uint8_t>(period);
    r[1] = static_cast<uint8_t>(period >> 8);
    r[7] = 0x3E;   // tone A only
    r[8] = 0x0F;   // voice A at full level
    r[13] = 0xFF;  // envelope untouched
  }
  // The file stores the frames register by register.
  std::vector<uint8_t> file = {'Y', 'M', '3', '!'};
  for (int reg = 0; reg < 14; reg++)
    for (int f = 0; f < frames; f++) file.push_back(regs[14 * f + reg]);
  return file;
}

inline bool write_ym3(const std::string& path, int frames) {
  std::vector<uint8_t> bytes = ym3_tune(frames);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}
