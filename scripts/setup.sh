#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks use, where missing.
#   scripts/setup.sh build   what the plug-ins and the ulvane host need
#   scripts/setup.sh         that, and the tools of the tests, benchmarks and fuzz targets
# Without root (and without sudo) it only names what is missing; the build then skips what
# needs it where it can.
set -euo pipefail

packages=(
  cmake g++ googletest libgtest-dev libbenchmark-dev   # build and unit tests
  libcli11-dev nlohmann-json3-dev                       # the ulvane host
)
if [ "${1:-all}" != build ]; then
  packages+=(
    g++-mingw-w64-i686 wine wine32:i386 unzip locales   # Windows DLLs under Wine (code page 932), the ZIP
    python3 nkf sharutils w3m chromium chromium-driver  # peers of the differential tests and benchmarks
    valgrind clang-14 libclang-rt-14-dev libfuzzer-14-dev  # instruction counts, fuzz targets
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo=(sudo -n)
else
  echo "setup: missing packages (install them as root): ${missing[*]}" >&2
  exit 0
fi

if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: installed ${missing[*]}"
