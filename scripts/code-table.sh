#!/usr/bin/env bash
# Prints the README's code table from `ulvane codes` (run after a build).
set -euo pipefail
ulvane=${1:-build/release/bin/ulvane}
echo "| Code | Converter | What it does | Built |"
echo "|---|---|---|---|"
"$ulvane" codes | tail -n +2 | while read -r code converter built rest; do
  echo "| $code | \`$converter\` | $rest | $built |"
done
