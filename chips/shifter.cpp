// The ST/STE video registers: stored as the chips keep them, with the video
// address counter made up from time.
//
// The counter is where the Shifter is fetching in the current frame. Nothing is
// displayed here, so it is derived from the cycle the bus hands every access:
// the frame position of (cycles since reset + cycle) spread evenly over the
// 32000 bytes of the screen. Code that polls the counter inside one routine runs
// at one cycle, because no instruction takes time, so each read of it also
// counts as the 12 cycles of a polling MOVE.B abs.w,Dn: two reads always differ.
//
// The registers are at 0xFF8200-0xFF82FF. The other addresses the bus sends to
// this page (glue_decoded: ROM, cartridge or unmapped space on an ST, reached by
// digi replays whose sample pointers run away) see the sync and resolution
// registers alone, as a two-register Shifter answers everywhere on its page, so
// such replays play the same bytes whichever of the two is attached.
#include "chips/shifter.h"

#include <array>

#include "chips/stglue.h"

namespace {

// Byte offsets of the page (address & 0xFF).
constexpr uint32_t BASE_HIGH = 0x01;
constexpr uint32_t BASE_MID = 0x03;
constexpr uint32_t COUNTER_HIGH = 0x05;
constexpr uint32_t COUNTER_MID = 0x07;
constexpr uint32_t COUNTER_LOW = 0x09;
constexpr uint32_t SYNC = 0x0A;
constexpr uint32_t BASE_LOW = 0x0D;
constexpr uint32_t LINE_OFFSET = 0x0F;
constexpr uint32_t PALETTE = 0x40;
constexpr uint32_t PALETTE_END = 0x60;
constexpr uint32_t RESOLUTION = 0x60;
constexpr uint32_t HSCROLL_NO_PREFETCH = 0x64;
constexpr uint32_t HSCROLL = 0x65;

// Sync mode bit 1: 50 Hz when set, 60 Hz when clear.
constexpr uint8_t SYNC_50HZ = 0x02;
// Cycles a polling read of the counter stands for (MOVE.B abs.w,Dn).
constexpr uint64_t READ_CYCLES = 12;
// The screen and the counter live in the 4 MB address space (22 bits); a screen
// starts on a word.
constexpr uint32_t VIDEO_ADDRESS_MASK = 0x3FFFFE;

using ByteTable = std::array<uint8_t, 256>;

// Bits each offset stores; 0 where nothing is stored (reads 0, writes ignored).
// The base's high byte holds address bits 16-21, the STE low byte bits 1-7; the
// palette keeps the STE's 12 bits (4 per gun) of each word; the scroll registers
// count 0-15 pixels. The counter is never stored: it is made up on each read.
constexpr ByteTable make_store_masks() {
  ByteTable m{};
  m[BASE_HIGH] = 0x3F;
  m[BASE_MID] = 0xFF;
  m[BASE_LOW] = 0xFE;
  m[SYNC] = 0xFF;
  m[LINE_OFFSET] = 0xFF;
  for (uint32_t i = PALETTE; i < PALETTE_END; i += 2) {
    m[i] = 0x0F;
    m[i + 1] = 0xFF;
  }
  m[RESOLUTION] = 0xFF;
  m[HSCROLL_NO_PREFETCH] = 0x0F;
  m[HSCROLL] = 0x0F;
  return m;
}
constexpr ByteTable STORE_MASKS = make_store_masks();

// Offsets that answer away from 0xFF82xx too (1), read and write.
constexpr ByteTable make_mirrored() {
  ByteTable m{};
  m[SYNC] = 1;
  m[RESOLUTION] = 1;
  return m;
}
constexpr ByteTable MIRRORED = make_mirrored();

// Registers after reset: the screen where TOS puts it, 50 Hz, low resolution.
constexpr ByteTable make_reset_registers() {
  ByteTable r{};
  r[BASE_HIGH] = (VIDEO_BASE_AT_RESET >> 16) & 0x3F;
  r[BASE_MID] = (VIDEO_BASE_AT_RESET >> 8) & 0xFF;
  r[BASE_LOW] = VIDEO_BASE_AT_RESET & 0xFE;
  r[SYNC] = 0xFE;
  return r;
}
constexpr ByteTable RESET_REGISTERS = make_reset_registers();

uint32_t base_address(const Shifter& state) {
  const ByteTable& r = state.registers;
  return static_cast<uint32_t>(r[BASE_HIGH]) << 16 | r[BASE_MID] << 8 | r[BASE_LOW];
}

// The counter at a read: base + the frame position's share of the screen, even.
uint32_t counter_address(Shifter& state, uint32_t cycle) {
  const uint64_t time = state.clock + cycle + state.counterReads++ * READ_CYCLES;
  const uint64_t frame = state.registers[SYNC] & SYNC_50HZ ? VIDEO_FRAME_CYCLES_50HZ : VIDEO_FRAME_CYCLES_60HZ;
  const uint64_t offset = time % frame * VIDEO_SCREEN_BYTES / frame;
  return (base_address(state) + static_cast<uint32_t>(offset)) & VIDEO_ADDRESS_MASK;
}

// An access of N bytes, most significant first. The counter is sampled once per
// access, so the bytes of one word or long read come from one moment; MOVEP
// reads byte by byte, like the 68000, and each byte is a read of its own.
template <int N>
uint32_t video_read(IoPlugin* io, uint32_t address, uint32_t cycle) {
  Shifter& state = *static_cast<Shifter*>(io->owner);
  uint32_t value = 0;
  uint32_t counter = 0;
  bool sampled = false;
  const bool decoded = glue_decoded(address);
  for (int i = 0; i < N; i++) {
    const uint32_t offset = (address + i) & 0xFF;
    uint32_t byte = decoded || MIRRORED[offset] ? state.registers[offset] : 0;
    if (decoded && (offset == COUNTER_HIGH || offset == COUNTER_MID || offset == COUNTER_LOW)) {
      if (!sampled) counter = counter_address(state, cycle);
      sampled = true;
      byte = (counter >> (8 * ((COUNTER_LOW - offset) / 2))) & 0xFF;
    }
    value = value << 8 | byte;
  }
  return value;
}

void video_write(Shifter* video, uint32_t address, uint32_t value) {
  Shifter& state = *video;
  const uint32_t offset = address & 0xFF;
  if (!glue_decoded(address) && !MIRRORED[offset]) return;
  state.registers[offset] = static_cast<uint8_t>(value & STORE_MASKS[offset]);
  // The STE clears the low base byte on a write to the high or middle one, so ST
  // code that sets a 256-byte aligned screen gets exactly that screen.
  if (offset == BASE_HIGH || offset == BASE_MID) state.registers[BASE_LOW] = 0;
}

void video_adjust_cycles(IoPlugin* io, uint32_t elapsed) { static_cast<Shifter*>(io->owner)->clock += elapsed; }

}  // namespace

int video_init(Shifter* video) {
  video->io = IoPlugin{
      nullptr,
      "Shifter",
      0xFFFF8200,
      0xFFFF82FF,
      video_read<1>,
      video_read<2>,
      video_read<4>,
      glue_write<Shifter, video_write, 1>,
      glue_write<Shifter, video_write, 2>,
      glue_write<Shifter, video_write, 4>,
      io_no_interrupt_at,
      io_no_next_interrupt,
      video_adjust_cycles,
      io_owner_reset<Shifter, video_reset>,
      video,
  };
  return video_reset(video);
}

int video_reset(Shifter* video) {
  video->registers = RESET_REGISTERS;
  video->clock = 0;
  video->counterReads = 0;
  return 0;
}
