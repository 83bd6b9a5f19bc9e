// The emulated machine's operating system: ROM installation, system
// variables, and the host side of the ROM's calls (see engine/tos68.h for the
// functions answered).
//
// Every call arrives with the trap's exception frame on the stack: SR at 0(sp),
// the return address at 2(sp), the function number at 6(sp) and its arguments
// from 8(sp) on, as the caller pushed them. The answer goes to D0; the ROM's
// RTE returns to the caller.
#include "engine/tos68.h"

#include <cstring>
#include <initializer_list>

#include "cpu68/cpu68.h"
#include "engine/api68_services.h"
#include "engine/tos68_rom.h"  // generated from engine/tos68.bin

namespace {

// Entries of the ROM's directory, in its order.
enum RomEntry {
  GEMDOS_CALL, BIOS_CALL, XBIOS_CALL, TIMER_C_CALL,
  GEMDOS_ENTRY, BIOS_ENTRY, XBIOS_ENTRY, TIMER_C_ENTRY,
  RETURN, CRITIC, KBD_VECTORS, IOREC, VBL_QUEUE, COOKIE_JAR, ST_HEADER, STE_HEADER,
  ROM_END, SOUND_SCRIPT, EXCEPTION_RETURN, ROM_ENTRIES
};
constexpr uint32_t DIRECTORY = 0x64;
static_assert(sizeof tos68_rom >= DIRECTORY + 4 * ROM_ENTRIES, "ROM directory");
static_assert(TOS68_ROM + sizeof tos68_rom <= TOS68_SCREEN, "the ROM fits below the screen");

uint32_t rom_entry(int i) {
  const uint8_t* p = tos68_rom + DIRECTORY + 4 * i;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// System variables.
constexpr uint32_t ETV_TIMER = 0x400, ETV_CRITIC = 0x404, ETV_TERM = 0x408;
constexpr uint32_t MEMVALID = 0x420, MEMCNTLR = 0x424, PHYSTOP = 0x42E, MEMBOT = 0x432, MEMTOP = 0x436;
constexpr uint32_t MEMVAL2 = 0x43A, TIMR_MS = 0x442, V_BAS_AD = 0x44E, VBLSEM = 0x452, NVBLS = 0x454;
constexpr uint32_t VBLQUEUE = 0x456, VBCLOCK = 0x462, FRCLOCK = 0x466, SYSBASE = 0x4F2;
constexpr uint32_t MEMVAL3 = 0x51A, P_COOKIES = 0x5A0;

// Exception vectors the ROM serves.
constexpr uint32_t TRAP_1 = 0x84, TRAP_13 = 0xB4, TRAP_14 = 0xB8;

// MFP registers.
constexpr uint32_t MFP_IERA = 0xFFFFFA07, MFP_IERB = 0xFFFFFA09, MFP_IMRA = 0xFFFFFA13,
                   MFP_IMRB = 0xFFFFFA15, MFP_VR = 0xFFFFFA17, MFP_TACR = 0xFFFFFA19,
                   MFP_TCDCR = 0xFFFFFA1D, MFP_TADR = 0xFFFFFA1F, MFP_TCDR = 0xFFFFFA23;
// TOS's vector register: vectors from 0x40 (0x100 in memory), software end of interrupt.
constexpr uint32_t TOS_VR = 0x48;
// The 200 Hz system timer: timer C, prescaler 64, data 192 (2457600 / 64 / 192).
constexpr uint32_t TIMER_C_CONTROL = 0x50, TIMER_C_DATA = 192, TIMER_C_BIT = 0x20;
constexpr uint32_t TIMER_C_VECTOR_OFFSET = 0x14;

// YM-2149 register select and data.
constexpr uint32_t YM_SELECT = 0xFFFF8800, YM_DATA = 0xFFFF8802;
// Shifter: resolution and palette.
constexpr uint32_t SHIFTER_RES = 0xFFFF8260, PALETTE = 0xFFFF8240;

// GEMDOS error codes.
constexpr uint32_t EIMBA = uint32_t(-40);  // not the start of an allocated block
constexpr uint32_t EGSBF = uint32_t(-67);  // Mshrink asked to grow a block
// Sversion: GEMDOS 0.21, minor number in the high byte.
constexpr uint32_t GEMDOS_VERSION = 0x1500;

// Cycles of a 50 Hz frame (the engine's, a VBL tune's), in which _frclock and
// _vbclock count.
constexpr uint32_t VBL_CYCLES = 160000;
// Commands one step of a sound script may run: a script of register writes
// alone ends its step here (a real one waits long before).
constexpr int SCRIPT_COMMANDS_PER_STEP = 256;

uint32_t round16(uint32_t n) { return (n + 15u) & ~15u; }

// The answers to the ROM's calls, on one machine's state and CPU. The bus
// functions take the CPU implicitly here, as 68000 code would reach the chips.
struct Os {
  Tos68& t;
  Cpu68* cpu;

  uint32_t bus_read_byte(uint32_t a) { return ::bus_read_byte(cpu, a); }
  uint32_t bus_read_word(uint32_t a) { return ::bus_read_word(cpu, a); }
  uint32_t bus_read_long(uint32_t a) { return ::bus_read_long(cpu, a); }
  void bus_write_byte(uint32_t a, uint32_t v) { ::bus_write_byte(cpu, a, v); }
  void bus_write_word(uint32_t a, uint32_t v) { ::bus_write_word(cpu, a, v); }
  void bus_write_long(uint32_t a, uint32_t v) { ::bus_write_long(cpu, a, v); }

  // ---- heap ----

  uint32_t heap_largest() {
    uint32_t best = 0, at = t.heap_lo;
    for (int i = 0; i <= t.block_count; ++i) {
      const uint32_t limit = i < t.block_count ? t.blocks[i].start : t.heap_hi;
      if (limit - at > best) best = limit - at;
      if (i < t.block_count) at = t.blocks[i].start + t.blocks[i].size;
    }
    return best;
  }

  // First fit in address order; 0 when nothing fits.
  uint32_t heap_alloc(uint32_t size) {
    if (size == 0 || size > t.heap_hi - t.heap_lo || t.block_count == TOS68_MAX_BLOCKS) return 0;
    size = round16(size);
    uint32_t at = t.heap_lo;
    for (int i = 0; i <= t.block_count; ++i) {
      const uint32_t limit = i < t.block_count ? t.blocks[i].start : t.heap_hi;
      if (limit - at >= size) {
        std::memmove(&t.blocks[i + 1], &t.blocks[i], sizeof(Tos68Block) * size_t(t.block_count - i));
        t.blocks[i] = Tos68Block{at, size};
        ++t.block_count;
        return at;
      }
      if (i < t.block_count) at = t.blocks[i].start + t.blocks[i].size;
    }
    return 0;
  }

  int find_block(uint32_t start) {
    for (int i = 0; i < t.block_count; ++i)
      if (t.blocks[i].start == start) return i;
    return -1;
  }

  void remove_block(int i) {
    std::memmove(&t.blocks[i], &t.blocks[i + 1], sizeof(Tos68Block) * size_t(t.block_count - i - 1));
    --t.block_count;
  }

  uint32_t heap_free(uint32_t start) {
    const int i = find_block(start);
    if (i < 0) return EIMBA;
    remove_block(i);
    return 0;
  }

  uint32_t heap_shrink(uint32_t start, uint32_t size) {
    const int i = find_block(start);
    if (i < 0) return EIMBA;
    if (size > t.blocks[i].size) return EGSBF;
    if (size == 0) {
      remove_block(i);
    } else {
      t.blocks[i].size = round16(size);
    }
    return 0;
  }

  // Malloc and Mxalloc: -1 asks for the largest free block's size.
  uint32_t malloc_call(uint32_t size) { return size == 0xFFFFFFFFu ? heap_largest() : heap_alloc(size); }

  // ---- the chips, through the bus as 68000 code would reach them ----

  uint32_t ym_read(uint32_t reg) {
    bus_write_byte(YM_SELECT, reg);
    return bus_read_byte(YM_SELECT);
  }

  void ym_write(uint32_t reg, uint32_t value) {
    reg &= 15;
    // The mixer register's port direction bits belong to the system, not the script.
    if (reg == 7) value = (value & 0x3F) | (ym_read(7) & 0xC0);
    bus_write_byte(YM_SELECT, reg);
    bus_write_byte(YM_DATA, value);
  }

  // MFP interrupt n (0-15): its bit in register set A (8-15) or B (0-7).
  void mfp_interrupt_bits(uint32_t n, bool on) {
    n &= 15;
    const uint32_t ier = n >= 8 ? MFP_IERA : MFP_IERB, imr = n >= 8 ? MFP_IMRA : MFP_IMRB;
    const uint32_t bit = 1u << (n & 7);
    for (uint32_t reg : {ier, imr}) {
      const uint32_t v = bus_read_byte(reg);
      bus_write_byte(reg, on ? v | bit : v & ~bit);
    }
  }

  uint32_t mfp_vector_base() { return (bus_read_byte(MFP_VR) & 0xF0) * 4; }

  // Xbtimer(timer, control, data, vector): clear the timer's control bits, write
  // its data, its vector, then set its control bits.
  void xbtimer(uint32_t timer, uint32_t control, uint32_t data, uint32_t vector) {
    static constexpr uint32_t vector_offsets[4] = {0x34, 0x20, 0x14, 0x10};
    timer &= 3;
    const uint32_t data_reg = MFP_TADR + 2 * timer;
    if (timer < 2) {
      const uint32_t control_reg = MFP_TACR + 2 * timer;
      bus_write_byte(control_reg, 0);
      bus_write_byte(data_reg, data);
      bus_write_long(mfp_vector_base() + vector_offsets[timer], vector);
      bus_write_byte(control_reg, control);
    } else {
      const uint32_t shift = timer == 2 ? 4 : 0;
      bus_write_byte(MFP_TCDCR, bus_read_byte(MFP_TCDCR) & ~(0xFu << shift));
      bus_write_byte(data_reg, data);
      bus_write_long(mfp_vector_base() + vector_offsets[timer], vector);
      bus_write_byte(MFP_TCDCR, bus_read_byte(MFP_TCDCR) | ((control & 15) << shift));
    }
  }

  // ---- the sound script ----

  // Runs commands from script until a wait, the end or a sweep step; the next
  // command's address, or 0 at the end. A $81 sweep writes the temporary register
  // and adds its step once a tick until the register reaches the end value.
  uint32_t script_run(uint32_t script) {
    for (int n = 0; n < SCRIPT_COMMANDS_PER_STEP && script; ++n) {
      const uint32_t command = bus_read_byte(script);
      const uint32_t arg = bus_read_byte(script + 1);
      if (command < 0x10) {
        ym_write(command, arg);
        script += 2;
      } else if (command == 0x80) {
        t.script_temp = arg;
        script += 2;
      } else if (command == 0x81) {
        ym_write(arg, t.script_temp);
        t.script_temp = (t.script_temp + bus_read_byte(script + 2)) & 0xFF;
        if (t.script_temp != bus_read_byte(script + 3)) return script;
        script += 4;
      } else if (command >= 0x82) {
        script += 2;
        if (arg == 0) return 0;
        t.script_wait = arg;
        return script;
      } else {
        script += 2;  // 0x10-0x7F: no command; skipped with its byte
      }
    }
    return script;
  }

  // One 50 Hz step of the running script, after its wait.
  void script_step() {
    uint32_t script = bus_read_long(rom_entry(SOUND_SCRIPT));
    if (!script) return;
    if (!t.script_wait || !--t.script_wait) script = script_run(script);
    bus_write_long(rom_entry(SOUND_SCRIPT), script);
  }

  // ---- the traps ----

  uint32_t arg_word(uint32_t offset) { return bus_read_word(cpu->a[7] + 8 + offset); }
  uint32_t arg_long(uint32_t offset) { return bus_read_long(cpu->a[7] + 8 + offset); }

  // Super(stack): 1 asks the mode (-1 supervisor, 0 user); otherwise the caller
  // changes mode. This 68000 has one stack, so the stack stays where it is.
  uint32_t super(uint32_t stack) {
    const uint32_t frame = cpu->a[7];
    const uint32_t sr = bus_read_word(frame);
    if (stack == 1) return (sr & 0x2000) ? 0xFFFFFFFFu : 0;
    bus_write_word(frame, sr ^ 0x2000);
    return frame + 6;
  }

  void gemdos() {
    uint32_t& d0 = cpu->d[0];
    switch (bus_read_word(cpu->a[7] + 6)) {
      case 32: d0 = super(arg_long(0)); break;
      case 48: d0 = GEMDOS_VERSION; break;
      case 68:  // Mxalloc(size, mode): every mode takes the same RAM
      case 72: d0 = malloc_call(arg_long(0)); break;
      case 73: d0 = heap_free(arg_long(0)); break;
      case 74: d0 = heap_shrink(arg_long(2), arg_long(6)); break;  // Mshrink(0, block, size)
      default: d0 = 0; break;
    }
  }

  void bios() {
    uint32_t& d0 = cpu->d[0];
    switch (bus_read_word(cpu->a[7] + 6)) {
      case 5: {  // Setexc(number, vector): -1 only reads
        const uint32_t address = (arg_word(0) & 0x1FF) * 4;
        const uint32_t vector = arg_long(2);
        d0 = bus_read_long(address);
        if (vector != 0xFFFFFFFFu) bus_write_long(address, vector);
        break;
      }
      case 6: d0 = 20; break;  // Tickcal: milliseconds per system timer tick
      default: d0 = 0; break;
    }
  }

  void xbios() {
    uint32_t& d0 = cpu->d[0];
    switch (bus_read_word(cpu->a[7] + 6)) {
      case 2:    // Physbase
      case 3:    // Logbase
        d0 = bus_read_long(V_BAS_AD);
        break;
      case 4: d0 = bus_read_byte(SHIFTER_RES) & 3; break;  // Getrez
      case 7: {  // Setcolor(number, colour): a negative colour only reads
        const uint32_t reg = PALETTE + 2 * (arg_word(0) & 15);
        d0 = bus_read_word(reg) & 0xFFF;
        if (!(arg_word(2) & 0x8000)) bus_write_word(reg, arg_word(2));
        break;
      }
      case 13:  // Mfpint(number, vector): the vector only; Jenabint enables
        bus_write_long(mfp_vector_base() + 4 * (arg_word(0) & 15), arg_long(2));
        break;
      case 14: d0 = rom_entry(IOREC); break;  // Iorec, whatever the device
      case 17:  // Random: 24 bits
        t.random_seed = t.random_seed * 3141592621u + 1u;
        d0 = (t.random_seed >> 8) & 0xFFFFFF;
        break;
      case 26: mfp_interrupt_bits(arg_word(0), false); break;  // Jdisint
      case 27: mfp_interrupt_bits(arg_word(0), true); break;   // Jenabint
      case 28: {  // Giaccess(data, register): bit 7 of the register number writes
        const uint32_t reg = arg_word(2);
        if (reg & 0x80) ym_write(reg & 15, arg_word(0) & 0xFF);
        d0 = ym_read(reg & 15);
        break;
      }
      case 29: ym_write(14, ym_read(14) & arg_word(0)); break;  // Offgibit(and mask)
      case 30: ym_write(14, ym_read(14) | arg_word(0)); break;  // Ongibit(or mask)
      case 31: xbtimer(arg_word(0), arg_word(2), arg_word(4), arg_long(6)); break;
      case 32: {  // Dosound(script): a negative pointer only reads
        const uint32_t at = arg_long(0);
        d0 = bus_read_long(rom_entry(SOUND_SCRIPT));
        if (!(at & 0x80000000u)) {
          bus_write_long(rom_entry(SOUND_SCRIPT), at);
          t.script_wait = 0;
        }
        break;
      }
      case 34: d0 = rom_entry(KBD_VECTORS); break;  // Kbdvbase
      case 37: break;                               // Vsync: the frame goes on
      case 64: d0 = 0; break;                       // Blitmode: no blitter
      default: break;
    }
  }

  void host_call(uint32_t address) {
    if (address == rom_entry(TIMER_C_CALL)) {
      script_step();
      return;
    }
    static const struct {
      RomEntry call;
      const char* name;
      void (Os::*answer)();
    } traps[] = {{GEMDOS_CALL, "GEMDOS", &Os::gemdos}, {BIOS_CALL, "BIOS", &Os::bios}, {XBIOS_CALL, "XBIOS", &Os::xbios}};
    for (const auto& trap : traps) {
      if (address != rom_entry(trap.call)) continue;
      const uint32_t function = bus_read_word(cpu->a[7] + 6);
      const uint32_t first = arg_long(0);
      (this->*trap.answer)();
      api68_debug("tos68: %s %u ($%08x) -> $%08x\n", trap.name, function, first, cpu->d[0]);
      return;
    }
  }
};

void host_call(void* context, uint32_t address) {
  Tos68* tos = static_cast<Tos68*>(context);
  Os{*tos, tos->cpu}.host_call(address);
}

}  // namespace

void tos68_install(Tos68* tos, Cpu68* cpu, const Tos68Machine& machine) {
  tos->cpu = cpu;
  Os os{*tos, cpu};
  std::memcpy(cpu->memory + TOS68_ROM, tos68_rom, sizeof tos68_rom);
  // The RTE every empty vector (0 after the clear) reaches.
  std::memcpy(cpu->memory, tos68_rom + (rom_entry(EXCEPTION_RETURN) - TOS68_ROM), 2);
  cpu68_set_host_calls(cpu, TOS68_ROM, TOS68_ROM + sizeof tos68_rom, host_call, tos);

  os.bus_write_long(TRAP_1, rom_entry(GEMDOS_ENTRY));
  os.bus_write_long(TRAP_13, rom_entry(BIOS_ENTRY));
  os.bus_write_long(TRAP_14, rom_entry(XBIOS_ENTRY));
  os.bus_write_long(ETV_TIMER, rom_entry(RETURN));
  os.bus_write_long(ETV_CRITIC, rom_entry(CRITIC));
  os.bus_write_long(ETV_TERM, rom_entry(RETURN));

  // The heap: above the loaded file, with a gap for the work space that many
  // replays take right after their own code without asking (a quarter of the
  // free RAM, at most 256 KB), up to _memtop.
  const uint32_t loaded = round16(machine.loaded_end < TOS68_MEMTOP ? machine.loaded_end : TOS68_MEMTOP);
  const uint32_t quarter = round16((TOS68_MEMTOP - loaded) / 4);
  tos->heap_lo = loaded + (quarter < 0x40000 ? quarter : 0x40000);
  tos->heap_hi = TOS68_MEMTOP;
  tos->block_count = 0;

  os.bus_write_long(MEMVALID, 0x752019F3);
  os.bus_write_long(MEMVAL2, 0x237698AA);
  os.bus_write_long(MEMVAL3, 0x5555AAAA);
  os.bus_write_byte(MEMCNTLR, 0x0A);  // two 2 MB banks
  os.bus_write_long(PHYSTOP, CPU68_MEMORY_SIZE);
  os.bus_write_long(MEMBOT, tos->heap_lo);
  os.bus_write_long(MEMTOP, TOS68_MEMTOP);
  os.bus_write_word(TIMR_MS, 20);
  os.bus_write_long(V_BAS_AD, TOS68_SCREEN);
  os.bus_write_word(VBLSEM, 1);
  os.bus_write_word(NVBLS, 8);
  os.bus_write_long(VBLQUEUE, rom_entry(VBL_QUEUE));
  os.bus_write_long(SYSBASE, rom_entry(machine.ste ? STE_HEADER : ST_HEADER));
  os.bus_write_long(P_COOKIES, machine.ste ? rom_entry(COOKIE_JAR) : 0);

  tos->script_wait = 0;
  tos->script_temp = 0;
  tos->random_seed = 0x2545F491u;
  tos->vbl_cycles = 0;

  if (machine.mfp) {
    os.bus_write_byte(MFP_VR, TOS_VR);
    os.bus_write_long(os.mfp_vector_base() + TIMER_C_VECTOR_OFFSET, rom_entry(TIMER_C_ENTRY));
    os.bus_write_byte(MFP_TCDR, TIMER_C_DATA);
    os.bus_write_byte(MFP_TCDCR, TIMER_C_CONTROL);
    os.bus_write_byte(MFP_IERB, os.bus_read_byte(MFP_IERB) | TIMER_C_BIT);
    os.bus_write_byte(MFP_IMRB, os.bus_read_byte(MFP_IMRB) | TIMER_C_BIT);
  }
}

void tos68_frame(Tos68* tos, uint32_t cycles) {
  Os os{*tos, tos->cpu};
  tos->vbl_cycles += cycles;
  if (tos->vbl_cycles < VBL_CYCLES) return;
  const uint32_t frames = tos->vbl_cycles / VBL_CYCLES;
  tos->vbl_cycles -= frames * VBL_CYCLES;
  os.bus_write_long(FRCLOCK, os.bus_read_long(FRCLOCK) + frames);
  os.bus_write_long(VBCLOCK, os.bus_read_long(VBCLOCK) + frames);
}

uint32_t tos68_heap_start(const Tos68* tos) { return tos->heap_lo; }
uint32_t tos68_heap_end(const Tos68* tos) { return tos->heap_hi; }
