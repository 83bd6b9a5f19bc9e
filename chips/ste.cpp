// STE DMA sound and MicroWire, and the Shifter.
//
//   0xFF8901 control, 0xFF8903-07 start, 0xFF8909-0D current, 0xFF890F-13 end,
//   0xFF8921 mode, 0xFF8922 MicroWire data, 0xFF8924 MicroWire mask
#include "chips/ste.h"

#include <cstring>

namespace {

// DMA and YM gains of an LMC1992 mix setting, in 1/1024 of unity after the >> 10.
struct GainPair {
  int32_t dma;
  int32_t ym;
};

// Mix 0: DMA -24 dB with the YM; 1: DMA 0 dB with the YM; 2: DMA +12 dB, YM off.
// The YM gain 768 is 0.75 of its level.
constexpr GainPair GAIN_PAIRS[3] = {{4135, 768}, {65536, 768}, {262144, 0}};

// Highest DMA rate, 50066 Hz; the mode register's bits 0-1 halve it 3 to 0 times.
constexpr uint32_t DMA_RATE_MAX = 50066;

// RAM offsets wrap at 512 KB, as the bus does.
constexpr uint32_t RAM_MASK = 0x7FFFF;

uint8_t registers[64];
uint32_t position;  // address x 256
uint32_t end;       // address x 256
int32_t sampleRate;
const GainPair* mixGains = &GAIN_PAIRS[1];
SteMixerSettings settings;

uint8_t shifterSync = 0xFE;
uint8_t shifterResolution;

uint32_t address_register(int offset) {
  return static_cast<uint32_t>(registers[offset]) << 16 | registers[offset + 2] << 8 | registers[offset + 4];
}

// LMC1992 level formulas: 2 dB per step up to a top value.
int32_t db_steps(int v, int top) { return (v <= top / 2 ? 2 * v : top) - top; }

void microwire_command() {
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
}

uint32_t ste_read(uint32_t address) {
  int offset = address & 0x3F;
  if (offset <= 0x21 && !(offset & 1)) return 0;
  switch (offset) {
    case 0x09: return (position >> 24) & 0xFF;
    case 0x0B: return (position >> 16) & 0xFF;
    case 0x0D: return (position >> 8) & 0xFF;
    default: return registers[offset];
  }
}

void ste_write(uint32_t address, uint32_t value) {
  int offset = address & 0x3F;
  if (offset <= 0x21 && !(offset & 1)) return;
  switch (offset) {
    case 0x01:
      // Starting, restarting or stopping always goes back to the start address.
      registers[1] = value & 3;
      position = address_register(0x03) << 8;
      end = address_register(0x0F) << 8;
      break;
    case 0x09:
    case 0x0B:
    case 0x0D: break;
    default:
      registers[offset] = static_cast<uint8_t>(value);
      if (offset == 0x23) microwire_command();
      break;
  }
}

uint32_t shifter_read(uint32_t address) {
  switch (address & 0xFF) {
    case 0x0A: return shifterSync;
    case 0x60: return shifterResolution;
    default: return 0;
  }
}

void shifter_write(uint32_t address, uint32_t value) {
  switch (address & 0xFF) {
    case 0x0A: shifterSync = static_cast<uint8_t>(value); break;
    case 0x60: shifterResolution = static_cast<uint8_t>(value); break;
    default: break;
  }
}

// Word and long accesses of both chips are made of byte accesses, most significant first.
template <uint32_t (*READ)(uint32_t)>
uint32_t read_byte(uint32_t address, uint32_t) {
  return READ(address);
}
template <uint32_t (*READ)(uint32_t)>
uint32_t read_word(uint32_t address, uint32_t) {
  return READ(address) << 8 | READ(address + 1);
}
template <uint32_t (*READ)(uint32_t)>
uint32_t read_long(uint32_t address, uint32_t) {
  return READ(address) << 24 | READ(address + 1) << 16 | READ(address + 2) << 8 | READ(address + 3);
}
template <void (*WRITE)(uint32_t, uint32_t)>
void write_byte(uint32_t address, uint32_t value, uint32_t) {
  WRITE(address, value & 0xFF);
}
template <void (*WRITE)(uint32_t, uint32_t)>
void write_word(uint32_t address, uint32_t value, uint32_t) {
  WRITE(address, (value >> 8) & 0xFF);
  WRITE(address + 1, value & 0xFF);
}
template <void (*WRITE)(uint32_t, uint32_t)>
void write_long(uint32_t address, uint32_t value, uint32_t) {
  for (int i = 0; i < 4; i++) WRITE(address + i, (value >> (24 - 8 * i)) & 0xFF);
}

InterruptRequest* no_interrupt_at(uint32_t) { return nullptr; }
int32_t no_next_interrupt(uint32_t) { return NO_INTERRUPT; }
void no_adjust_cycles(uint32_t) {}

// One stereo word from a left and a right value: the low 16 bits of each, no saturation.
int32_t stereo_word(int64_t left, int64_t right) {
  uint32_t word = (static_cast<uint32_t>(left) & 0xFFFF) | (static_cast<uint32_t>(right) & 0xFFFF) << 16;
  return static_cast<int32_t>(word);
}

}  // namespace

