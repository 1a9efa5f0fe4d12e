"""Runs every bench_* program in the given folder and prints one line per figure:

  bench: NAME ours=VALUE UNIT baseline=VALUE UNIT ratio=OURS/BASELINE goal=G

A Google Benchmark row NAME/ours is paired with NAME/baseline when that exists; the goal is
taken from the label of the ours row ("goal=..."). A row without a pair is printed alone.
The parts Google Benchmark adds to a name for how it was measured ("/iterations:3",
"/real_time", ...) are left out."""

import json
import re
import pathlib
import subprocess
import sys


MEASUREMENT = re.compile(r"/(iterations:\d+|min_time:[0-9.]+s?|repeats:\d+|real_time|"
                         r"manual_time|process_time)")


def figures(program):
    out = subprocess.run([str(program), "--benchmark_format=json"], check=True,
                         capture_output=True, text=True).stdout
    rows = {}
    for row in json.loads(out)["benchmarks"]:
        if row.get("run_type", "iteration") != "iteration":
            continue
        rows[MEASUREMENT.sub("", row["name"])] = row
    return rows


# Counters a row may carry beside its figure, printed after it as NAME=VALUE.
EXTRA_COUNTERS = ("ranges", "classic_MB", "pack_MB")

NANOSECONDS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def nanoseconds(row):
    return row["real_time"] * NANOSECONDS[row["time_unit"]]


def value(row):
    # A row that measures a rate carries it in the counter "MBps", one that measures memory or
    # bytes fetched in the counter "MB", instead of a time.
    if "MBps" in row:
        return f'{row["MBps"]:.4g} MB/s'
    if "MB" in row:
        return f'{row["MB"]:.4g} MB'
    return f'{row["real_time"]:.4g} {row["time_unit"]}'


def goal(row):
    label = row.get("label", "")
    return label[len("goal="):] if label.startswith("goal=") else ""


def main(folder):
    programs = sorted(p for p in pathlib.Path(folder).glob("bench_*") if p.is_file())
    if not programs:
        print("bench: no benchmarks are built yet")
        return 0
    for program in programs:
        rows = figures(program)
        for name, row in rows.items():
            if name.endswith("/baseline"):
                continue
            base_name = name[:-len("/ours")] if name.endswith("/ours") else name
            line = f"bench: {base_name} ours={value(row)}"
            base = rows.get(base_name + "/baseline")
            if base:
                ratio = nanoseconds(row) / nanoseconds(base) if base["real_time"] else float("inf")
                line += f" baseline={value(base)} ratio={ratio:.3f}"
            for counter in EXTRA_COUNTERS:
                if counter in row:
                    line += f" {counter}={row[counter]:.4g}"
            if goal(row):
                line += f" goal={goal(row)}"
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
