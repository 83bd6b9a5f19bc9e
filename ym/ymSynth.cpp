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

// ymSynthStep for the synthesiser's clock and rate, through its cache.
ymu32 ymSynthCachedStep(YmSynth& synth, int scaleShift, ymu32 period) {
  if (synth.stepCacheClock != synth.clock || synth.stepCacheRate != synth.sampleRate) {
    std::memset(synth.stepCacheKey, 0, sizeof(synth.stepCacheKey));
    synth.stepCacheClock = synth.clock;
    synth.stepCacheRate = synth.sampleRate;
  }
  const ymu32 key = 1u << 31 | ymu32(scaleShift) << 16 | period;
  const ymu32 slot = (key * 0x9E3779B1u) >> 25;
  if (synth.stepCacheKey[slot] != key) {
    synth.stepCacheKey[slot] = key;
    synth.stepCacheValue[slot] = ymSynthStep(synth.clock, scaleShift, period, synth.sampleRate);
  }
  return synth.stepCacheValue[slot];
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
  heardVoices = 7;
  reset();
}

void YmSynth::setClock(ymu32 newClock) { clock = newClock; }

void YmSynth::setVoices(int bits) { heardVoices = bits & 7; }

int YmSynth::voices() const { return heardVoices; }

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
        toneStep[voice] = ymSynthCachedStep(*this, 28, period);
      }
      break;
    }
    case 6:
      if (registers[6] <= 2) {
        noiseStep = 0;
        noisePosition = 0;
        noiseOutput = 0xFFFF;
      } else {
        noiseStep = ymSynthCachedStep(*this, 12, registers[6]);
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
      envelopeStep = period <= 2 ? 0 : ymSynthCachedStep(*this, 23, period);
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

// Samples synthesised per pass. The passes over arrays run over whole groups of
// kGroup samples (the tail of a group is scratch), which lets them work on
// several samples at once; the generators' state always moves by the exact count.
// A 50 Hz frame at 44.1 kHz takes two blocks: fewer set-ups than with 256, while
// the arrays a block touches still fit the handheld's 16 KB data cache.
constexpr int kBlock = 512;
constexpr int kGroup = 8;

// A block's intermediate values, one per sample.
struct YmSynthBlock {
  yms32 noise[kBlock];        // noise output, 0 or 0xFFFF
  yms32 envelope[kBlock];     // envelope volume
  yms32 level[kBlock];        // an effect's volume for one voice
  yms32 mix[kBlock];          // the voices that may change at every sample, summed (then all)
  yms32 delta[kBlock];        // the two-level voices' changes, at the samples they happen
  yms32 sum[kBlock];          // the DC adjuster's running sum after each sample
  yms32 x[kBlock + 2];        // DC-adjusted samples, after the previous two
  ymsample out[kBlock];
  yms32 noiseAfter[kBlock + 1];  // noise output after 0, 1, ... shift-register steps
};
// Whole groups that hold n samples, counted in samples.
int ymSynthGroups(int n) { return (n + kGroup - 1) & ~(kGroup - 1); }

// One step of the 17-bit noise shift register; the output flips when the
// bit fed back is 0.
inline void ymSynthNoiseStep(ymu32& lfsr, yms32& output) {
  const ymu32 feedback = (lfsr ^ (lfsr >> 2)) & 1;
  lfsr = (feedback << 16) | (lfsr >> 1);
  output ^= yms32((feedback ^ 1) * 0xFFFF);
}

// Noise for n samples. The generator steps at the first sample whose noise
// clock has reached 0x10000 and drops that much. While the clock advances by
// less than 0x10000 a sample (and starts below 0x20000), the steps taken up to
// sample s number (position + s * step) >> 16: the register then steps once
// per step taken, and each sample reads its output from that count.
template <bool kStore>
void ymSynthNoise(YmSynth& synth, YmSynthBlock& b, int n) {
  ymu32 position = synth.noisePosition, lfsr = synth.noiseLfsr;
  yms32 output = synth.noiseOutput;
  const ymu32 step = synth.noiseStep;
  if (step < 0x10000 && position < 0x20000) {
    const ymu32 steps = ymu32((ymu64(position) + ymu64(n - 1) * step) >> 16);
    b.noiseAfter[0] = output;
    for (ymu32 k = 1; k <= steps; k++) {
      ymSynthNoiseStep(lfsr, output);
      b.noiseAfter[k] = output;
    }
    if (kStore)
      for (int s = 0; s < n; s++) b.noise[s] = b.noiseAfter[(position + ymu32(s) * step) >> 16];
    position = ymu32(ymu64(position) + ymu64(n) * step - (ymu64(steps) << 16));
  } else {
    // A clock of 0x10000 or more a sample: one step a sample at most, the excess dropped.
    for (int s = 0; s < n; s++) {
      const ymu32 stepNow = 0u - ymu32(position >= 0x10000);
      const ymu32 feedback = (lfsr ^ (lfsr >> 2)) & 1;
      lfsr = (((feedback << 16) | (lfsr >> 1)) & stepNow) | (lfsr & ~stepNow);
      output ^= yms32((feedback ^ 1) * 0xFFFF & stepNow);
      position &= 0xFFFF | ~stepNow;
      if (kStore) b.noise[s] = output;
      position += step;
    }
  }
  synth.noisePosition = position;
  synth.noiseLfsr = lfsr;
  synth.noiseOutput = output;
}

// Envelope volumes for n samples. The envelope's position selects one of 32
// levels of its shape; the first carry out of the position moves it to the
// repeating half. The sync buzzer's timer restarts it each time it passes bit 31.
template <bool kStore>
void ymSynthEnvelope(YmSynth& synth, YmSynthBlock& b, int n) {
  const ymu8* levels = synth.envelopeLevels[synth.envelopeShape & 15];
  ymu32 position = synth.envelopePosition;
  yms32 phase = synth.envelopePhase;
  const ymu32 step = synth.envelopeStep;
  ymu32 buzzer = synth.syncBuzzer.position;
  const ymu32 buzzerStep = ymu32(synth.syncBuzzer.step);
  if (!kStore && buzzerStep == 0 && buzzer < 0x80000000u) {
    // Unheard and never restarted: only where it ends matters, and the last level.
    const ymu64 last = ymu64(position) + ymu64(n - 1) * step;
    const yms32 lastPhase = phase | yms32(last >> 32 != 0);
    synth.envelopeVolume = ymVolumeTable[levels[lastPhase * 32 + (ymu32(last) >> 27)]];
    const ymu64 end = last + step;
    synth.envelopePhase = phase | yms32(end >> 32 != 0);
    synth.envelopePosition = ymu32(end);
    return;
  }
  yms32 volume = synth.envelopeVolume;
  if (kStore && buzzerStep == 0 && buzzer < 0x80000000u && step <= 1u << 25) {
    // Never restarted, and each level held for 4 samples or more: filled run
    // by run. A level lasts 2^27 of the position; after the first change the
    // runs last floor(2^27 / step) samples or one more, as the excess over the
    // change accumulates, so only the first needs a division.
    constexpr ymu32 span = 1u << 27;
    const ymu32 whole = step ? span / step : 0, rest = span - whole * step;
    ymu32 run = step ? (span - (position & (span - 1)) - 1) / step + 1 : ymu32(n);
    for (ymu32 s = 0;;) {
      volume = ymVolumeTable[levels[phase * 32 + (position >> 27)]];
      const ymu32 end = run < ymu32(n) - s ? s + run : ymu32(n);
      const ymu64 advanced = ymu64(position) + ymu64(end - s) * step;
      for (; s < end; s++) b.envelope[s] = volume;
      phase |= yms32(advanced >> 32 != 0);
      position = ymu32(advanced);
      if (s == ymu32(n)) break;
      run = whole + ((position & (span - 1)) < rest);
    }
    synth.envelopeVolume = volume;
    synth.envelopePosition = position;
    synth.envelopePhase = phase;
    return;
  }
  for (int s = 0; s < n; s++) {
    volume = ymVolumeTable[levels[phase * 32 + (position >> 27)]];
    if (kStore) b.envelope[s] = volume;
    position += step;
    phase |= position < step;
    buzzer += buzzerStep;
    const ymu32 restart = 0u - (buzzer >> 31);
    buzzer &= 0x7FFFFFFFu;
    position &= ~restart;
    phase &= yms32(~restart);
  }
  synth.envelopeVolume = volume;
  synth.envelopePosition = position;
  synth.envelopePhase = phase;
  synth.syncBuzzer.position = buzzer;
}

// Adds one voice over n samples (whole groups) into mix: its level (fixed, or
// one per sample from levels), gated by its square wave unless the mixer
// disables the tone, and by the noise unless the mixer disables the noise.
template <bool kNoise, bool kTone, bool kLevels>
void ymSynthVoice(yms32* __restrict mix, const yms32* __restrict noise, const yms32* __restrict levels,
                  yms32 fixed, ymu32 tone, ymu32 step, yms32 toneGate, yms32 noiseGate, int n) {
  n &= ~(kGroup - 1);
  for (int s = 0; s < n; s++) {
    yms32 v = kLevels ? levels[s] : fixed;
    if (kTone) v &= toneGate | (yms32(tone) >> 31);
    if (kNoise) v &= noise[s] | noiseGate;
    mix[s] += v;
    tone += step;
  }
}

void ymSynthAddVoice(YmSynthBlock& b, const yms32* levels, yms32 fixed, ymu32 tone, ymu32 step,
                     yms32 toneGate, yms32 noiseGate, int n) {
  // A disabled tone or noise passes the level whole: the gates are 0 or 0xFFFF and
  // every level fits in 16 bits.
  const bool noise = noiseGate != 0xFFFF, square = toneGate != 0xFFFF;
  const int which = (noise ? 4 : 0) | (square ? 2 : 0) | (levels ? 1 : 0);
  // One instantiation per combination, chosen once for the block.
  static void (*const voices[8])(yms32*, const yms32*, const yms32*, yms32, ymu32, ymu32, yms32, yms32, int) = {
      ymSynthVoice<false, false, false>, ymSynthVoice<false, false, true>,
      ymSynthVoice<false, true, false>,  ymSynthVoice<false, true, true>,
      ymSynthVoice<true, false, false>,  ymSynthVoice<true, false, true>,
      ymSynthVoice<true, true, false>,   ymSynthVoice<true, true, true>};
  voices[which](b.mix, b.noise, levels, fixed, tone, step, toneGate, noiseGate, n);
}

// What a voice plays during a block.
enum class YmVoiceMode { plain, sid, drum };

YmVoiceMode ymSynthVoiceMode(const YmSynth& synth, int v) {
  if (synth.sid[v].active) return YmVoiceMode::sid;
  return synth.drum[v].active ? YmVoiceMode::drum : YmVoiceMode::plain;
}

// A SID voice's volume register after the block: its timer's last sample
// (last) decides between the volume and 0.
void ymSynthSidRegisters(YmSynth& synth, int v, int last) {
  const YmSynthSid& sid = synth.sid[v];
  const int volume = yms32(sid.position + ymu32(last) * ymu32(sid.step)) < 0 ? sid.volume : 0;
  synth.registers[8 + v] = ymu8(volume);
  synth.fixedVolume[v] = ymVolumeTable[volume];
  synth.volumeSource[v] = 0;
}

// A SID voice's volume register, written by its timer: the volume while the
// timer's sign bit is set, else 0. Fills levels for n (whole groups of) samples
// and leaves the last sample's volume in the registers.
void ymSynthSidLevels(YmSynth& synth, int v, yms32* levels, int n, int last) {
  const YmSynthSid& sid = synth.sid[v];
  const yms32 on = ymVolumeTable[sid.volume & 15], off = ymVolumeTable[0];
  ymu32 position = sid.position;
  const ymu32 step = ymu32(sid.step);
  for (int s = 0; s < n; s++) {
    levels[s] = off ^ ((on ^ off) & (yms32(position) >> 31));
    position += step;
  }
  ymSynthSidRegisters(synth, v, last);
}

// A step of more than 2^31 counts the position down by 2^32 - step a sample.
ymu32 ymSynthStepSize(ymu32 step) { return step > 0x80000000u ? 0u - step : step; }

// A two-level signal whose bit 31 of position + s * step changes every other
// sample or more often: cheaper sample by sample than change by change.
bool ymSynthFastSquare(ymu32 step) { return ymSynthStepSize(step) > 0x40000000u; }

// The samples at which a phase growing by step (non-zero) a sample crosses the
// multiples of span, from `within` past the last multiple: the first after a
// division, the next ones every floor(span / step) samples or one more, as the
// excess over each crossing accumulates.
struct YmSynthCrossings {
  ymu32 sample, excess, whole, rest, step;
  YmSynthCrossings(ymu32 span, ymu32 within, ymu32 phaseStep)
      : sample((span - within - 1) / phaseStep + 1),
        excess(within + sample * phaseStep - span),
        whole(span / phaseStep),
        rest(span - whole * phaseStep),
        step(phaseStep) {}
  void next() {
    if (excess >= rest) {
      excess -= rest;
      sample += whole;
    } else {
      excess += step - rest;
      sample += whole + 1;
    }
  }
};

// A two-level signal over n samples: high while bit 31 of position + s * step
// is set, else low. Returns its value at sample 0 and adds each later change
// into delta at the sample where it happens. A position counting down is
// mirrored (~position counts up by 2^32 - step, with bit 31 inverted). The
// crossings of bit 31 after the first come every floor(2^31 / step) samples or
// one more, as the excess over the crossing accumulates: only the first needs
// a division.
yms32 ymSynthSquareDeltas(yms32* delta, ymu32 position, ymu32 step, yms32 high, yms32 low, int n) {
  if (step > 0x80000000u) {
    position = ~position;
    step = 0u - step;
    const yms32 t = high;
    high = low;
    low = t;
  }
  const bool set = position >> 31;
  const yms32 value = set ? high : low;
  if (step == 0 || high == low) return value;
  constexpr ymu32 half = 0x80000000u;
  YmSynthCrossings at(half, position & (half - 1), step);
  yms32 change = set ? low - high : high - low;
  for (; at.sample < ymu32(n); at.next()) {
    delta[at.sample] += change;
    change = -change;
  }
  return value;
}

// A digi-drum's samples as voice v's volume, tone and noise off. Once the
// drum's data runs out the voice holds its last level. Plays n samples and
// fills levels up to groups.
void ymSynthDrumLevels(YmSynth& synth, int v, yms32* levels, int n, int groups) {
  YmSynthDrum& drum = synth.drum[v];
  synth.toneMask[v] = synth.noiseMask[v] = 0xFFFF;
  synth.volumeSource[v] = 0;
  yms32 level = synth.fixedVolume[v];
  int s = 0;
  while (s < n && drum.active) {
    level = drum.data[drum.position >> 15] * 255 / 6;
    levels[s++] = level;
    drum.position += drum.step;
    if ((drum.position >> 15) >= drum.size) drum.active = 0;
  }
  synth.fixedVolume[v] = level;
  for (; s < groups; s++) levels[s] = level;
}

// A digi-drum whose byte index moves by at most one a sample (a step below
// 2^15) and cannot wrap (fewer than 2^17 bytes): cheaper change by change.
bool ymSynthStepwiseDrum(const YmSynthDrum& drum) { return drum.step < 1u << 15 && drum.size < 1u << 17; }

// A stepwise digi-drum's samples as voice v's volume over n samples, tone and
// noise off: returns the level at sample 0 and adds each later change into
// delta, where the position crosses into the next byte, until it runs out of
// bytes; then the voice holds its last level. The crossings come every
// floor(2^15 / step) samples or one more, as in ymSynthSquareDeltas.
yms32 ymSynthDrumDeltas(YmSynth& synth, int v, yms32* delta, int n) {
  YmSynthDrum& drum = synth.drum[v];
  synth.toneMask[v] = synth.noiseMask[v] = 0xFFFF;
  synth.volumeSource[v] = 0;
  constexpr ymu32 span = 1u << 15;
  const ymu32 start = drum.position, step = drum.step;
  ymu32 index = start >> 15;
  const yms32 first = drum.data[index] * 255 / 6;
  yms32 level = first;
  // The samples played: all n, unless the bytes run out at a crossing first.
  ymu32 played = ymu32(n);
  if (step) {
    for (YmSynthCrossings at(span, start & (span - 1), step); at.sample <= ymu32(n); at.next()) {
      if (++index >= drum.size) {
        played = at.sample;
        drum.active = 0;
        break;
      }
      if (at.sample == ymu32(n)) break;
      const yms32 next = drum.data[index] * 255 / 6;
      delta[at.sample] += next - level;
      level = next;
    }
  }
  drum.position = start + played * step;
  synth.fixedVolume[v] = level;
  return first;
}

// The DC adjuster's output: the sample less the mean of the last 512 (their
// sum / 512 rounded toward zero, in shifts: a negative sum is biased by 511 first).
inline yms32 ymSynthDcAdjusted(yms32 m, yms32 sum) { return m - ((sum + ((sum >> 31) & 511)) >> 9); }

// The low-pass filter: x[-1] / 2 + x[-2] / 4 + x / 4.
inline ymsample ymSynthFiltered(yms32 x, yms32 previous, yms32 beforeThat) {
  return ymsample((previous >> 1) + (beforeThat >> 2) + (x >> 2));
}

// The voices summed (level, which moves by delta at each sample, plus mix when
// kMix), the DC adjuster and the filter, in one pass into out: for a CPU
// without vector units, where passes over arrays only add loads and stores.
template <bool kMix>
void ymSynthOutputFused(YmSynth& synth, YmSynthBlock& b, yms32 level, ymsample* out, int n) {
  DcAdjuster& dc = synth.dc;
  yms32 sum = dc.sum, x1 = synth.filterX1, x2 = synth.filterX2;
  // The ring is read and written in at most two runs that do not wrap.
  for (int start = 0; start < n;) {
    const int run = n - start < 512 - dc.index ? n - start : 512 - dc.index;
    yms32* __restrict ring = dc.ring + dc.index;
    const yms32* __restrict delta = b.delta + start;
    const yms32* __restrict mix = b.mix + start;
    ymsample* __restrict o = out + start;
    // One sample: its mix into the ring and the running sum, then the filter.
    auto next = [&](yms32 previous, yms32 beforeThat) {
      level += *delta++;
      const yms32 m = kMix ? level + *mix++ : level;
      sum += m - *ring;
      *ring++ = m;
      const yms32 x = ymSynthDcAdjusted(m, sum);
      *o++ = ymSynthFiltered(x, previous, beforeThat);
      return x;
    };
    // Two samples a turn, so that the filter's history needs no moves.
    const yms32* const pairsEnd = delta + (run & ~1);
    while (delta != pairsEnd) {  // next() moves delta
      const yms32 a = next(x1, x2);
      x2 = a;
      x1 = next(a, x1);
    }
    if (run & 1) {
      const yms32 a = next(x1, x2);
      x2 = x1;
      x1 = a;
    }
    dc.index = (dc.index + run) & 511;
    start += run;
  }
  dc.sum = sum;
  synth.filterX1 = x1;
  synth.filterX2 = x2;
}

// The same in passes: the running sums one sample after another, then the DC
// adjuster and the filter over whole arrays, which vector units (SSE2, NEON)
// take several samples at a time.
template <bool kMix>
void ymSynthOutputPasses(YmSynth& synth, YmSynthBlock& b, yms32 level, ymsample* out, int n) {
  DcAdjuster& dc = synth.dc;
  yms32 sum = dc.sum;
  for (int start = 0; start < n;) {
    const int run = n - start < 512 - dc.index ? n - start : 512 - dc.index;
    yms32* __restrict ring = dc.ring + dc.index;
    const yms32* __restrict delta = b.delta + start;
    yms32* __restrict mix = b.mix + start;
    yms32* __restrict sums = b.sum + start;
    for (int s = 0; s < run; s++) {
      level += delta[s];
      const yms32 m = kMix ? level + mix[s] : level;
      mix[s] = m;
      sum += m - ring[s];
      ring[s] = m;
      sums[s] = sum;
    }
    dc.index = (dc.index + run) & 511;
    start += run;
  }
  dc.sum = sum;
  // Whole groups of samples (the tail of the last one is scratch), which the
  // compiler turns into vector code.
  const int groups = ymSynthGroups(n);
  for (int s = n; s < groups; s++) b.mix[s] = b.sum[s] = 0;
  yms32* __restrict x = b.x;
  x[0] = synth.filterX2;
  x[1] = synth.filterX1;
  for (int s = 0; s < groups; s++) x[s + 2] = ymSynthDcAdjusted(b.mix[s], b.sum[s]);
  for (int s = 0; s < groups; s++) b.out[s] = ymSynthFiltered(x[s + 2], x[s + 1], x[s]);
  std::memcpy(out, b.out, size_t(n) * sizeof(ymsample));
  synth.filterX2 = x[n];
  synth.filterX1 = x[n + 1];
}

#ifndef YMSYNTH_VECTOR_PASSES
#if defined(__SSE2__) || defined(__ARM_NEON)
#define YMSYNTH_VECTOR_PASSES 1
#else
#define YMSYNTH_VECTOR_PASSES 0
#endif
#endif

template <bool kMix>
void ymSynthOutput(YmSynth& synth, YmSynthBlock& b, yms32 level, ymsample* out, int n) {
  if (YMSYNTH_VECTOR_PASSES)
    ymSynthOutputPasses<kMix>(synth, b, level, out, n);
  else
    ymSynthOutputFused<kMix>(synth, b, level, out, n);
}

// Renders n samples, 1 to kBlock, into out. Voices that hold one of two levels
// for several samples at a time (a square wave at a fixed volume, a SID voice
// without tone or noise) go in as their changes; the others sample by sample.
// kMuted: some voice is muted (a way of its own, so that the usual one stays as
// lean as it was).
template <bool kMuted>
void ymSynthRenderBlock(YmSynth& synth, YmSynthBlock& b, ymsample* out, int n) {
  const int groups = ymSynthGroups(n);
  YmVoiceMode mode[3];
  const ymu32 heard = kMuted ? ymu32(synth.heardVoices) : 7;
  bool noiseHeard = false, envelopeHeard = false;
  for (int v = 0; v < 3; v++) {
    mode[v] = ymSynthVoiceMode(synth, v);
    if (!((heard >> v) & 1)) continue;
    noiseHeard |= mode[v] != YmVoiceMode::drum && synth.noiseMask[v] != 0xFFFF;
    envelopeHeard |= mode[v] == YmVoiceMode::plain && synth.volumeSource[v] != 0;
  }
  if (noiseHeard) {
    ymSynthNoise<true>(synth, b, n);
    for (int s = n; s < groups; s++) b.noise[s] = 0;
  } else {
    ymSynthNoise<false>(synth, b, n);
  }
  if (envelopeHeard) {
    ymSynthEnvelope<true>(synth, b, n);
    for (int s = n; s < groups; s++) b.envelope[s] = 0;
  } else {
    ymSynthEnvelope<false>(synth, b, n);
  }

  std::memset(b.delta, 0, size_t(n) * sizeof(yms32));
  yms32 level = 0;
  bool mixUsed = false;
  for (int v = 0; v < 3; v++) {
    const ymu32 tone = synth.tonePosition[v], step = synth.toneStep[v];
    const bool toneOn = synth.toneMask[v] != 0xFFFF, noiseOn = synth.noiseMask[v] != 0xFFFF;
    const yms32* levels = nullptr;
    bool stepwise = false;
    // A muted voice is not added: what it leaves behind (a SID voice's register,
    // a drum's place) is all that counts.
    const bool voiceHeard = (heard >> v) & 1;
    if (mode[v] == YmVoiceMode::sid) {
      const YmSynthSid& sid = synth.sid[v];
      if (!voiceHeard) {
        ymSynthSidRegisters(synth, v, n - 1);
      } else if (!toneOn && !noiseOn && !ymSynthFastSquare(ymu32(sid.step))) {
        level += ymSynthSquareDeltas(b.delta, sid.position, ymu32(sid.step), ymVolumeTable[sid.volume & 15],
                                     ymVolumeTable[0], n);
        ymSynthSidRegisters(synth, v, n - 1);
        stepwise = true;
      } else {
        ymSynthSidLevels(synth, v, b.level, groups, n - 1);
        levels = b.level;
      }
    } else if (mode[v] == YmVoiceMode::drum) {
      if (voiceHeard && ymSynthStepwiseDrum(synth.drum[v])) {
        level += ymSynthDrumDeltas(synth, v, b.delta, n);
        stepwise = true;
      } else {
        ymSynthDrumLevels(synth, v, b.level, n, groups);
        levels = b.level;
      }
    } else if (synth.volumeSource[v]) {
      levels = b.envelope;
    } else if (voiceHeard && !noiseOn && (!toneOn || !ymSynthFastSquare(step))) {
      // A disabled tone passes the level whole (every level fits in 16 bits).
      const yms32 fixed = synth.fixedVolume[v];
      level += toneOn ? ymSynthSquareDeltas(b.delta, tone, step, fixed, 0, n) : fixed;
      stepwise = true;
    }
    if (!stepwise && voiceHeard) {
      if (!mixUsed) std::memset(b.mix, 0, size_t(groups) * sizeof(yms32));
      mixUsed = true;
      ymSynthAddVoice(b, levels, synth.fixedVolume[v], tone, step, synth.toneMask[v], synth.noiseMask[v],
                      groups);
    }
    synth.tonePosition[v] = tone + step * ymu32(n);
    synth.sid[v].position += ymu32(synth.sid[v].step) * ymu32(n);
  }

  if (mixUsed)
    ymSynthOutput<true>(synth, b, level, out, n);
  else
    ymSynthOutput<false>(synth, b, level, out, n);
}

// The generators' part of ymSynthRenderBlock over n samples (1 to kBlock):
// noise, envelope, tones, SID timers and digi-drums move exactly as there,
// each voice's drum through the same one of its two ways; nothing is summed,
// and of the DC adjuster only the ring's index moves.
void ymSynthAdvanceBlock(YmSynth& synth, YmSynthBlock& b, int n) {
  const int groups = ymSynthGroups(n);
  YmVoiceMode mode[3];
  for (int v = 0; v < 3; v++) mode[v] = ymSynthVoiceMode(synth, v);
  ymSynthNoise<false>(synth, b, n);
  ymSynthEnvelope<false>(synth, b, n);
  for (int v = 0; v < 3; v++) {
    if (mode[v] == YmVoiceMode::sid) {
      ymSynthSidRegisters(synth, v, n - 1);
    } else if (mode[v] == YmVoiceMode::drum) {
      if (ymSynthStepwiseDrum(synth.drum[v])) {
        std::memset(b.delta, 0, size_t(n) * sizeof(yms32));
        ymSynthDrumDeltas(synth, v, b.delta, n);
      } else {
        ymSynthDrumLevels(synth, v, b.level, n, groups);
      }
    }
    synth.tonePosition[v] += synth.toneStep[v] * ymu32(n);
    synth.sid[v].position += ymu32(synth.sid[v].step) * ymu32(n);
  }
  synth.dc.index = (synth.dc.index + n) & 511;
}

}  // namespace

void YmSynth::advance(yms32 count) {
  YmSynthBlock block;
  for (yms32 done = 0; done < count;) {
    const int n = count - done < kBlock ? int(count - done) : kBlock;
    ymSynthAdvanceBlock(*this, block, n);
    done += n;
  }
}

void YmSynth::render(ymsample* samples, yms32 count) {
  YmSynthBlock block;
  for (yms32 done = 0; done < count;) {
    const int n = count - done < kBlock ? int(count - done) : kBlock;
    if (heardVoices == 7)
      ymSynthRenderBlock<false>(*this, block, samples + done, n);
    else
      ymSynthRenderBlock<true>(*this, block, samples + done, n);
    done += n;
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
