// YM-2149 emulator on the 68000 bus.
//
//   port writes -> three cycle-stamped queues (T: tone/mixer/volume, N: noise, E: envelope)
//   ym_mix: noise pass -> noise words, envelope pass -> envelope words,
//           tone pass -> level table look-up per step, 4-step average -> resample
#include "chips/ym2149.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

uint16_t ymLevelTable[4096];

namespace {

// One register write with the CPU cycle it happened at.
struct YmWrite {
  int32_t cycle;
  uint8_t reg;
  uint8_t value;
};

// Writes waiting for the next mix; a full queue overwrites its last entry.
struct YmQueue {
  static constexpr int SIZE = 2048;
  YmWrite entry[SIZE];
  int32_t base;  // cycle where the queue's next step starts
  int count;
};

uint8_t selected;
uint8_t registers[16];

int32_t envelopeCounter;
int32_t envelopeMask;
int32_t envelopeXor;
int32_t envelopePosition;
int32_t envelopeIncrement;

uint32_t noiseLfsr;
int32_t noiseCounter;

int32_t toneCounter[3];
int32_t toneBits;

YmQueue queueT, queueN, queueE;

int32_t noiseBuffer[YM_MAX_STEPS];
int32_t envelopeBuffer[YM_MAX_STEPS];
// Mixed level of every step; after a mix it holds the output samples.
int32_t mixBuffer[YM_MAX_STEPS];

int32_t leftoverCycles;
int32_t carryCount;
int32_t carrySum;
int32_t sampleRate;
int32_t voiceMask = 0xFFF;

// Nibble of each voice in a level index (voice 0 is the chip's channel A).
constexpr int32_t VOICE_NIBBLE[3] = {0xF00, 0x0F0, 0x00F};

// Level model: each voice's output transistor is a conductance g, the three are
// tied together into one load, and the output follows the summed conductance G as
//   level(G) = K * (G^q / (1 + G^q))^p.
// g for each 4-bit level is chosen so that one voice alone gives the measured
// single-voice levels; K, q, p are fitted so that three equal voices at 13, 14 and
// 15 give the measured 35979, 50235 and 65535.
constexpr double LEVEL_K = 106298.48260137544;
constexpr double LEVEL_Q = 0.96468295908915247;
constexpr double LEVEL_P = 1.1732929869151425;
constexpr uint16_t ONE_VOICE_LEVEL[16] = {0,    110,  230,  355,   582,   801,   1227,  1701,
                                          2471, 3403, 5071, 6940, 10426, 14762, 23799, 36754};

double level_of_conductance(double g) {
  if (g <= 0.0) return 0.0;
  double h = std::pow(g, LEVEL_Q);
  return LEVEL_K * std::pow(h / (1.0 + h), LEVEL_P);
}

double conductance_of_level(double level) {
  if (level <= 0.0) return 0.0;
  double y = std::pow(level / LEVEL_K, 1.0 / LEVEL_P);
  return std::pow(y / (1.0 - y), 1.0 / LEVEL_Q);
}

// The table is generated before main so that ym_init only has to rescale it.
struct LevelTableBuilder {
  LevelTableBuilder() { ym_build_level_table(ymLevelTable); }
} levelTableBuilder;

YmQueue* queue_of(int reg) {
  if (reg <= 5 || (reg >= 8 && reg <= 10)) return &queueT;
  if (reg <= 7) return &queueN;
  return &queueE;
}

void queue_push(YmQueue& q, int reg, int value, uint32_t cycle) {
  if (q.count < YmQueue::SIZE) q.count++;
  YmWrite& w = q.entry[q.count - 1];
  w.cycle = static_cast<int32_t>(cycle);
  w.reg = static_cast<uint8_t>(reg);
  w.value = static_cast<uint8_t>(value);
}

// Step of the current mix at which a write at this cycle lands, kept within
// [done, steps] so that writes outside the mixed stretch cannot reach past it.
int step_of(int32_t cycle, int32_t base, int done, int steps) {
  int64_t s = (static_cast<int64_t>(cycle) - base) >> 5;
  if (s < done) return done;
  if (s > steps) return steps;
  return static_cast<int>(s);
}

int32_t noise_word() {
  int32_t off = 0;
  for (int v = 0; v < 3; v++)
    if (registers[7] & (8 << v)) off |= VOICE_NIBBLE[v];
  return off | ((noiseLfsr & 1) ? 0xFFF : 0);
}

void noise_generate(int from, int to) {
  int32_t threshold = 2 * (registers[6] & 0x3F);
  int32_t word = noise_word();
  int32_t* out = noiseBuffer + from;
  int n = to - from;
  while (n > 0) {
    int32_t untilShift = threshold - noiseCounter;
    if (untilShift < 1) untilShift = 1;
    if (untilShift > n) {
      for (int i = 0; i < n; i++) out[i] = word;
      noiseCounter += n;
      return;
    }
    for (int i = 0; i < untilShift - 1; i++) out[i] = word;
    out += untilShift - 1;
    // 17-bit shift register, feedback from bits 0 and 2.
    noiseLfsr = (noiseLfsr | (((noiseLfsr ^ (noiseLfsr >> 2)) & 1) << 17)) >> 1;
    word = noise_word();
    *out++ = word;
    noiseCounter = 0;
    n -= untilShift;
  }
}

void envelope_generate(int from, int to) {
  int32_t period = registers[12] * 256 + registers[11];
  if (period == 0) period = 1;
  int shape = registers[13];
  int32_t after = (shape & 8) ? 31 : 0;                      // continue
  int32_t flip = ((shape ^ (shape >> 1)) & 1) ? 31 : 0;      // alternate differs from hold
  int32_t newIncrement = (shape & 1) ^ 1;                    // hold stops the position
  int32_t* out = envelopeBuffer + from;
  int n = to - from;
  while (n > 0) {
    int32_t run = period - envelopeCounter;
    int32_t position = envelopePosition;
    if (run < 1) {
      position = envelopePosition + envelopeIncrement;
      if ((position ^ envelopePosition) & 32) {
        envelopeXor ^= flip;
        envelopeMask = after;
        envelopeIncrement = newIncrement;
      }
      envelopeCounter = 0;
      run = period;
    }
    int32_t word = ((envelopeMask & (position ^ envelopeXor)) >> 1) * 0x111;
    int k = run < n ? run : n;
    envelopeCounter += k;
    for (int i = 0; i < k; i++) out[i] = word;
    out += k;
    n -= k;
    // Only bits 0-5 matter: the position within a cycle and the cycle's parity.
    envelopePosition = position & 63;
  }
}

void envelope_apply(const YmWrite& w) {
  registers[w.reg] = w.value;
  if (w.reg == 13) {
    envelopeXor = (w.value & 4) ? 0 : 31;
    envelopePosition = 0;
    envelopeIncrement = 1;
    envelopeMask = 31;
    envelopeCounter = 0x10000;
  }
}

void noise_pass(int steps, int32_t base) {
  int done = 0;
  for (int i = 0; i < queueN.count; i++) {
    const YmWrite& w = queueN.entry[i];
    int at = step_of(w.cycle, base, done, steps);
    noise_generate(done, at);
    done = at;
    registers[w.reg] = w.value;
  }
  noise_generate(done, steps);
}

void envelope_pass(int steps, int32_t base) {
  int done = 0;
  for (int i = 0; i < queueE.count;) {
    int32_t cycle = queueE.entry[i].cycle;
    int at = step_of(cycle, base, done, steps);
    envelope_generate(done, at);
    done = at;
    // Writes sharing a cycle take effect together.
    for (; i < queueE.count && queueE.entry[i].cycle == cycle; i++) envelope_apply(queueE.entry[i]);
  }
  envelope_generate(done, steps);
}

// Level index of the volume registers, a voice in envelope mode counting as 15.
int32_t volume_index() {
  int32_t idx = 0;
  for (int v = 0; v < 3; v++) {
    int vol = registers[8 + v];
    idx |= ((vol & 0x10) ? 0xF : (vol & 0xF)) << (8 - 4 * v);
  }
  return idx;
}

// Half the loudest fixed level the frame reaches, so that the output swings around 0.
int32_t centre_value() {
  int32_t idx = volume_index();
  int32_t m = ymLevelTable[idx & voiceMask];
  for (int i = 0; i < queueT.count;) {
    int32_t cycle = queueT.entry[i].cycle;
    for (; i < queueT.count && queueT.entry[i].cycle == cycle; i++) {
      const YmWrite& w = queueT.entry[i];
      if (w.reg < 8) continue;
      int v = w.reg - 8;
      int32_t shift = 8 - 4 * v;
      int32_t nibble = (w.value & 0x10) ? 0xF : (w.value & 0xF);
      idx = (idx & ~(0xF << shift)) | (nibble << shift);
    }
    int32_t level = ymLevelTable[idx & voiceMask];
    if (level > m) m = level;
  }
  return (m + 1) >> 1;
}

// Renders steps [from, to) with the tone registers as they stand; mixer is the
// tone pass's own copy of register 7.
void tone_generate(int from, int to, int mixer, int32_t centre) {
  int32_t period[3], left[3], toneOff = 0, fixed = 0, envelopeVoices = 0;
  for (int v = 0; v < 3; v++) {
    period[v] = registers[2 * v] + (registers[2 * v + 1] & 0x0F) * 256;
    if (period[v] == 0) period[v] = 1;
    // A counter runs 1..period and toggles its square wave on reaching it; the loop
    // counts the steps left instead (0: toggle at the next step).
    left[v] = period[v] - toneCounter[v];
    if (left[v] < 0) left[v] = 0;
    if (mixer & (1 << v)) toneOff |= VOICE_NIBBLE[v];
    int vol = registers[8 + v];
    if (vol & 0x10)
      envelopeVoices |= VOICE_NIBBLE[v];
    else
      fixed |= (vol & 0xF) * 0x111 & VOICE_NIBBLE[v];
  }
  fixed &= voiceMask;
  envelopeVoices &= voiceMask;
  int32_t l0 = left[0], l1 = left[1], l2 = left[2];
  const int32_t p0 = period[0], p1 = period[1], p2 = period[2];
  int32_t bits = toneBits;
  for (int i = from; i < to; i++) {
    // t is all ones for a voice whose counter runs out at this step.
    int32_t t0 = --l0 >> 31, t1 = --l1 >> 31, t2 = --l2 >> 31;
    bits ^= (0xF00 & t0) | (0x0F0 & t1) | (0x00F & t2);
    l0 += p0 & t0;
    l1 += p1 & t1;
    l2 += p2 & t2;
    int32_t idx = (bits | toneOff) & noiseBuffer[i] & (fixed | (envelopeVoices & envelopeBuffer[i]));
    mixBuffer[i] = ymLevelTable[idx] - centre;
  }
  toneCounter[0] = p0 - l0;
  toneCounter[1] = p1 - l1;
  toneCounter[2] = p2 - l2;
  toneBits = bits;
}

void tone_pass(int steps, int32_t base, int mixer) {
  int32_t centre = centre_value();
  int done = 0;
  for (int i = 0; i < queueT.count; i++) {
    const YmWrite& w = queueT.entry[i];
    int at = step_of(w.cycle, base, done, steps);
    tone_generate(done, at, mixer, centre);
    done = at;
    if (w.reg == 7)
      mixer = w.value;
    else
      registers[w.reg] = w.value;
  }
  tone_generate(done, steps, mixer, centre);
}

// Averages the steps four at a time (62.5 kHz) and picks samples at the output
// rate, in place; a group split between two mixes is carried over.
int resample(int steps) {
  int out = 0;
  int i = 0;
  if (carryCount > 0) {
    int take = 4 - carryCount;
    if (take > steps) take = steps;
    for (; i < take; i++) carrySum += mixBuffer[i];
    carryCount += take;
    if (carryCount < 4) return 0;
    mixBuffer[out++] = carrySum >> 2;
    carryCount = 0;
    carrySum = 0;
  }
  int rest = steps - i;
  int groups = rest >> 2;
  int tail = rest & 3;
  int32_t tailSum = 0;
  for (int k = steps - tail; k < steps; k++) tailSum += mixBuffer[k];
  uint32_t step = (62500u << 16) / static_cast<uint32_t>(sampleRate);
  uint32_t limit = static_cast<uint32_t>(groups) << 16;
  for (uint32_t pos = 0; pos < limit; pos += step) {
    const int32_t* g = mixBuffer + i + 4 * (pos >> 16);
    int32_t sum = g[0] + g[1] + g[2] + g[3];
    mixBuffer[out++] = sum >> 2;
  }
  carryCount = tail;
  carrySum = tailSum;
  return out;
}

uint32_t io_read_byte(uint32_t address, uint32_t) {
  return (address & 3) == 0 ? static_cast<uint32_t>(ym_read_register(selected)) : 0;
}

uint32_t io_read_word(uint32_t address, uint32_t cycle) { return io_read_byte(address, cycle) << 8; }

uint32_t io_read_long(uint32_t address, uint32_t cycle) {
  return (io_read_byte(address, cycle) << 24) | (io_read_byte(address + 2, cycle) << 8);
}

void io_write_byte(uint32_t address, uint32_t value, uint32_t cycle) {
  if (address & 2)
    ym_write_register(selected, value & 0xFF, cycle);
  else
    selected = static_cast<uint8_t>(value);
}

void io_write_word(uint32_t address, uint32_t value, uint32_t cycle) {
  io_write_byte(address, (value >> 8) & 0xFF, cycle);
}

void io_write_long(uint32_t address, uint32_t value, uint32_t cycle) {
  io_write_byte(address, (value >> 24) & 0xFF, cycle);
  io_write_byte(address + 2, (value >> 8) & 0xFF, cycle);
}

InterruptRequest* io_interrupt_at(uint32_t) { return nullptr; }

int32_t io_next_interrupt(uint32_t) { return NO_INTERRUPT; }

void io_adjust_cycles(uint32_t elapsed) {
  for (YmQueue* q : {&queueT, &queueN, &queueE}) {
    q->base = static_cast<int32_t>(static_cast<uint32_t>(q->base) - elapsed);
    for (int i = 0; i < q->count; i++)
      q->entry[i].cycle = static_cast<int32_t>(static_cast<uint32_t>(q->entry[i].cycle) - elapsed);
  }
}

}  // namespace

