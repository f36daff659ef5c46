#!/usr/bin/python3
"""The round blur beside OpenCV's GaussianBlur of the same sigma and a memcpy
of the same 8-bit mask, on one core, in one run.

    taskset -c 3 bench/round_blur_peers.py build/bench/round_blur_bench [ROUNDS]

Runs round_blur_bench (AVX2, one thread, 4096^2 disc) and OpenCV (one
thread, sigma = radius / 2, the same disc) in turns, ROUNDS times (default
3), and prints the medians as a Markdown table. Needs Debian's
python3-opencv (bash scripts/setup.sh python3-opencv); without it only the
round blur and memcpy are shown.
"""
import json
import statistics
import subprocess
import sys
import time

RADII = (8, 50, 150, 1000)
SIDE = 4096
OPENCV_UP_TO = 150  # wider kernels take OpenCV seconds a call


def ours(bench):
    names = "|".join(str(r) for r in RADII)
    out = subprocess.run(
        [bench, f"--benchmark_filter=Memcpy/{SIDE}$|RoundBlur/{SIDE}/({names})/2/1/",
         "--benchmark_repetitions=3", "--benchmark_format=json"],
        check=True, capture_output=True, text=True, timeout=600).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        ms = b["real_time"] if b["time_unit"] == "ms" else b["real_time"] / 1e6
        parts = b["name"].split("/")
        key = "memcpy" if parts[0] == "BM_Memcpy" else int(parts[2])
        times.setdefault(key, []).append(ms)
    return {k: min(v) for k, v in times.items()}


def opencv():
    try:
        import cv2
        import numpy as np
    except ImportError:
        return {}
    cv2.setNumThreads(1)
    y, x = np.mgrid[:SIDE, :SIDE]
    disc = ((x - SIDE / 2) ** 2 + (y - SIDE / 2) ** 2 < (SIDE * 0.35) ** 2).astype(np.uint8) * 255
    times = {}
    for r in RADII:
        if r > OPENCV_UP_TO:
            continue
        runs = []
        for _ in range(3):
            t = time.perf_counter()
            cv2.GaussianBlur(disc, (0, 0), r / 2)
            runs.append((time.perf_counter() - t) * 1e3)
        times[r] = min(runs)
    return times


def main():
    bench = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    got = {}
    for _ in range(rounds):
        for k, v in ours(bench).items():
            got.setdefault(("ours", k), []).append(v)
        for k, v in opencv().items():
            got.setdefault(("opencv", k), []).append(v)
    med = {k: statistics.median(v) for k, v in got.items()}
    memcpy = med[("ours", "memcpy")]
    print(f"| radius | round blur ms | x memcpy | OpenCV ms | round blur / OpenCV |  (memcpy {memcpy:.2f} ms)")
    print("|---|---|---|---|---|")
    for r in RADII:
        mine = med.get(("ours", r))
        cv = med.get(("opencv", r))
        cv_text = f"{cv:.1f}" if cv else "-"
        ratio = f"{mine / cv:.2f}" if cv else "-"
        print(f"| {r} | {mine:.1f} | {mine / memcpy:.1f} | {cv_text} | {ratio} |")


if __name__ == "__main__":
    main()
