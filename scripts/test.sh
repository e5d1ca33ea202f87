#!/usr/bin/env bash
# Builds everything (the Windows DLLs too) and runs the whole test suite, Wine cases included.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --workflow --preset test
