// MC6850 ACIAs on the upper half of the ST's data bus.
//
// Each chip has two byte registers at even addresses, on data lines 8-15: its
// control register (write) and status register (read) at offset 0, its transmit
// (write) and receive (read) data registers at offset 2. Nothing drives the low
// half of the bus there, so the odd bytes of the registers read 0xFF: a word read
// of 0xFFFC00 gives the status in the high byte and 0xFF in the low byte.
#include "chips/acia6850.h"

#include "chips/stglue.h"

namespace {

// Offsets (address & 0xFF) the two chips answer at 0xFFFCxx: 0-3 keyboard, 4-7 MIDI.
constexpr uint32_t ACIA_SPAN = 8;
// Register select, address bit 1: control/status or data.
constexpr uint32_t DATA_REGISTER = 0x02;
// What a byte that no chip drives reads as.
constexpr uint32_t UNDRIVEN = 0xFF;

// Page offset of an ACIA register address, or ACIA_SPAN for any other address.
uint32_t acia_offset(uint32_t address) {
  const uint32_t offset = address & 0xFF;
  return glue_decoded(address) && offset < ACIA_SPAN ? offset : ACIA_SPAN;
}

uint32_t acia_read(Acia*, uint32_t address) {
  const uint32_t offset = acia_offset(address);
  if (offset == ACIA_SPAN) return 0;
  if (offset & 1) return UNDRIVEN;
  // Always ready to send, nothing received, no interrupt; the receive register
  // still holds its reset value.
  return offset & DATA_REGISTER ? 0 : ACIA_TDRE;
}

void acia_write(Acia* acia, uint32_t address, uint32_t value) {
  const uint32_t offset = acia_offset(address);
  if (offset == ACIA_SPAN || (offset & 1)) return;
  AciaState& chip = acia->chips[offset >> 2];
  if (offset & DATA_REGISTER) {
    chip.sent = static_cast<uint8_t>(value);
    chip.sentCount++;
  } else {
    chip.control = static_cast<uint8_t>(value);
  }
}

}  // namespace

int acia_init(Acia* acia) {
  acia->io = IoPlugin{
      nullptr,
      "ACIA 6850",
      0xFFFFFC00,
      0xFFFFFC07,
      glue_read<Acia, acia_read, 1>,
      glue_read<Acia, acia_read, 2>,
      glue_read<Acia, acia_read, 4>,
      glue_write<Acia, acia_write, 1>,
      glue_write<Acia, acia_write, 2>,
      glue_write<Acia, acia_write, 4>,
      io_no_interrupt_at,
      io_no_next_interrupt,
      io_no_adjust_cycles,
      io_owner_reset<Acia, acia_reset>,
      acia,
  };
  return acia_reset(acia);
}

int acia_reset(Acia* acia) {
  acia->chips[ACIA_KEYBOARD] = AciaState{};
  acia->chips[ACIA_MIDI] = AciaState{};
  return 0;
}

const AciaState* acia_state(const Acia* acia, int index) {
  return &acia->chips[index == ACIA_KEYBOARD ? ACIA_KEYBOARD : ACIA_MIDI];
}
