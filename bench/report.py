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

def rates(program):
    """MiB/s of input by benchmark name without its iteration and timing suffixes."""
    path = os.path.join(results, program + ".json")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate" or not b.get("bytes_per_second"):
            continue
        key = "/".join(part for part in b["name"].split("/")
                       if not re.match(r"(iterations|min_time):|(real|manual)_time$", part))
        out[key] = b["bytes_per_second"] / 1048576
    return out


# (program, our benchmark, codes, what, peer benchmarks (label, name), copy, line copy)
# Converters whose output is not the size of their input also have a copy that writes their
# output's size (SIZED, by program and benchmark).
SUMMARY = [
    ("lines_bench", "CrLfToLf", "111", "CR LF to LF", [("tr -d CR", "PeerTrDeleteCr")], "CopyBlocks", None),
    ("lines_bench", "CrLfToCr", "112", "CR LF to CR", [], "CopyBlocks", None),
    ("lines_bench", "LfToCrLf", "113", "LF to CR LF", [], "CopyBlocks", None),
    ("lines_bench", "LfToCr", "114", "LF to CR", [], "CopyBlocks", None),
    ("lines_bench", "CrToCrLf", "115", "CR to CR LF", [], "CopyBlocks", None),
    ("lines_bench", "CrToLf", "116", "CR to LF", [("tr CR LF", "PeerTrCrToLf")], "CopyBlocks", None),
    ("lines_bench", "CompressTabs8", "171-173", "spaces to tabs", [("unexpand", "PeerUnexpand8")],
     "CopyBlocks", "CopyLines"),
    ("lines_bench", "ExpandTabs8", "174-176", "tabs to spaces", [("expand", "PeerExpand8")],
     "CopyBlocks", "CopyLines"),
    ("lines_bench", "RemoveBlankLines", "211", "blank lines removed", [("grep -v", "PeerGrepBlank")],
     "CopyBlocks", "CopyLines"),
    ("lines_bench", "DecodeHex", "212", "hexadecimal text to bytes", [], "CopyBlocks", "CopyLines"),
    ("lines_bench", "DumpHex", "213", "hex dump (writes 4.9x)", [("xxd", "PeerXxd"), ("hexdump -C", "PeerHexdumpC")],
     "CopyBlocks", None),
    ("lines_bench", "StripSemicolons", "221", "; comments removed", [], "CopyBlocks", "CopyLines"),
    ("lines_bench", "StripComments", "231", "C comments removed", [], "CopyBlocks", "CopyLines"),
    ("lines_bench", "LineComments", "232", "// comments to /* */", [], "CopyBlocks", "CopyLines"),
    ("japanese_bench", "BM_Ours/121", "121", "Shift-JIS to EUC", [("iconv", "BM_Iconv/121"), ("nkf", "BM_Nkf/121")],
     "BM_Copy", None),
    ("japanese_bench", "BM_Ours/122", "122", "Shift-JIS to JIS", [("iconv", "BM_Iconv/122"), ("nkf", "BM_Nkf/122")],
     "BM_Copy", None),
    ("japanese_bench", "BM_Ours/124", "124", "EUC to Shift-JIS", [("iconv", "BM_Iconv/124"), ("nkf", "BM_Nkf/124")],
     "BM_Copy", None),
    ("japanese_bench", "BM_Ours/127", "127", "JIS to Shift-JIS", [("iconv", "BM_Iconv/127"), ("nkf", "BM_Nkf/127")],
     "BM_Copy", None),
    ("japanese_bench", "BM_Ours/141", "141", "letter case", [], "BM_Copy", None),
    ("japanese_bench", "BM_Ours/143", "143", "box-drawing codes", [], "BM_Copy", None),
    ("japanese_bench", "BM_Ours/151", "151", "to full width", [], "BM_Copy", None),
    ("japanese_bench", "BM_Ours/152", "152", "to half width", [("nkf -Z4", "BM_Nkf/152")], "BM_Copy", None),
    ("japanese_bench", "BM_Ours/155", "155", "kana", [], "BM_Copy", None),
    ("japanese_bench", "BM_Ours/161", "161", "Shift-JIS CR LF to EUC LF", [], "BM_Copy", None),
    ("japanese_bench", "BM_Ours/163", "163", "EUC LF to Shift-JIS CR LF", [], "BM_Copy", None),
    ("transfer_bench", "BM_Uudecode", "411", "uudecode", [("uudecode", "BM_PeerUudecode")], "BM_Copy", None),
    ("transfer_bench", "BM_QuotedPrintable", "412", "quoted-printable", [("python quopri", "BM_PeerQuotedPrintable")],
     "BM_Copy", None),
    ("transfer_bench", "BM_MimeHeader", "413", "MIME header words", [], "BM_Copy", None),
    ("transfer_bench", "BM_DecodeBase64", "414", "Base64 decoding", [("base64 -d", "BM_PeerBase64Decode")],
     "BM_Copy", None),
    ("transfer_bench", "BM_EncodeBase64", "416", "Base64 encoding", [("base64 -w0", "BM_PeerBase64Encode")],
     "BM_Copy", None),
    ("html_bench", "BM_Filter/CaseChange311", "311", "tag case", [], "BM_PlainCopy", None),
    ("html_bench", "BM_Filter/Escape313", "313", "entities", [], "BM_PlainCopy", None),
    ("html_bench", "BM_Filter/ToText321", "321", "HTML to text", [("w3m -dump", "BM_W3mDump")], "BM_PlainCopy", None),
    ("html_bench", "BM_Filter/StripComments341", "341", "HTML comments removed", [], "BM_PlainCopy", None),
    ("html_bench", "BM_Filter/CleanMarkup342", "342", "markup clean-up", [], "BM_PlainCopy", None),
    ("html_bench", "BM_Filter/LinkList353", "353", "link list", [], "BM_PlainCopy", None),
]


