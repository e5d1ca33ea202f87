#!/usr/bin/env bash
# Makes a release package with cpack, unpacks it into a fresh folder and runs it from there.
#   check-packages.sh windows CPACK VERSION SOURCE_DIR WINDOWS_BUILD_DIR NATIVE_ULVANE
#   check-packages.sh linux   CPACK VERSION SOURCE_DIR NATIVE_BUILD_DIR NATIVE_ULVANE
# windows: the ZIP holds exactly the DLLs, ulvane.exe and the three texts; no binary has debug
# sections; each carries the version in its version resource; the texts are the sources in their
# Windows form; under Wine, in a fresh prefix, the unpacked ulvane.exe prints the version and
# converts and imports the shipped samples exactly as the native build does.
# linux: the .tar.gz, untarred into a fresh prefix, holds the install layout, and its ulvane
# prints the version and converts and imports the samples with the plug-ins of that prefix.
# Exit 77 (skipped) when a tool is missing; the Wine part alone is skipped when Wine is.
set -euo pipefail
mode=$1 cpack=$2 version=$3 source=$4 build=$5 native=$6
here=$(cd "$(dirname "$0")" && pwd)

skip() {
  echo "skipped: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
need() {
  command -v "$1" >/dev/null 2>&1 || skip "$1 not found ($2)"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/ulvane-package.XXXXXX")
wine_prefix=
cleanup() {
  if [ -n "$wine_prefix" ]; then
    WINEPREFIX=$wine_prefix wineserver -k >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# A copy of the samples: an import takes the Lumeto folder's lock file, which it creates when
# missing, and the source tree stays as it is.
cp -r "$source/samples" "$work/samples"
samples=$work/samples

# make_package CONFIG FILE: runs cpack on CONFIG and echoes the path of the package FILE.
make_package() {
  "$cpack" --config "$1" -B "$work/out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    fail "cpack --config $1"
  }
  [ -f "$work/out/$2" ] || fail "cpack made no $2: $(ls "$work/out")"
  echo "$work/out/$2"
}

# same_files DIR EXPECTED...: DIR holds exactly the EXPECTED files (paths relative to DIR).
same_files() {
  local dir=$1
  shift
  local got wanted
  got=$(cd "$dir" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
  wanted=$(printf '%s\n' "$@" | LC_ALL=C sort)
  [ "$got" = "$wanted" ] || fail "$dir holds
$got
instead of
$wanted"
}

# no_debug_sections OBJDUMP FILE...
no_debug_sections() {
  local objdump=$1 f
  shift
  for f in "$@"; do
    "$objdump" -h "$f" >"$work/sections" || fail "$objdump -h $f"
    if awk '$2 ~ /^\.debug/ { found = 1 } END { exit !found }' "$work/sections"; then
      fail "$(basename "$f") has debug sections: $(awk '$2 ~ /^\.debug/ { printf "%s ", $2 }' "$work/sections")"
    fi
  done
}

# windows_text FILE SOURCE ENCODING: FILE is SOURCE with CR LF line ends, in ENCODING.
windows_text() {
  local file=$1 text=$2 encoding=$3
  local lines crlf
  lines=$(wc -l <"$file")
  crlf=$(LC_ALL=C grep -c $'\r$' "$file" || true)
  [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$(basename "$file"): $crlf of $lines lines end in CR LF"
  case $encoding in
    CP932) iconv -f CP932 -t UTF-8 "$file" >"$work/text" || fail "$(basename "$file") is not Shift-JIS" ;;
    UTF-8-BOM)
      [ "$(head -c 3 "$file" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "$(basename "$file") has no byte-order mark"
      tail -c +4 "$file" >"$work/text"
      ;;
    UTF-8) cp "$file" "$work/text" ;;
  esac
  tr -d '\r' <"$work/text" | cmp -s - "$text" || fail "$(basename "$file") is not $text in its Windows form"
}

# same_output NAME EXPECTED_FILE COMMAND...: COMMAND's standard output is EXPECTED_FILE's bytes.
same_output() {
  local name=$1 expected=$2
  shift 2
  local rc=0
  "$@" >"$work/$name.out" 2>"$work/$name.err" || rc=$?
  if [ "$rc" -ne 0 ]; then
    cat "$work/$name.err" >&2
    fail "$name: $* exited $rc"
  fi
  cmp "$work/$name.out" "$expected" || fail "$name: the output differs from the native build's"
  echo "ok: $name"
}

# The native build's results, the reference of both packages.
reference() {
  "$native" --plugins "$(dirname "$native")" convert 151 "$samples/sample-sjis.txt" >"$work/convert.ref"
  "$native" --plugins "$(dirname "$native")" import mirl "$samples/mirl/history.dat" >"$work/mirl.ref"
  "$native" --plugins "$(dirname "$native")" import lumeto "$samples/lumeto/lmtext.dat" >"$work/lumeto.ref"
  [ -s "$work/convert.ref" ] && [ -s "$work/mirl.ref" ] && [ -s "$work/lumeto.ref" ] ||
    fail "the native ulvane gave an empty reference"
  printf 'ulvane %s\n' "$version" >"$work/version.ref"
}

case $mode in
  windows)
    need unzip "apt-get install unzip"
    need i686-w64-mingw32-objdump "apt-get install binutils-mingw-w64-i686"
    need python3 "apt-get install python3"
    name=ulvane-plugins-$version-win32
    zip=$(make_package "$build/CPackConfig.cmake" "$name.zip")
    mkdir "$work/unpacked"
    unzip -q "$zip" -d "$work/unpacked"
    same_files "$work/unpacked" "$name/reshaper.dll" "$name/RW_MIRL.dll" "$name/RW_Lumeto.dll" \
      "$name/ulvane.exe" "$name/README-ja.txt" "$name/README.txt" "$name/LICENSE.txt"
    top=$work/unpacked/$name
    binaries=("$top/reshaper.dll" "$top/RW_MIRL.dll" "$top/RW_Lumeto.dll" "$top/ulvane.exe")
    no_debug_sections i686-w64-mingw32-objdump "${binaries[@]}"
    echo "ok: no debug sections"
    python3 "$here/version_info.py" "$version" "${binaries[@]}" || fail "version resources"
    windows_text "$top/README-ja.txt" "$source/docs/README-ja.md" CP932
    windows_text "$top/README.txt" "$source/README.md" UTF-8-BOM
    windows_text "$top/LICENSE.txt" "$source/LICENSE" UTF-8
    echo "ok: texts"

    command -v wine >/dev/null 2>&1 ||
      skip "Wine not found, the unpacked ulvane.exe was not run (apt-get install wine wine32:i386)"
    reference
    # The samples beside the unpacked program; the data paths take Windows separators.
    cp -r "$samples/sample-sjis.txt" "$samples/mirl" "$samples/lumeto" "$top/"
    wine_prefix=$work/wine
    export WINEPREFIX=$wine_prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY ULVANE_PLUGINS
    cd "$top"
    same_output version "$work/version.ref" wine ./ulvane.exe --version
    same_output convert "$work/convert.ref" wine ./ulvane.exe convert 151 sample-sjis.txt
    same_output import-mirl "$work/mirl.ref" wine ./ulvane.exe import mirl 'mirl\history.dat'
    same_output import-lumeto "$work/lumeto.ref" wine ./ulvane.exe import lumeto 'lumeto\lmtext.dat'
    ;;
  linux)
    need objdump "apt-get install binutils"
    name=ulvane-plugins-$version-$(uname -s | tr '[:upper:]' '[:lower:]')-$(uname -m)
    tgz=$(make_package "$build/CPackConfig.cmake" "$name.tar.gz")
    prefix=$work/prefix
    mkdir "$prefix"
    tar -xzf "$tgz" -C "$prefix" --strip-components=1
    same_files "$prefix" bin/ulvane lib/ulvane/reshaper.so lib/ulvane/RW_MIRL.so \
      lib/ulvane/RW_Lumeto.so share/man/man1/ulvane.1 share/doc/ulvane_plugins/README.md \
      share/doc/ulvane_plugins/LICENSE
    no_debug_sections objdump "$prefix/bin/ulvane" "$prefix"/lib/ulvane/*.so
    grep -q "ulvane-plugins $version" "$prefix/share/man/man1/ulvane.1" || fail "the man page does not name $version"
    if command -v groff >/dev/null 2>&1; then
      LC_ALL=C.UTF-8 groff -man -ww -z "$prefix/share/man/man1/ulvane.1" 2>"$work/groff.err"
      [ ! -s "$work/groff.err" ] || fail "the man page: $(cat "$work/groff.err")"
    fi
    echo "ok: layout"
    reference
    unset ULVANE_PLUGINS
    # Run from elsewhere, so that nothing is found through the current folder.
    cd "$work"
    same_output version "$work/version.ref" "$prefix/bin/ulvane" --version
    same_output convert "$work/convert.ref" "$prefix/bin/ulvane" convert 151 "$samples/sample-sjis.txt"
    same_output import-mirl "$work/mirl.ref" "$prefix/bin/ulvane" import mirl "$samples/mirl/history.dat"
    same_output import-lumeto "$work/lumeto.ref" "$prefix/bin/ulvane" import lumeto "$samples/lumeto/lmtext.dat"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
