// The chips driven by 68000 code: an assembled timer routine, and real SNDH tunes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chips/mfp68901.h"
#include "chips/shifter.h"
#include "chips/ste.h"
#include "chips/ym2149.h"
#include "cpu68/cpu68.h"
#include "tests/chips/cpu_program.h"

namespace {

// One 50 Hz frame of the 8 MHz 68000: 882 samples at 44100 Hz.
constexpr uint32_t FRAME = 160000;
using namespace chips_test;
constexpr uint32_t LOAD = PROGRAM_LOAD;

uint32_t read_be32(const std::vector<uint8_t>& m, uint32_t at) {
  return static_cast<uint32_t>(m[at]) << 24 | m[at + 1] << 16 | m[at + 2] << 8 | m[at + 3];
}

// The MFP as the CPU's interrupt source, with its served interrupts counted on
// their way to the CPU: a copy of the MFP's plug-in (whose owner is the MFP's
// record) with its own interrupt_at, first in a record that holds the count.
struct CountingSource {
  IoPlugin io;
  Mfp68901* mfp;
  int served;
};
InterruptRequest* counting_interrupt_at(IoPlugin* io, uint32_t cycle) {
  CountingSource* source = reinterpret_cast<CountingSource*>(io);
  InterruptRequest* r = source->mfp->io.interrupt_at(&source->mfp->io, cycle);
  if (r) source->served++;
  return r;
}

// An ST with its YM-2149, MFP and Shifter, running code the way the engine does:
// the init entry at the load address once, then the play entry at +8 every frame.
class AtariSt : public YmMfpMachine {
 protected:
  Shifter shifter{};
  Shifter* const video = &shifter;
  CountingSource interruptSource{};
  int& served = interruptSource.served;

  void SetUp() override {
    ASSERT_EQ(EMU68_init(cpu, ram.data(), CPU68_MEMORY_SIZE), 0);
    video_init(video);
    start_ym_and_mfp();
    cpu68_clear_io_pages(cpu);
    cpu68_detach_all_io(cpu);
    cpu68_attach_io(cpu, &video->io);
    cpu68_attach_io(cpu, &ym->io);
    cpu68_attach_io(cpu, &mfp->io);
    interruptSource.io = mfp->io;
    interruptSource.io.next = nullptr;
    interruptSource.io.interrupt_at = counting_interrupt_at;
    interruptSource.mfp = mfp;
    cpu68_set_interrupt_source(cpu, &interruptSource.io);
    cpu68_reset(cpu);
    served = 0;
    vectors_return_at_once();
  }

  void start(const std::vector<uint8_t>& code, uint32_t d0) {
    ASSERT_EQ(cpu68_copy_to_memory(cpu, LOAD, code.data(), static_cast<uint32_t>(code.size())), 0);
    RegisterSet68 regs{};
    regs.d[0] = d0;
    regs.a[7] = CPU68_MEMORY_SIZE - 16;
    regs.pc = LOAD;
    regs.sr = 0x2300;
    cpu68_load_registers(cpu, &regs);
    cpu68_set_cycle(cpu, 0);
    cpu68_run_routine(cpu, 0);
    cpu68_store_registers(cpu, &regs);
    regs.pc = LOAD + 8;
    regs.sr = 0x2300;
    cpu68_load_registers(cpu, &regs);
    cpu68_set_cycle(cpu, 0);
  }
  // Runs one frame and mixes its YM sound.
  std::vector<int32_t> frame() {
    cpu68_run_routine(cpu, FRAME);
    int n = ym_mix(ym, FRAME);
    return std::vector<int32_t>(ym_output_buffer(ym), ym_output_buffer(ym) + n);
  }
};

TEST_F(AtariSt, TimerHandlersRunOncePerTimeout) {
  std::vector<uint8_t> code = read_file(CHIPTIDE_SOURCE_DIR "/tests/chips/asm/mfp_timers.bin");
  ASSERT_FALSE(code.empty());
  start(code, 0);
  std::vector<int32_t> tenth;
  for (int f = 0; f < 50; f++) {
    std::vector<int32_t> s = frame();
    ASSERT_EQ(s.size(), 882u);
    if (f == 9) tenth = s;
  }
  // One second: timer A at 2457600 / 200 / 246 Hz (49.95 timeouts), timer C at
  // 200 Hz, whose 200th timeout falls on the second's last cycle, served with the
  // next frame.
  EXPECT_EQ(read_be32(ram, 0x1000), 49u);
  EXPECT_EQ(read_be32(ram, 0x1004), 199u);
  EXPECT_EQ(served, 248);
  // Timer C flips voice 0 on and off four times a frame, at the cycles it runs:
  // the chip's unipolar output is 0 while it is off.
  for (int k = 0; k < 4; k++) {
    int32_t v = tenth[(20000 + 40000 * k) * 882 / FRAME];
    EXPECT_TRUE(k & 1 ? v > 1000 : v < 1000) << k << ": " << v;
  }
}

// Unpacked SNDH files of the shared corpus: the tune's code with its init entry
// at offset 0 and its play entry at offset 8.
std::vector<std::string> unpacked_sndh_files() {
  std::vector<std::string> files;
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::path(CHIPTIDE_SHARED) / "corpus" / "sndh";
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::vector<uint8_t> head(16);
    std::ifstream in(it->path(), std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), 16);
    if (in && std::string(head.begin() + 12, head.begin() + 16) == "SNDH") files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(AtariSt, RealTunesSoundInRange) {
  std::vector<std::string> files = unpacked_sndh_files();
  if (files.empty()) GTEST_SKIP() << "no unpacked SNDH files under " CHIPTIDE_SHARED "/corpus/sndh";
  int timerTunes = 0;
  for (const std::string& path : files) {
    SetUp();
    start(read_file(path), 1);
    std::set<int32_t> levels;
    for (int f = 0; f < 100; f++) {
      std::vector<int32_t> s = frame();
      ASSERT_EQ(s.size(), 882u) << path;
      for (int32_t v : s) {
        // Unipolar, 0 to 53247, and the filter's ringing at sharp edges.
        ASSERT_GE(v, -53248 / 8) << path;
        ASSERT_LE(v, 53248 + 53248 / 8) << path;
        levels.insert(v);
      }
    }
    EXPECT_GT(levels.size(), 16u) << path;
    RecordProperty(std::filesystem::path(path).filename().string(), served);
    timerTunes += served > 0;
  }
  // Timer effects (SID voices, digi drums) are common: some tune must have used them.
  EXPECT_GT(timerTunes, 0);
}

// Every assembled program of tests/chips/asm matches its source.
TEST(ChipsPrograms, BinariesMatchTheirSources) {
  if (std::system("m68k-linux-gnu-as --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "m68k-linux-gnu-as not installed";
  char dir[] = "/tmp/chips_asm_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string src = CHIPTIDE_SOURCE_DIR;
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(src + "/tests/chips/asm")) {
    if (entry.path().extension() != ".s") continue;
    std::filesystem::path binary = entry.path();
    binary.replace_extension(".bin");
    const std::string out = std::string(dir) + "/out.bin";
    const std::string cmd = "sh '" + src + "/replay/assemble.sh' '" + entry.path().string() + "' '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(read_file(out), read_file(binary.string())) << binary << " is stale: rebuild it from " << entry.path();
    ++checked;
  }
  std::filesystem::remove_all(dir);
  EXPECT_GE(checked, 3);
}

}  // namespace
