#!/bin/sh
# Configures the source tree (no build) in several ways and checks the shared data
# directory compiled into the library: the source tree's data/ for a build-tree
# run, <prefix>/share/chiptide for a build meant for installation.
#   install_layout_test.sh SOURCE_DIR
set -u
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# configure DIR EXPECTED [cmake options...]
configure() {
  dir=$tmp/$1 expected=$2
  shift 2
  cmake -S "$src" -B "$dir" -DCHIPTIDE_TESTS=OFF -DCHIPTIDE_BENCH=OFF -DCHIPTIDE_SDL=OFF "$@" \
    >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "cmake $*"; }
  got=$(grep -o 'SHARE_DIR_DEFAULT=[^ ]*' "$dir/compile_commands.json" | head -1 | tr -d '\\"')
  [ "$got" = "SHARE_DIR_DEFAULT=$expected" ] || fail "options '$*': $got, not $expected"
}

configure plain "$src/data"
configure layout /usr/local/share/chiptide -DCHIPTIDE_INSTALL_LAYOUT=ON
configure prefix /opt/ct/share/chiptide -DCMAKE_INSTALL_PREFIX=/opt/ct
configure own /srv/tunes -DCMAKE_INSTALL_PREFIX=/opt/ct -DCHIPTIDE_SHARE_DIR=/srv/tunes
# A build tree follows later changes of the prefix and the layout...
configure plain /opt/later/share/chiptide -DCMAKE_INSTALL_PREFIX=/opt/later
configure layout "$src/data" -DCHIPTIDE_INSTALL_LAYOUT=OFF
# ...but keeps a directory set by hand.
configure own /srv/tunes -DCMAKE_INSTALL_PREFIX=/opt/other
echo "shared data directory follows the install layout"
