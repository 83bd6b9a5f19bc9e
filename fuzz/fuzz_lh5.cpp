// lh5Unpack on arbitrary packed data. Input: the unpacked size (4 bytes,
// little-endian, limited to 256 KiB) followed by the packed stream. Both buffers
// are exactly as large as announced, so any stray access is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "ym/lh5.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const yms32 unpacked = yms32(fuzz::read_le32(data) & 0x3FFFF);
  std::vector<uint8_t> packed(data + 4, data + size);
  std::vector<uint8_t> out(static_cast<size_t>(unpacked));
  // Every byte the depacker reports as produced is readable; a failed unpack
  // may leave part of the buffer untouched.
  if (lh5Unpack(packed.data(), yms32(packed.size()), out.data(), unpacked) == 1) {
    volatile uint8_t sum = 0;
    for (uint8_t b : out) sum = uint8_t(sum + b);
  }
  return 0;
}
