// The operating system the emulated machine runs: GEMDOS memory, the BIOS and
// XBIOS calls, the Dosound interpreter, the 200 Hz system timer and the system
// variables, each seen by the tests' own 68000 programs as a replay sees them.
#include <algorithm>

#include "chips/ym2149.h"
#include "engine/tos68.h"
#include "tests/engine/engine_test_util.h"

using namespace engine_test;

namespace {

constexpr uint32_t RESULTS = 0x1000;

class TosTest : public EngineTest {
 protected:
  // A disk of the fixture's code, tracks times, 50 Hz, on the given machine.
  void start(const char* fixture, uint32_t hardware, int tracks = 1) {
    code = read_file(fixture_path(fixture));
    Sc68Builder b;
    for (int t = 0; t < tracks; ++t) {
      b.track().value("TY", hardware).value("TI", 60);
      if (t == 0) b.data(code);
    }
    ASSERT_EQ(load(b), 0);
    ASSERT_EQ(api68_process(engine, out.data(), 0), API68_TRACK_CHANGED);
  }
  // Runs n frames of 50 Hz.
  void frames(int n) {
    for (int i = 0; i < n; ++i) ASSERT_GE(api68_process(engine, out.data(), 882), 0);
  }
  uint32_t result(int n) { return peek_long(RESULTS + 4 * uint32_t(n)); }
  uint32_t peek_word(uint32_t a) { return uint32_t(engine->cpu.memory[a]) << 8 | engine->cpu.memory[a + 1]; }

