// Runs the 68000 single-step vectors (MAME-generated, one instruction each) through
// cpu68_execute and compares registers, SR, PC and every listed memory byte.
//
// The emulator departs from a real 68000 on purpose (no address errors, one stack,
// no privilege checks, RESET resets the CPU, mask 7 after every exception...). Each
// vector is put in one class by the written rules of classify(); the classes with a
// defined outcome are compared with the rule's allowance, the others are run and
// counted. The run ends with "N passed, N failed" over the compared classes.
//
// Usage: cpu68_vectors [--expected-failures FILE] [--show N] [--only NAME]
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cpu68/cpu68.h"

namespace {

struct State {
  uint32_t reg[19];  // d0-d7, a0-a6, usp, ssp, sr, pc
  uint32_t prefetch[2];
  std::vector<std::pair<uint32_t, uint8_t>> ram;  // 24-bit address, byte
};

enum { R_USP = 15, R_SSP = 16, R_SR = 17, R_PC = 18 };

struct Vector {
  std::string name;
  State initial, final;
  bool address_error = false;
};

// Little-endian reader over one file; a short file marks itself bad.
struct Reader {
  const std::vector<uint8_t>& data;
  size_t pos = 0;
  bool bad = false;
  // Little-endian value of n bytes.
  uint32_t le(int n) {
    if (pos + n > data.size()) {
      bad = true;
      return 0;
    }
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | data[pos + i];
    pos += n;
    return v;
  }
  uint32_t u32() { return le(4); }
  uint32_t u16() { return le(2); }
  uint8_t u8() { return static_cast<uint8_t>(le(1)); }
  void skip(size_t n) {
    if (pos + n > data.size()) bad = true;
    else pos += n;
  }
};

bool read_state(Reader& r, State& s) {
  r.u32();
  if (r.u32() != 0x01234567) return false;
  for (uint32_t& v : s.reg) v = r.u32();
  s.prefetch[0] = r.u32();
  s.prefetch[1] = r.u32();
  uint32_t n = r.u32();
  if (r.bad || n > 100000) return false;
  s.ram.clear();
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t addr = r.u32() & 0xFFFFFF;
    uint32_t word = r.u16();
    s.ram.emplace_back(addr, static_cast<uint8_t>(word >> 8));
    s.ram.emplace_back(addr | 1, static_cast<uint8_t>(word));
  }
  return !r.bad;
}

bool read_vector(Reader& r, Vector& v) {
  r.u32();
  if (r.u32() != 0xABC12367) return false;
  r.u32();
  if (r.u32() != 0x89ABCDEF) return false;
  uint32_t len = r.u32();
  if (r.bad || r.pos + len > r.data.size()) return false;
  v.name.assign(reinterpret_cast<const char*>(&r.data[r.pos]), len);
  r.skip(len);
  if (!read_state(r, v.initial) || !read_state(r, v.final)) return false;
  r.u32();
  if (r.u32() != 0x456789AB) return false;
  r.u32();
  uint32_t count = r.u32();
  v.address_error = false;
  for (uint32_t i = 0; i < count && !r.bad; ++i) {
    uint8_t kind = r.u8();
    r.u32();
    if (kind == 0) continue;
    r.skip(20);
    if (kind == 4 || kind == 5) v.address_error = true;
  }
  return !r.bad;
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  out.resize(size > 0 ? static_cast<size_t>(size) : 0);
  bool ok = std::fread(out.data(), 1, out.size(), f) == out.size();
  std::fclose(f);
  return ok;
}

// The 16 MB address space above bit 23 as seen through the test chip on every page.
std::vector<uint8_t> io_space(0x1000000);

uint32_t io_get(uint32_t address, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | io_space[(address + i) & 0xFFFFFF];
  return v;
}

// Every I/O byte written, so that the next vector starts from zeros again.
std::vector<uint32_t> io_written;

void io_put(uint32_t address, int n, uint32_t value) {
  for (int i = n - 1; i >= 0; --i, value >>= 8) {
    io_space[(address + i) & 0xFFFFFF] = static_cast<uint8_t>(value);
    io_written.push_back((address + i) & 0xFFFFFF);
  }
}

