// A freshly initialised CPU with 4 MB of RAM, and helpers to place code and data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "cpu68/cpu68.h"

class Cpu68Test : public ::testing::Test {
 protected:
  std::vector<uint8_t> ram = std::vector<uint8_t>(CPU68_MEMORY_ALLOC);
  Cpu68 cpu;

  void SetUp() override { ASSERT_EQ(EMU68_init(&cpu, ram.data(), CPU68_MEMORY_SIZE), 0); }

  void drain_errors() {
    while (cpu68_error_pop(&cpu)) {
    }
  }

  // Big-endian words at address, one after the other.
  void words(uint32_t address, std::initializer_list<uint16_t> list) {
    for (uint16_t w : list) {
      ram[address++] = static_cast<uint8_t>(w >> 8);
      ram[address++] = static_cast<uint8_t>(w);
    }
  }

  void long_at(uint32_t address, uint32_t v) { words(address, {static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v)}); }

  uint32_t word(uint32_t address) const { return static_cast<uint32_t>(ram[address] << 8 | ram[address + 1]); }
  uint32_t long_of(uint32_t address) const { return word(address) << 16 | word(address + 2); }

  // Registers as the engine sets them before a routine runs.
  void start(uint32_t pc, uint32_t sr = 0x2300, uint32_t a7 = 0x7FF00) {
    RegisterSet68 r{};
    r.pc = pc;
    r.sr = sr;
    r.a[7] = a7;
    cpu68_load_registers(&cpu, &r);
    cpu68_set_cycle(&cpu, 0);
  }

  std::string pop_text() {
    const char* t = cpu68_error_pop(&cpu);
    return t ? t : "(none)";
  }
};
