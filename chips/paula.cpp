// Amiga Paula audio on the 68000 bus.
//
// Registers live in a 256-byte big-endian file; DMACON, INTENA, INTREQ and ADKCON
// are set/clear words kept beside it. A channel plays the block its location and
// length registers give; new register values take effect when the block ends.
#include "chips/paula.h"

#include <cstring>

const uint32_t paula_volume_table[65] = {
    0,     1772,  3230,  4584,  5886,  7189,  8352,  9608,  10725, 11972, 13099, 14190, 15372,
    16487, 17506, 18589, 19739, 20751, 21815, 22933, 23869, 24843, 25857, 26912, 28011, 28864,
    30042, 30957, 31899, 32871, 33872, 34903, 35966, 36693, 37810, 38962, 39749, 40552, 41787,
    42631, 43492, 44371, 45267, 46182, 47115, 48067, 49038, 50028, 51039, 52070, 53122, 53656,
    54740, 55846, 56407, 57546, 58125, 59299, 59895, 61105, 61719, 62966, 63599, 64883, 65536,
};

namespace {

// Register offsets within 0xDFF000.
enum : uint32_t {
  DMACONR = 0x02,
  VHPOSR = 0x06,
  ADKCONR = 0x10,
  INTENAR = 0x1C,
  INTREQR = 0x1E,
  DMACON = 0x96,
  INTENA = 0x9A,
  INTREQ = 0x9C,
  ADKCON = 0x9E,
  AUD0LC = 0xA0,  // channel c at + 16c: LC (long), LEN, PER, VOL, DAT
};

constexpr uint32_t DMAEN = 0x200;
constexpr uint32_t INTEN = 0x4000;
constexpr uint32_t SET_CLEAR = 0x8000;
// Positions are byte addresses x 8192: 13 bits of fraction between two samples.
constexpr int FRACTION_BITS = 13;
constexpr uint32_t ONE = 1u << FRACTION_BITS;
// The Paula clock, 3579610 Hz, sets the sample rate of a period.
constexpr uint64_t PAULA_CLOCK = 3579610;

uint32_t set_clear(uint32_t word, uint32_t value) {
  return (value & SET_CLEAR) ? (word | value) & 0x7FFF : word & ~value;
}

}  // namespace

uint32_t Paula::reg16(uint32_t offset) { return registers[offset & 0xFF] << 8 | registers[(offset + 1) & 0xFF]; }

void Paula::store16(uint32_t offset, uint32_t value) {
  registers[offset & 0xFF] = static_cast<uint8_t>(value >> 8);
  registers[(offset + 1) & 0xFF] = static_cast<uint8_t>(value);
}

uint32_t Paula::running_channels() { return (dmacon & DMAEN) ? dmacon & 0xF : 0; }

// A channel's block from its registers, in scaled positions; false when its end
// does not fit 32 bits (only blocks past the 512 KB RAM get there).
bool Paula::channel_block(int c, uint32_t* start, uint32_t* end) {
  uint32_t base = AUD0LC + 16 * c;
  uint32_t location = reg16(base) << 16 | reg16(base + 2);
  uint32_t length = reg16(base + 4);
  if (length == 0) length = 65536;
  uint64_t s = static_cast<uint64_t>(location & 0x7FFFE) << FRACTION_BITS;
  uint64_t e = s + (static_cast<uint64_t>(length) << (FRACTION_BITS + 1));
  *start = static_cast<uint32_t>(s);
  *end = static_cast<uint32_t>(e);
  return e <= UINT32_MAX;
}

void Paula::start_channel(int c) {
  uint32_t s, e;
  channel_block(c, &s, &e);
  voices[c].position = s;
  voices[c].block_end = e;
}

void Paula::write_control(uint32_t offset, uint32_t value) {
  switch (offset) {
    case DMACON: {
      uint32_t before = running_channels();
      dmacon = set_clear(dmacon, value);
      uint32_t started = running_channels() & ~before;
      for (int c = 0; c < 4; c++)
        if (started & (1u << c)) start_channel(c);
      break;
    }
    case INTENA: intena = set_clear(intena, value); break;
    case INTREQ:
      if (value & SET_CLEAR) {
        // Requesting a channel's audio interrupt restarts it, unless the interrupt
        // is enabled and not yet pending (the replay's handler would then do it).
        for (int c = 0; c < 4; c++) {
          uint32_t bit = 0x80u << c;
          if (!(value & bit)) continue;
          bool enabled = (intena & INTEN) && (intena & bit);
          if (!enabled || (intreq & bit)) start_channel(c);
        }
      }
      intreq = set_clear(intreq, value);
      break;
    case ADKCON: adkcon = set_clear(adkcon, value); break;
    default: break;
  }
}

uint32_t Paula::io_read_byte(uint32_t address, uint32_t) {
  uint32_t offset = address & 0xFF;
  if (offset == VHPOSR) return registers[VHPOSR]++;
  store16(DMACONR, dmacon);
  store16(INTENAR, intena);
  store16(INTREQR, intreq);
  store16(ADKCONR, adkcon);
  return registers[offset];
}

uint32_t Paula::io_read_word(uint32_t address, uint32_t) {
  switch (address & 0xFF) {
    case DMACONR: return dmacon;
    case INTENAR: return intena;
    case INTREQR: return intreq;
    case ADKCON: return adkcon;
    default: return reg16(address);
  }
}

uint32_t Paula::io_read_long(uint32_t address, uint32_t cycle) {
  return io_read_word(address, cycle) << 16 | io_read_word((address & 0xFF) + 2, cycle);
}

