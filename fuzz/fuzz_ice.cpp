// ice_load on a memory stream over arbitrary bytes: the header checks, the
// buffer allocations and the backward depacker.
#include <cstddef>
#include <cstdint>

#include "files/ByteStream.h"
#include "files/ice68.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::install_handlers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteStream* s = ByteStream_create_mem(const_cast<uint8_t*>(data), int32_t(size), STREAM_READ);
  if (s && ByteStream_open(s) == 0) {
    int out_size = -1;
    uint8_t* out = static_cast<uint8_t*>(ice_load(s, &out_size));
    if (out) {
      // The block holds out_size bytes, all written by the depacker.
      volatile uint8_t sum = 0;
      for (int i = 0; i < out_size; ++i) sum = uint8_t(sum + out[i]);
      api68_free(out);
    } else if (out_size != 0) {
      __builtin_trap();  // a failed load reports size 0
    }
  }
  ByteStream_destroy(s);
  fuzz::drain_errors();
  return 0;
}
