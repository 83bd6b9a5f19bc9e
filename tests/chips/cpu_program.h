// The chip tests' 68000: a fresh CPU with chips attached, running the routines
// of an assembled test program (tests/chips/asm/) the way the engine runs a
// replay's entries.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "chips/mfp68901.h"
#include "chips/ym2149.h"
#include "cpu68/cpu68.h"

namespace chips_test {

// Where the tests load their programs.
constexpr uint32_t PROGRAM_LOAD = 0x10000;

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts the CPU on ram with the chips attached in order (none the interrupt
// source), resets them, and loads tests/chips/asm/<program>.bin at PROGRAM_LOAD.
// The chips' records are set up (their *_init) before: an init unlinks the plug-in.
inline void boot_program(Cpu68* cpu, std::vector<uint8_t>& ram, std::initializer_list<IoPlugin*> chips,
                         const std::string& program) {
  ASSERT_EQ(EMU68_init(cpu, ram.data(), CPU68_MEMORY_SIZE), 0);
  while (cpu68_error_pop(cpu)) {
  }
  cpu68_clear_io_pages(cpu);
  cpu68_detach_all_io(cpu);
  for (IoPlugin* chip : chips) cpu68_attach_io(cpu, chip);
  cpu68_reset(cpu);
  const std::vector<uint8_t> code = read_file(CHIPTIDE_SOURCE_DIR "/tests/chips/asm/" + program + ".bin");
  ASSERT_FALSE(code.empty()) << "tests/chips/asm/" << program << ".bin is missing";
  ASSERT_EQ(cpu68_copy_to_memory(cpu, PROGRAM_LOAD, code.data(), static_cast<uint32_t>(code.size())), 0);
}

// Runs routine n of the program's branch table (4 bytes an entry) to its
// return, with the registers given and A7, PC and SR as an entry gets them, in
// a run of budget cycles (0: no interrupts); fails on any message of the CPU.
inline void call_routine(Cpu68* cpu, int n, RegisterSet68 regs = {}, uint32_t budget = 0) {
  regs.a[7] = CPU68_MEMORY_SIZE - 16;
  regs.pc = PROGRAM_LOAD + 4 * uint32_t(n);
  regs.sr = 0x2300;
  cpu68_load_registers(cpu, &regs);
  cpu68_run_routine(cpu, budget);
  const char* message = cpu68_error_pop(cpu);
  EXPECT_EQ(message, nullptr) << message;
}

// As call_routine, with D0, D1, A0 and A1 set: the arguments the tests' routines take.
inline void call_with(Cpu68* cpu, int n, uint32_t d0, uint32_t d1, uint32_t a0, uint32_t a1, uint32_t budget) {
  RegisterSet68 regs{};
  regs.d[0] = d0;
  regs.d[1] = d1;
  regs.a[0] = a0;
  regs.a[1] = a1;
  call_routine(cpu, n, regs, budget);
}

// A 68000 with its RAM, a YM-2149 and an MFP: the machine the chip tests run
// their programs on. The YM's record is large and points into itself, the MFP's
// points into itself: neither is copied.
class YmMfpMachine : public ::testing::Test {
 protected:
  std::vector<uint8_t> ram = std::vector<uint8_t>(CPU68_MEMORY_ALLOC);
  Cpu68 machine{};
  Cpu68* const cpu = &machine;
  std::unique_ptr<Ym2149> ymChip = std::make_unique<Ym2149>();
  Ym2149* const ym = ymChip.get();
  Mfp68901 mfpChip;
  Mfp68901* const mfp = &mfpChip;

  // Both chips at power-on, the YM at 44100 Hz with its three voices heard.
  void start_ym_and_mfp() {
    mfp_init(mfp);
    ym_init(ym);
    ym_sampling_rate(ym, 44100);
    ym_set_voices(ym, 7);
  }
  // Every exception vector is 0, where an RTE returns at once.
  void vectors_return_at_once() {
    ram[0] = 0x4E;
    ram[1] = 0x73;
  }
  void TearDown() override { cpu68_clear(cpu); }
};

}  // namespace chips_test
