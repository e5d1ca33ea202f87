#!/usr/bin/env bash
# Builds the conversion plug-in and ulvane, and converts the shipped Shift-JIS sample with them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake --workflow --preset sample
