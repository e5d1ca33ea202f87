#!/usr/bin/env bash
# Runs every fuzz target of build/fuzz for SECONDS each (default 20), side by side on the
# machine's cores, from seeds made by make-seeds.py. Fails on any crash, leak or oracle failure;
# the reproducer is left in build/fuzz/findings/<target>/.
#   fuzz/run.sh [SECONDS] [JOBS]     e.g. fuzz/run.sh 7200 for a long local campaign
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
jobs=${2:-$(nproc)}
build=$(pwd)/build/fuzz  # absolute: the targets change their current folder
python3 fuzz/make-seeds.py "$build/corpus"
status=0
pids=()
names=()
for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target")
  mkdir -p "$build/corpus/$name" "$build/findings/$name" "$build/logs"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$build/findings/$name/" -print_final_stats=1 \
    "$build/corpus/$name" >"$build/logs/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/logs/${names[$i]}.log" | grep -o '[0-9]*$' || echo '?')
    cov=$(grep -o 'cov: [0-9]*' "$build/logs/${names[$i]}.log" | tail -1 | grep -o '[0-9]*$' || echo '?')
    echo "fuzz ${names[$i]}: ok, $runs runs, coverage $cov"
  else
    echo "fuzz ${names[$i]}: FAILED, see $build/logs/${names[$i]}.log and $build/findings/${names[$i]}/"
    tail -n 40 "$build/logs/${names[$i]}.log"
    status=1
  fi
done
exit $status
