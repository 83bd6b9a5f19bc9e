// The memory configuration register on page 0x80: one byte at 0xFF8001, read
// back as written; every other byte of the page, and 0xFF8001's mirrors outside
// 0xFFxxxx, read 0 and ignore writes.
#include "chips/stglue.h"

namespace {

constexpr uint32_t CONFIG = 0x01;

bool is_config(uint32_t address) { return glue_decoded(address) && (address & 0xFF) == CONFIG; }

uint32_t mmu_read(StGlue* glue, uint32_t address) { return is_config(address) ? glue->config : 0; }

void mmu_write(StGlue* glue, uint32_t address, uint32_t value) {
  if (is_config(address)) glue->config = static_cast<uint8_t>(value);
}

}  // namespace

int mmu_init(StGlue* glue) {
  glue->io = IoPlugin{
      nullptr,
      "MMU",
      0xFFFF8000,
      0xFFFF8001,
      glue_read<StGlue, mmu_read, 1>,
      glue_read<StGlue, mmu_read, 2>,
      glue_read<StGlue, mmu_read, 4>,
      glue_write<StGlue, mmu_write, 1>,
      glue_write<StGlue, mmu_write, 2>,
      glue_write<StGlue, mmu_write, 4>,
      io_no_interrupt_at,
      io_no_next_interrupt,
      io_no_adjust_cycles,
      io_owner_reset<StGlue, mmu_reset>,
      glue,
  };
  return mmu_reset(glue);
}

int mmu_reset(StGlue* glue) {
  glue->config = MMU_CONFIG_4MB;
  return 0;
}
