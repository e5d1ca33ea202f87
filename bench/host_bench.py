#!/usr/bin/env python3
"""The ulvane program on a large text, against the same data movement done by tools.

Converts SIZE bytes (default 64 MiB) of Shift-JIS with CR LF line ends with code 111 and
measures, in one run:
  - peak memory of the process (maximum resident set) against the input's size;
  - wall time (the fastest of RUNS, each alternating with the tools, so that a busy machine
    slows both alike) against the tool floor: the input copied to a first temporary
    file, `tr -d '\\r'` into a second, the second read back to the output;
  - instructions a byte outside DispatchConversion (callgrind, when valgrind is there): all
    instructions of the run minus those inside the conversion.
Writes OUTDIR/host_bench.json and prints the figures.

    bench/host_bench.py ULVANE OUTDIR [SIZE] [RUNS]
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time

ulvane, out = sys.argv[1], sys.argv[2]
size = int(sys.argv[3]) if len(sys.argv) > 3 else 64 << 20
runs = int(sys.argv[4]) if len(sys.argv) > 4 else 7
work = os.path.join(out, "host-bench")
os.makedirs(work, exist_ok=True)
source = os.path.join(work, "sjis-crlf.txt")
result = os.path.join(work, "out.txt")

LINE = "クリップボードの履歴から定型文を呼び出して貼り付けます。ABC 123\r\n".encode("cp932")
with open(source, "wb") as f:
    f.write((LINE * (size // len(LINE) + 1))[:size])


def run(argv, stdout_path):
    """Wall seconds and peak resident kilobytes of one run."""
    with open(stdout_path, "wb") as o:
        start = time.perf_counter()
        p = subprocess.Popen(argv, stdout=o)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{argv} failed with status {status}")
    return wall, usage.ru_maxrss


def tool_floor():
    t1, t2 = os.path.join(work, "t1"), os.path.join(work, "t2")
    script = f"cp '{source}' '{t1}' && tr -d '\\r' <'{t1}' >'{t2}' && cat '{t2}'"
    wall, _ = run(["sh", "-c", script], result + ".tools")
    os.remove(t1)
    os.remove(t2)
    return wall


ours, floor, peaks = [], [], []
for _ in range(runs):
    wall, peak = run([ulvane, "convert", "111", source], result)
    ours.append(wall)
    peaks.append(peak)
    floor.append(tool_floor())
if open(result, "rb").read() != open(result + ".tools", "rb").read():
    sys.exit("ulvane and the tools gave different results")

figures = {
    "input_bytes": size,
    "peak_kib": max(peaks),
    "peak_x_input": max(peaks) * 1024 / size,
    "wall_s": min(ours),
    "floor_s": min(floor),
    "wall_x_floor": min(ours) / min(floor),
}

if shutil.which("valgrind"):
    def collected(*extra):
        p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *extra,
                            ulvane, "convert", "111", source],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
        return int(re.search(r"Collected : (\d+)", p.stderr).group(1))
    total = collected()
    inside = collected("--toggle-collect=DispatchConversion*")
    figures.update({"instructions": total, "inside_dispatch": inside,
                    "outside_per_byte": (total - inside) / size})

os.remove(result + ".tools")
with open(os.path.join(out, "host_bench.json"), "w") as f:
    json.dump(figures, f, indent=2)
for key, value in figures.items():
    print(f"{key}: {value:.3f}" if isinstance(value, float) else f"{key}: {value}")
