// ICE depacker: one backward pass over the packed data (bits and literal bytes
// taken from the same cursor) into an output block filled from its end, between
// two separate blocks.

#include "files/ice68.h"

#include <cstring>

#include "engine/api68_services.h"
#include "files/ByteStream.h"

namespace {

uint32_t read_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool has_ice_magic(const uint8_t* p) { return std::memcmp(p, "ICE!", 4) == 0; }

// Backward decoder over one packed block. Cursors are offsets, so a damaged
// stream can never form a pointer outside either block.
struct IceDecoder {
  const uint8_t* in;
  uint8_t* out;
  long q;      // input cursor: the next byte taken is in[q - 1]
  long p;      // output cursor: the next byte written is out[p - 1]
  long n;      // output size
  unsigned bits;  // 8-bit buffer; its lowest 1 bit marks how many bits are left
  bool fault;

  // Next packed byte from the end; a read below the packed data is a fault.
  unsigned take_byte() {
    if (q <= ICE_HEADER_SIZE) {
      fault = true;
      return 0;
    }
    return in[--q];
  }

  unsigned bit() {
    unsigned t = (bits >> 7) & 1;
    bits = (bits << 1) & 0xFF;
    if (bits != 0) return t;
    unsigned b = take_byte();
    bits = ((b << 1) + t) & 0xFF;
    return (b >> 7) & 1;
  }

  unsigned field(int k) {
    unsigned v = 0;
    while (k-- > 0) v = (v << 1) | bit();
    return v;
  }

  // 1 bits up to max, stopping after the first 0 bit.
  int ones(int max) {
    int c = 0;
    while (c < max && bit()) ++c;
    return c;
  }
};

// Literal run length after the bits 1, 1: rows of (field bits, escape, base).
struct LiteralRow {
  int bits;
  unsigned escape;
  int base;
};
constexpr LiteralRow kLiteralRows[] = {
    {2, 3, 2}, {2, 3, 5}, {3, 7, 8}, {8, 255, 15}, {15, 0x10000, 270}};

// Match length by the number of leading 1 bits: (field bits, base).
constexpr int kLengthBits[5] = {0, 0, 1, 2, 10};
constexpr int kLengthBase[5] = {2, 3, 4, 6, 10};

int literal_run(IceDecoder& d) {
  if (!d.bit()) return 0;
  if (!d.bit()) return 1;
  for (const LiteralRow& row : kLiteralRows) {
    unsigned v = d.field(row.bits);
    if (v != row.escape) return int(v) + row.base;
  }
  return 0;  // not reached: the last row has no escape
}

long match_distance(IceDecoder& d, int len) {
  if (len == 2) return d.bit() ? long(d.field(9)) + 65 : long(d.field(6)) + 1;
  switch (d.ones(2)) {
    case 0: return len + long(d.field(8)) + 31;
    case 1: {
      long f = d.field(5);
      return f == 0 ? 1 : len + f - 1;
    }
    default: return len + long(d.field(12)) + 287;
  }
}

// Picture mode: each 8-byte group of four interleaved 16-bit words is turned
// into four bit-plane words (ST low-resolution screens pack better this way).
// At most one 32000-byte screen (4000 groups) is converted, the last one of
// the output, and never more than the whole groups the output holds.
constexpr long kPictureGroups = 32000 / 8;

void picture_convert(uint8_t* out, long n) {
  long stop = n - 8 * (n / 8 < kPictureGroups ? n / 8 : kPictureGroups);
  for (long end = n; end - 8 >= stop; end -= 8) {
    uint8_t* g = out + end - 8;
    uint16_t plane[4] = {0, 0, 0, 0};
    for (int w = 3; w >= 0; --w) {
      unsigned word = (unsigned(g[2 * w]) << 8) | g[2 * w + 1];
      for (int b = 15; b >= 0; --b) {
        uint16_t& pl = plane[3 - (b & 3)];
        pl = uint16_t((pl << 1) | ((word >> b) & 1));
      }
    }
    for (int i = 0; i < 4; ++i) {
      g[2 * i] = uint8_t(plane[i] >> 8);
      g[2 * i + 1] = uint8_t(plane[i]);
    }
  }
}

}  // namespace