uint32_t io_rb(IoPlugin*, uint32_t a, uint32_t) { return io_get(a, 1); }
uint32_t io_rw(IoPlugin*, uint32_t a, uint32_t) { return io_get(a, 2); }
uint32_t io_rl(IoPlugin*, uint32_t a, uint32_t) { return io_get(a, 4); }
void io_wb(IoPlugin*, uint32_t a, uint32_t v, uint32_t) { io_put(a, 1, v); }
void io_ww(IoPlugin*, uint32_t a, uint32_t v, uint32_t) { io_put(a, 2, v); }
void io_wl(IoPlugin*, uint32_t a, uint32_t v, uint32_t) { io_put(a, 4, v); }

IoPlugin test_chips[256];
Cpu68 cpu;

uint8_t ram[CPU68_MEMORY_ALLOC];
// Addresses below bit 23 reach RAM through this mask.
constexpr uint32_t RAM_ALIAS_MASK = CPU68_MEMORY_SIZE - 1;

// Classes, in the order the rules are tried.
enum Class {
  STRICT,
  ADDRESS_ERROR,
  USER_MODE,
  RESET_STOP,
  RAM_ALIAS,
  UNVERIFIED,
  ILLEGAL_PC,
  EXCEPTION_MASK,
  UNDEFINED_FLAGS,
  CLASS_COUNT
};

const char* const class_names[CLASS_COUNT] = {
    "strict (everything compared)",
    "address error (none here; run only)",
    "user mode: exception or privileged (one stack; run only)",
    "RESET / STOP (as this CPU defines them)",
    "RAM aliasing once masked to 4 MB (run only)",
    "TAS / TRAPV (unverified vectors)",
    "illegal/line A/line F: PC after the opcode stacked",
    "exception: SR interrupt mask 7",
    "undefined flags: DIV overflow N Z; CHK Z V C (N without trap)",
};

// Compared classes count in the final line; the others are only run.
bool compared(int c) { return c != ADDRESS_ERROR && c != USER_MODE && c != RAM_ALIAS && c != UNVERIFIED; }

uint32_t initial_long(const State& s, uint32_t address) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t a = address + i;
    auto it = std::find_if(s.ram.begin(), s.ram.end(), [a](const auto& e) { return e.first == a; });
    if (it == s.ram.end()) return 0xFFFFFFFF;
    v = (v << 8) | it->second;
  }
  return v;
}

// Vector address of the exception a vector takes, judged by its final PC being an
// exception handler (plus the 4-byte prefetch) read from the initial vector table; 0 if none.
uint32_t exception_taken(const Vector& v) {
  static const uint32_t vectors[] = {0x10, 0x14, 0x18, 0x1C, 0x28, 0x2C, 0x80, 0x84, 0x88, 0x8C, 0x90, 0x94,
                                     0x98, 0x9C, 0xA0, 0xA4, 0xA8, 0xAC, 0xB0, 0xB4, 0xB8, 0xBC};
  for (uint32_t a : vectors)
    if (initial_long(v.initial, a) + 4 == v.final.reg[R_PC]) return a;
  return 0;
}

// Listed addresses that share a RAM byte once masked, reading RAM for data (bit 23
// clear) or for instruction fetch (the ten bytes from the opcode on).
bool ram_aliasing(const Vector& v) {
  std::map<uint32_t, uint32_t> seen;
  const uint32_t op = (v.initial.reg[R_PC] - 4) & 0xFFFFFF;
  for (const State* s : {&v.initial, &v.final})
    for (const auto& e : s->ram) {
      bool fetched = ((e.first - op) & 0xFFFFFF) < 10;
      if ((e.first & 0x800000) && !fetched) continue;
      auto [it, fresh] = seen.emplace(e.first & RAM_ALIAS_MASK, e.first);
      if (!fresh && it->second != e.first) return true;
    }
  return false;
}

struct Allowance {
  uint32_t sr_mask = 0xA71F;     // SR bits compared
  uint32_t stacked_mask = 0;     // with an exception: bits of the stacked SR compared
  uint32_t prefetch = 4;         // final PC minus the next instruction's address
  bool illegal_pc = false;
  bool as_reset = false;
  bool as_stop = false;
};

