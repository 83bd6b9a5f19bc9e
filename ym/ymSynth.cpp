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

// clock * 2^scaleShift / (period * sampleRate): a phase step per sample, 0
// when the rate gives no quotient.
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
  // Once for all instances: three voices at full level then sum to 32766.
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

namespace {

// A voice's level and mixer gates as the render loop holds them.
struct YmSynthVoiceState {
  yms32 fixed[3], envelopeSelect[3], toneGate[3], noiseGate[3];
};

// Applies this sample's SID and drum effects to the voices' volumes and
// mixer masks, in the synthesiser and in the loop's copy.
void ymSynthEffects(YmSynth& synth, YmSynthVoiceState& voices) {
  for (int v = 0; v < 3; v++) {
    YmSynthSid& sid = synth.sid[v];
    YmSynthDrum& drum = synth.drum[v];
    if (sid.active) {
      // The volume register write of the SID's timer interrupt.
      const int volume = yms32(sid.position) < 0 ? sid.volume : 0;
      synth.registers[8 + v] = ymu8(volume);
      voices.fixed[v] = synth.fixedVolume[v] = ymVolumeTable[volume];
      voices.envelopeSelect[v] = synth.volumeSource[v] = 0;
    } else if (drum.active) {
      voices.fixed[v] = synth.fixedVolume[v] = drum.data[drum.position >> 15] * 255 / 6;
      voices.toneGate[v] = voices.noiseGate[v] = synth.toneMask[v] = synth.noiseMask[v] = 0xFFFF;
      voices.envelopeSelect[v] = synth.volumeSource[v] = 0;
      drum.position += drum.step;
      if ((drum.position >> 15) >= drum.size) drum.active = 0;
    }
  }
}

// The per-sample loop with the generators' state in locals. Without effects
// the voices' levels and masks stay fixed for the whole call.
template <bool kEffects>
void ymSynthRenderLoop(YmSynth& synth, ymsample* samples, yms32 count) {
  ymu32 tone0 = synth.tonePosition[0], tone1 = synth.tonePosition[1], tone2 = synth.tonePosition[2];
  const ymu32 step0 = synth.toneStep[0], step1 = synth.toneStep[1], step2 = synth.toneStep[2];
  ymu32 noisePosition = synth.noisePosition, lfsr = synth.noiseLfsr;
  const ymu32 noiseStep = synth.noiseStep;
  yms32 noiseOutput = synth.noiseOutput;
  ymu32 envelopePosition = synth.envelopePosition;
  const ymu32 envelopeStep = synth.envelopeStep;
  yms32 envelopePhase = synth.envelopePhase;
  const ymu8* levels = synth.envelopeLevels[synth.envelopeShape & 15];
  ymu32 buzzerPosition = synth.syncBuzzer.position;
  const ymu32 buzzerStep = ymu32(synth.syncBuzzer.step);
  yms32 dcIndex = synth.dc.index, dcSum = synth.dc.sum;
  yms32 x1 = synth.filterX1, x2 = synth.filterX2;
  yms32* ring = synth.dc.ring;
  yms32 envelope = synth.envelopeVolume;

  YmSynthVoiceState voices;
  for (int v = 0; v < 3; v++) {
    voices.fixed[v] = synth.fixedVolume[v];
    voices.envelopeSelect[v] = synth.volumeSource[v];
    voices.toneGate[v] = synth.toneMask[v];
    voices.noiseGate[v] = synth.noiseMask[v];
  }
  const yms32* fixed = voices.fixed;
  const yms32* envelopeSelect = voices.envelopeSelect;
  const yms32* toneGate = voices.toneGate;
  const yms32* noiseGate = voices.noiseGate;

  for (yms32 s = 0; s < count; s++) {
    // One shift-register step once the noise clock has passed 0x10000.
    const ymu32 stepNow = 0u - ymu32(noisePosition >= 0x10000);
    const ymu32 feedback = (lfsr ^ (lfsr >> 2)) & 1;
    lfsr = (((feedback << 16) | (lfsr >> 1)) & stepNow) | (lfsr & ~stepNow);
    noiseOutput ^= yms32((feedback ^ 1) * 0xFFFF & stepNow);
    noisePosition &= 0xFFFF | ~stepNow;

    envelope = ymVolumeTable[levels[envelopePhase * 32 + (envelopePosition >> 27)]];
    if (kEffects) ymSynthEffects(synth, voices);

    const yms32 n = noiseOutput;
    const yms32 sample =
        ((n | noiseGate[0]) & (toneGate[0] | (yms32(tone0) >> 31)) &
         ((fixed[0] & ~envelopeSelect[0]) | (envelope & envelopeSelect[0]))) +
        ((n | noiseGate[1]) & (toneGate[1] | (yms32(tone1) >> 31)) &
         ((fixed[1] & ~envelopeSelect[1]) | (envelope & envelopeSelect[1]))) +
        ((n | noiseGate[2]) & (toneGate[2] | (yms32(tone2) >> 31)) &
         ((fixed[2] & ~envelopeSelect[2]) | (envelope & envelopeSelect[2])));

    noisePosition += noiseStep;
    envelopePosition += envelopeStep;
    tone0 += step0;
    tone1 += step1;
    tone2 += step2;
    envelopePhase |= envelopePosition < envelopeStep;

    // The sync buzzer's timer restarts the envelope when it passes bit 31.
    buzzerPosition += buzzerStep;
    const ymu32 restart = 0u - (buzzerPosition >> 31);
    buzzerPosition &= 0x7FFFFFFFu;
    envelopePosition &= ~restart;
    envelopePhase &= yms32(~restart);

    if (kEffects)
      for (int v = 0; v < 3; v++) synth.sid[v].position += ymu32(synth.sid[v].step);

    dcSum += sample - ring[dcIndex];
    ring[dcIndex] = sample;
    dcIndex = (dcIndex + 1) & 511;
    const yms32 x = sample - dcSum / 512;

    samples[s] = ymsample((x1 >> 1) + (x2 >> 2) + (x >> 2));
    x2 = x1;
    x1 = x;
  }

  synth.tonePosition[0] = tone0;
  synth.tonePosition[1] = tone1;
  synth.tonePosition[2] = tone2;
  synth.noisePosition = noisePosition;
  synth.noiseLfsr = lfsr;
  synth.noiseOutput = noiseOutput;
  synth.envelopePosition = envelopePosition;
  synth.envelopePhase = envelopePhase;
  synth.envelopeVolume = envelope;
  synth.syncBuzzer.position = buzzerPosition;
  synth.dc.index = dcIndex;
  synth.dc.sum = dcSum;
  synth.filterX1 = x1;
  synth.filterX2 = x2;
}

}  // namespace

void YmSynth::render(ymsample* samples, yms32 count) {
  const bool effects = sid[0].active | sid[1].active | sid[2].active | drum[0].active |
                       drum[1].active | drum[2].active;
  // SID timers run whether or not their voice plays; without an effect only
  // their positions need bringing forward.
  if (effects) {
    ymSynthRenderLoop<true>(*this, samples, count);
  } else {
    ymSynthRenderLoop<false>(*this, samples, count);
    if (count > 0)
      for (YmSynthSid& voice : sid) voice.position += ymu32(voice.step) * ymu32(count);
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
