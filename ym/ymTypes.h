// Fixed-width integer types of the YM engine (and the names the rest of the
// engine uses for 8-, 16- and 32-bit quantities).
#pragma once

#include <cstdint>

typedef int8_t yms8;
typedef uint8_t ymu8;
typedef int16_t yms16;
typedef uint16_t ymu16;
typedef int32_t yms32;
typedef uint32_t ymu32;
typedef int64_t yms64;
typedef uint64_t ymu64;
typedef int ymint;
typedef yms16 ymsample;  // one mono output sample

static_assert(sizeof(yms8) == 1 && sizeof(ymu8) == 1 && sizeof(yms16) == 2 &&
                  sizeof(ymu16) == 2 && sizeof(yms32) == 4 && sizeof(ymu32) == 4,
              "Basic types size are not correct (check ymTypes)");
