#include "ym/ymSynth.h"

#include <cstring>

yms32 ymVolumeTable[16] = {62,   161,  265,  377,  580,  774,   1155,  1575,
                           2260, 3088, 4570, 6233, 9330, 13187, 21220, 32767};
const ymu16 ymVolumeTable16[16] = {62,   161,  265,  377,  580,  774,   1155,  1575,
                                   2260, 3088, 4570, 6233, 9330, 13187, 21220, 32767};

namespace {

// Per envelope shape (register 13), four segments of (start, end) levels:
// 1 = 15, 0 = 0. Shapes 0-3 and 9 fall once, 4-7 and 15 rise once, then hold 0.
const ymu8 envelopeShapeTable[16][8] = {
    {1, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0},
    {1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0},
    {0, 1, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 1, 0, 1, 0},
    {1, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 1, 1, 0, 0, 1}, {1, 0, 1, 1, 1, 1, 1, 1},
    {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 1, 0, 0, 1, 1, 0},
    {0, 1, 0, 0, 0, 0, 0, 0}};

// Register widths: periods' high nibbles, 5-bit noise period and volumes, 4-bit shape.
const ymu8 registerMask[14] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F,
                               0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F};

// clock * scale / (period * sampleRate), 0 when the quotient has no meaning.
ymu32 ymSynthStep(ymu32 clock, int scaleShift, ymu32 period, yms32 sampleRate) {
  const yms64 divisor = yms64(period) * sampleRate;
  if (divisor <= 0) return 0;
  return ymu32((yms64(clock) << scaleShift) / divisor);
}

// The effects' timer rate as a phase step: frequency * (-2^31 / sampleRate),
// wrapping at 32 bits.
yms32 ymSynthTimerStep(yms32 frequency, yms32 sampleRate) {
  if (sampleRate <= 0) return 0;
  const yms32 q = yms32(INT32_MIN / yms64(sampleRate));
  return yms32(ymu32(frequency) * ymu32(q));
}

}  // namespace

YmSynth::YmSynth(ymu32 clockNumerator, ymu32 clockDivisor, yms32 rate) {
  create(clockNumerator, clockDivisor, rate);
}

void YmSynth::create(ymu32 clockNumerator, ymu32 clockDivisor, yms32 rate) {
  std::memset(this, 0, sizeof(*this));
  if (ymVolumeTable[15] == 32767)
    for (yms32& level : ymVolumeTable) level /= 3;
  for (int shape = 0; shape < 16; shape++)
    for (int segment = 0; segment < 4; segment++) {
      const int start = envelopeShapeTable[shape][segment * 2];
      const int end = envelopeShapeTable[shape][segment * 2 + 1];
      for (int i = 0; i < 16; i++)
        envelopeLevels[shape][segment * 16 + i] = ymu8(start * 15 + i * (end - start));
    }
  // A zero divisor leaves the numerator as the clock.
  clock = clockDivisor ? clockNumerator / clockDivisor : clockNumerator;
  sampleRate = rate;
  reset();
}

void YmSynth::setClock(ymu32 newClock) { clock = newClock; }

void YmSynth::reset() {
  for (int reg = 0; reg < 14; reg++) writeRegister(reg, 0);
  writeRegister(7, 0xFF);
  noiseOutput = 0xFFFF;
  noiseLfsr = 1;
  envelopeShape = 0;
  envelopePhase = 0;
  envelopePosition = 0;
  std::memset(&dc, 0, sizeof(dc));
  std::memset(drum, 0, sizeof(drum));
  std::memset(sid, 0, sizeof(sid));
  stopSyncBuzzer();
  filterX1 = filterX2 = 0;
}

void YmSynth::writeRegister(int reg, int value) {
  if (reg < 0 || reg > 13) return;
  registers[reg] = ymu8(value & registerMask[reg]);
  switch (reg) {
    case 0: case 1: case 2: case 3: case 4: case 5: {
      const int voice = reg >> 1;
      const ymu32 period = registers[voice * 2 + 1] * 256u + registers[voice * 2];
      // Periods up to 5 are above the audible range: the voice holds high.
      if (period <= 5) {
        toneStep[voice] = 0;
        tonePosition[voice] = 1u << 31;
      } else {
        toneStep[voice] = ymSynthStep(clock, 28, period, sampleRate);
      }
      break;
    }
    case 6:
      if (registers[6] <= 2) {
        noiseStep = 0;
        noisePosition = 0;
        noiseOutput = 0xFFFF;
      } else {
        noiseStep = ymSynthStep(clock, 12, registers[6], sampleRate);
      }
      break;
    case 7:
      for (int voice = 0; voice < 3; voice++) {
        toneMask[voice] = (registers[7] >> voice) & 1 ? 0xFFFF : 0;
        noiseMask[voice] = (registers[7] >> (voice + 3)) & 1 ? 0xFFFF : 0;
      }
      break;
    case 8: case 9: case 10: {
      const int voice = reg - 8;
      fixedVolume[voice] = ymVolumeTable[registers[reg] & 15];
      volumeSource[voice] = registers[reg] & 0x10 ? -1 : 0;
      break;
    }
    case 11: case 12: {
      const ymu32 period = registers[12] * 256u + registers[11];
      envelopeStep = period <= 2 ? 0 : ymSynthStep(clock, 23, period, sampleRate);
      break;
    }
    case 13:
      envelopeShape = registers[13] & 15;
      envelopePosition = 0;
      envelopePhase = 0;
      break;
  }
}

