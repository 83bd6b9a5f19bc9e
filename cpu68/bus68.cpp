// The 68000 bus: RAM below address bit 23, chips above it, decoded by page.
//
//   instructions -> get_ea + operand read/write -> bus_read_* / bus_write_*
//                                                    |-- bit 23 clear: RAM[addr & 0x3FFFFF]
//                                                    `-- bit 23 set: cpu->io_pages[(addr >> 8) & 0xFF] -> IoPlugin
#include <cstring>

#include "cpu68/cpu68.h"
#include "cpu68/inst68.h"

namespace cpu68_internal {

namespace {

uint32_t io_read_none(IoPlugin*, uint32_t, uint32_t) { return 0; }
void io_write_none(IoPlugin*, uint32_t, uint32_t, uint32_t) {}

// The plug-in of every page no chip serves: reads 0, ignores writes. It is never
// written, so every CPU shares it.
IoPlugin unmapped_io = {nullptr,       "unmapped",    0,       0,       io_read_none, io_read_none, io_read_none,
                        io_write_none, io_write_none, io_write_none, nullptr, nullptr, nullptr, nullptr, nullptr};

uint32_t page_of(uint32_t address) { return (address >> 8) & 0xFF; }

}  // namespace

// The page's plug-in has all six operations (attach fills in the missing ones).
template <int S>
__attribute__((noinline)) uint32_t io_read(Cpu68& cpu, uint32_t address) {
  IoPlugin* p = cpu.io_pages[(address >> 8) & 0xFF];
  const IoReadFn read = S == B ? p->read_byte : S == W ? p->read_word : p->read_long;
  return read(p, address, cpu.cycle);
}

template <int S>
__attribute__((noinline)) void io_write(Cpu68& cpu, uint32_t address, uint32_t value) {
  IoPlugin* p = cpu.io_pages[(address >> 8) & 0xFF];
  const IoWriteFn write = S == B ? p->write_byte : S == W ? p->write_word : p->write_long;
  write(p, address, value & MASK<S>, cpu.cycle);
}

template uint32_t io_read<B>(Cpu68&, uint32_t);
template uint32_t io_read<W>(Cpu68&, uint32_t);
template uint32_t io_read<L>(Cpu68&, uint32_t);
template void io_write<B>(Cpu68&, uint32_t, uint32_t);
template void io_write<W>(Cpu68&, uint32_t, uint32_t);
template void io_write<L>(Cpu68&, uint32_t, uint32_t);

}  // namespace cpu68_internal

using namespace cpu68_internal;

uint32_t bus_read_byte(Cpu68* cpu, uint32_t address) { return bus_read<B>(*cpu, address); }
uint32_t bus_read_word(Cpu68* cpu, uint32_t address) { return bus_read<W>(*cpu, address); }
uint32_t bus_read_long(Cpu68* cpu, uint32_t address) { return bus_read<L>(*cpu, address); }
void bus_write_byte(Cpu68* cpu, uint32_t address, uint32_t value) { bus_write<B>(*cpu, address, value); }
void bus_write_word(Cpu68* cpu, uint32_t address, uint32_t value) { bus_write<W>(*cpu, address, value); }
void bus_write_long(Cpu68* cpu, uint32_t address, uint32_t value) { bus_write<L>(*cpu, address, value); }

// The record's PC, for what runs outside a handler (host calls).
static uint32_t fetch_record(Cpu68* cpu, uint32_t (*fetch)(Pc&)) {
  Pc pc{cpu->pc, ram_at(cpu->memory, cpu->pc), cpu};
  const uint32_t v = fetch(pc);
  cpu->pc = pc;
  return v;
}

uint32_t fetch_word(Cpu68* cpu) { return fetch_record(cpu, fetch16); }
uint32_t fetch_long(Cpu68* cpu) { return fetch_record(cpu, fetch32); }
void push_word(Cpu68* cpu, uint32_t value) { push16(*cpu, value); }
void push_long(Cpu68* cpu, uint32_t value) { push32(*cpu, value); }
uint32_t pop_word(Cpu68* cpu) { return pop16(*cpu); }
uint32_t pop_long(Cpu68* cpu) { return pop32(*cpu); }

void cpu68_attach_io(Cpu68* cpu, IoPlugin* plugin) {
  if (!plugin) return;
  for (IoPlugin* p = cpu->io_list; p; p = p->next)
    if (p == plugin) return;
  if (!plugin->read_byte) plugin->read_byte = io_read_none;
  if (!plugin->read_word) plugin->read_word = io_read_none;
  if (!plugin->read_long) plugin->read_long = io_read_none;
  if (!plugin->write_byte) plugin->write_byte = io_write_none;
  if (!plugin->write_word) plugin->write_word = io_write_none;
  if (!plugin->write_long) plugin->write_long = io_write_none;
  plugin->next = cpu->io_list;
  cpu->io_list = plugin;
  ++cpu->io_count;
  cpu->io_pages[page_of(plugin->addr_lo)] = plugin;
}

void cpu68_detach_all_io(Cpu68* cpu) {
  while (IoPlugin* p = cpu->io_list) {
    cpu->io_list = p->next;
    --cpu->io_count;
    cpu->io_pages[page_of(p->addr_lo)] = &unmapped_io;
  }
}

void cpu68_clear_io_pages(Cpu68* cpu) {
  for (IoPlugin*& page : cpu->io_pages) page = &unmapped_io;
}

IoPlugin* cpu68_set_interrupt_source(Cpu68* cpu, IoPlugin* plugin) {
  IoPlugin* previous = cpu->interrupt_source;
  cpu->interrupt_source = plugin;
  return previous;
}

int cpu68_check_block(Cpu68* cpu, uint32_t address, uint32_t length) {
  const uint32_t size = cpu->memory_size;
  if (length > size) return cpu68_error_push(cpu, "Not enought 68K memory ($%X>$%X)", length, size);
  const uint32_t end = (address + length) & cpu->memory_mask;
  // A block of the whole RAM size starting above 0 masks back to its own start; it
  // would run past the end of the buffer, so it is refused like any other overflow.
  if (address > end || (length == size && address != 0))
    return cpu68_error_push(cpu, "68K memory overflow :($%X-$%X)", address, end);
  return 0;
}

int cpu68_copy_to_memory(Cpu68* cpu, uint32_t address, const void* source, uint32_t length) {
  int err = cpu68_check_block(cpu, address, length);
  if (err) return err;
  if (length) std::memcpy(cpu->memory + address, source, length);
  return 0;
}
