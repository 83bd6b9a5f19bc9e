// STE DMA sound and MicroWire.
//
//   0xFF8901 control, 0xFF8903-07 start, 0xFF8909-0D current, 0xFF890F-13 end,
//   0xFF8921 mode, 0xFF8922 MicroWire data, 0xFF8924 MicroWire mask
#include "chips/ste.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

// 10^(-2/20): one step of the LMC1992's volume and tone controls, 2 dB down.
constexpr double DB_STEP_DOWN = 0.79432823472428150;

// Gains of 0 to 60 steps of 2 dB down (0 to -120 dB: master and channel volume
// together), in 1/2^24 of unity.
struct StepGains {
  int32_t q24[61];
  constexpr StepGains() : q24() {
    double g = 1;
    for (int32_t& q : q24) {
      q = static_cast<int32_t>(g * (1 << 24) + 0.5);
      g *= DB_STEP_DOWN;
    }
  }
};
constexpr StepGains STEP_GAINS;

using GainPair = SteGainPair;
using Lmc = SteLmc;
using Shelf = SteShelf;
using DmaLine = SteDmaLine;

// The YM at the mixer's input, as the engine hands it over (already at its level
// in the output, the same as on a track without the STE's sound).
constexpr int32_t YM_GAIN = 1024;
// Mix 0: the DMA sound with the YM 12 dB down; 1: with the YM; 2: the DMA sound alone.
// A DMA sample comes out at 64 times its value.
constexpr int32_t DMA_GAIN = 65536;
constexpr GainPair GAIN_PAIRS[3] = {
    {DMA_GAIN, static_cast<int32_t>((int64_t{YM_GAIN} * STEP_GAINS.q24[6] + (1 << 23)) >> 24)},
    {DMA_GAIN, YM_GAIN},
    {DMA_GAIN, 0}};

// The shelves' corners: bass near 100 Hz, treble near 10 kHz.
constexpr double BASS_CORNER = 100;
constexpr double TREBLE_CORNER = 10000;



// Highest DMA rate, 50066 Hz; the mode register's bits 0-1 halve it 3 to 0 times.
constexpr uint32_t DMA_RATE_MAX = 50066;

// RAM offsets wrap at the end of RAM, as the bus does.
constexpr uint32_t RAM_MASK = CPU68_MEMORY_SIZE - 1;

// First-order shelves: x + (G - 1) x lowpass(x) for the bass, x + (G - 1) x
// highpass(x) for the treble, G the shelf's gain. A cut takes the corner times 1/G
// (bass) or G (treble), which makes it the inverse of the boost of the same size:
// its mirror image in dB. The lowpass is the bilinear one-pole, its corner prewarped
// and kept below a quarter of the rate (its integrator then never exceeds its input).
Shelf make_shelf(int setting, bool treble, double rate) {
  const double gain = std::pow(10.0, (2 * setting - 12) / 20.0);
  double corner = treble ? TREBLE_CORNER * (gain < 1 ? gain : 1) : BASS_CORNER / (gain < 1 ? gain : 1);
  if (corner > rate / 4) corner = rate / 4;
  const double g = std::tan(M_PI * corner / rate);
  return {static_cast<int32_t>(std::lround((gain - 1) * 65536)),
          static_cast<int32_t>(std::lround(g / (1 + g) * (1 << 24)))};
}

// LMC1992 level formulas: 2 dB per step up to a top value.
int32_t db_steps(int v, int top) { return (v <= top / 2 ? 2 * v : top) - top; }

// One stereo word from a left and a right value: the low 16 bits of each, no saturation.
inline int32_t stereo_word(int32_t left, int32_t right) {
  uint32_t word = (static_cast<uint32_t>(left) & 0xFFFF) | (static_cast<uint32_t>(right) & 0xFFFF) << 16;
  return static_cast<int32_t>(word);
}