SIZED = {
    ("lines_bench", "DumpHex"): "CopySized/DumpHex",
    ("lines_bench", "ExpandTabs8"): "CopySized/ExpandTabs8",
    ("japanese_bench", "BM_Ours/151"): "BM_CopySized/151",
}


def summary():
    print("## Summary")
    print()
    print("MiB/s of input of each converter, its best peer tool, and its share of the plain copy")
    print("through the same streams (block copy; line copy for the line filters too), all from")
    print("the same program's run. A peer ratio above 1: ours is faster. \"x sized copy\": against a copy")
    print("that reads the same input and writes as many bytes as the converter writes.")
    print()
    print("| Codes | Conversion | MiB/s | Best peer | Peer MiB/s | x peer | x copy | x line copy | x sized copy |")
    print("|---|---|---:|---|---:|---:|---:|---:|---:|")
    cache = {}
    for program, ours, codes, what, peers, copy, line in SUMMARY:
        r = cache.setdefault(program, rates(program))
        if ours not in r:
            continue
        mine = r[ours]
        present = [(label, r[name]) for label, name in peers if name in r]
        best = max(present, key=lambda p: p[1]) if present else None
        cells = [codes, what, f"{mine:.0f}"]
        cells += [best[0], f"{best[1]:.0f}", f"{mine / best[1]:.2f}"] if best else ["-", "-", "-"]
        cells.append(f"{mine / r[copy]:.2f}" if copy in r else "-")
        cells.append(f"{mine / r[line]:.2f}" if line and line in r else "-")
        sized = SIZED.get((program, ours))
        cells.append(f"{mine / r[sized]:.2f}" if sized and sized in r else "-")
        print("| " + " | ".join(cells) + " |")
    print()
    entry = os.path.join(results, "entry_bench.json")
    if os.path.exists(entry):
        with open(entry) as f:
            calls = [b for b in json.load(f).get("benchmarks", []) if b["name"].startswith("BM_HostCall/")]
        for b in calls:
            size = b["name"].split("/")[1]
            print(f"One host call of {int(size) // 1024} KiB (code 111): {b.get('x_limit', 0):.2f}x the bare "
                  f"write and read of its two temporary files (median {b.get('call_us', 0):.0f} us against "
                  f"{b.get('limit_us', 0):.0f} us).  ")
        print()


def host():
    path = os.path.join(results, "host_bench.json")
    if not os.path.exists(path):
        return
    with open(path) as f:
        h = json.load(f)
    mib = h["input_bytes"] / 1048576
    print("## The ulvane program (bench/host_bench.py)")
    print()
    print(f"`ulvane convert 111` on {mib:.0f} MiB of Shift-JIS with CR LF line ends, against the same")
    print("data movement done by tools in the same run (the input copied to a first temporary file,")
    print("`tr -d '\\r'` into a second, read back): peak memory of the whole process, the fastest wall")
    print("time of runs that alternate with the tools', and instructions a byte outside")
    print("`DispatchConversion` under callgrind.")
    print()
    print("| Figure | Measured | Goal |")
    print("|---|---:|---:|")
    print(f"| peak memory | {h['peak_kib'] / 1024:.0f} MiB, {h['peak_x_input']:.2f}x the input | <= 3.5x |")
    print(f"| wall time | {h['wall_s']:.3f} s, {h['wall_x_floor']:.2f}x the tools' {h['floor_s']:.3f} s | <= 1.5x |")
    if "outside_per_byte" in h:
        print(f"| instructions outside the conversion | {h['outside_per_byte']:.2f} a byte "
              f"({h['instructions'] - h['inside_dispatch']} of {h['instructions']}) | <= 3 |")
    print()


summary()
host()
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
