#include "ym/ymSynth.h"

#include <cstring>

yms32 ymVolumeTable[16] = {62,   161,  265,  377,  580,  774,   1155,  1575,
                           2260, 3088, 4570, 6233, 9330, 13187, 21220, 32767};
const ymu16 ymVolumeTable16[16] = {62,   161,  265,  377,  580,  774,   1155,  1575,
                                   2260, 3088, 4570, 6233, 9330, 13187, 21220, 32767};

YmSynth::YmSynth(ymu32 clockNumerator, ymu32 clockDivisor, yms32 rate) {
  create(clockNumerator, clockDivisor, rate);
}
void YmSynth::create(ymu32 clockNumerator, ymu32 clockDivisor, yms32 rate) {
  std::memset(this, 0, sizeof(*this));
  clock = clockDivisor ? clockNumerator / clockDivisor : clockNumerator;
  sampleRate = rate;
}
void YmSynth::setClock(ymu32 newClock) { clock = newClock; }
void YmSynth::reset() {}
void YmSynth::writeRegister(int, int) {}
int YmSynth::readRegister(int) const { return -1; }
void YmSynth::render(ymsample* samples, yms32 count) {
  for (yms32 i = 0; i < count; i++) samples[i] = 0;
}
void YmSynth::startDrum(int, const ymu8*, ymu32, yms32) {}
void YmSynth::stopDrum(int) {}
void YmSynth::startSid(int, yms32, int) {}
void YmSynth::stopSid(int) {}
void YmSynth::startSyncBuzzer(yms32) {}
void YmSynth::stopSyncBuzzer() {}