// The mix's last stage with the LMC1992 flat at 0 dB: the low 16 bits of each value.
struct FlatStage {
  // A DMA sample (-128 to 127) over a YM value at the mix gains, >> 10: only bits
  // 10-25 of the sum reach the 16-bit word, so the sum's low 32 bits suffice.
  static int32_t input(int32_t dma, int32_t ym, int32_t d, int32_t y) {
    return static_cast<int32_t>(static_cast<uint32_t>(dma) * static_cast<uint32_t>(d) +
                                static_cast<uint32_t>(ym) * static_cast<uint32_t>(y)) >> 10;
  }
  int32_t stereo(int32_t left, int32_t right) const { return stereo_word(left, right); }
  int32_t mono(int32_t x) const { return stereo_word(x, x); }
};

// Mixed values beyond twice the loudest mix (DMA and YM both at full scale) are
// clipped before the LMC1992's stages, which keeps them inside 32 bits.
constexpr int32_t LMC_INPUT_MAX = 65535;
// A YM value beyond this mixes to beyond LMC_INPUT_MAX at any YM gain the mixer has
// (but 0), whatever the DMA sample: YM values are held to it first, which keeps
// the mix in 32 bits and changes no clipped result.
constexpr int32_t LMC_YM_MAX = 1 << 20;
constexpr bool lmc_ym_gains_clip() {
  for (const GainPair& g : GAIN_PAIRS)
    if (g.ym != 0 && (int64_t{LMC_YM_MAX} * g.ym >> 10) - (int64_t{128} * g.dma >> 10) <= LMC_INPUT_MAX) return false;
  for (const GainPair& g : GAIN_PAIRS)
    if (g.ym < 0 || g.ym > 1024 || g.dma != DMA_GAIN) return false;
  return true;
}
static_assert(lmc_ym_gains_clip(), "YM values held to LMC_YM_MAX clip as they are");

// The LMC1992's stages on the mixed values: bass and treble shelves when TONE, then
// master and channel volume, saturated to 16 bits. Works on a copy of the chip's
// state, which store gives back.
template <bool TONE>
class LmcStage {
 public:
  explicit LmcStage(const Lmc& m)
      : m_(m),
        shared_(m.bassState[0] == m.bassState[1] && m.trebleState[0] == m.trebleState[1]),
        balanced_(m.gain[0] == m.gain[1]) {}
  // A DMA sample over a YM value at the mix gains, >> 10, for the stages to clip.
  static int32_t input(int32_t dma, int32_t ym, int32_t d, int32_t y) {
    const int32_t held = ym < -LMC_YM_MAX ? -LMC_YM_MAX : ym > LMC_YM_MAX ? LMC_YM_MAX : ym;
    return (dma * d + held * y) >> 10;
  }
  // The left and right values of a stereo sound.
  int32_t stereo(int32_t left, int32_t right) {
    if (TONE && shared_) unshare();
    return stereo_word(volume(tone(left, 0), 0), volume(tone(right, 1), 1));
  }
  // One value for both channels: while their integrators agree the tone runs once, and
  // with both volumes alike the volume too.
  int32_t mono(int32_t x) {
    if (TONE && !shared_) return stereo_word(volume(tone(x, 0), 0), volume(tone(x, 1), 1));
    const int32_t v = tone(x, 0);
    const int32_t l = volume(v, 0);
    return stereo_word(l, balanced_ ? l : volume(v, 1));
  }
  // Whether mono_run may take a run: both channels at one volume, and while toned
  // their integrators shared and their coefficients below 2^23 (as a quarter of
  // the rate keeps them), so that the lowpass takes the high word of one multiply.
  bool mono_runs() const {
    return balanced_ && (!TONE || (shared_ && m_.bassPole < (1 << 23) && m_.treblePole < (1 << 23)));
  }
  // A run of mono DMA samples over YM values, as mono on each: the DMA sample of
  // out[k] is at position p + k x step (1/256 bytes). Two passes, the inputs and
  // then the stages, each with its values in registers.
  void mono_run(int32_t* out, int n, const uint8_t* ram, uint32_t p, uint32_t step, int32_t d, int32_t y) {
    for (int k = 0; k < n; k++, p += step) {
      const int32_t x = input(static_cast<int8_t>(ram[(p >> 8) & RAM_MASK]), out[k], d, y);
      out[k] = (x < -LMC_INPUT_MAX ? -LMC_INPUT_MAX : x > LMC_INPUT_MAX ? LMC_INPUT_MAX : x) * 256;
    }
    stages_run(out, n);
  }
  // The YM alone, as mono on each value.
  void mono_run_ym(int32_t* out, int n, int32_t d, int32_t y) {
    for (int k = 0; k < n; k++) {
      const int32_t x = input(0, out[k], d, y);
      out[k] = (x < -LMC_INPUT_MAX ? -LMC_INPUT_MAX : x > LMC_INPUT_MAX ? LMC_INPUT_MAX : x) * 256;
    }
    stages_run(out, n);
  }
  void store(Lmc& m) {
    if (shared_) unshare();
    m = m_;
  }