int classify(const Vector& v, const std::string& file, Allowance& allow) {
  const uint32_t sr0 = v.initial.reg[R_SR], sr1 = v.final.reg[R_SR];
  const std::string base = file.substr(0, file.find('.'));
  if (v.address_error) return ADDRESS_ERROR;
  if (base == "RESET" || base == "STOP") {
    allow.as_reset = base == "RESET";
    // In user mode the 68000 refuses STOP; here it runs: compare with the initial state.
    allow.as_stop = base == "STOP" && !(sr0 & 0x2000);
    // A stopped 68000 leaves its prefetch undone; this one goes on at the next instruction.
    allow.prefetch = 0;
    return RESET_STOP;
  }
  if (!(sr0 & 0x2000) && (sr1 & 0x2000)) return USER_MODE;
  if (ram_aliasing(v)) return RAM_ALIAS;
  int cls = STRICT;
  uint32_t vec = exception_taken(v);
  if (vec) {
    allow.sr_mask &= ~0x0700u;
    allow.stacked_mask = 0xFFFF;
    cls = EXCEPTION_MASK;
    if (vec == 0x10 || vec == 0x28 || vec == 0x2C) {
      allow.illegal_pc = true;
      cls = ILLEGAL_PC;
    }
  }
  if (base == "CHK") {
    // The manual leaves Z, V, C undefined, and N too when no trap is taken.
    allow.sr_mask &= vec ? ~0x07u : ~0x0Fu;
    allow.stacked_mask &= ~0x07u;
    if (cls == STRICT) cls = UNDEFINED_FLAGS;
  }
  if ((base == "DIVU" || base == "DIVS") && !vec && (sr1 & 0x02)) {
    allow.sr_mask &= ~0x0Cu;
    cls = UNDEFINED_FLAGS;
  }
  if (base == "TAS" || base == "TRAPV") cls = UNVERIFIED;
  return cls;
}

// Unlisted memory reads as 0 in every vector. A vector that matched wrote only listed
// bytes; after any other the whole RAM is cleared.
void clear_memory(const Vector& v, bool matched) {
  for (const State* s : {&v.initial, &v.final})
    for (const auto& e : s->ram) {
      ram[e.first & RAM_ALIAS_MASK] = 0;
      io_space[e.first] = 0;
    }
  for (uint32_t a : io_written) io_space[a] = 0;
  io_written.clear();
  if (!matched) std::memset(ram, 0, sizeof ram);
}

void load(const Vector& v) {
  const State& s = v.initial;
  for (const auto& e : s.ram) {
    ram[e.first & RAM_ALIAS_MASK] = e.second;
    io_space[e.first] = e.second;
  }
  const uint32_t op = s.reg[R_PC] - 4;
  for (uint32_t i = 0; i < 4; ++i) {
    uint8_t b = static_cast<uint8_t>(s.prefetch[i >> 1] >> (i & 1 ? 0 : 8));
    ram[(op + i) & RAM_ALIAS_MASK] = b;
    io_space[(op + i) & 0xFFFFFF] = b;
  }
  RegisterSet68 r{};
  for (int i = 0; i < 8; ++i) r.d[i] = s.reg[i];
  for (int i = 0; i < 7; ++i) r.a[i] = s.reg[8 + i];
  const bool super = s.reg[R_SR] & 0x2000;
  r.a[7] = super ? s.reg[R_SSP] : s.reg[R_USP];
  r.usp = s.reg[R_USP];
  r.sr = s.reg[R_SR];
  r.pc = op;
  cpu68_load_registers(&cpu, &r);
  cpu68_set_cycle(&cpu, 0);
}

