#include "ym/lh5.h"

int lh5Unpack(const void*, yms32, void*, yms32 unpackedSize) { return unpackedSize == 0; }