 private:
  // The right channel's integrators catch up with the left's, which ran for both.
  void unshare() {
    m_.bassState[1] = m_.bassState[0];
    m_.trebleState[1] = m_.trebleState[0];
    shared_ = false;
  }
  // Bilinear one-pole lowpass step of an integrator at a coefficient, in 1/256 sample.
  static int32_t lowpass(int32_t x, int32_t& state, int32_t pole) {
    const int32_t d = static_cast<int32_t>((int64_t{x - state} * pole) >> 24);
    const int32_t low = state + d;
    state = low + d;
    return low;
  }
  // lowpass with a coefficient below 2^23, given as coefficient x 256: the product's
  // high word is the same >> 24.
  static int32_t lowpass_high(int32_t x, int32_t& state, int32_t pole256) {
    const int32_t d = static_cast<int32_t>((int64_t{x - state} * pole256) >> 32);
    const int32_t low = state + d;
    state = low + d;
    return low;
  }
  // Clipped inputs in 1/256 sample through the left channel's shelves and volume
  // into stereo words of both channels (see mono_runs).
  void stages_run(int32_t* out, int n) {
    int32_t bass = m_.bassState[0], treble = m_.trebleState[0];
    const int32_t bassPole = m_.bassPole * 256, bassLift = m_.bassLift;
    const int32_t treblePole = m_.treblePole * 256, trebleLift = m_.trebleLift;
    const int32_t gain = m_.gain[0];
    for (int k = 0; k < n; k++) {
      int32_t v = out[k];
      if (TONE) {
        v += static_cast<int32_t>((int64_t{lowpass_high(v, bass, bassPole)} * bassLift) >> 16);
        const int32_t high = v - lowpass_high(v, treble, treblePole);
        v += static_cast<int32_t>((int64_t{high} * trebleLift) >> 16);
      }
      const int32_t l = saturate(v, gain);
      out[k] = stereo_word(l, l);
    }
    if (TONE) {
      m_.bassState[0] = bass;
      m_.trebleState[0] = treble;
    }
  }
  // A value through channel c's shelves, in 1/256 sample.
  int32_t tone(int32_t x, int c) {
    int32_t v = (x < -LMC_INPUT_MAX ? -LMC_INPUT_MAX : x > LMC_INPUT_MAX ? LMC_INPUT_MAX : x) * 256;
    if (TONE) {
      v += static_cast<int32_t>((int64_t{lowpass(v, m_.bassState[c], m_.bassPole)} * m_.bassLift) >> 16);
      const int32_t high = v - lowpass(v, m_.trebleState[c], m_.treblePole);
      v += static_cast<int32_t>((int64_t{high} * m_.trebleLift) >> 16);
    }
    return v;
  }
  // Channel c's volume on a toned value, rounded and saturated to 16 bits.
  int32_t volume(int32_t v, int c) const { return saturate(v, m_.gain[c]); }
  static int32_t saturate(int32_t v, int32_t gain) {
    const int32_t out = static_cast<int32_t>((int64_t{v} * gain + (int64_t{1} << 31)) >> 32);
    return out < -32768 ? -32768 : out > 32767 ? 32767 : out;
  }
  Lmc m_;
  bool shared_;    // both channels' integrators are the left's
  bool balanced_;  // both channels at the same volume
};

