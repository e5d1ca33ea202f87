#!/usr/bin/env bash
# Builds Release, runs every benchmark program (each measures our converters on 64 MiB inputs
# beside the peer tools and a plain copy, in the same run), counts instructions per input byte
# of every built code under callgrind on 1 MiB inputs, measures the ulvane program's memory,
# time and instructions on a 64 MiB text (bench/host_bench.py), and rewrites bench/README.md.
#
#   bench/run.sh              everything
#   bench/run.sh --callgrind  only the instruction counts (quick, stable on a noisy machine)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release
results=build/release/bench-results
mkdir -p "$results"
python3 bench/make-inputs.py "$results/inputs"

if [ "${1:-}" != "--callgrind" ]; then
  for source in bench/*_bench.cpp; do
    name=$(basename "$source" .cpp)
    program=build/release/bench/$name
    echo "== $name"
    "$program" --benchmark_color=false --benchmark_out="$results/$name.json" --benchmark_out_format=json |
      tee "$results/$name.txt"
  done
  echo "== host_bench"
  python3 bench/host_bench.py build/release/bin/ulvane "$results"
fi

input_for() {
  case $1 in
    124|125|126|163) echo euc.txt ;;
    127|128) echo jis.txt ;;
    171|172|173|174|175|176|231|232) echo source.txt ;;
    212) echo hex.txt ;;
    31[1-5]|32[12]|331|333|34[12]|35[1-6]) echo html.html ;;
    332) echo csv.txt ;;
    334) echo tsv.txt ;;
    411) echo uu.txt ;;
    412) echo qp.txt ;;
    413) echo mime.txt ;;
    414) echo base64.txt ;;
    *) echo sjis.txt ;;
  esac
}

: >"$results/callgrind.txt"
if command -v valgrind >/dev/null 2>&1; then
  build/release/bin/ulvane codes | awk '$3 == "yes" {print $1}' | while read -r code; do
    input=$(input_for "$code")
    ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect='DispatchConversion*' \
           build/release/bin/ulvane convert "$code" "$results/inputs/$input" 2>&1 >/dev/null |
         sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
    bytes=$(stat -c %s "$results/inputs/$input")
    echo "$code $input $bytes ${ir:-0}" | tee -a "$results/callgrind.txt"
  done
fi
python3 bench/report.py "$results" > bench/README.md
echo "bench/README.md rewritten"