IoPlugin ym_io = {
    nullptr,       "YM-2149",        0xFFFF8800,      0xFFFF88FF,         io_read_byte,
    io_read_word,  io_read_long,     io_write_byte,   io_write_word,      io_write_long,
    io_interrupt_at, io_next_interrupt, io_adjust_cycles, ym_reset,
};

void ym_build_level_table(uint16_t* table) {
  double g[16];
  for (int v = 0; v < 16; v++) g[v] = conductance_of_level(ONE_VOICE_LEVEL[v]);
  for (int idx = 0; idx < 4096; idx++) {
    double level = level_of_conductance(g[idx >> 8] + g[(idx >> 4) & 15] + g[idx & 15]);
    long rounded = std::lround(level);
    table[idx] = static_cast<uint16_t>(rounded > 65535 ? 65535 : rounded);
  }
}

int ym_init() {
  // Scale so that the loudest level becomes 53247 (0xD000 - 1): 0x34000000 / 65536 = 13312.
  uint32_t q = 0x34000000u / (static_cast<uint32_t>(ymLevelTable[4095]) + 1);
  for (uint16_t& e : ymLevelTable) {
    uint32_t v = (e * q) >> 14;
    e = static_cast<uint16_t>(v > 0xD000 ? 0xD000 : v);
  }
  ym_reset();
  if (sampleRate == 0) sampleRate = 44100;
  return 0;
}

