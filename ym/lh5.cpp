// LH5 decoding: a bit reader over staged input, canonical Huffman tables with
// a direct lookup of the first tableBits bits and a tree for longer codes,
// and LZSS copies within an 8 KB window that doubles as the output block.
#include "ym/lh5.h"

#include <cstring>
#include <new>

namespace {

constexpr int kWindowSize = 8192;   // LH5 dictionary: 13-bit distances
constexpr int kInputSize = 4064;    // staging buffer for the packed bytes
constexpr int kCharCount = 510;     // NC: 256 literals + match lengths 3..256
constexpr int kLengthCodeCount = 19;  // NT: code-length code symbols
constexpr int kDistanceCount = 14;  // NP: distance classes of the 8 KB window
constexpr int kPtSize = kLengthCodeCount;  // ptLength serves both codes above
constexpr int kCharTableBits = 12;
constexpr int kPtTableBits = 8;
constexpr int kMatchBias = 253;     // symbol 256 is a match of 3 bytes

struct Lh5Depacker {
  const ymu8* source;
  yms32 sourceLeft;
  ymu8* destination;
  yms32 destinationLeft;
  ymu8 inputBuffer[kInputSize];
  yms32 inputCount;
  yms32 inputIndex;
  ymu8 window[kWindowSize];
  ymu16 bitBuffer;
  int subBitBuffer;
  yms32 bitCount;
  yms32 blockSize;
  yms32 copyCount;
  yms32 copyPosition;
  ymu8 charLength[kCharCount];
  ymu8 ptLength[kPtSize];
  ymu16 charTable[1 << kCharTableBits];
  ymu16 ptTable[1 << kPtTableBits];
  ymu16 left[2 * kCharCount - 1];
  ymu16 right[2 * kCharCount - 1];
  yms32 phantomBytes;  // zero bytes handed out after the packed data ran out
  yms32 error;
};

int lh5NextByte(Lh5Depacker& d) {
  if (d.inputCount == 0) {
    const yms32 take = d.sourceLeft < kInputSize ? d.sourceLeft : kInputSize;
    if (take > 0) {
      std::memcpy(d.inputBuffer, d.source, size_t(take));
      d.source += take;
      d.sourceLeft -= take;
    }
    d.inputCount = take;
    d.inputIndex = 0;
  }
  if (d.inputCount == 0) {
    d.phantomBytes++;
    return 0;
  }
  d.inputCount--;
  return d.inputBuffer[d.inputIndex++];
}

// Shifts n (0..16) new bits into bitBuffer.
void lh5Fill(Lh5Depacker& d, int n) {
  unsigned buffer = unsigned(d.bitBuffer) << n;
  while (n > d.bitCount) {
    n -= d.bitCount;
    buffer |= unsigned(d.subBitBuffer) << n;
    d.subBitBuffer = lh5NextByte(d);
    d.bitCount = 8;
  }
  d.bitCount -= n;
  buffer |= unsigned(d.subBitBuffer) >> d.bitCount;
  d.bitBuffer = ymu16(buffer);
}

unsigned lh5GetBits(Lh5Depacker& d, int n) {
  const unsigned bits = n ? unsigned(d.bitBuffer) >> (16 - n) : 0;
  lh5Fill(d, n);
  return bits;
}

// Builds the lookup table (and tree for codes longer than tableBits) of the
// canonical code given by lengths; sets error unless the lengths make a
// complete prefix code.
void lh5MakeTable(Lh5Depacker& d, int symbolCount, const ymu8* lengths, int tableBits,
                  ymu16* table) {
  unsigned count[17] = {0};
  unsigned start[18];
  unsigned weight[17];
  for (int s = 0; s < symbolCount; s++) {
    if (lengths[s] > 16) {
      d.error = 1;
      return;
    }
    count[lengths[s]]++;
  }
  start[1] = 0;
  for (int len = 1; len <= 16; len++) start[len + 1] = (start[len] + (count[len] << (16 - len))) & 0xFFFF;
  // A complete code fills exactly 2^16 (0 modulo 2^16); a single length-0-only
  // set of lengths also sums to 0, and is refused by the count test below.
  unsigned used = 0;
  for (int len = 1; len <= 16; len++) used += count[len] << (16 - len);
  if (start[17] != 0 || used != 0x10000) {
    d.error = 1;
    return;
  }
  const int shift = 16 - tableBits;
  for (int len = 1; len <= tableBits; len++) {
    start[len] >>= shift;
    weight[len] = 1u << (tableBits - len);
  }
  for (int len = tableBits + 1; len <= 16; len++) weight[len] = 1u << (16 - len);
  unsigned i = start[tableBits + 1] >> shift;
  if (i != 0)
    for (unsigned k = i; k < (1u << tableBits); k++) table[k] = 0;

  unsigned next = unsigned(symbolCount);
  const unsigned mask = 1u << (15 - tableBits);
  const unsigned nodeLimit = 2u * unsigned(symbolCount) - 1;
  for (int s = 0; s < symbolCount; s++) {
    const int len = lengths[s];
    if (len == 0) continue;
    unsigned k = start[len];
    const unsigned end = k + weight[len];
    if (len <= tableBits) {
      for (unsigned j = k; j < end; j++) table[j] = ymu16(s);
    } else {
      ymu16* slot = &table[k >> shift];
      for (int level = len - tableBits; level > 0; level--) {
        if (*slot == 0) {
          if (next >= nodeLimit) {
            d.error = 1;
            return;
          }
          d.left[next] = d.right[next] = 0;
          *slot = ymu16(next++);
        }
        slot = k & mask ? &d.right[*slot] : &d.left[*slot];
        k <<= 1;
      }
      *slot = ymu16(s);
    }
    start[len] = end;
  }
}

// Reads the symbol count of a code of n symbols. A count of 0 is followed by
// the one symbol of a code of no bits, which fills the whole table. Returns
// the count of lengths to read, 0 when there are none (or the stream is bad).
int lh5ReadCodeCount(Lh5Depacker& d, int countBits, int n, ymu8* lengths, ymu16* table,
                     int tableBits) {
  const int m = int(lh5GetBits(d, countBits));
  if (m == 0) {
    const unsigned v = lh5GetBits(d, countBits);
    if (v >= unsigned(n)) {
      d.error = 1;
      return 0;
    }
    std::memset(lengths, 0, size_t(n));
    for (int k = 0; k < 1 << tableBits; k++) table[k] = ymu16(v);
    return 0;
  }
  if (m > n) {
    d.error = 1;
    return 0;
  }
  return m;
}

// Stores zeros zero lengths at lengths[i...]; a run past n lengths is an error.
bool lh5ZeroRun(Lh5Depacker& d, ymu8* lengths, int& i, int zeros, int n) {
  if (i + zeros > n) {
    d.error = 1;
    return false;
  }
  for (int z = 0; z < zeros; z++) lengths[i++] = 0;
  return true;
}

// Reads the code-length code (n 19, special 3) or the distance code (n 14, no
// special position) and builds ptTable.
void lh5ReadPtLengths(Lh5Depacker& d, int n, int countBits, int special) {
  const int m = lh5ReadCodeCount(d, countBits, n, d.ptLength, d.ptTable, kPtTableBits);
  if (m == 0) return;
  int i = 0;
  while (i < m) {
    int len = d.bitBuffer >> 13;
    if (len == 7) {
      for (unsigned bit = 1u << 12; bit && (d.bitBuffer & bit); bit >>= 1) len++;
      if (len > 16) {
        d.error = 1;
        return;
      }
    }
    lh5Fill(d, len < 7 ? 3 : len - 3);
    d.ptLength[i++] = ymu8(len);
    if (i == special) {
      if (!lh5ZeroRun(d, d.ptLength, i, int(lh5GetBits(d, 2)), n)) return;
    }
  }
  lh5ZeroRun(d, d.ptLength, i, n - i, n);
  lh5MakeTable(d, n, d.ptLength, kPtTableBits, d.ptTable);
}

// Walks the tree below a lookup entry: bits after the first tableBits of
// bitBuffer, most significant first, until a symbol below symbolCount.
unsigned lh5Descend(const Lh5Depacker& d, unsigned x, int symbolCount, unsigned mask) {
  while (x >= unsigned(symbolCount)) {
    x = d.bitBuffer & mask ? d.right[x] : d.left[x];
    mask >>= 1;
  }
  return x;
}

void lh5ReadCharLengths(Lh5Depacker& d) {
  const int m = lh5ReadCodeCount(d, 9, kCharCount, d.charLength, d.charTable, kCharTableBits);
  if (m == 0) return;
  int i = 0;
  while (i < m) {
    const unsigned x = lh5Descend(d, d.ptTable[d.bitBuffer >> 8], kLengthCodeCount, 1u << 7);
    lh5Fill(d, d.ptLength[x]);
    if (x > 2) {
      d.charLength[i++] = ymu8(x - 2);
      continue;
    }
    const int zeros = x == 0 ? 1 : x == 1 ? int(lh5GetBits(d, 4)) + 3 : int(lh5GetBits(d, 9)) + 20;
    if (!lh5ZeroRun(d, d.charLength, i, zeros, kCharCount)) return;
  }
  lh5ZeroRun(d, d.charLength, i, kCharCount - i, kCharCount);
  lh5MakeTable(d, kCharCount, d.charLength, kCharTableBits, d.charTable);
}

// The next literal (0..255) or match-length symbol (256..509); a new block
// header is read when the current block is used up.
unsigned lh5DecodeChar(Lh5Depacker& d) {
  if (d.blockSize == 0) {
    d.blockSize = yms32(lh5GetBits(d, 16));
    lh5ReadPtLengths(d, kLengthCodeCount, 5, 3);
    if (!d.error) lh5ReadCharLengths(d);
    if (!d.error) lh5ReadPtLengths(d, kDistanceCount, 4, -1);
    if (d.error) return 0;
  }
  d.blockSize--;
  const unsigned x = lh5Descend(d, d.charTable[d.bitBuffer >> 4], kCharCount, 1u << 3);
  lh5Fill(d, d.charLength[x]);
  return x;
}

// The distance of a match less one: 0..8191.
unsigned lh5DecodeDistance(Lh5Depacker& d) {
  unsigned x = lh5Descend(d, d.ptTable[d.bitBuffer >> 8], kDistanceCount, 1u << 7);
  lh5Fill(d, d.ptLength[x]);
  if (x != 0) x = (1u << (x - 1)) + lh5GetBits(d, int(x) - 1);
  return x;
}

// Fills window[0..count-1]; a match that runs past count is finished by the
// next call.
void lh5Decode(Lh5Depacker& d, int count) {
  int r = 0;
  for (;;) {
    while (d.copyCount > 0) {
      if (r == count) return;
      d.window[r++] = d.window[d.copyPosition];
      d.copyPosition = (d.copyPosition + 1) & (kWindowSize - 1);
      d.copyCount--;
    }
    if (r == count) return;
    const unsigned x = lh5DecodeChar(d);
    if (d.error) return;
    if (x <= 255) {
      d.window[r++] = ymu8(x);
    } else {
      d.copyCount = yms32(x) - kMatchBias;
      d.copyPosition = (r - yms32(lh5DecodeDistance(d)) - 1) & (kWindowSize - 1);
    }
  }
}

}  // namespace

