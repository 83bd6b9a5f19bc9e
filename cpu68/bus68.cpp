// The 68000 bus: RAM below address bit 23, chips above it, decoded by page.
//
//   instructions -> get_ea + operand read/write -> bus_read_* / bus_write_*
//                                                    |-- bit 23 clear: RAM[addr & 0x3FFFFF]
//                                                    `-- bit 23 set: page table[(addr >> 8) & 0xFF] -> IoPlugin
#include <cstring>

#include "cpu68/cpu68.h"
#include "cpu68/inst68.h"

namespace cpu68_internal {

namespace {

uint32_t io_read_none(uint32_t, uint32_t) { return 0; }
void io_write_none(uint32_t, uint32_t, uint32_t) {}

void set_page(uint32_t page, const IoPlugin* p) {
  io_read_pages[0][page] = p && p->read_byte ? p->read_byte : io_read_none;
  io_read_pages[1][page] = p && p->read_word ? p->read_word : io_read_none;
  io_read_pages[2][page] = p && p->read_long ? p->read_long : io_read_none;
  io_write_pages[0][page] = p && p->write_byte ? p->write_byte : io_write_none;
  io_write_pages[1][page] = p && p->write_word ? p->write_word : io_write_none;
  io_write_pages[2][page] = p && p->write_long ? p->write_long : io_write_none;
}

// Fills every page at load time, so no access ever meets an empty slot.
struct PageDefaults {
  PageDefaults() { cpu68_clear_io_pages(); }
} page_defaults;

}  // namespace

IoReadFn io_read_pages[3][256];
IoWriteFn io_write_pages[3][256];
IoPlugin* interrupt_source = nullptr;

template <int S>
__attribute__((noinline)) uint32_t io_read(uint32_t address) {
  return io_read_pages[PAGE_KIND<S>][(address >> 8) & 0xFF](address, cpu68.cycle);
}

template <int S>
__attribute__((noinline)) void io_write(uint32_t address, uint32_t value) {
  io_write_pages[PAGE_KIND<S>][(address >> 8) & 0xFF](address, value & MASK<S>, cpu68.cycle);
}

template uint32_t io_read<B>(uint32_t);
template uint32_t io_read<W>(uint32_t);
template uint32_t io_read<L>(uint32_t);
template void io_write<B>(uint32_t, uint32_t);
template void io_write<W>(uint32_t, uint32_t);
template void io_write<L>(uint32_t, uint32_t);

}  // namespace cpu68_internal

using namespace cpu68_internal;

uint32_t bus_read_byte(uint32_t address) { return bus_read<B>(address); }
uint32_t bus_read_word(uint32_t address) { return bus_read<W>(address); }
uint32_t bus_read_long(uint32_t address) { return bus_read<L>(address); }
void bus_write_byte(uint32_t address, uint32_t value) { bus_write<B>(address, value); }
void bus_write_word(uint32_t address, uint32_t value) { bus_write<W>(address, value); }
void bus_write_long(uint32_t address, uint32_t value) { bus_write<L>(address, value); }

// The record's PC, for what runs outside a handler (host calls).
static uint32_t fetch_record(uint32_t (*fetch)(Pc&)) {
  Pc pc{cpu68.pc, ram_at(cpu68.memory, cpu68.pc)};
  const uint32_t v = fetch(pc);
  cpu68.pc = pc;
  return v;
}

uint32_t fetch_word() { return fetch_record(fetch16); }
uint32_t fetch_long() { return fetch_record(fetch32); }
void push_word(uint32_t value) { push16(value); }
void push_long(uint32_t value) { push32(value); }
uint32_t pop_word() { return pop16(); }
uint32_t pop_long() { return pop32(); }

void cpu68_attach_io(IoPlugin* plugin) {
  if (!plugin) return;
  for (IoPlugin* p = cpu68.io_list; p; p = p->next)
    if (p == plugin) return;
  plugin->next = cpu68.io_list;
  cpu68.io_list = plugin;
  ++cpu68.io_count;
  set_page((plugin->addr_lo >> 8) & 0xFF, plugin);
}

void cpu68_detach_all_io() {
  while (IoPlugin* p = cpu68.io_list) {
    cpu68.io_list = p->next;
    --cpu68.io_count;
    set_page((p->addr_lo >> 8) & 0xFF, nullptr);
  }
}

void cpu68_clear_io_pages() {
  for (uint32_t page = 0; page < 256; ++page) set_page(page, nullptr);
}

IoPlugin* cpu68_set_interrupt_source(IoPlugin* plugin) {
  IoPlugin* previous = interrupt_source;
  interrupt_source = plugin;
  return previous;
}

int cpu68_check_block(uint32_t address, uint32_t length) {
  const uint32_t size = cpu68.memory_size;
  if (length > size) return cpu68_error_push("Not enought 68K memory ($%X>$%X)", length, size);
  const uint32_t end = (address + length) & cpu68.memory_mask;
  // A block of the whole RAM size starting above 0 masks back to its own start; it
  // would run past the end of the buffer, so it is refused like any other overflow.
  if (address > end || (length == size && address != 0)) return cpu68_error_push("68K memory overflow :($%X-$%X)", address, end);
  return 0;
}

int cpu68_copy_to_memory(uint32_t address, const void* source, uint32_t length) {
  int err = cpu68_check_block(address, length);
  if (err) return err;
  if (length) std::memcpy(cpu68.memory + address, source, length);
  return 0;
}