// Compares the emulator with the vector's final state; fills why with the first mismatch.
bool check(const Vector& v, const Allowance& allow, std::string& why) {
  RegisterSet68 r;
  cpu68_store_registers(&cpu, &r);
  char buf[160];
  auto fail = [&](const char* what, uint32_t got, uint32_t want) {
    std::snprintf(buf, sizeof buf, "%s: got %08x want %08x", what, got, want);
    why = buf;
    return false;
  };
  if (allow.as_reset) {
    for (int i = 0; i < 8; ++i)
      if (r.d[i] || (i < 7 && r.a[i])) return fail("register after RESET", i, 0);
    if (r.a[7] != CPU68_MEMORY_SIZE - 4) return fail("A7 after RESET", r.a[7], CPU68_MEMORY_SIZE - 4);
    if (r.sr != 0x2700) return fail("SR after RESET", r.sr, 0x2700);
    if (r.pc != 0) return fail("PC after RESET", r.pc, 0);
    return true;
  }
  State stopped;
  if (allow.as_stop) {
    stopped = v.initial;
    stopped.reg[R_SR] = v.initial.prefetch[1] & 0xFFFF;
    stopped.reg[R_PC] = v.initial.reg[R_PC];
  }
  const State& f = allow.as_stop ? stopped : v.final;
  static const char* const dn[] = {"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7"};
  static const char* const an[] = {"A0", "A1", "A2", "A3", "A4", "A5", "A6"};
  for (int i = 0; i < 8; ++i)
    if (r.d[i] != f.reg[i]) return fail(dn[i], r.d[i], f.reg[i]);
  for (int i = 0; i < 7; ++i)
    if (r.a[i] != f.reg[8 + i]) return fail(an[i], r.a[i], f.reg[8 + i]);
  // One stack: A7 follows the stack pointer of the mode the vector started in.
  const bool super = v.initial.reg[R_SR] & 0x2000;
  const uint32_t a7 = super ? f.reg[R_SSP] : f.reg[R_USP];
  if (r.a[7] != a7) return fail("A7", r.a[7], a7);
  if (super && r.usp != f.reg[R_USP]) return fail("USP", r.usp, f.reg[R_USP]);
  if ((r.sr & allow.sr_mask) != (f.reg[R_SR] & allow.sr_mask)) return fail("SR", r.sr, f.reg[R_SR]);
  if (!(allow.sr_mask & 0x0700) && (r.sr & 0x0700) != 0x0700) return fail("SR mask", r.sr, 0x0700);
  if (r.pc + allow.prefetch != f.reg[R_PC]) return fail("PC+prefetch", r.pc + allow.prefetch, f.reg[R_PC]);
  std::map<uint32_t, uint8_t> want, mask;
  for (const auto& e : f.ram) want[e.first] = e.second;
  if (allow.stacked_mask) {
    // Undefined flags leave their trace in the stacked SR as well.
    mask[a7 & 0xFFFFFF] = static_cast<uint8_t>(allow.stacked_mask >> 8);
    mask[(a7 + 1) & 0xFFFFFF] = static_cast<uint8_t>(allow.stacked_mask);
  }
  if (allow.illegal_pc) {
    // The stacked PC here is the address after the opcode word: two more than the 68000's.
    uint32_t at = (a7 + 2) & 0xFFFFFF;
    uint32_t pc = 0;
    for (uint32_t i = 0; i < 4; ++i) pc = (pc << 8) | want[(at + i) & 0xFFFFFF];
    pc += 2;
    for (uint32_t i = 0; i < 4; ++i) want[(at + i) & 0xFFFFFF] = static_cast<uint8_t>(pc >> (24 - 8 * i));
  }
  for (const auto& [a, b] : want) {
    uint8_t got = (a & 0x800000) ? io_space[a] : ram[a & RAM_ALIAS_MASK];
    auto m = mask.find(a);
    uint8_t bits = m == mask.end() ? 0xFF : m->second;
    if ((got ^ b) & bits) {
      std::snprintf(buf, sizeof buf, "byte %06x: got %02x want %02x", a, got, b);
      why = buf;
      return false;
    }
  }
  return true;
}