// A run of n DMA samples over the YM's, from position p (1/256 bytes) on by step, at
// the DMA gain and the YM gain y. A call of its own: the chip's record is not in
// use in its loops, which keep every register for the samples.
template <class Stage>
__attribute__((noinline)) void dma_run(int32_t* out, int n, const uint8_t* ram, uint32_t p, uint32_t step, bool stereo,
                                       int32_t y, Stage& stage) {
  constexpr bool MONO_RUNS = !std::is_same<Stage, FlatStage>::value;
  constexpr int32_t d = DMA_GAIN;
  if (stereo) {
    for (int k = 0; k < n; k++, p += step) {
      const uint8_t* frame = ram + ((p >> 8) & (RAM_MASK & ~1u));
      const int32_t ym = out[k];
      out[k] = stage.stereo(Stage::input(static_cast<int8_t>(frame[0]), ym, d, y),
                            Stage::input(static_cast<int8_t>(frame[1]), ym, d, y));
    }
  } else {
    bool ran = false;
    if constexpr (MONO_RUNS) {
      ran = stage.mono_runs();
      if (ran) stage.mono_run(out, n, ram, p, step, d, y);
    }
    if (!ran)
      for (int k = 0; k < n; k++, p += step)
        out[k] = stage.mono(Stage::input(static_cast<int8_t>(ram[(p >> 8) & RAM_MASK]), out[k], d, y));
  }
}

}  // namespace

// Builds the shelf tables for the output rate: once per rate, outside the audio path.
void Ste::lmc_build_shelves(int rate) {
  const double r = rate > 0 ? rate : 44100;
  for (int v = 0; v <= 12; v++) {
    bassShelves[v] = make_shelf(v, false, r);
    trebleShelves[v] = make_shelf(v, true, r);
  }
}

uint32_t Ste::address_register(int offset) {
  return static_cast<uint32_t>(registers[offset]) << 16 | registers[offset + 2] << 8 | registers[offset + 4];
}

// CPU cycles per DMA byte: 160 per sample at 50066 Hz, doubling at each lower
// rate; a stereo sample is two bytes.
uint64_t Ste::cycles_per_byte() {
  uint64_t sample = 160u << (3 - (registers[0x21] & 3));
  return registers[0x21] & 0x80 ? sample : sample / 2;
}

// Cycles between ends of the looping sound, 0 when it does not loop or has no length.
uint64_t Ste::loop_period() {
  uint64_t start = address_register(0x03), stop = address_register(0x0F);
  if (!(registers[1] & 2) || stop <= start) return 0;
  return (stop - start) * cycles_per_byte();
}

// Cycle of the first end after the line's state, STE_NEVER when none.
uint64_t Ste::first_end() {
  if (!line.playing || !line.live) return STE_NEVER;
  uint64_t left = line.stop > line.pos ? line.stop - line.pos : 0;
  return line.time + (left * cycles_per_byte() + 255) / 256;
}

uint64_t Ste::ends_before(uint64_t t) {
  uint64_t first = first_end();
  if (first == STE_NEVER || t <= first) return line.ends;
  uint64_t period = loop_period();
  if (period == 0) return line.ends + 1;
  return line.ends + 1 + (t - 1 - first) / period;
}

