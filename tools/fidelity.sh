#!/bin/sh
# Writes docs/fidelity.md again from the measurements of two builds:
#   tools/fidelity.sh OLD_BUILD NEW_BUILD
# Each BUILD is a build folder with the fidelity program; OLD_BUILD "-" takes the
# measurements kept in tools/fidelity/today.txt. OLD's figures fill the table's
# "Today" column, NEW's the "New" one. Each build measures with the programs of
# its own source tree.
set -e
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
if [ $# -ne 2 ]; then
  echo "usage: $0 OLD_BUILD|- NEW_BUILD" >&2
  exit 2
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# "branch commit" of the source tree a build folder was configured from.
label() {
  tree=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null)
  if [ -n "$tree" ] && git -C "$tree" rev-parse --short HEAD >/dev/null 2>&1; then
    echo "$(git -C "$tree" rev-parse --abbrev-ref HEAD) $(git -C "$tree" rev-parse --short HEAD)"
  else
    echo "$1"
  fi
}

if [ "$1" = "-" ]; then
  cp "$src/tools/fidelity/today.txt" "$tmp/old.txt"
else
  "$1/fidelity" --measure --label "$(label "$1")" "$tmp/old.txt"
fi
"$2/fidelity" --measure --label "$(label "$2")" "$tmp/new.txt"
"$2/fidelity" --table "$tmp/old.txt" "$tmp/new.txt" "$src/docs/fidelity.md"
echo "wrote $src/docs/fidelity.md" >&2