int ym_reset() {
  std::memset(registers, 0, sizeof registers);
  registers[7] = 0x3F;
  registers[13] = 10;
  selected = 0;
  envelopeCounter = 0x10000;
  envelopeMask = 31;
  envelopeXor = 31;
  envelopePosition = 0;
  envelopeIncrement = 1;
  noiseLfsr = 1;
  noiseCounter = 0;
  toneCounter[0] = toneCounter[1] = toneCounter[2] = 0;
  toneBits = 0;
  for (YmQueue* q : {&queueT, &queueN, &queueE}) {
    q->count = 0;
    q->base = 0;
  }
  leftoverCycles = 0;
  carryCount = 0;
  carrySum = 0;
  return 0;
}

int ym_sampling_rate(int rate) {
  if (rate == 0) return sampleRate;
  if (rate < 6000) rate = 6000;
  if (rate > 50000) rate = 50000;
  sampleRate = rate;
  return sampleRate;
}

void ym_write_register(int reg, int value, uint32_t cycle) {
  if (reg < 0 || reg > 13) return;
  if (reg == 7) {
    queue_push(queueT, reg, value, cycle);
    queue_push(queueN, reg, value, cycle);
    return;
  }
  queue_push(*queue_of(reg), reg, value, cycle);
}

int ym_read_register(int reg) {
  if (reg < 0 || reg > 13) return 0;
  const YmQueue* q = queue_of(reg);
  for (int i = q->count - 1; i >= 0; i--)
    if (q->entry[i].reg == reg) return q->entry[i].value;
  return registers[reg];
}

