#!/bin/sh
# The 68000 demo tunes of demo/: they load with the right tracks and hardware,
# every track renders 10 s of sound, the two SNDH sub-tunes differ, and the
# ICE-packed SNDH plays exactly as the plain one. With the 68000 assembler at
# hand, tools/demo68/build.sh must rebuild the committed files byte for byte.
#   demo68_test.sh SOURCE_DIR BUILD_DIR
set -u
src=$1
build=$2
render=$build/chiptide-render
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# A cross build's programs run under the emulator named in CHIPTIDE_EMULATOR.
emu=${CHIPTIDE_EMULATOR:-}

# A user directory of the test's own, where the engine keeps its configuration.
mkdir -p "$tmp/home/.sc68"
: >"$tmp/home/.sc68/config.txt"
export HOME="$tmp/home" SC68_DATA="$src/data"
unset SC68_HOME

# file, then the hardware of each track in order
while read -r file hardware; do
  [ -n "$file" ] || continue
  $emu "$render" --info "$src/demo/$file" >"$tmp/info" 2>"$tmp/err" || { cat "$tmp/err"; fail "$file does not load"; }
  tracks=$(echo "$hardware" | tr ',' '\n' | wc -l)
  grep -qx "tracks: $tracks" "$tmp/info" || fail "$file: $(grep '^tracks:' "$tmp/info"), expected $tracks"
  t=1
  echo "$hardware" | tr ',' '\n' >"$tmp/hw"
  while read -r hw; do
    grep -qx "track.$t.hardware: $hw" "$tmp/info" || fail "$file track $t: $(grep "^track.$t.hardware" "$tmp/info")"
    $emu "$render" --strict -t $t -s 10 -o "$tmp/$file.$t.wav" "$src/demo/$file" >/dev/null 2>"$tmp/err" ||
      { cat "$tmp/err"; fail "$file track $t: chiptide-render exited with $?"; }
    # RMS and peak of both channels over the 16-bit samples after the 44-byte header.
    od -An -v -td2 -j44 "$tmp/$file.$t.wav" | awk -v what="$file track $t" '
      { for (i = 1; i <= NF; i++) { v = $i; s += v * v; n++; if (v < 0) v = -v; if (v > p) p = v } }
      END { r = sqrt(s / n); if (r < 500 || p >= 32767) { printf "FAIL: %s: rms %d peak %d\n", what, r, p; exit 1 } }' ||
      exit 1
    t=$((t + 1))
  done <"$tmp/hw"
done <<EOF_CASES
10-disk68.sc68 Yamaha-2149,MicroWire (STE),Amiga/Paula
11-harbour.sndh Yamaha-2149,Yamaha-2149
12-harbour-ice.sndh Yamaha-2149,Yamaha-2149
EOF_CASES

# The packed SNDH's header, as its depacked copy reads: names and exact lengths of the sub-tunes.
for line in "track.1.name: Harbour Lights" "track.1.time: 0:26 (26880 ms)" \
            "track.2.name: Night Ferry" "track.2.time: 0:29 (29120 ms)"; do
  grep -qxF "$line" "$tmp/info" || fail "12-harbour-ice.sndh: no '$line' in $(cat "$tmp/info")"
done
cmp -s "$tmp/11-harbour.sndh.1.wav" "$tmp/11-harbour.sndh.2.wav" && fail "the two SNDH sub-tunes sound the same"
for t in 1 2; do
  cmp -s "$tmp/11-harbour.sndh.$t.wav" "$tmp/12-harbour-ice.sndh.$t.wav" ||
    fail "ICE-packed sub-tune $t sounds different from the plain one"
done

if command -v m68k-linux-gnu-as >/dev/null 2>&1; then
  mkdir -p "$tmp/rebuilt"
  sh "$src/tools/demo68/build.sh" "$build" "$tmp/rebuilt" >"$tmp/build.log" 2>&1 ||
    { cat "$tmp/build.log"; fail "tools/demo68/build.sh"; }
  for f in 10-disk68.sc68 11-harbour.sndh 12-harbour-ice.sndh; do
    cmp -s "$tmp/rebuilt/$f" "$src/demo/$f" || fail "demo/$f is not what tools/demo68/build.sh makes"
  done
else
  echo "m68k-linux-gnu-as not found: the demo tunes were not rebuilt from their sources"
fi
echo "68000 demo tunes load, play and rebuild"