struct Tally {
  unsigned pass = 0, total = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> expected;
  unsigned show = 0;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--expected-failures" && i + 1 < argc) {
      FILE* f = std::fopen(argv[++i], "r");
      char line[256];
      while (f && std::fgets(line, sizeof line, f)) {
        std::string s = line;
        s.erase(s.find_last_not_of(" \r\n\t") + 1);
        if (!s.empty() && s[0] != '#') expected.insert(s);
      }
      if (f) std::fclose(f);
    } else if (arg == "--show" && i + 1 < argc) {
      show = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    }
  }
  const char* env = std::getenv("CHIPTIDE_SHARED");
  std::string dir = std::string(env && *env ? env : CHIPTIDE_SHARED) + "/m68000/v1";
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 9 && n.compare(n.size() - 9, 9, ".json.bin") == 0) files.push_back(n);
    }
    closedir(d);
  }
  if (files.empty()) {
    std::printf("cpu68_vectors: no vectors in %s: skipped\n", dir.c_str());
    return 0;
  }
  std::sort(files.begin(), files.end());

  if (EMU68_init(&cpu, ram, CPU68_MEMORY_SIZE) != 0) {
    std::printf("cpu68_vectors: EMU68_init failed\n");
    return 1;
  }
  for (uint32_t p = 0; p < 256; ++p) {
    IoPlugin& c = test_chips[p];
    std::snprintf(c.name, sizeof c.name, "test page %02X", p);
    c.addr_lo = 0xFFFF0000u | p << 8;
    c.addr_hi = c.addr_lo | 0xFF;
    c.read_byte = io_rb;
    c.read_word = io_rw;
    c.read_long = io_rl;
    c.write_byte = io_wb;
    c.write_word = io_ww;
    c.write_long = io_wl;
    cpu68_attach_io(&cpu, &c);
  }

  Tally classes[CLASS_COUNT];
  unsigned passed = 0, failed = 0, excused = 0;
  std::printf("%-22s %13s %13s %s\n", "file", "compared", "run only", "");
  for (const std::string& file : files) {
    if (!only.empty() && file.compare(0, only.size(), only) != 0) continue;
    std::vector<uint8_t> data;
    if (!read_file(dir + "/" + file, data)) {
      std::printf("%-22s unreadable\n", file.c_str());
      ++failed;
      continue;
    }
    Reader r{data};
    if (r.u32() != 0x1A3F5D71) {
      std::printf("%-22s bad magic\n", file.c_str());
      ++failed;
      continue;
    }
    const uint32_t count = r.u32();
    Tally cmp, run;
    unsigned shown = 0;
    Vector v;
    for (uint32_t i = 0; i < count; ++i) {
      if (!read_vector(r, v)) {
        std::printf("%-22s truncated at vector %u\n", file.c_str(), i);
        ++cmp.total;
        break;
      }
      Allowance allow;
      int cls = classify(v, file, allow);
      load(v);
      cpu68_execute(&cpu);
      while (cpu68_error_pop(&cpu)) {
      }
      std::string why;
      bool ok = check(v, allow, why);
      clear_memory(v, ok);
      Tally& t = compared(cls) ? cmp : run;
      ++t.total;
      ++classes[cls].total;
      if (ok) {
        ++t.pass;
        ++classes[cls].pass;
      } else if (compared(cls) && shown < show) {
        ++shown;
        std::printf("  %s [%s]: %s\n", v.name.c_str(), class_names[cls], why.c_str());
      }
    }
    const unsigned bad = cmp.total - cmp.pass;
    const bool excuse = expected.count(file) != 0;
    std::printf("%-22s %6u/%-6u %6u/%-6u%s\n", file.c_str(), cmp.pass, cmp.total, run.pass, run.total,
                bad ? (excuse ? "  expected to fail" : "  FAILED") : (excuse ? "  passes: drop it from the list" : ""));
    passed += cmp.pass;
    if (excuse) excused += bad;
    else failed += bad;
  }
  std::printf("\n%-58s %13s\n", "class", "pass/total");
  for (int c = 0; c < CLASS_COUNT; ++c)
    std::printf("%-58s %6u/%-6u\n", class_names[c], classes[c].pass, classes[c].total);
  if (excused) std::printf("%u failures in files listed as expected to fail\n", excused);
  std::printf("%u passed, %u failed\n", passed, failed);
  return failed ? 1 : 0;
}