IoPlugin ste_io = {
    nullptr,
    "STE-MicroWire",
    0xFFFF8900,
    0xFFFF8925,
    read_byte<ste_read>,
    read_word<ste_read>,
    read_long<ste_read>,
    write_byte<ste_write>,
    write_word<ste_write>,
    write_long<ste_write>,
    no_interrupt_at,
    no_next_interrupt,
    no_adjust_cycles,
    ste_reset,
};

IoPlugin shifter_io = {
    nullptr,
    "Shifter",
    0xFFFF8200,
    0xFFFF82FF,
    read_byte<shifter_read>,
    read_word<shifter_read>,
    read_long<shifter_read>,
    write_byte<shifter_write>,
    write_word<shifter_write>,
    write_long<shifter_write>,
    no_interrupt_at,
    no_next_interrupt,
    no_adjust_cycles,
    shifter_reset,
};

int ste_init() {
  ste_reset();
  if (sampleRate == 0) sampleRate = 44100;
  return 0;
}

int ste_reset() {
  std::memset(registers, 0, 0x26);
  position = 0;
  end = 0;
  settings.mixMode = 1;
  mixGains = &GAIN_PAIRS[1];
  settings.bassDb = -12;
  settings.trebleDb = -12;
  settings.masterDb = 0;
  settings.volumeADb = 0;
  settings.volumeBDb = 0;
  settings.averageDb = 0;
  return 0;
}

int ste_sampling_rate(int rate) {
  if (rate != 0) sampleRate = rate;
  return sampleRate;
}

const SteMixerSettings* ste_mixer_settings() { return &settings; }

void ste_mix(int32_t* samples, const uint8_t* ram, int count) {
  if (count <= 0) return;
  const int64_t y = mixGains->ym;
  const int64_t d = mixGains->dma;
  int i = 0;
  if (registers[1] & 1) {
    const uint64_t start = address_register(0x03) << 8;
    const uint64_t endRegister = address_register(0x0F) << 8;
    const bool loop = registers[1] & 2;
    const bool stereo = !(registers[0x21] & 0x80);
    // An unset rate would divide by zero: take the engine's default.
    const uint32_t rate = sampleRate > 0 ? static_cast<uint32_t>(sampleRate) : 44100;
    const uint64_t step = ((DMA_RATE_MAX >> (3 - (registers[0x21] & 3))) << (stereo ? 9 : 8)) / rate;
    uint64_t pos = position;
    uint64_t stop = end;
    bool playing = true;
    // At the end a looping sound goes on from start plus the overshoot, with the new end.
    auto check_end = [&] {
      if (pos < stop) return;
      if (loop) {
        pos = pos - stop + start;
        stop = endRegister;
      } else {
        playing = false;
      }
    };
    check_end();
    for (; playing && i < count; i++) {
      const int64_t ym = samples[i] * y;
      if (stereo) {
        uint32_t a = static_cast<uint32_t>(pos >> 8) & (RAM_MASK & ~1u);
        int64_t left = static_cast<int8_t>(ram[a]);
        int64_t right = static_cast<int8_t>(ram[a + 1]);
        samples[i] = stereo_word((left * d + ym) >> 10, (right * d + ym) >> 10);
      } else {
        int64_t s = static_cast<int8_t>(ram[static_cast<uint32_t>(pos >> 8) & RAM_MASK]);
        int64_t v = (s * d + ym) >> 10;
        samples[i] = stereo_word(v, v);
      }
      pos += step;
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
  }
  for (; i < count; i++) {
    int64_t t = (samples[i] * y) >> 10;
    samples[i] = stereo_word(t, t);
  }
}

int shifter_reset() {
  shifterSync = 0xFE;  // 50 Hz
  shifterResolution = 0;  // low resolution
  return 0;
}
