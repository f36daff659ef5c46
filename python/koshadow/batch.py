"""Shadows for a whole manifest of images on a Dask cluster.

    python3 -m koshadow.batch MANIFEST --out DIR [--scheduler tcp://HOST:PORT]

MANIFEST (a file, or - for standard input) holds one item a line: a path,
or a JSON object {"input": PATH, "output": PATH, "params": {...}} whose
params override the options given here (type, x, y, scale, softness,
harden, engine, floorLimit, color, opacity, mask). Outputs without a name
go to DIR/NAME.shadow.png; relative output names are taken from DIR. Blank
lines and lines starting with # are left out.

Without --scheduler an embedded cluster runs on this machine (worker
processes on 127.0.0.1, one per core). Each task makes one image and writes
it through a temporary and a rename, so a task run twice (as after a lost
worker) gives the same file. Beside each output, OUTPUT.koshadow holds the
hash of the input's bytes and the parameters, and the hash of the output
made: with --skip-existing an item whose hash is already there, beside the
very output it records, is skipped, so a stopped run resumes where it was.

Standard output gets one JSON record per item, then a summary record:
  {"input": ..., "output": ..., "status": "done"|"skipped"|"failed",
   "placement": {"left", "top", "width", "height"}, "time": seconds, "error": ...}
  {"summary": {"done": n, "skipped": n, "failed": n, "wall": seconds}}
The exit code is 0 when no item failed, 1 otherwise, 2 for a usage error.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import sys
import tempfile
import time
from pathlib import Path

TYPES = ("right-down", "left-down", "right-up", "left-up", "center", "floor", "floor-mirror")
DEFAULTS = dict(type="right-down", x=10, y=10, scale=100, softness=8, harden=False, engine="soft",
                floorLimit=100, color="#000000ff", opacity=60, mask="alpha")
SIDECAR = ".koshadow"


def shard_of(path: str, count: int) -> int:
    """The shard (0..count-1) of an input path: FNV-1a 64 of its UTF-8 bytes, modulo count."""
    h = 0xCBF29CE484222325
    for b in path.encode("utf-8", "surrogateescape"):
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h % count


def canonical_color(value) -> str:
    """#rrggbbaa of "#rgb", "#rgba", "#rrggbb", "#rrggbbaa" or a list of 3 or 4 numbers 0..255."""
    if isinstance(value, str):
        v = value.strip().lower()
        if v.startswith("#") and len(v) in (4, 5, 7, 9) and all(c in "0123456789abcdef" for c in v[1:]):
            d = v[1:]
            if len(d) <= 4:
                d = "".join(c * 2 for c in d)
            return "#" + d + ("ff" if len(d) == 6 else "")
    elif isinstance(value, (list, tuple)) and len(value) in (3, 4):
        if all(isinstance(c, int) and not isinstance(c, bool) and 0 <= c <= 255 for c in value):
            return "#" + "".join(f"{c:02x}" for c in list(value) + ([255] if len(value) == 3 else []))
    raise ValueError(f"color {value!r} is not #rgb, #rgba, #rrggbb, #rrggbbaa or [r, g, b(, a)] of 0..255")


def resolve_params(base: dict, given: dict) -> dict:
    unknown = set(given) - set(DEFAULTS)
    if unknown:
        raise ValueError(f"unknown parameter {sorted(unknown)[0]!r}: allowed {', '.join(DEFAULTS)}")
    p = dict(base, **given)
    if p["type"] not in TYPES:
        raise ValueError(f"type {p['type']!r} is not a shadow type: one of {', '.join(TYPES)}")
    for k in ("x", "y", "scale", "softness", "floorLimit", "opacity"):
        if isinstance(p[k], bool) or not isinstance(p[k], int):
            raise ValueError(f"{k} must be an integer, not {p[k]!r}")
    if not isinstance(p["harden"], bool):
        raise ValueError(f"harden must be true or false, not {p['harden']!r}")
    p["color"] = canonical_color(p["color"])
    return p


def params_key(input_digest: str, params: dict) -> str:
    """The skip-existing hash of an item: its input's SHA-256 and its parameters."""
    text = input_digest + "\n" + json.dumps(params, sort_keys=True, separators=(",", ":"))
    return hashlib.sha256(text.encode()).hexdigest()


def default_output(input_path: str) -> str:
    name = Path(input_path).name
    stem = name.rsplit(".", 1)[0] if "." in name.lstrip(".") else name
    return stem + ".shadow.png"


