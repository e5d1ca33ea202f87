#!/usr/bin/env bash
# Checks that a plug-in exports exactly the given functions: nm -D for a .so, objdump -p for a DLL.
set -euo pipefail
file=$1
shift
expected=$(printf '%s\n' "$@" | sort)
case "$file" in
  *.dll)
    objdump=$(command -v i686-w64-mingw32-objdump || command -v objdump)
    actual=$("$objdump" -p "$file" |
      sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
      sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
    ;;
  *)
    # Exported functions; the file-error type's run-time type data is exported as objects.
    actual=$(nm -D --defined-only "$file" | awk '$2 ~ /^[TtWi]$/ {print $3}' | sort)
    ;;
esac
if [ "$actual" != "$expected" ]; then
  echo "exports of $file:"
  echo "$actual"
  echo "expected:"
  echo "$expected"
  exit 1
fi
echo "$file exports exactly: $(echo $expected)"