// Moves the line's state to cycle t (not before its own time) with the registers
// as they have been since; ends at t itself are behind the new state.
void Ste::line_move(uint64_t t) {
  if (t <= line.time) return;
  uint64_t passed = ends_before(t + 1) - line.ends;
  uint64_t cpb = cycles_per_byte();
  if (passed == 0) {
    if (line.playing && line.live) line.pos += (t - line.time) * 256 / cpb;
  } else {
    uint64_t period = loop_period();
    uint64_t last = first_end() + (passed - 1) * period;
    line.pos = (address_register(0x03) << 8) + (t - last) * 256 / cpb;
    line.stop = address_register(0x0F) << 8;
    if (!(registers[1] & 2)) line.playing = false;
    else if (period == 0) line.live = false;
    line.ends += passed;
  }
  line.time = t;
}


// Takes the LMC1992's settings into its stages.
void Ste::lmc_apply() {
  const int master = -settings.masterDb / 2;
  lmc.gain[0] = STEP_GAINS.q24[master - settings.volumeADb / 2];
  lmc.gain[1] = STEP_GAINS.q24[master - settings.volumeBDb / 2];
  const Shelf& bass = bassShelves[(settings.bassDb + 12) / 2];
  const Shelf& treble = trebleShelves[(settings.trebleDb + 12) / 2];
  lmc.bassLift = bass.lift;
  lmc.bassPole = bass.pole;
  lmc.trebleLift = treble.lift;
  lmc.treblePole = treble.pole;
  lmc.toneFlat = settings.bassDb == 0 && settings.trebleDb == 0;
  lmc.flat = lmc.toneFlat && settings.masterDb == 0 && settings.volumeADb == 0 && settings.volumeBDb == 0;
}

void Ste::microwire_command() {
  uint32_t data = registers[0x22] * 256u + registers[0x23];
  uint32_t mask = registers[0x24] * 256u + registers[0x25];
  // Line the mask's first two bits up with bits 14-15; the data moves with it.
  while (mask != 0 && (mask & 0xC000) != 0xC000) {
    mask <<= 1;
    data <<= 1;
  }
  if ((data & 0xC000) != 0x8000) return;  // not the LMC1992's address 10
  mask <<= 2;
  data <<= 2;
  if (mask == 0) return;
  while ((mask & 0xFF80) != 0xFF80) {
    mask <<= 1;
    data <<= 1;
    if (mask == 0) return;
  }
  uint32_t command = (data >> 7) & 0x1FF;
  int v = command & 0x3F;
  switch (command >> 6) {
    case 0:
      settings.mixMode = v & 3;
      if (settings.mixMode < 3) mixGains = &GAIN_PAIRS[settings.mixMode];
      break;
    case 1: settings.bassDb = db_steps(v & 15, 24) + 12; break;
    case 2: settings.trebleDb = db_steps(v & 15, 24) + 12; break;
    case 3: settings.masterDb = db_steps(v & 63, 80); break;
    case 4:
      settings.volumeBDb = db_steps(v & 31, 40);
      settings.averageDb = (settings.volumeADb + settings.volumeBDb) >> 1;
      break;
    case 5:
      settings.volumeADb = db_steps(v & 31, 40);
      settings.averageDb = (settings.volumeADb + settings.volumeBDb) >> 1;
      break;
    default: break;
  }
  lmc_apply();
}

// A MicroWire register as the transfer has rotated it so far.
uint32_t Ste::microwire_read(int offset) {
  uint32_t v = registers[offset & ~1] * 256u + registers[offset | 1];
  v = (v << microwireShift | v >> (16 - microwireShift)) & 0xFFFF;
  return offset & 1 ? v & 0xFF : v >> 8;
}

// One read access to the MicroWire registers clocks the transfer one bit on:
// the emulator has no time inside a routine, so reads stand for the 16 clocks.
void Ste::microwire_clock(uint32_t address, int size) {
  int first = address & 0x3F;
  if (microwireShift != 0 && first <= 0x25 && first + size > 0x22) microwireShift = (microwireShift + 1) & 15;
}

