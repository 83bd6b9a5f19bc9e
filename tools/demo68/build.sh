#!/bin/sh
# Builds the 68000 demo tunes of demo/ from the replays in this folder:
#   tools/demo68/build.sh [BUILD_DIR [OUT_DIR]]
# BUILD_DIR (default: build) holds the make_demo68 and ice_pack programs (run behind
# $CHIPTIDE_EMULATOR when it is set, for a cross build). Writes,
# into OUT_DIR (default: demo):
#   10-disk68.sc68       three tracks: YM-2149, STE DMA sound, Amiga Paula
#   11-harbour.sndh      two sub-tunes at 200 Hz (timer C)
#   12-harbour-ice.sndh  the same, ICE-packed
set -e
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
out=$(cd "${2:-$src/demo}" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

${CHIPTIDE_EMULATOR:-} "$build/make_demo68" inc "$tmp"
for replay in ym ste paula sndh; do
  m68k-linux-gnu-as -m68000 -I "$here" -I "$tmp" -o "$tmp/$replay.o" "$here/$replay.s"
  m68k-linux-gnu-objcopy -O binary "$tmp/$replay.o" "$tmp/$replay.bin"
done
${CHIPTIDE_EMULATOR:-} "$build/make_demo68" disk "$out/10-disk68.sc68" "$tmp/ym.bin" "$tmp/ste.bin" "$tmp/paula.bin"
cp "$tmp/sndh.bin" "$out/11-harbour.sndh"
${CHIPTIDE_EMULATOR:-} "$build/ice_pack" "$out/11-harbour.sndh" "$out/12-harbour-ice.sndh"