def parse_manifest(lines, out_dir: str, base: dict):
    """Items (dicts with line, input, output, params) and a failure record for each bad line."""
    items, bad, seen = [], [], {}
    for n, raw in enumerate(lines, 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        try:
            if line.startswith("{"):
                try:
                    obj = json.loads(line)
                except json.JSONDecodeError as e:
                    raise ValueError(f"not a JSON object: {e.msg}") from None
                except RecursionError:
                    raise ValueError("nested too deep") from None
                if not isinstance(obj, dict) or not isinstance(obj.get("input"), str) or not obj["input"]:
                    raise ValueError('a JSON line needs "input": a path')
                extra = set(obj) - {"input", "output", "params"}
                if extra:
                    raise ValueError(f"unknown key {sorted(extra)[0]!r}: allowed input, output, params")
                params = obj.get("params", {})
                if not isinstance(params, dict):
                    raise ValueError('"params" must be an object')
                inp, out = obj["input"], obj.get("output")
                if out is not None and (not isinstance(out, str) or not out):
                    raise ValueError('"output" must be a path')
            else:
                inp, out, params = line, None, {}
            output = Path(out_dir) / (out or default_output(inp))
            ident = os.path.realpath(output)
            if ident == os.path.realpath(inp):
                raise ValueError(f"refusing to write the output over the input itself ({output})")
            if ident in seen:
                raise ValueError(f"{inp} would be written to {output}, as line {seen[ident]} is")
            items.append(dict(line=n, input=inp, output=str(output), params=resolve_params(base, params)))
            seen[ident] = n
        except ValueError as e:
            bad.append(dict(line=n, input=line[:200], status="failed", error=str(e)))
    return items, bad


def _sync_directory(folder: Path) -> None:
    try:
        fd = os.open(folder, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0))
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass  # a filesystem that cannot sync a folder
    finally:
        os.close(fd)


def _write_atomic(path: Path, data: bytes) -> None:
    fd, tmp = tempfile.mkstemp(prefix="." + path.name + ".", suffix=".tmp", dir=path.parent)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            # The bytes reach the disk before the name: after a power cut the
            # output is the old file or the whole new one.
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
        _sync_directory(path.parent)
    except BaseException:
        try:
            os.unlink(tmp)
        except FileNotFoundError:
            pass
        raise


def remove_stale_temporaries(items) -> None:
    """Removes the temporaries a killed run left beside the outputs it was writing."""
    for it in items:
        out = Path(it["output"])
        for name in (out.name, out.name + SIDECAR):
            for tmp in out.parent.glob("." + glob_escape(name) + ".*.tmp"):
                try:
                    tmp.unlink()
                except OSError:
                    pass


def glob_escape(name: str) -> str:
    return "".join("[" + c + "]" if c in "*?[" else c for c in name)


def make_item(item: dict, skip_existing: bool) -> dict:
    """Makes one output; returns its report record. Running it again gives the same file."""
    import numpy as np

    import koshadow
    from koshadow import _native

    t0 = time.perf_counter()
    rec = dict(input=item["input"], output=item["output"])
    try:
        data = Path(item["input"]).read_bytes()
        p = item["params"]
        key = params_key(hashlib.sha256(data).hexdigest(), p)
        out = Path(item["output"])
        side = Path(str(out) + SIDECAR)
        if skip_existing and out.is_file():
            try:
                kept = json.loads(side.read_text())
                # Still the file that was made: not one put there since, nor one cut short.
                if kept.get("key") == key and kept.get("output") == hashlib.sha256(out.read_bytes()).hexdigest():
                    rec.update(status="skipped", placement=kept.get("placement"),
                               time=round(time.perf_counter() - t0, 6))
                    return rec
            except (OSError, ValueError):
                pass
        rgba = _native.read_image(item["input"])
        c = p["color"]
        color = tuple(int(c[i : i + 2], 16) for i in (1, 3, 5, 7))
        mask = _native.extract_mask(rgba, {"alpha": 0, "luma": 1, "any": 2}[p["mask"]])
        s = koshadow.shadow(mask, p["type"], p["x"], p["y"], p["scale"], p["softness"], p["harden"], p["engine"],
                            p["floorLimit"])
        canvas, _, _ = _native.composite(rgba, s.mask, s.left, s.top, color, koshadow._int("opacity", p["opacity"], 0, 100))
        placement = s.placement._asdict()
        del mask, s, rgba
        out.parent.mkdir(parents=True, exist_ok=True)
        png = _native.encode_png(np.ascontiguousarray(canvas))
        _write_atomic(out, png)
        made = hashlib.sha256(png).hexdigest()
        _write_atomic(side, json.dumps(dict(key=key, output=made, placement=placement)).encode())
        rec.update(status="done", placement=placement)
    except (OSError, ValueError, TypeError, koshadow.Error) as e:
        rec.update(status="failed", error=str(e))
    rec["time"] = round(time.perf_counter() - t0, 6)
    return rec