int ym_mix(uint32_t cycles) {
  if (sampleRate == 0) sampleRate = 44100;
  // The stretch ends at the last whole step; the cycles left over open the next mix.
  uint32_t total = static_cast<uint32_t>(leftoverCycles) + cycles;
  leftoverCycles = static_cast<int32_t>(total & 31);
  int32_t end = static_cast<int32_t>(cycles - static_cast<uint32_t>(leftoverCycles));
  int32_t base = queueT.base;
  int64_t span = static_cast<int64_t>(end) - base;
  int steps = 0;
  if (span > 0) steps = span >> 5 > YM_MAX_STEPS ? YM_MAX_STEPS : static_cast<int>(span >> 5);

  int mixer = registers[7];
  if (steps > 0) {
    noise_pass(steps, base);
    envelope_pass(steps, base);
  } else {
    for (int i = 0; i < queueN.count; i++) registers[queueN.entry[i].reg] = queueN.entry[i].value;
    for (int i = 0; i < queueE.count; i++) envelope_apply(queueE.entry[i]);
  }
  tone_pass(steps, base, mixer);

  if (span > 0) base = end;
  for (YmQueue* q : {&queueT, &queueN, &queueE}) {
    q->count = 0;
    q->base = base;
  }
  return resample(steps);
}

int32_t* ym_output_buffer() { return mixBuffer; }

void ym_set_voices(int bits) {
  voiceMask = 0;
  for (int v = 0; v < 3; v++)
    if (bits & (1 << v)) voiceMask |= VOICE_NIBBLE[v];
}

int ym_get_voices() {
  int bits = 0;
  for (int v = 0; v < 3; v++)
    if (voiceMask & VOICE_NIBBLE[v]) bits |= 1 << v;
  return bits;
}
