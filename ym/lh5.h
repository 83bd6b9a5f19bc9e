// LH5 depacker: the "-lh5-" method of LHA archives (LZSS over an 8 KB window
// with static Huffman codes sent at the start of every block).
#pragma once

#include "ym/ymTypes.h"

// Unpacks packedSize bytes of an LH5 stream into exactly unpackedSize bytes at
// destination. Returns 1 when the whole unpacked size was produced without a
// stream error, 0 otherwise (bad codes, bad arguments, no memory). Never reads
// past source + packedSize nor writes past destination + unpackedSize; packed
// data that ends early reads as zero bits.
int lh5Unpack(const void* source, yms32 packedSize, void* destination, yms32 unpackedSize);
