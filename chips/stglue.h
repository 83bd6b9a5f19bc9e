// The ST's bus glue for byte-wide registers, and the memory controller's
// configuration register at 0xFF8001 that TOS sets from the RAM it finds.
#pragma once

#include <cstdint>

#include "cpu68/cpu68.h"

// An access of N bytes (1, 2 or 4) to a chip whose registers are bytes: one byte
// access per byte, most significant first, each given its page offset
// (address & 0xFF). Plug-ins use them as their six access operations.
template <uint32_t (*READ)(uint32_t offset), int N>
uint32_t glue_read(uint32_t address, uint32_t) {
  uint32_t value = 0;
  for (int i = 0; i < N; i++) value = value << 8 | READ((address + i) & 0xFF);
  return value;
}
template <void (*WRITE)(uint32_t offset, uint32_t value), int N>
void glue_write(uint32_t address, uint32_t value, uint32_t) {
  for (int i = 0; i < N; i++) WRITE((address + i) & 0xFF, (value >> (8 * (N - 1 - i))) & 0xFF);
}

// Bus plug-in "MMU" on page 0x80 (0xFF8001).
extern IoPlugin mmu_io;

// Memory configuration of a 4 MB machine: bank 0 (bits 2-3) and bank 1 (bits 0-1)
// both 2 MB (binary 10).
constexpr uint8_t MMU_CONFIG_4MB = 0x0A;

// The configuration register back at MMU_CONFIG_4MB.
int mmu_reset();