  std::vector<uint8_t> code;
  std::vector<StereoWord> out = std::vector<StereoWord>(1000);
};

TEST_F(TosTest, MallocChainMfreeMshrinkAndExhaustion) {
  start("tos_memory.bin", SC68_HW_YM);
  EXPECT_EQ(cpu68_error_pop(&engine->cpu), nullptr);
  const uint32_t lo = tos68_heap_start(&engine->tos), hi = tos68_heap_end(&engine->tos);
  // The heap lies above the loaded code and below the screen.
  EXPECT_GE(lo, 0x8000u + code.size());
  EXPECT_EQ(hi, TOS68_MEMTOP);
  EXPECT_EQ(result(0), hi - lo);  // Malloc(-1): all of it is free
  const uint32_t a = result(1), b = result(2);
  EXPECT_EQ(a, lo);
  EXPECT_EQ(b, a + 112);  // 100 bytes take a 16-byte multiple
  EXPECT_EQ(result(3), 0u);  // the whole heap no longer fits
  EXPECT_EQ(result(4), 0u);  // Mfree
  EXPECT_EQ(result(5), a);   // first fit takes the freed block again
  EXPECT_EQ(result(6), uint32_t(-40));  // not a block
  EXPECT_EQ(result(7), 0u);             // Mshrink to 500
  EXPECT_EQ(result(8), uint32_t(-67));  // Mshrink cannot grow
  EXPECT_EQ(result(9), b + 512);        // Mxalloc reuses what the shrink gave back
  EXPECT_EQ(result(10), 0u);            // more than the RAM
  EXPECT_GE(result(11), 1u);            // blocks until nothing was left
  EXPECT_LT(result(11), 100u);
  EXPECT_EQ(result(12), 0u);            // then even 16 bytes fail
  EXPECT_EQ(result(13), 0xFFFFFFFFu);   // Super(1): the replay runs in supervisor mode
  EXPECT_EQ(result(14), 0x1500u);       // Sversion
  EXPECT_EQ(result(15), 0u);            // any other GEMDOS call answers 0
  for (int n : {1, 2, 5, 9}) {
    EXPECT_EQ(result(n) % 16, 0u) << n;
    EXPECT_GE(result(n), lo) << n;
    EXPECT_LT(result(n), hi) << n;
  }
}

TEST_F(TosTest, TrackStartEmptiesTheHeap) {
  start("tos_memory.bin", SC68_HW_YM, 2);
  const uint32_t first = result(1);
  frames(1);
  ASSERT_EQ(api68_play(engine, 2), 0);
  ASSERT_EQ(api68_process(engine, out.data(), 1), API68_TRACK_CHANGED);
  EXPECT_EQ(result(1), first);
  EXPECT_EQ(result(0), tos68_heap_end(&engine->tos) - tos68_heap_start(&engine->tos));
}

TEST_F(TosTest, HeapStaysInsideRamForFilesOfAnySize) {
  for (uint32_t end : {0x8000u, 0x200000u, 0x3F6FF1u, 0x3F7000u, 0x3FFFF0u, 0xFFFFFFF0u}) {
    tos68_install(&engine->tos, &engine->cpu, {false, false, end});
    EXPECT_LE(tos68_heap_start(&engine->tos), tos68_heap_end(&engine->tos)) << std::hex << end;
    EXPECT_EQ(tos68_heap_end(&engine->tos), TOS68_MEMTOP);
    EXPECT_GE(tos68_heap_start(&engine->tos), std::min(end, TOS68_MEMTOP)) << std::hex << end;
  }
}

TEST_F(TosTest, BiosAndXbiosCalls) {
  start("tos_calls.bin", SC68_HW_YM);
  EXPECT_EQ(cpu68_error_pop(&engine->cpu), nullptr);
  const uint32_t handler = 0x8000 + uint32_t(code.size()) - 2;  // the fixture's last word: RTE
  EXPECT_EQ(peek_word(handler), 0x4E73u);
  EXPECT_EQ(result(0), peek_long(0x114));  // Setexc read timer C's vector
  EXPECT_GT(result(0), TOS68_ROM);
  EXPECT_EQ(result(1), 0u);                // timer A's vector was empty
  EXPECT_EQ(result(2), handler);           // and now holds the handler
  EXPECT_EQ(result(3) & 0x20, 0x20u);      // Jenabint(13): IERA bit 5
  EXPECT_EQ(result(4) & 0x20, 0u);         // Jdisint(13)
  EXPECT_EQ(result(5), 0x55u);             // Giaccess write answers the register
  EXPECT_EQ(result(6), 0x55u);             // and a read gives it back
  EXPECT_EQ(result(7), 0x2Fu);             // Offgibit(0xef) on 0x3f
  EXPECT_EQ(result(8), 0x3Fu);             // Ongibit(0x10)
  EXPECT_EQ(result(9), 0x12345678u);       // Vsync leaves d0
  EXPECT_EQ(result(10), TOS68_SCREEN);     // Physbase
  EXPECT_EQ(result(11), 0u);               // Getrez: low resolution
  EXPECT_LE(result(12), 0xFFFFFFu);        // Random
  EXPECT_LE(result(13), 0xFFFFFFu);
  EXPECT_NE(result(12), result(13));
  EXPECT_EQ(result(14), 0x0104u);          // an ST: TOS 1.04
  EXPECT_EQ(result(15), 0u);               // Blitmode: no blitter
}

TEST_F(TosTest, DosoundScriptWritesItsRegistersTickByTick) {
  start("tos_sound.bin", SC68_HW_YM);
  EXPECT_EQ(result(0), 0u);  // no script before
  const uint32_t script = 0x8000 + 0x38;
  // One script step every 20 ms, from TOS's timer C: record the registers frame by frame.
  struct Seen {
    int tone, mixer, volume, shape;
  };
  std::vector<Seen> seen;
  std::vector<uint32_t> pointers;
  for (int f = 0; f < 12; ++f) {
    frames(1);
    seen.push_back({ym_read_register(&engine->ym, 0) | ym_read_register(&engine->ym, 1) << 8, ym_read_register(&engine->ym, 7), ym_read_register(&engine->ym, 8),
                    ym_read_register(&engine->ym, 13)});
    pointers.push_back(result(1));
  }
  EXPECT_EQ(cpu68_error_pop(&engine->cpu), nullptr);
  // The first step writes tone and mixer; two ticks of waiting; the sweep writes
  // 5, 6, 7, 8 one a tick, then the envelope shape and the end come at the last step.
  int first = -1;
  for (int f = 0; f < 12 && first < 0; ++f)
    if (seen[size_t(f)].tone == 0x210) first = f;
  ASSERT_GE(first, 0);
  ASSERT_LE(first, 2);
  EXPECT_EQ(seen[size_t(first)].mixer, 0xFE);  // 0x3e with the port bits 0xc0 kept
  const int volumes[] = {0, 0, 5, 6, 7, 8, 8, 8};
  for (int i = 0; i < 8 && first + i < 12; ++i) {
    const Seen& s = seen[size_t(first + i)];
    EXPECT_EQ(s.volume, volumes[i]) << "frame " << first + i;
    EXPECT_EQ(s.shape, i >= 5 ? 0x0C : 0x0A) << "frame " << first + i;  // 10 after reset
  }
  // Dosound(-1) answers the running script (inside it) until the end, then none.
  EXPECT_GE(pointers[size_t(first)], script);
  EXPECT_LT(pointers[size_t(first)], script + 16);
  EXPECT_EQ(pointers.back(), 0u);
}

TEST_F(TosTest, SystemVariablesOfAFourMegabyteMachine) {
  struct Case {
    uint32_t hardware, version;
    bool jar;
  };
  for (const Case c : {Case{SC68_HW_YM, 0x0104, false}, Case{SC68_HW_YM | SC68_HW_STE, 0x0162, true}}) {
    start("tracks.bin", c.hardware);
    EXPECT_EQ(peek_long(0x42E), 0x400000u);  // phystop
    EXPECT_EQ(peek_long(0x436), TOS68_MEMTOP);  // _memtop
    EXPECT_EQ(peek_long(0x44E), TOS68_SCREEN);  // _v_bas_ad
    const uint32_t header = peek_long(0x4F2);    // _sysbase
    EXPECT_EQ(peek_word(header + 2), c.version);
    EXPECT_EQ(peek_long(header + 8), header);    // os_beg
    EXPECT_EQ(peek_long(0x5A0) != 0, c.jar);     // _p_cookies
    frames(50);
    // 50 frames of a 50 Hz track: 50 VBLs.
    EXPECT_EQ(peek_long(0x466), 50u);  // _frclock
    EXPECT_EQ(peek_long(0x462), 50u);  // _vbclock
    EXPECT_NEAR(double(peek_long(0x4BA)), 200.0, 2.0);  // _hz_200
    api68_close(engine);
  }
}

TEST_F(TosTest, HostCallsStayInsideTheRom) {
  // An ILLEGAL outside the ROM is still the illegal-instruction exception.
  start("tracks.bin", SC68_HW_YM);
  engine->cpu.memory[0x2000] = 0x4A;
  engine->cpu.memory[0x2001] = 0xFC;
  engine->cpu.pc = 0x2000;
  cpu68_execute(&engine->cpu);
  const char* msg = cpu68_error_pop(&engine->cpu);
  EXPECT_STREQ(msg ? msg : "", "Illegal pc:002002");
}

}  // namespace
