#!/usr/bin/env python3
"""Turns the results of bench/run.sh into bench/README.md (printed to standard output)."""
import glob
import json
import os
import re
import sys

results = sys.argv[1]
print("# Benchmarks")
print()
print("Regenerate with `bench/run.sh` (or `bench/run.sh --callgrind` for the instruction counts")
print("alone). Every figure below comes from one run on one machine; the ratios compare programs")
print("measured in that same run. Each benchmark program also prints its own ratios at its end")
print("(our converter against its peer tool and against a plain copy of the file).")
print()
for path in sorted(glob.glob(os.path.join(results, "*_bench.json"))):
    with open(path) as f:
        data = json.load(f)
    name = os.path.basename(path)[: -len(".json")]
    print(f"## {name}")
    print()
    print("| Benchmark | MiB/s | Time per iteration | Counters |")
    print("|---|---:|---:|---|")
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate":
            continue
        rate = b.get("bytes_per_second")
        mib = f"{rate / 1048576:.0f}" if rate else ""
        unit = b.get("time_unit", "ns")
        skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations",
                "real_time", "cpu_time", "time_unit", "bytes_per_second", "family_index",
                "per_family_instance_index", "label", "items_per_second", "aggregate_name", "error_occurred",
                "error_message"}
        counters = ", ".join(f"{k}={v:.3g}" for k, v in b.items() if k not in skip and isinstance(v, (int, float)))
        print(f"| {b['name']} | {mib} | {b['real_time']:.3g} {unit} | {counters} |")
    print()
    printed = os.path.join(results, name + ".txt")
    if os.path.exists(printed):
        lines = [re.sub(r"\x1b\[[0-9;]*m", "", line).rstrip() for line in open(printed, errors="replace")]
        # What the program prints after its last benchmark row: its ratios and peer checks.
        rows = [i for i, line in enumerate(lines)
                if re.match(r"(BM_|-{10})", line) or re.search(r"/(real|manual)_time|iterations:", line)]
        summary = [line for line in lines[rows[-1] + 1:] if line.strip()] if rows else []
        if summary:
            print("Printed by the program at its end:")
            print()
            print("```")
            print("\n".join(summary))
            print("```")
            print()
cg = os.path.join(results, "callgrind.txt")
if os.path.exists(cg) and os.path.getsize(cg) > 0:
    print("## Instructions per input byte (callgrind, 1 MiB inputs)")
    print()
    print("Counted inside the conversion only (`--toggle-collect=DispatchConversion`), so the")
    print("figures are repeatable whatever else the machine does.")
    print()
    print("| Code | Input | Bytes | Instructions | Per byte |")
    print("|---:|---|---:|---:|---:|")
    for line in open(cg):
        code, name, size, ir = line.split()
        per = int(ir) / int(size) if int(size) else 0
        print(f"| {code} | {name} | {size} | {ir} | {per:.1f} |")