int ice_depacked_size(const void* header, int* expected) {
  const uint8_t* h = static_cast<const uint8_t*>(header);
  if (expected && *expected != 0 && *expected < ICE_HEADER_SIZE) return -1;
  if (!has_ice_magic(h)) return -1;
  int32_t total = int32_t(read_be32(h + 4));
  if (total < ICE_HEADER_SIZE) return -2;
  int32_t size = int32_t(read_be32(h + 8));
  if (expected) {
    int want = *expected;
    *expected = total - ICE_HEADER_SIZE;
    if (want != 0 && want != *expected) return ~size;
  }
  return size;
}

int ice_depack(void* output, const void* input) {
  const uint8_t* in = static_cast<const uint8_t*>(input);
  if (!has_ice_magic(in)) return -1;
  int32_t total = int32_t(read_be32(in + 4));
  int32_t size = int32_t(read_be32(in + 8));
  if (total < ICE_HEADER_SIZE || size < 0) return -1;

  IceDecoder d{in, static_cast<uint8_t*>(output), total, size, size, 0, false};
  d.bits = d.take_byte();
  for (;;) {
    for (int run = literal_run(d); run > 0; --run) {
      unsigned b = d.take_byte();
      if (d.fault || d.p <= 0) return -1;
      d.out[--d.p] = uint8_t(b);
    }
    if (d.fault) return -1;
    if (d.p <= 0) break;

    int k = d.ones(4);
    int len = kLengthBase[k] + int(d.field(kLengthBits[k]));
    long dist = match_distance(d, len);
    // The first byte copied is the highest source: out[p - 1 + dist].
    if (d.fault || d.p - len < 0 || d.p - 1 + dist >= d.n) return -1;
    for (int i = 1; i <= len; ++i) d.out[d.p - i] = d.out[d.p - i + dist];
    d.p -= len;
  }
  // A packed stream ends with the picture bit.
  bool picture = d.bit();
  if (d.fault) return -1;
  if (picture) picture_convert(d.out, d.n);
  return 0;
}

void* ice_load(ByteStream* stream, int* out_size) {
  const char* name = ByteStream_name(stream);
  if (!name) name = "<nil>";
  if (out_size) *out_size = 0;

  uint8_t header[ICE_HEADER_SIZE];
  if (ByteStream_read(stream, header, ICE_HEADER_SIZE) != ICE_HEADER_SIZE) {
    api68_error_push("ice_load(%s) : no header", name);
    return nullptr;
  }
  int packed = 0;
  int size = ice_depacked_size(header, &packed);
  if (size < 0) {
    api68_error_push("ice_load(%s) : not ICE!", name);
    return nullptr;
  }
  uint8_t* input = static_cast<uint8_t*>(api68_alloc(size_t(packed) + ICE_HEADER_SIZE));
  if (!input) {
    api68_error_push("ice_load(%s) : alloc input buffer failed", name);
    return nullptr;
  }
  std::memcpy(input, header, ICE_HEADER_SIZE);
  uint8_t* output = nullptr;
  if (ByteStream_read(stream, input + ICE_HEADER_SIZE, packed) != packed) {
    api68_error_push("ice_load(%s) : read failed", name);
  } else if (!(output = static_cast<uint8_t*>(api68_alloc(size_t(size))))) {
    api68_error_push("ice_load(%s) : alloc output buffer failed", name);
  } else if (ice_depack(output, input) != 0) {
    api68_free(output);  // damaged data: no message of its own
    output = nullptr;
  }
  api68_free(input);
  if (output && out_size) *out_size = size;
  return output;
}

void* ice_load_file(const char* path, int* out_size) {
  ByteStream* s = ByteStream_create_file(path, STREAM_READ);
  if (!s) return nullptr;
  if (ByteStream_open(s) != 0) {
    ByteStream_destroy(s);
    return nullptr;
  }
  void* out = ice_load(s, out_size);
  ByteStream_close(s);
  ByteStream_destroy(s);
  return out;
}