int lh5Unpack(const void* source, yms32 packedSize, void* destination, yms32 unpackedSize) {
  if (unpackedSize == 0) return 1;
  if (unpackedSize < 0 || packedSize < 0 || !destination || (!source && packedSize > 0)) return 0;
  Lh5Depacker* d = new (std::nothrow) Lh5Depacker();
  if (!d) return 0;
  d->source = static_cast<const ymu8*>(source);
  d->sourceLeft = packedSize;
  d->destination = static_cast<ymu8*>(destination);
  d->destinationLeft = unpackedSize;
  lh5Fill(*d, 16);
  yms32 remaining = unpackedSize;
  while (remaining > 0 && !d->error) {
    const int n = remaining < kWindowSize ? int(remaining) : kWindowSize;
    lh5Decode(*d, n);
    if (d->error) break;
    const int out = n < d->destinationLeft ? n : int(d->destinationLeft);
    std::memcpy(d->destination, d->window, size_t(out));
    d->destination += out;
    d->destinationLeft -= out;
    remaining -= n;
  }
  // The reader keeps 16 bits of look-ahead plus the rest of the current byte;
  // a stream whose codes reached past those into bytes it does not have was
  // cut short, and what came out of the missing part is not the data.
  const bool truncated = d->phantomBytes > 0 && d->phantomBytes * 8 > 16 + d->bitCount;
  const int ok = d->error == 0 && !truncated;
  delete d;
  return ok;
}
