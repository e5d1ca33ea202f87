#!/usr/bin/env bash
# Compares two 32-bit Windows builds of reshaper under Wine in the same run: for every built code
# the best of ROUNDS calls of plugin_timing.exe from each build, taken in turn, on the generated
# input of SIZE bytes that the callgrind counts use, and the ratio B/A.
#
#   bench/wine-timing.sh BIN_A BIN_B [SIZE] [ROUNDS]
# BIN_A, BIN_B: folders holding reshaper.dll and plugin_timing.exe (a build's bin/).
set -euo pipefail
a=$(realpath "$1")
b=$(realpath "$2")
size=${3:-$((8 << 20))}
rounds=${4:-5}
cd "$(dirname "$0")/.."
work=$(mktemp -d "${TMPDIR:-/tmp}/ulvane-timing.XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
python3 bench/make-inputs.py "$work/inputs" "$size"
mkdir -p "$WINEPREFIX"
wineserver -p
source <(sed -n '/^input_for()/,/^}/p' bench/run.sh)

printf '%-5s %-11s %9s %9s %7s\n' code input "A ms" "B ms" "B/A"
grep -o '^  {[0-9]*' convert/reshaper/code_table.h | tr -d ' {' | while read -r code; do
  input=$(input_for "$code")
  ta=$(wine "$a/plugin_timing.exe" "$code" "$work/inputs/$input" "$rounds" | tr -d '\r')
  tb=$(wine "$b/plugin_timing.exe" "$code" "$work/inputs/$input" "$rounds" | tr -d '\r')
  printf '%-5s %-11s %9s %9s %7.3f\n' "$code" "$input" "$ta" "$tb" "$(echo "$tb / $ta" | bc -l)"
done
