#!/bin/sh
# The GStreamer plug-in through GStreamer's tools, one case a run:
#   gst_test.sh CASE SOURCE_DIR BUILD_DIR [SEEK_PROGRAM]
# render    filesrc ! chiptidedec ! wavenc gives the renderer's samples, track
#           property included
# discover  gst-discoverer-1.0 shows each tune's duration and title
# playbin   playbin plays tunes to their end
# seek      a flushing seek gives the renderer's --start samples (SEEK_PROGRAM)
# parallel  three decoders of emulated files in one pipeline, each in its own
#           streaming thread, give each file's renderer samples
# errors    files that are no music end in an element error, not a crash
# typefind  the type finders name the demo tunes and leave look-alikes alone
# installed the plug-in installed into a prefix loads and plays from there
# Exit status 77 (skipped) without gst-launch-1.0 or the plug-in.
set -u
case=$1
src=$2
build=$3
seek_program=${4:-}
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

[ "${CHIPTIDE_SANITIZE:-OFF}" = "ON" ] || [ "${CHIPTIDE_SANITIZE:-OFF}" = "1" ] &&
  skip "sanitizer build: GStreamer's programs would need the ASan runtime preloaded to load the plug-in"
command -v gst-launch-1.0 >/dev/null 2>&1 || skip "gst-launch-1.0 is not installed (scripts/setup installs it)"
[ -f "$build/gst/libgstchiptide.so" ] ||
  skip "the GStreamer plug-in is not built (no GStreamer development files for this target)"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Only the build's plug-in and the system's, and a registry of our own.
export GST_PLUGIN_PATH="$build/gst" GST_REGISTRY="$tmp/registry.bin" GST_REGISTRY_FORK=no
unset GST_PLUGIN_SYSTEM_PATH GST_PLUGIN_SYSTEM_PATH_1_0
gst-inspect-1.0 chiptidedec >"$tmp/inspect.log" 2>&1 || { cat "$tmp/inspect.log"; fail "chiptidedec does not load"; }
render=$build/chiptide-render
py=$src/tests/gst/wav_same.py
demo=$src/demo

case $case in
render)
  # Each tune's whole default track, then a track picked by the property.
  for spec in 05-ym6-effects.ym:0 06-ym6-lh5.ym:0 11-harbour.sndh:0 12-harbour-ice.sndh:0 10-disk68.sc68:0 \
              10-disk68.sc68:3 11-harbour.sndh:2; do
    f=${spec%:*}
    t=${spec##*:}
    topt=""
    [ "$t" != 0 ] && topt="-t $t"
    # shellcheck disable=SC2086
    "$render" $topt -o "$tmp/r.wav" "$demo/$f" >"$tmp/render.log" 2>&1 ||
      { cat "$tmp/render.log"; fail "chiptide-render $topt $f"; }
    gst-launch-1.0 -q filesrc location="$demo/$f" ! chiptidedec track="$t" ! wavenc ! \
      filesink location="$tmp/g.wav" >"$tmp/gst.log" 2>&1 || { cat "$tmp/gst.log"; fail "gst-launch-1.0 on $f"; }
    python3 "$py" "$tmp/g.wav" "$tmp/r.wav" || fail "$f track $t: not the renderer's samples"
  done
  # A track the file does not have is an error with the count.
  gst-launch-1.0 filesrc location="$demo/11-harbour.sndh" ! chiptidedec track=7 ! fakesink >"$tmp/gst.log" 2>&1 &&
    fail "track 7 of a two-track file played"
  grep -q "no track 7 (it has 2)" "$tmp/gst.log" || { cat "$tmp/gst.log"; fail "no message for a missing track"; }
  ;;
parallel)
  "$render" -o "$tmp/r1.wav" "$demo/11-harbour.sndh" >"$tmp/render.log" 2>&1 || { cat "$tmp/render.log"; fail "render 1"; }
  "$render" -t 2 -o "$tmp/r2.wav" "$demo/10-disk68.sc68" >"$tmp/render.log" 2>&1 || { cat "$tmp/render.log"; fail "render 2"; }
  "$render" -t 3 -o "$tmp/r3.wav" "$demo/10-disk68.sc68" >"$tmp/render.log" 2>&1 || { cat "$tmp/render.log"; fail "render 3"; }
  gst-launch-1.0 -q \
    filesrc location="$demo/11-harbour.sndh" ! chiptidedec ! wavenc ! filesink location="$tmp/g1.wav" \
    filesrc location="$demo/10-disk68.sc68" ! chiptidedec track=2 ! wavenc ! filesink location="$tmp/g2.wav" \
    filesrc location="$demo/10-disk68.sc68" ! chiptidedec track=3 ! wavenc ! filesink location="$tmp/g3.wav" \
    >"$tmp/gst.log" 2>&1 || { cat "$tmp/gst.log"; fail "gst-launch-1.0 with three decoders"; }
  for i in 1 2 3; do
    python3 "$py" "$tmp/g$i.wav" "$tmp/r$i.wav" || fail "decoder $i of three: not the renderer's samples"
  done
  ;;
