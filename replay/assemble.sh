#!/bin/sh
# Assembles one 68000 source into a flat binary (the replays and the engine test code):
#   assemble.sh SOURCE.s OUTPUT.bin
set -e
tmp="${2}.o"
m68k-linux-gnu-as -m68000 -o "$tmp" "$1"
m68k-linux-gnu-objcopy -O binary "$tmp" "$2"
rm -f "$tmp"
