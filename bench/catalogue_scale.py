#!/usr/bin/env python3
"""Time per item against the manifest's length: the tool and koshadow.batch on tiny items.

    PYTHONPATH=build-python/python python3 bench/catalogue_scale.py TOOL [--sizes 1000,10000,100000]
        [--workers 2] [--deadline 1800] [--only tool|runner]

For each size N, a manifest of N items whose inputs are copies of one 8 x 8
RGBA picture (so that the work is the per-item cost, not the pixels): the
tool (koshadow make --manifest -j WORKERS) and the batch runner (a local
cluster of WORKERS processes) make every output, then run again with
--skip-existing, which skips all of them. Each row gives the wall time and
the time per item; a run past the deadline is stopped and shown as such.
Per-item times that stay flat as N grows mean the run is linear in N.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image

OPTIONS = ["--type", "right-down", "--softness", "2"]


def catalogue(folder: Path, count: int) -> Path:
    src = folder / "in"
    src.mkdir()
    rgba = np.zeros((8, 8, 4), np.uint8)
    rgba[2:6, 2:6] = (200, 40, 40, 255)
    Image.fromarray(rgba, "RGBA").save(src / "seed.png")
    data = (src / "seed.png").read_bytes()
    for i in range(count):
        (src / f"{i:06d}.png").write_bytes(data)
    manifest = folder / "catalogue.txt"
    manifest.write_text("".join(f"in/{i:06d}.png\n" for i in range(count)))
    return manifest


def timed(argv, cwd: Path, deadline: float):
    t0 = time.perf_counter()
    try:
        proc = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=deadline)
    except subprocess.TimeoutExpired:
        return None
    if proc.returncode != 0:
        sys.exit(f"{argv[:4]} failed ({proc.returncode}): {proc.stderr.decode()[-2000:]}")
    return time.perf_counter() - t0


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("tool")
    ap.add_argument("--sizes", default="1000,10000,100000")
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--deadline", type=float, default=1800, help="seconds allowed to each run")
    ap.add_argument("--only", choices=("tool", "runner"))
    a = ap.parse_args()
    tool = os.path.abspath(a.tool)
    faces = {
        "tool": lambda extra: [tool, "make", "--manifest", "catalogue.txt", "-o", "out/", "-j", str(a.workers),
                               "--quiet", *OPTIONS, *extra],
        "runner": lambda extra: [sys.executable, "-m", "koshadow.batch", "catalogue.txt", "--out", "out",
                                 "--workers", str(a.workers), "--quiet", *OPTIONS, *extra],
    }
    print(f"| face | items | make: wall s | ms/item | skip all: wall s | ms/item |")
    print(f"|---|---|---|---|---|---|")
    for n in map(int, a.sizes.split(",")):
        with tempfile.TemporaryDirectory(prefix="koshadow-scale.") as d:
            folder = Path(d)
            catalogue(folder, n)
            for face, argv in faces.items():
                if a.only and face != a.only:
                    continue
                shutil.rmtree(folder / "out", ignore_errors=True)
                made = timed(argv(["--skip-existing"]), folder, a.deadline)
                skipped = timed(argv(["--skip-existing"]), folder, a.deadline) if made is not None else None
                cells = []
                for t in (made, skipped):
                    cells += [f"> {a.deadline:.0f} (stopped)", "-"] if t is None else [f"{t:.2f}", f"{t * 1000 / n:.3f}"]
                print(f"| {face} | {n:,} | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
