#!/bin/sh
# Installs the build into a temporary prefix and runs the installed programs from
# an unrelated directory: the renderer on installed demo tunes, the player with -h
# and, when Xvfb is present, for a moment on the installed demo folder (its picture
# and font taken from the installed shared directory).
#   install_test.sh SOURCE_DIR BUILD_DIR
set -u
src=$1
build=$2
tmp=$(mktemp -d)
xpid=
cleanup() {
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
# A cross build's programs run under the emulator named in CHIPTIDE_EMULATOR.
emu=${CHIPTIDE_EMULATOR:-}

cmake --install "$build" --prefix "$tmp/usr" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fail "cmake --install"; }
share=$tmp/usr/share/chiptide
for f in bin/chiptide-render share/chiptide/Replay/sndh_ice.bin share/chiptide/tvoxgui.bmp \
         share/chiptide/zxspec-zx.raw share/man/man1/chiptide.1 share/man/man1/chiptide-render.1; do
  [ -s "$tmp/usr/$f" ] || fail "$f is not installed"
done
for f in "$src"/demo/*; do
  cmp -s "$f" "$share/demo/$(basename "$f")" || fail "demo tune $(basename "$f") is not installed"
done

# Both man pages format without warnings.
if command -v groff >/dev/null 2>&1; then
  for page in chiptide chiptide-render; do
    out=$(groff -t -man -Tutf8 -ww -z "$tmp/usr/share/man/man1/$page.1" 2>&1)
    [ -z "$out" ] || fail "man page $page.1: $out"
  done
fi

# The installed programs run from elsewhere, with no user directory of their own;
# the shared directory is the installed one.
mkdir -p "$tmp/elsewhere" "$tmp/home"
cd "$tmp/elsewhere" || fail "cd"
export HOME="$tmp/home" SC68_DATA="$share"
unset SC68_HOME
render=$tmp/usr/bin/chiptide-render
for tune in "$share"/demo/*; do
  case $tune in *.sndh|*.sc68|*.ym) ;; *) continue ;; esac
  $emu "$render" -s 2 -o out.wav "$tune" 2>"$tmp/render.log" ||
    { cat "$tmp/render.log"; fail "chiptide-render $(basename "$tune") exited with $?"; }
  # 44-byte header and 2 s of 16-bit samples, mono or stereo.
  size=$(wc -c <out.wav)
  [ "$size" -ge $((44 + 2 * 44100 * 2)) ] || fail "$(basename "$tune") rendered $size bytes"
done

if [ -x "$tmp/usr/bin/chiptide" ]; then
  $emu "$tmp/usr/bin/chiptide" -h >"$tmp/usage.txt" 2>&1
  [ $? -eq 1 ] || fail "chiptide -h must exit with status 1"
  grep -q "^Usage: chiptide \[OPTIONS\] PATH" "$tmp/usage.txt" || fail "chiptide -h printed: $(cat "$tmp/usage.txt")"

  if command -v Xvfb >/dev/null 2>&1; then
    # Another virtual server on this machine coming or going can take the display
    # from under the player: a player that could not reach its display tries a
    # fresh server, up to three times.
    for attempt in 1 2 3; do
      rm -f "$tmp/display"
      Xvfb -displayfd 3 -screen 0 320x240x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
      xpid=$!
      for i in 1 2 3 4 5 6 7 8 9 10; do [ -s "$tmp/display" ] && break; sleep 0.5; done
      # Wait until the server answers, where xdotool can ask it.
      if [ -s "$tmp/display" ] && command -v xdotool >/dev/null 2>&1; then
        for i in 1 2 3 4 5 6 7 8 9 10; do
          DISPLAY=:$(cat "$tmp/display") xdotool getdisplaygeometry >/dev/null 2>&1 && break
          sleep 0.5
        done
      fi
      if [ ! -s "$tmp/display" ]; then
        echo "Xvfb did not start: the player ran with -h only"
        break
      fi
      # Still in the unrelated directory: the picture and the font come from the shared one.
      DISPLAY=:$(cat "$tmp/display") SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=disk \
        SDL_DISKAUDIOFILE="$tmp/audio.raw" timeout -k 1 3 "$tmp/usr/bin/chiptide" "$share/demo" >"$tmp/player.log" 2>&1
      status=$?
      kill $xpid 2>/dev/null
      wait $xpid 2>/dev/null
      grep -q "Couldn't open X11 display" "$tmp/player.log" && [ $attempt -lt 3 ] && continue
      # Still running when the timeout ends it (SDL turns SIGTERM into a quit event
      # or the kill follows): started and waiting for buttons.
      [ $status -eq 124 ] || [ $status -eq 137 ] || { cat "$tmp/player.log"; fail "installed chiptide on display :$(cat "$tmp/display") exited with $status"; }
      break
    done
  fi
fi

# The C API: header, shared library with its soname, pkg-config file and man page;
# the example client builds against the installed prefix with pkg-config alone
# and renders what the renderer renders (host builds: the client is built by cc).
if [ -f "$build/chiptide.pc" ]; then
  pc=$(find "$tmp/usr" -name chiptide.pc | head -1)
  [ -n "$pc" ] || fail "chiptide.pc is not installed"
  libdir=$(dirname "$(dirname "$pc")")
  for f in "$tmp/usr/include/chiptide.h" "$libdir/libchiptide.so.0" "$tmp/usr/share/man/man3/chiptide.3"; do
    [ -s "$f" ] || fail "$f is not installed"
  done
  if [ -z "$emu" ] && command -v pkg-config >/dev/null 2>&1 && command -v cc >/dev/null 2>&1; then
    flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs chiptide) || fail "pkg-config chiptide"
    cc ${CHIPTIDE_CLIENT_CFLAGS:-} -o "$tmp/client" "$src/examples/chiptide_client.c" $flags 2>"$tmp/cc.log" ||
      { cat "$tmp/cc.log"; fail "the example client does not build against the installed prefix"; }
    tune="$share/demo/11-harbour.sndh"
    LD_LIBRARY_PATH=$libdir "$tmp/client" "$tune" client.wav >"$tmp/client.log" 2>&1 ||
      { cat "$tmp/client.log"; fail "the example client failed"; }
    "$render" -o render.wav "$tune" 2>/dev/null || fail "chiptide-render $tune"
    cmp -s client.wav render.wav || fail "the example client's WAV differs from chiptide-render's"
  fi
fi
echo "installed and ran both programs from $tmp/usr"