uint32_t Ste::ste_read(uint32_t address) {
  int offset = address & 0x3F;
  if (offset <= 0x21 && !(offset & 1)) return 0;
  switch (offset) {
    case 0x09: return (position >> 24) & 0xFF;
    case 0x0B: return (position >> 16) & 0xFF;
    case 0x0D: return (position >> 8) & 0xFF;
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25: return microwire_read(offset);
    default: return registers[offset];
  }
}

void Ste::ste_write(uint32_t address, uint32_t value, uint32_t cycle) {
  int offset = address & 0x3F;
  if (offset <= 0x21 && !(offset & 1)) return;
  // Later frame ends follow from the registers as they are from this write on.
  if (offset <= 0x21) line_move(clock + cycle);
  switch (offset) {
    case 0x01:
      // Starting, restarting or stopping always goes back to the start address.
      registers[1] = value & 3;
      position = address_register(0x03) << 8;
      end = address_register(0x0F) << 8;
      line.pos = position;
      line.stop = end;
      line.playing = registers[1] & 1;
      line.live = true;
      restarted = true;
      break;
    case 0x09:
    case 0x0B:
    case 0x0D: break;
    default:
      registers[offset] = static_cast<uint8_t>(value);
      if (offset == 0x23) {
        microwire_command();
        microwireShift = 1;
      }
      break;
  }
}

uint32_t Ste::ste_read_byte(uint32_t address, uint32_t) {
  uint32_t v = ste_read(address);
  microwire_clock(address, 1);
  return v;
}
uint32_t Ste::ste_read_word(uint32_t address, uint32_t) {
  uint32_t v = ste_read(address) << 8 | ste_read(address + 1);
  microwire_clock(address, 2);
  return v;
}
uint32_t Ste::ste_read_long(uint32_t address, uint32_t) {
  uint32_t v = ste_read(address) << 24 | ste_read(address + 1) << 16;
  v |= ste_read(address + 2) << 8 | ste_read(address + 3);
  microwire_clock(address, 4);
  return v;
}
void Ste::ste_write_byte(uint32_t address, uint32_t value, uint32_t cycle) { ste_write(address, value & 0xFF, cycle); }
void Ste::ste_write_word(uint32_t address, uint32_t value, uint32_t cycle) {
  ste_write(address, (value >> 8) & 0xFF, cycle);
  ste_write(address + 1, value & 0xFF, cycle);
}
void Ste::ste_write_long(uint32_t address, uint32_t value, uint32_t cycle) {
  for (int i = 0; i < 4; i++) ste_write(address + i, (value >> (24 - 8 * i)) & 0xFF, cycle);
}

// At a frame's end the DMA line and the mix meet again. A sound left running
// goes on in both from where the mix is, so that it plays without a jump, and
// has gone through as many ends as the mix did: an end the line counted early
// is not counted twice, one it would count late comes at once. After a restart
// the mix (which restarted at the frame's start) goes on from the line instead.
void Ste::ste_adjust_cycles(uint32_t elapsed) {
  clock += elapsed;
  line_move(clock);
  if (restarted) {
    position = static_cast<uint32_t>(line.pos);
    end = static_cast<uint32_t>(line.stop);
    registers[1] = static_cast<uint8_t>((registers[1] & 2) | (line.playing ? 1 : 0));
    if (!line.playing) position = address_register(0x03) << 8;
  } else {
    line.pos = position;
    line.stop = end;
    line.playing = registers[1] & 1;
    line.ends = framedEnds + mixedEnds;
  }
  framedEnds = line.ends;
  restarted = false;
  mixedEnds = 0;
}



