#!/usr/bin/env python3
"""Ratios of the engine's cases to their anchors from Google Benchmark JSON output.

Cases come in pairs named <case>_Engine and <case>_Anchor. Processor time is compared (the
machine may be shared; cases with manual time report the processor time they measured
themselves). With repetitions, the median of each side is used (run with --benchmark_repetitions=N and, so that a slow moment of a shared
machine hits both sides alike, --benchmark_enable_random_interleaving=true).

    bench/ratios.py result.json [more.json ...]
"""
import json
import math
import statistics
import sys


def main(paths):
    times = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data["benchmarks"]:
            if b.get("run_type") == "aggregate" or b.get("error_occurred"):
                continue
            name = b["run_name"] if "run_name" in b else b["name"]
            key = "real_time" if "manual_time" in name else "cpu_time"
            times.setdefault(name, []).append(b[key] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]])
    ratios = []
    for name in sorted(times):
        if not name.endswith("_Engine") and "_Engine/" not in name:
            continue
        anchor = name.replace("_Engine", "_Anchor")
        if anchor not in times:
            continue
        e, a = statistics.median(times[name]), statistics.median(times[anchor])
        ratio = e / a
        ratios.append(ratio)
        print(f"{name.replace('_Engine', ''):40s} engine {e / 1e3:12.2f} us  anchor {a / 1e3:12.2f} us  "
              f"ratio {ratio:6.2f}x  (n={len(times[name])}/{len(times[anchor])})")
    if ratios:
        print(f"{'geometric mean':40s} {math.exp(sum(map(math.log, ratios)) / len(ratios)):.2f}x")


if __name__ == "__main__":
    main(sys.argv[1:])