int YmSynth::readRegister(int reg) const { return reg >= 0 && reg <= 13 ? registers[reg] : -1; }

void YmSynth::render(ymsample* samples, yms32 count) {
  for (yms32 s = 0; s < count; s++) {
    if (noisePosition >= 0x10000) {
      const ymu32 feedback = (noiseLfsr ^ (noiseLfsr >> 2)) & 1;
      noiseLfsr = (feedback << 16) | (noiseLfsr >> 1);
      noiseOutput ^= feedback ? 0 : 0xFFFF;
      noisePosition &= 0xFFFF;
    }
    envelopeVolume =
        ymVolumeTable[envelopeLevels[envelopeShape][envelopePhase * 32 + (envelopePosition >> 27)]];
    const yms32 noise = noiseOutput;

    for (int voice = 0; voice < 3; voice++) {
      if (sid[voice].active) {
        writeRegister(8 + voice, yms32(sid[voice].position) < 0 ? sid[voice].volume : 0);
      } else if (drum[voice].active) {
        YmSynthDrum& d = drum[voice];
        fixedVolume[voice] = d.data[d.position >> 15] * 255 / 6;
        toneMask[voice] = noiseMask[voice] = 0xFFFF;
        volumeSource[voice] = 0;
        d.position += d.step;
        if ((d.position >> 15) >= d.size) d.active = 0;
      }
    }

    yms32 sample = 0;
    for (int voice = 0; voice < 3; voice++) {
      const yms32 level = (fixedVolume[voice] & ~volumeSource[voice]) |
                          (envelopeVolume & volumeSource[voice]);
      const yms32 square = yms32(tonePosition[voice]) >> 31;
      sample += (noise | noiseMask[voice]) & (toneMask[voice] | square) & level;
    }

    noisePosition += noiseStep;
    envelopePosition += envelopeStep;
    for (int voice = 0; voice < 3; voice++) tonePosition[voice] += toneStep[voice];
    if (envelopePhase == 0 && envelopePosition < envelopeStep) envelopePhase = 1;

    syncBuzzer.position += ymu32(syncBuzzer.step);
    if (syncBuzzer.position & 0x80000000u) {
      syncBuzzer.position &= 0x7FFFFFFFu;
      envelopePhase = 0;
      envelopePosition = 0;
    }
    for (int voice = 0; voice < 3; voice++) sid[voice].position += ymu32(sid[voice].step);

    dc.sum += sample - dc.ring[dc.index];
    dc.ring[dc.index] = sample;
    dc.index = (dc.index + 1) & 511;
    const yms32 x = sample - dc.sum / 512;

    const yms32 y = (filterX1 >> 1) + (filterX2 >> 2) + (x >> 2);
    filterX2 = filterX1;
    filterX1 = x;
    samples[s] = ymsample(y);
  }
}

void YmSynth::startDrum(int voice, const ymu8* data, ymu32 size, yms32 frequency) {
  if (voice < 0 || voice > 2) return;
  YmSynthDrum& d = drum[voice];
  d.data = data;
  d.size = size;
  d.position = 0;
  d.step = sampleRate > 0 ? ymu32(yms64(frequency) * 32768 / sampleRate) : 0;
  // Nothing to play without bytes.
  d.active = data && size ? 1 : 0;
}

void YmSynth::stopDrum(int voice) {
  if (voice >= 0 && voice <= 2) drum[voice].active = 0;
}

void YmSynth::startSid(int voice, yms32 frequency, int volume) {
  if (voice < 0 || voice > 2) return;
  sid[voice].step = ymSynthTimerStep(frequency, sampleRate);
  sid[voice].volume = volume & 15;
  sid[voice].active = 1;
}

void YmSynth::stopSid(int voice) {
  if (voice >= 0 && voice <= 2) sid[voice].active = 0;
}

void YmSynth::startSyncBuzzer(yms32 frequency) {
  syncBuzzer.step = ymSynthTimerStep(frequency, sampleRate);
  syncBuzzer.position = 0;
  syncBuzzer.active = 1;
}

void YmSynth::stopSyncBuzzer() {
  syncBuzzer.active = 0;
  syncBuzzer.step = 0;
  syncBuzzer.position = 0;
}
