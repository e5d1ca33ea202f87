#!/usr/bin/env bash
# Runs a Windows test program under Wine in a fresh, private Wine prefix, with no display,
# so that a message box can never wait for a click. Exit 77 (skipped) when Wine is missing.
set -euo pipefail
exe=$1
shift
if ! command -v wine >/dev/null 2>&1; then
  echo "skipped: Wine not found (dpkg --add-architecture i386; apt-get install wine wine32:i386)"
  exit 77
fi
prefix=$(mktemp -d "${TMPDIR:-/tmp}/ulvane-wine.XXXXXX")
cleanup() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
# ULVANE_WINE_LOCALE (e.g. ja_JP.UTF-8) runs the program in that locale, which gives Wine its
# code page (932 for Japanese). It is compiled into the prefix, so it need not be installed.
if [ -n "${ULVANE_WINE_LOCALE:-}" ]; then
  mkdir -p "$prefix/locale"
  if ! localedef -i "${ULVANE_WINE_LOCALE%%.*}" -f "${ULVANE_WINE_LOCALE#*.}" \
      "$prefix/locale/$ULVANE_WINE_LOCALE" >/dev/null 2>&1; then
    echo "skipped: cannot make the locale $ULVANE_WINE_LOCALE (apt-get install locales)"
    exit 77
  fi
  export LOCPATH=$prefix/locale LC_ALL=$ULVANE_WINE_LOCALE
fi
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cd "$(dirname "$exe")"
wine "./$(basename "$exe")" "$@"
