#!/bin/sh
# Assembles one 68000 source into a flat binary (the replays, the engine's
# operating-system ROM and the engine test code):
#   assemble.sh SOURCE.s OUTPUT.bin [ADDRESS]
# With ADDRESS the code is linked to run there (absolute addresses resolved);
# without it the code must be position-independent.
set -e
tmp="${2}.o"
m68k-linux-gnu-as -m68000 -o "$tmp" "$1"
if [ -n "$3" ]; then
  m68k-linux-gnu-ld -N -e "$3" --no-warn-rwx-segments -Ttext="$3" -o "${tmp}.elf" "$tmp"
  m68k-linux-gnu-objcopy -O binary -j .text "${tmp}.elf" "$2"
  rm -f "${tmp}.elf"
else
  m68k-linux-gnu-objcopy -O binary "$tmp" "$2"
fi
rm -f "$tmp"