// Mixes one frame: the DMA sound over the YM's count samples while it plays, then
// the YM alone, through the stage as stereo pairs or mono values. The sound plays
// in runs up to its next end, within which only the low 32 bits of its position
// (those of the address) change. A muted sound runs the same way, unheard: the
// whole frame is then the YM alone.
template <class Stage>
void Ste::mix_frame(int32_t* samples, const uint8_t* ram, int count, Stage& stage) {
  const int32_t y = mixGains->ym;
  // The DMA gain is the same in every mix setting.
  constexpr int32_t d = DMA_GAIN;
  const bool heard = dmaHeard;
  // i: the samples the DMA sound has run through; mixed ones only while heard.
  int i = 0;
  if (registers[1] & 1) {
    const uint64_t start = address_register(0x03) << 8;
    const uint64_t endRegister = address_register(0x0F) << 8;
    const bool loop = registers[1] & 2;
    const bool stereo = !(registers[0x21] & 0x80);
    // An unset rate would divide by zero: take the engine's default.
    const uint32_t rate = sampleRate > 0 ? static_cast<uint32_t>(sampleRate) : 44100;
    const uint32_t step = ((DMA_RATE_MAX >> (3 - (registers[0x21] & 3))) << (stereo ? 9 : 8)) / rate;
    uint64_t pos = position;
    uint64_t stop = end;
    bool playing = true;
    // At the end a looping sound goes on from start plus the overshoot, with the new end.
    auto check_end = [&] {
      if (pos < stop) return;
      mixedEnds++;
      if (loop) {
        pos = pos - stop + start;
        stop = endRegister;
      } else {
        playing = false;
      }
    };
    check_end();
    while (playing && i < count) {
      // Samples up to the first whose step reaches the end; one at a position
      // already past it (a loop shorter than a step).
      int n = count - i;
      if (pos >= stop) {
        n = 1;
      } else if (step > 0) {
        const uint32_t ahead = static_cast<uint32_t>(stop - pos);  // below 2^32: both are
        const uint32_t steps = (ahead - 1) / step + 1;
        if (steps < static_cast<uint32_t>(n)) n = static_cast<int>(steps);
      }
      if (heard) dma_run(samples + i, n, ram, static_cast<uint32_t>(pos), step, stereo, y, stage);
      i += n;
      pos += uint64_t{step} * static_cast<uint32_t>(n);
      check_end();
    }
    if (!playing) {
      // A one-shot sound that reached its end stops and rewinds.
      registers[1] = 0;
      position = static_cast<uint32_t>(start);
      end = static_cast<uint32_t>(endRegister);
    } else {
      position = static_cast<uint32_t>(pos);
      end = static_cast<uint32_t>(stop);
    }
    if (!heard) i = 0;
  }
  if constexpr (std::is_same<Stage, FlatStage>::value) {
    // The YM alone: only bits 10-25 of the product reach the 16-bit word, so the low
    // 32 bits of it suffice.
    const uint32_t gain = static_cast<uint32_t>(y);
    auto ym_word = [gain](int32_t v) {
      const uint32_t t = ((static_cast<uint32_t>(v) * gain) >> 10) & 0xFFFF;
      return static_cast<int32_t>(t | t << 16);
    };
    for (; i + 4 <= count; i += 4) {
      samples[i] = ym_word(samples[i]);
      samples[i + 1] = ym_word(samples[i + 1]);
      samples[i + 2] = ym_word(samples[i + 2]);
      samples[i + 3] = ym_word(samples[i + 3]);
    }
    for (; i < count; i++) samples[i] = ym_word(samples[i]);
  } else if (stage.mono_runs()) {
    stage.mono_run_ym(samples + i, count - i, d, y);
  } else {
    for (; i < count; i++) samples[i] = stage.mono(Stage::input(0, samples[i], d, y));
  }
}

int ste_init(Ste* ste) {
  ste->io = IoPlugin{
      nullptr,
      "STE-MicroWire",
      0xFFFF8900,
      0xFFFF8925,
      io_owner_read<Ste, &Ste::ste_read_byte>,
      io_owner_read<Ste, &Ste::ste_read_word>,
      io_owner_read<Ste, &Ste::ste_read_long>,
      io_owner_write<Ste, &Ste::ste_write_byte>,
      io_owner_write<Ste, &Ste::ste_write_word>,
      io_owner_write<Ste, &Ste::ste_write_long>,
      io_no_interrupt_at,
      io_no_next_interrupt,
      io_owner_adjust<Ste, &Ste::ste_adjust_cycles>,
      io_owner_reset<Ste, ste_reset>,
      ste,
  };
  return ste->init();
}