void Paula::io_write_byte(uint32_t address, uint32_t value, uint32_t) {
  registers[address & 0xFF] = static_cast<uint8_t>(value);
}

void Paula::io_write_word(uint32_t address, uint32_t value, uint32_t) {
  store16(address, value);
  write_control(address & 0xFF, value & 0xFFFF);
}

void Paula::io_write_long(uint32_t address, uint32_t value, uint32_t cycle) {
  io_write_word(address, value >> 16, cycle);
  io_write_word((address & 0xFF) + 2, value & 0xFFFF, cycle);
}

// Adds one channel into one half of every frame.
void Paula::mix_channel(int c, uint32_t* frames, const uint8_t* memory, int count) {
  uint32_t base = AUD0LC + 16 * c;
  uint32_t period = reg16(base + 6);
  if (period == 0) period = 1;
  const uint32_t step = stepFactor / period;
  uint32_t volume = registers[base + 9] & 0x7F;
  const int32_t vol = heardChannels & (1u << c) ? paula_volume_table[volume > 64 ? 64 : volume] : 0;
  uint32_t s32, e32;
  if (!channel_block(c, &s32, &e32)) return;
  const uint64_t s = s32, e = e32;
  uint64_t p = voices[c].position;
  uint64_t end = voices[c].block_end;
  if (p > end) return;
  bool reloaded = false;
  // The block is finished: the next one comes from the registers, overshoot kept.
  auto next_block = [&] {
    p = p + s - end;
    if (p >= e) p = s + (p - s) % (e - s);
    end = e;
    reloaded = true;
  };
  const int shift = (c & 1) ? 16 : 0;
  int32_t a = 0;
  for (int j = 0; j < count; j++) {
    int32_t f = static_cast<int32_t>(p & (ONE - 1));
    if (p >= end) next_block();
    // p < end <= 2^32 here, so both samples lie inside the 512 KB RAM.
    uint32_t i = static_cast<uint32_t>(p >> FRACTION_BITS);
    a = static_cast<int8_t>(memory[i]);
    int32_t b = static_cast<int8_t>((static_cast<uint64_t>(i + 1) << FRACTION_BITS) < end ? memory[i + 1]
                                                                                           : memory[s >> FRACTION_BITS]);
    int32_t v = ((static_cast<int32_t>(ONE) - f) * a + f * b) >> FRACTION_BITS;
    uint32_t add = static_cast<uint32_t>((v * vol) >> 9) & 0xFFFF;
    uint32_t half = ((frames[j] >> shift) + add) & 0xFFFF;
    frames[j] = (frames[j] & ~(0xFFFFu << shift)) | half << shift;
    p += step;
  }
  if (p >= end) next_block();
  registers[base + 10] = static_cast<uint8_t>(a);
  voices[c].position = static_cast<uint32_t>(p);
  if (reloaded) voices[c].block_end = e32;
}

int paula_reset(Paula* paula) {
  return paula->reset();
}

int Paula::reset() {
  std::memset(registers, 0, sizeof registers);
  for (PaulaVoice& v : voices) {
    v.position = 0;
    v.block_end = 2;
  }
  dmacon = DMAEN;
  intena = INTEN;
  intreq = 0;
  adkcon = 0;
  return 0;
}

int paula_init(Paula* paula) {
  paula->io = IoPlugin{
      nullptr,
      "AMIGA Paula",
      0xFFDFF000,
      0xFFDFF0DF,
      io_owner_read<Paula, &Paula::io_read_byte>,
      io_owner_read<Paula, &Paula::io_read_word>,
      io_owner_read<Paula, &Paula::io_read_long>,
      io_owner_write<Paula, &Paula::io_write_byte>,
      io_owner_write<Paula, &Paula::io_write_word>,
      io_owner_write<Paula, &Paula::io_write_long>,
      io_no_interrupt_at,
      io_no_next_interrupt,
      io_no_adjust_cycles,
      io_owner_reset<Paula, paula_reset>,
      paula,
  };
  paula_reset(paula);
  if (paula->sampleRate == 0) paula_sampling_rate(paula, 44100);
  return 0;
}

int paula_sampling_rate(Paula* paula, int rate) {
  return paula->sampling_rate(rate);
}

int Paula::sampling_rate(int rate) {
  if (rate > 0) {
    sampleRate = rate;
    stepFactor = static_cast<uint32_t>((PAULA_CLOCK << FRACTION_BITS) / static_cast<uint64_t>(rate));
  }
  return sampleRate;
}

void paula_mix(Paula* paula, uint32_t* frames, const uint8_t* memory, int count) {
  paula->mix(frames, memory, count);
}

void Paula::mix(uint32_t* frames, const uint8_t* memory, int count) {
  if (count <= 0) return;
  std::memset(frames, 0, sizeof(uint32_t) * static_cast<size_t>(count));
  if (stepFactor == 0) sampling_rate(44100);
  uint32_t running = running_channels();
  for (int c = 0; c < 4; c++)
    if (running & (1u << c)) mix_channel(c, frames, memory, count);
  registers[VHPOSR] = 0;
}

const PaulaVoice* paula_voice(const Paula* paula, int channel) {
  return channel >= 0 && channel < 4 ? &paula->voices[channel] : nullptr;
}

void paula_set_voices(Paula* paula, int bits) { paula->heardChannels = static_cast<uint32_t>(bits) & 0xF; }

int paula_get_voices(const Paula* paula) { return static_cast<int>(paula->heardChannels); }
