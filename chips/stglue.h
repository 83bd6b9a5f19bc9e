// The ST's bus glue for byte-wide registers, and the memory controller's
// configuration register at 0xFF8001 that TOS sets from the RAM it finds.
#pragma once

#include <cstdint>

#include "cpu68/cpu68.h"

// Whether an I/O address is a register of the ST's own: the glue decodes all 24
// address bits, and the registers of page xx live at 0xFFxx00-0xFFxxFF only. The bus
// hands a page every address with bit 23 set and the same bits 8-15 (such as
// 0xFA8209, in cartridge space); on an ST those reach ROM, a cartridge or nothing.
constexpr bool glue_decoded(uint32_t address) { return (address & 0xFF0000) == 0xFF0000; }

// An access of N bytes (1, 2 or 4) to a chip whose registers are bytes: one byte
// access per byte, most significant first, each given its own address. Plug-ins
// use them as their six access operations; CHIP is the state record the plug-in's
// owner points to.
template <class CHIP, uint32_t (*READ)(CHIP* chip, uint32_t address), int N>
uint32_t glue_read(IoPlugin* io, uint32_t address, uint32_t) {
  CHIP* const chip = static_cast<CHIP*>(io->owner);
  uint32_t value = 0;
  for (int i = 0; i < N; i++) value = value << 8 | READ(chip, address + i);
  return value;
}
template <class CHIP, void (*WRITE)(CHIP* chip, uint32_t address, uint32_t value), int N>
void glue_write(IoPlugin* io, uint32_t address, uint32_t value, uint32_t) {
  CHIP* const chip = static_cast<CHIP*>(io->owner);
  for (int i = 0; i < N; i++) WRITE(chip, address + i, (value >> (8 * (N - 1 - i))) & 0xFF);
}

// The memory controller: its plug-in "MMU" on page 0x80 (0xFF8001) and its register.
struct StGlue {
  IoPlugin io;  // io.owner is the record
  uint8_t config;
};

// Memory configuration of a 4 MB machine: bank 0 (bits 2-3) and bank 1 (bits 0-1)
// both 2 MB (binary 10).
constexpr uint8_t MMU_CONFIG_4MB = 0x0A;

// Sets glue->io (unattached) and resets: the record is usable after it.
int mmu_init(StGlue* glue);
// The configuration register back at MMU_CONFIG_4MB; io is left as it is.
int mmu_reset(StGlue* glue);