int Ste::init() {
  reset();
  if (sampleRate == 0) sampleRate = 44100;
  lmc_build_shelves(sampleRate);
  lmc_apply();
  return 0;
}

int ste_reset(Ste* ste) { return ste->reset(); }

int Ste::reset() {
  std::memset(registers, 0, 0x26);
  position = 0;
  end = 0;
  line = DmaLine{};
  clock = 0;
  framedEnds = 0;
  restarted = false;
  mixedEnds = 0;
  microwireShift = 0;
  // The LMC1992 as a track finds it: mix 1, volumes at 0 dB, tone flat.
  settings.mixMode = 1;
  mixGains = &GAIN_PAIRS[1];
  settings.bassDb = 0;
  settings.trebleDb = 0;
  settings.masterDb = 0;
  settings.volumeADb = 0;
  settings.volumeBDb = 0;
  settings.averageDb = 0;
  lmc = Lmc{};
  lmc_apply();
  return 0;
}

int ste_sampling_rate(Ste* ste, int rate) { return ste->sampling_rate(rate); }

int Ste::sampling_rate(int rate) {
  if (rate != 0 && rate != sampleRate) {
    sampleRate = rate;
    lmc_build_shelves(rate);
    lmc_apply();
  }
  return sampleRate;
}

const SteMixerSettings* ste_mixer_settings(const Ste* ste) { return &ste->settings; }

uint64_t ste_dma_ends_before(Ste* ste, uint64_t cycle) {
  return cycle <= ste->line.time ? ste->line.ends : ste->ends_before(cycle);
}

uint64_t ste_dma_end_time(Ste* ste, uint64_t n) { return ste->dma_end_time(n); }

uint64_t Ste::dma_end_time(uint64_t n) {
  if (n <= line.ends) return line.time;
  uint64_t first = first_end();
  if (first == STE_NEVER || n == line.ends + 1) return first;
  uint64_t period = loop_period();
  uint64_t later = n - line.ends - 1;
  if (period == 0 || later > (STE_NEVER - 1 - first) / period) return STE_NEVER;
  return first + later * period;
}

void ste_set_dma_heard(Ste* ste, bool heard) { ste->dmaHeard = heard; }

bool ste_dma_heard(const Ste* ste) { return ste->dmaHeard; }

bool ste_mix_ym_as_is(Ste* ste, int count) { return ste->mix_ym_as_is(count); }

bool Ste::mix_ym_as_is(int count) {
  if (!lmc.flat || (registers[1] & 1) || mixGains->ym != YM_GAIN) return false;
  if (count > 0) lmc.toneRan = false;
  return true;
}

void ste_mix(Ste* ste, int32_t* samples, const uint8_t* ram, int count) { ste->mix(samples, ram, count); }

void Ste::mix(int32_t* samples, const uint8_t* ram, int count) {
  if (count <= 0) return;
  if (lmc.flat) {
    FlatStage stage;
    mix_frame(samples, ram, count, stage);
    lmc.toneRan = false;
  } else if (lmc.toneFlat) {
    LmcStage<false> stage(lmc);
    mix_frame(samples, ram, count, stage);
    lmc.toneRan = false;
  } else {
    // Integrators left behind by untoned mixes start again from silence.
    if (!lmc.toneRan) lmc.bassState[0] = lmc.bassState[1] = lmc.trebleState[0] = lmc.trebleState[1] = 0;
    LmcStage<true> stage(lmc);
    mix_frame(samples, ram, count, stage);
    stage.store(lmc);
    lmc.toneRan = true;
  }
}

