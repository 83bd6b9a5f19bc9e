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
// use them as their six access operations.
template <uint32_t (*READ)(uint32_t address), int N>
uint32_t glue_read(uint32_t address, uint32_t) {
  uint32_t value = 0;
  for (int i = 0; i < N; i++) value = value << 8 | READ(address + i);
  return value;
}
template <void (*WRITE)(uint32_t address, uint32_t value), int N>
void glue_write(uint32_t address, uint32_t value, uint32_t) {
  for (int i = 0; i < N; i++) WRITE(address + i, (value >> (8 * (N - 1 - i))) & 0xFF);
}

// Bus plug-in "MMU" on page 0x80 (0xFF8001).
extern IoPlugin mmu_io;

// Memory configuration of a 4 MB machine: bank 0 (bits 2-3) and bank 1 (bits 0-1)
// both 2 MB (binary 10).
constexpr uint8_t MMU_CONFIG_4MB = 0x0A;

// The configuration register back at MMU_CONFIG_4MB.
int mmu_reset();
