#!/usr/bin/env python3
"""Images an hour per core: the tool, and koshadow.batch on a local Dask cluster.

    PYTHONPATH=build-python/python python3 bench/catalogue_rate.py build/tools/koshadow/koshadow \
        [COUNT] [WORKERS] [WIDTHxHEIGHT] [REPEATS]

Makes COUNT product-photo-sized RGBA images (default 36 of 2000 x 1500, an
object with soft edges), then times, in one run and for two looks (the
engines' offset shadow, and the tool's default, the round blur), the tool
over all of them on one core (-j 1) and on WORKERS, and the batch runner
with 1 and WORKERS worker processes, each pinned (taskset) to as many cores
as it is counted for, the best of REPEATS runs (default 2: the cores are
shared with whatever else the machine runs). Each figure is images / wall
hours / cores; the ratios between rows are what to compare across machines,
above all the runner's against the tool's at the same parallelism.
"""

import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image

OPTIONS = ["--type", "right-down", "--x", "14", "--y", "10", "--softness", "12"]
LOOKS = [("engine", OPTIONS), ("round blur", ["--type", "right-down", "--x", "14", "--y", "10"])]


def photo(seed, w=1000, h=750):
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:h, 0:w]
    r = np.hypot((xx - w * rng.uniform(0.4, 0.6)) / w, (yy - h * rng.uniform(0.4, 0.6)) / h)
    rgba = np.empty((h, w, 4), np.uint8)
    rgba[..., 0] = (xx * 255 // w).astype(np.uint8)
    rgba[..., 1] = (yy * 255 // h).astype(np.uint8)
    rgba[..., 2] = 128
    rgba[..., 3] = np.clip((0.32 - r) * 3000, 0, 255).astype(np.uint8)
    return rgba


def timed(cmd, cores):
    # Pinned to the cores it is counted for: the tool compresses on every
    # core it may use.
    cmd = ["taskset", "-c", f"0-{cores - 1}", *cmd]
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0


def main():
    tool = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 36
    workers = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    w, h = map(int, (sys.argv[4] if len(sys.argv) > 4 else "2000x1500").split("x"))
    repeats = int(sys.argv[5]) if len(sys.argv) > 5 else 2
    with tempfile.TemporaryDirectory() as d:
        d = Path(d)
        paths = []
        for i in range(count):
            p = d / f"p{i:04d}.png"
            Image.fromarray(photo(i, w, h), "RGBA").save(p, compress_level=4)
            paths.append(str(p))
        (d / "m.txt").write_text("\n".join(paths) + "\n")
        print(f"{count} images of {w} x {h}")
        print("| look | run | cores | wall s | images/hour/core | vs tool -j 1 |")
        print("|---|---|---|---|---|---|")
        for n, (look, options) in enumerate(LOOKS):
            rows = []
            for label, cores, cmd in [
                ("tool -j 1", 1, [tool, "make", *paths, *options, "-j", "1", "-q", "-o", f"{d}/t1{n}/"]),
                (f"tool -j {workers}", workers,
                 [tool, "make", *paths, *options, "-j", str(workers), "-q", "-o", f"{d}/tn{n}/"]),
                ("batch, 1 worker", 1, [sys.executable, "-m", "koshadow.batch", str(d / "m.txt"), "--out",
                                        str(d / f"b1{n}"), "--workers", "1", "--quiet", *options]),
                (f"batch, {workers} workers", workers,
                 [sys.executable, "-m", "koshadow.batch", str(d / "m.txt"), "--out", str(d / f"bn{n}"),
                  "--workers", str(workers), "--quiet", *options]),
            ]:
                wall = min(timed(cmd, cores) for _ in range(repeats))
                rows.append((label, cores, wall, count / (wall / 3600) / cores))
            base = rows[0][3]
            for label, cores, wall, rate in rows:
                print(f"| {look} | {label} | {cores} | {wall:.2f} | {rate:,.0f} | {rate / base:.2f} |")
            same = all((d / f"t1{n}" / (Path(p).stem + ".shadow.png")).read_bytes()
                       == (d / f"bn{n}" / (Path(p).stem + ".shadow.png")).read_bytes() for p in paths)
            print(f"{look}: runner / tool at {workers} = {rows[3][3] / rows[1][3]:.2f}, at 1 = "
                  f"{rows[2][3] / rows[0][3]:.2f}; outputs equal the tool's: {same}")


if __name__ == "__main__":
    main()