discover)
  for spec in "05-ym6-effects.ym|0:00:25.6|Timer Effects|Chiptide" \
              "06-ym6-lh5.ym|0:00:25.6|Packed Effects|Chiptide" \
              "12-harbour-ice.sndh|0:00:26.88|Harbour Lights|Chiptide project" \
              "10-disk68.sc68|0:00:26.88|Tide Pool (YM-2149)|Chiptide project"; do
    f=${spec%%|*}
    rest=${spec#*|}
    duration=${rest%%|*}
    rest=${rest#*|}
    title=${rest%%|*}
    artist=${rest#*|}
    gst-discoverer-1.0 -v "$demo/$f" >"$tmp/disc.log" 2>&1 || { cat "$tmp/disc.log"; fail "gst-discoverer-1.0 on $f"; }
    grep -q "Duration: $duration" "$tmp/disc.log" || { cat "$tmp/disc.log"; fail "$f: duration $duration not shown"; }
    grep -qF "title: $title" "$tmp/disc.log" || { cat "$tmp/disc.log"; fail "$f: title $title not shown"; }
    grep -qF "artist: $artist" "$tmp/disc.log" || { cat "$tmp/disc.log"; fail "$f: artist not shown"; }
  done
  ;;
playbin)
  # As fast as the decoder goes: the sink does not wait for the clock.
  for f in 06-ym6-lh5.ym 12-harbour-ice.sndh 10-disk68.sc68; do
    gst-launch-1.0 playbin uri="file://$demo/$f" audio-sink="fakesink sync=false" video-sink=fakesink \
      >"$tmp/play.log" 2>&1 || { cat "$tmp/play.log"; fail "playbin on $f"; }
    grep -q "Got EOS" "$tmp/play.log" || { cat "$tmp/play.log"; fail "playbin on $f did not reach the end"; }
  done
  ;;
seek)
  [ -n "$seek_program" ] && [ -x "$seek_program" ] || skip "the seek test program is not built"
  # A YM tune and two emulated ones: 2 s from 10 s on.
  for f in 05-ym6-effects.ym 11-harbour.sndh 10-disk68.sc68; do
    "$render" --start 10 -s 2 -o "$tmp/r.wav" "$demo/$f" >"$tmp/render.log" 2>&1 ||
      { cat "$tmp/render.log"; fail "chiptide-render --start 10 $f"; }
    "$seek_program" "$demo/$f" 10 88200 "$tmp/g.wav" >"$tmp/seek.log" 2>&1 ||
      { cat "$tmp/seek.log"; fail "the seek in $f"; }
    python3 "$py" "$tmp/g.wav" "$tmp/r.wav" 88200 || fail "$f: the samples after the seek are not the renderer's"
  done
  # Downstream that asks for 22050 Hz gets it, the seek included.
  "$seek_program" "$demo/11-harbour.sndh" 10 1000 "$tmp/g.wav" 22050 >"$tmp/seek.log" 2>&1 ||
    { cat "$tmp/seek.log"; fail "the seek at 22050 Hz"; }
  ;;
errors)
  # Random bytes named as a tune, a truncated tune and an empty file: an error
  # from chiptidedec with the library's message, and gst-launch-1.0's own exit
  # status (a crash would be a signal's).
  python3 -c "import random; random.seed(68); open('$tmp/noise.sndh', 'wb').write(bytes(random.randrange(256) for _ in range(4000)))"
  head -c 40 "$demo/05-ym6-effects.ym" >"$tmp/short.ym"
  : >"$tmp/empty.sc68"
  for f in noise.sndh short.ym empty.sc68; do
    # gst-launch-1.0 (1.22) quits its main loop from the handler that prints
    # "pipeline doesn't want to preroll". When the error comes while the pipeline
    # is still being set to PAUSED, as it can for a file this short, that quit
    # can come before the loop runs, and the program then waits for ever: about
    # one run in twenty under load. A run takes well under a second, so a run
    # that has not ended in 10 s is tried again, up to four times.
    for attempt in 1 2 3 4; do
      timeout 10 gst-launch-1.0 filesrc location="$tmp/$f" ! chiptidedec ! fakesink </dev/null >"$tmp/gst.log" 2>&1
      rc=$?
      [ $rc -eq 124 ] || break
      echo "$f: gst-launch-1.0 did not exit within 10 s (attempt $attempt)"
    done
    [ $rc -eq 1 ] || { cat "$tmp/gst.log"; fail "$f: gst-launch-1.0 exited with $rc, expected 1"; }
    grep -q "ERROR: from element .*chiptidedec.*: Could not play the file: ." "$tmp/gst.log" ||
      { cat "$tmp/gst.log"; fail "$f: no error from chiptidedec with the library's message"; }
  done
  ;;
