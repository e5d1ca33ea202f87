#!/usr/bin/env bash
# Builds everything and converts the shipped Shift-JIS sample through the plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake --workflow --preset sample