class Bar:
    """A one-line progress bar on standard error."""

    def __init__(self, total: int, shown: bool):
        self.total, self.done, self.shown, self.t0 = total, 0, shown, time.monotonic()

    def step(self):
        self.done += 1
        if self.shown:
            width = 30
            fill = width * self.done // max(self.total, 1)
            sys.stderr.write(f"\r[{'#' * fill}{'.' * (width - fill)}] {self.done}/{self.total} "
                             f"{time.monotonic() - self.t0:.1f}s")
            sys.stderr.flush()

    def finish(self):
        if self.shown:
            sys.stderr.write("\n")


def run(items, skip_existing: bool, scheduler: str | None, workers: int, bar: Bar, emit) -> dict:
    from distributed import Client, LocalCluster, as_completed

    counts = dict(done=0, skipped=0, failed=0)
    cluster = None
    if scheduler is None:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None, silence_logs=40)
    try:
        with Client(cluster or scheduler) as client:
            # One task per item, named after it: a task lost with its worker
            # is run again elsewhere.
            futures = [client.submit(make_item, it, skip_existing, key=f"koshadow-{i}-{params_key(it['input'], it['params'])[:16]}",
                                     pure=False, retries=2)
                       for i, it in enumerate(items)]
            for fut in as_completed(futures):
                try:
                    rec = fut.result()
                except Exception as e:  # the task failed on every try
                    rec = dict(status="failed", error=f"task failed: {e}")
                counts[rec["status"]] += 1
                emit(rec)
                bar.step()
                fut.release()
    finally:
        if cluster is not None:
            cluster.close()
    return counts


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(prog="python3 -m koshadow.batch", description=__doc__.split("\n\n")[0])
    ap.add_argument("manifest", help="manifest file, or - for standard input")
    ap.add_argument("--out", required=True, help="directory of the outputs")
    ap.add_argument("--scheduler", help="tcp://HOST:PORT of a running Dask scheduler (default: a local cluster)")
    ap.add_argument("--workers", type=int, default=os.cpu_count() or 1, help="local cluster's worker processes")
    ap.add_argument("--shard", help="I/N: only the items whose input path falls in shard I of N (0 <= I < N)")
    ap.add_argument("--skip-existing", action="store_true", help="skip items whose output is up to date")
    ap.add_argument("--progress", action="store_true", help="draw the progress bar even when stderr is no terminal")
    ap.add_argument("--quiet", action="store_true", help="no progress bar")
    for k in ("type", "x", "y", "scale", "softness", "engine", "floor-limit", "color", "opacity", "mask"):
        ap.add_argument("--" + k, dest=k.replace("-limit", "Limit"),
                        type=int if k in ("x", "y", "scale", "softness", "floor-limit", "opacity") else str)
    ap.add_argument("--harden", action="store_true", default=None)
    a = ap.parse_args(argv)

    try:
        base = resolve_params(DEFAULTS, {k: v for k in DEFAULTS if (v := getattr(a, k, None)) is not None})
        shard = None
        if a.shard:
            i, _, n = a.shard.partition("/")
            shard = (int(i), int(n))
            if not (shard[1] >= 1 and 0 <= shard[0] < shard[1]):
                raise ValueError
    except ValueError as e:
        print(f"koshadow.batch: {e or f'--shard {a.shard!r} must be I/N with 0 <= I < N'}", file=sys.stderr)
        return 2
    if a.workers < 1:
        print("koshadow.batch: --workers must be at least 1", file=sys.stderr)
        return 2
    try:
        lines = sys.stdin.readlines() if a.manifest == "-" else Path(a.manifest).read_text().splitlines()
    except OSError as e:
        print(f"koshadow.batch: cannot read the manifest: {e}", file=sys.stderr)
        return 2
    t0 = time.monotonic()
    items, bad = parse_manifest(lines, a.out, base)
    if shard:
        items = [it for it in items if shard_of(it["input"], shard[1]) == shard[0]]

    def emit(rec):
        sys.stdout.write(json.dumps(rec) + "\n")
        sys.stdout.flush()

    for rec in bad:
        emit(rec)
    remove_stale_temporaries(items)
    bar = Bar(len(items), not a.quiet and (a.progress or sys.stderr.isatty()))
    counts = run(items, a.skip_existing, a.scheduler, a.workers, bar, emit) if items else dict(done=0, skipped=0, failed=0)
    bar.finish()
    # A worker lost mid-write leaves its temporary; the retry wrote the file.
    remove_stale_temporaries(items)
    counts["failed"] += len(bad)
    emit(dict(summary=dict(counts, wall=round(time.monotonic() - t0, 3))))
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