typefind)
  for f in "$demo"/*; do
    case $f in *.ym) want=audio/x-ym ;; *.sndh) want=audio/x-sndh ;; *.sc68) want=audio/x-sc68 ;; *) continue ;; esac
    # Under a neutral name, so that only the bytes count.
    cp "$f" "$tmp/tune.bin"
    got=$(gst-typefind-1.0 "$tmp/tune.bin" 2>&1)
    case $got in *" - $want") ;; *) fail "$(basename "$f"): $got, expected $want" ;; esac
  done
  # Look-alikes: an LHA member that is no YM file, an ICE header whose packed
  # size is past the file's end, and "SNDH" late in a file with no branch first.
  python3 - "$demo/06-ym6-lh5.ym" "$tmp" <<'PY'
import sys
src, tmp = sys.argv[1], sys.argv[2]
lha = bytearray(open(src, "rb").read())
end = 22 + lha[21]                      # the member's name ends here: "....ym"
lha[end - 3:end] = b".tx"
lha[1] = sum(lha[2:2 + lha[0]]) & 0xff  # its header checksum still right
open(tmp + "/archive.lzh", "wb").write(lha)
ice = b"ICE!" + (1 << 20).to_bytes(4, "big") + (4000).to_bytes(4, "big") + bytes(500)
open(tmp + "/ice.bin", "wb").write(ice)
open(tmp + "/late.bin", "wb").write(b"\x4e\x75" + bytes(20) + b"SNDH" + bytes(400))
open(tmp + "/bra.bin", "wb").write(b"\x60\x0e" + bytes(14) + b"SNDH" + bytes(400))
PY
  for f in archive.lzh ice.bin late.bin; do
    got=$(gst-typefind-1.0 "$tmp/$f" 2>&1)
    case $got in *audio/x-ym* | *audio/x-sndh* | *audio/x-sc68*) fail "$f taken for a tune: $got" ;; esac
  done
  # "SNDH" after a leading branch, not at 12: still likely an SNDH file.
  got=$(gst-typefind-1.0 "$tmp/bra.bin" 2>&1)
  case $got in *" - audio/x-sndh") ;; *) fail "bra.bin: $got, expected audio/x-sndh" ;; esac
  ;;
installed)
  # Installed into a prefix, the plug-in finds the installed libchiptide.so by
  # its rpath, without the build tree.
  cmake --install "$build" --prefix "$tmp/usr" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log"; fail "cmake --install"; }
  plugin=$(find "$tmp/usr" -name libgstchiptide.so)
  [ -n "$plugin" ] || fail "libgstchiptide.so is not installed"
  case $plugin in */gstreamer-1.0/libgstchiptide.so) ;; *) fail "installed as $plugin, not in gstreamer-1.0/" ;; esac
  ldd "$plugin" | grep -q "libchiptide.so.0 => $tmp/usr/" ||
    { ldd "$plugin"; fail "the installed plug-in does not find the installed libchiptide.so"; }
  export GST_PLUGIN_PATH="$(dirname "$plugin")"
  gst-launch-1.0 -q filesrc location="$demo/11-harbour.sndh" ! chiptidedec ! wavenc ! \
    filesink location="$tmp/g.wav" >"$tmp/gst.log" 2>&1 || { cat "$tmp/gst.log"; fail "the installed plug-in"; }
  "$render" -o "$tmp/r.wav" "$demo/11-harbour.sndh" >/dev/null 2>&1 || fail "chiptide-render"
  python3 "$py" "$tmp/g.wav" "$tmp/r.wav" || fail "the installed plug-in's samples"
  ;;
*)
  fail "unknown case $case"
  ;;
esac
echo "gst $case: ok"
