"""Shadows for a whole manifest of images on a Dask cluster.

    python3 -m koshadow.batch MANIFEST --out DIR [--scheduler tcp://HOST:PORT]

MANIFEST (a file, or - for standard input) holds one item a line: a path,
or a JSON object {"input": PATH, "output": PATH, "params": {...}} whose
params override the options given here. The params are those of
`koshadow make --manifest`, with the same names and values (type, x, y,
scale, softness, harden, engine, floorLimit, color, opacity, mask, key,
tolerance, blur, spread, choke, angle, distance, inner, shadows, contact,
preset, dither, long_shadow, lights, tilt, background, fit, blend, linear,
reflection, tint, keep_shadow, keep_threshold, keep_reach, keep_depth,
format, quality, lossless, compression, filter), and each item is made by
the tool's own item code, so the same manifest gives the same files; left
out, each takes the tool's default (the round blur). Outputs without a
name go to DIR/NAME.shadow.EXT (EXT the format's, png unless the params
name one); relative output names are taken from DIR, and
relative input paths from the manifest's folder (the working directory for
standard input). Blank lines and lines starting with # are left out.

Without --scheduler an embedded cluster runs in this process (one worker
thread per core, reaching the scheduler in memory; its HTTP servers listen
on 127.0.0.1 alone, and the dashboard only with --dashboard). Items go to the
cluster a few per worker at a time. Each task makes one image and writes it
through a temporary, flushed to the disk, and a rename, so a task run twice
(as after a lost worker) gives the same file. Each output folder has one
hidden index of made outputs, .koshadow-index, shared with `koshadow make
--skip-existing`: for each output, the hash of the input's bytes and the
parameters, and the hash of the output made. This driver records each
output as its task's result comes back (a write of the index under the
folder's lock, in batches as the index grows); with --skip-existing it reads
each folder's index once and skips, before any task, an item whose hash is
recorded for the very output that is there, so a stopped run resumes where
it was. The OUTPUT.koshadow sidecars of earlier versions are read into the
index once and deleted.

Standard output gets one JSON record per item, then a summary record:
  {"input": ..., "output": ..., "status": "done"|"skipped"|"failed",
   "placement": {"left", "top", "width", "height"}, "time": seconds, "error": ...}
  {"summary": {"done": n, "skipped": n, "failed": n, "wall": seconds}}
The exit code is 0 when no item failed, 1 otherwise (and when the scheduler
is lost or cannot be reached: one line on standard error), 2 for a usage
error.
"""

from __future__ import annotations

import argparse
import asyncio
import concurrent.futures
import functools
import hashlib
import json
import logging
import os
import sys
import time
from pathlib import Path
import typing
from typing import Any, Dict, List, Optional, Set, Tuple, cast

INDEX = ".koshadow-index"  # the index of made outputs in each output folder
SIDECAR = ".koshadow"  # the per-output records of earlier versions, whose temporaries are still cleared
EXTENSIONS = dict(png=".png", jpeg=".jpg", jpg=".jpg", webp=".webp", tiff=".tif", tif=".tif", avif=".avif")


def shard_of(path: str, count: int) -> int:
    """The shard (0..count-1) of an input path: FNV-1a 64 of its UTF-8 bytes, modulo count."""
    h = 0xCBF29CE484222325
    for b in path.encode("utf-8", "surrogateescape"):
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h % count


def resolve_params(base: dict, given: dict) -> Tuple[dict, dict]:
    """The item's options (given over base) and the parameters its skip-existing key hashes.

    Both are checked as `koshadow make` checks them; the key's parameters
    are the tool's, so that either honours what the other made. Raises
    ValueError naming the parameter.
    """
    options = dict(base, **given)
    try:
        text = json.dumps(options, sort_keys=True)
    except (TypeError, ValueError) as e:
        raise ValueError(f"the parameters are not JSON values: {e}") from None
    return options, json.loads(_key_params(text))


@functools.lru_cache(maxsize=256)
def _key_params(options: str) -> str:
    # Items of a catalogue mostly share their options; a background picture
    # is read once for all of them.
    from koshadow import _native

    return _native.item_key_params(options)


def params_key(input_digest: str, params: dict) -> str:
    """The skip-existing hash of an item: its input's SHA-256 and its parameters."""
    text = input_digest + "\n" + json.dumps(params, sort_keys=True, separators=(",", ":"))
    return hashlib.sha256(text.encode()).hexdigest()


def default_output(input_path: str, fmt: Optional[str] = None) -> str:
    name = Path(input_path).name
    stem = name.rsplit(".", 1)[0] if "." in name.lstrip(".") else name
    ext = EXTENSIONS.get(fmt.lower(), ".png") if isinstance(fmt, str) else ".png"
    return stem + ".shadow" + ext


def parse_manifest(lines: typing.Iterable[str], out_dir: str, base: dict, root: str = "") -> Tuple[List[dict], List[dict]]:
    """Items and a failure record for each bad line.

    An item holds line, input and output as the records name them, options
    (what the item is made with), params (what its skip-existing key
    hashes), and path and target: the input and the output as absolute
    paths, the input's taken from root (the manifest's folder) when
    relative, so that a worker anywhere finds them.
    """
    items: List[dict] = []
    bad: List[dict] = []
    seen: Dict[str, int] = {}
    out_abs = os.path.abspath(out_dir)
    root = os.path.abspath(root or os.curdir)
    for n, raw in enumerate(lines, 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        inp: Optional[str] = None
        out: Optional[str] = None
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
                inp = obj["input"]
                extra = set(obj) - {"input", "output", "params"}
                if extra:
                    raise ValueError(f"unknown key {sorted(extra)[0]!r}: allowed input, output, params")
                params = obj.get("params", {})
                if not isinstance(params, dict):
                    raise ValueError('"params" must be an object')
                out = obj.get("output")
                if out is not None and (not isinstance(out, str) or not out):
                    out = None
                    raise ValueError('"output" must be a path')
            else:
                inp, out, params = line, None, {}
            src = cast(str, inp)
            options, key_params = resolve_params(base, params)
            name = out or default_output(src, options.get("format"))
            output = str(Path(out_dir) / name)
            target = os.path.join(out_abs, name)
            path = os.path.join(root, src)
            ident = os.path.realpath(target)
            if ident == os.path.realpath(path):
                raise ValueError(f"refusing to write the output over the input itself ({output})")
            if ident in seen:
                raise ValueError(f"{inp} would be written to {output}, as line {seen[ident]} is")
            items.append(dict(line=n, input=inp, output=output, path=path, target=target, options=options,
                              params=key_params))
            seen[ident] = n
        except ValueError as e:
            named = None if inp is None else str(Path(out_dir) / (out or default_output(inp)))
            bad.append(dict(line=n, input=line[:200] if inp is None else inp, output=named, status="failed",
                            error=str(e)))
    return items, bad


def _by_folder(items: typing.Iterable[dict]) -> Dict[str, List[dict]]:
    folders: Dict[str, List[dict]] = {}
    for it in items:
        folders.setdefault(os.path.dirname(it["target"]), []).append(it)
    return folders


def _listing(folder: str) -> List[str]:
    try:
        return os.listdir(folder)
    except OSError:
        return []


def remove_stale_temporaries(items: typing.Iterable[dict]) -> int:
    """Removes the temporaries a killed run left beside the outputs it was writing.

    One listing of each output folder: a temporary is ".NAME.XXXXXXXX.tmp"
    for an output NAME of these items, or an earlier version's sidecar of one.
    Returns how many went.
    """
    removed = 0
    for folder, group in _by_folder(items).items():
        names: Set[str] = set()
        for it in group:
            base = os.path.basename(it["target"])
            names.update((base, base + SIDECAR))
        for entry in _listing(folder):
            if entry.startswith(".") and entry.endswith(".tmp") and entry[1:-4].rpartition(".")[0] in names:
                try:
                    os.unlink(os.path.join(folder, entry))
                    removed += 1
                except OSError:
                    pass
    return removed


def _note(line: str) -> None:
    print(f"koshadow.batch: {line}", file=sys.stderr)


MadeRecord = Tuple[str, str, int, Optional[Tuple[int, int, int, int]]]


def read_made(folder: str) -> Dict[str, MadeRecord]:
    """The folder's records of made outputs by output name: (key, output SHA-256, size or -1, placement)."""
    from koshadow import _native

    records, notes = _native.made_index_read(os.fsencode(folder))
    for line in notes:
        _note(line)
    return {os.fsdecode(name): rec for name, rec in records.items()}


def split_existing(items: List[dict]) -> Tuple[List[dict], List[dict]]:
    """The items still to make, and a skipped record for each whose output is up to date.

    One read of each output folder's index tells which outputs are
    recorded; only those items' inputs and outputs are read and hashed.
    """
    todo: List[dict] = []
    skipped: List[dict] = []
    for folder, group in _by_folder(items).items():
        made = read_made(folder)
        for it in group:
            kept = made.get(os.path.basename(it["target"]))
            rec = _up_to_date(it, kept) if kept is not None else None
            (todo.append(it) if rec is None else skipped.append(rec))
    return todo, skipped


def _sha256_of(path: str) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def _up_to_date(item: dict, kept: MadeRecord) -> Optional[dict]:
    t0 = time.perf_counter()
    key, made, size, placed = kept
    try:
        if not os.path.isfile(item["target"]) or key != params_key(_sha256_of(item["path"]), item["params"]):
            return None
        # Still the file that was made: not one put there since, nor one cut short.
        if (size >= 0 and os.path.getsize(item["target"]) != size) or _sha256_of(item["target"]) != made:
            return None
    except (OSError, ValueError):
        return None
    placement = None if placed is None else dict(zip(("left", "top", "width", "height"), placed))
    return dict(input=item["input"], output=item["output"], status="skipped", placement=placement,
                time=round(time.perf_counter() - t0, 6))


class MadeRecorder:
    """Records the outputs made into their folders' indexes, in batches.

    Each write reads and writes a folder's whole index under its lock: at
    once while the index is small, then each time the records waiting reach
    an eighth of it, or have waited a while, so that a run's writes add up
    to a few times the index it ends with and a killed run loses little.
    """

    def __init__(self) -> None:
        self.pending: Dict[str, Dict[bytes, MadeRecord]] = {}
        self.since: Dict[str, float] = {}
        self.known: Dict[str, int] = {}

    def add(self, item: dict, made: dict) -> None:
        folder = os.path.dirname(item["target"])
        if folder not in self.known:
            # About 200 bytes a record: the index's size is enough to pace its writes.
            try:
                self.known[folder] = os.stat(os.path.join(folder, INDEX)).st_size // 200
            except OSError:
                self.known[folder] = 0
        waiting = self.pending.setdefault(folder, {})
        if not waiting:
            self.since[folder] = time.monotonic()
        p = made["placement"]
        waiting[os.fsencode(os.path.basename(item["target"]))] = (
            made["key"], made["sha256"], made["size"], (p["left"], p["top"], p["width"], p["height"]))
        known = self.known[folder]
        if len(waiting) * 8 >= known or time.monotonic() - self.since[folder] >= 1 + known / 10000:
            self.write(folder)

    def write(self, folder: str) -> None:
        from koshadow import _native

        waiting = self.pending.pop(folder, {})
        if not waiting:
            return
        try:
            for line in _native.made_index_record(os.fsencode(folder), waiting):
                _note(line)
            self.known[folder] = self.known.get(folder, 0) + len(waiting)
        except OSError as e:
            _note(f"{folder}: cannot record {len(waiting)} made output(s) for --skip-existing: {e}")

    def flush(self) -> None:
        for folder in list(self.pending):
            self.write(folder)


def make_item(item: dict, threads: int = 0) -> dict:
    """Makes one output with the tool's item code; returns its report record. Running it again gives the same file.

    threads: the library's and the compression's threads for the item (0:
    the library's own count).
    """
    from koshadow import _native

    t0 = time.perf_counter()
    rec: Dict[str, Any] = dict(input=item["input"], output=item["output"])
    try:
        key = params_key(_sha256_of(item["path"]), item["params"])
        out = Path(item["target"])
        out.parent.mkdir(parents=True, exist_ok=True)
        report = json.loads(_native.make_item(item["path"], str(out), json.dumps(item["options"]), threads=threads))
        if "error" in report:
            raise ValueError(f"{item['input']}: {report['error']}")
        placement = report["placement"]
        # For the driver to record in the folder's index: not in the record emitted.
        rec["_made"] = dict(key=key, sha256=_sha256_of(str(out)), size=out.stat().st_size, placement=placement)
        rec.update(status="done", placement=placement)
        if report.get("notes"):
            rec["notes"] = report["notes"]
    except (OSError, ValueError, TypeError, MemoryError) as e:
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


class LostScheduler(Exception):
    """The scheduler could not be reached, or went away during the run."""


def _task_key(i: int, item: dict) -> str:
    return f"koshadow-{i}-{params_key(item['path'], item['params'])[:16]}"


def run(items: List[dict], scheduler: Optional[str], workers: int, bar: "Bar", emit: typing.Callable[[dict], None],
        dashboard: bool = False, window: int = 0) -> Dict[str, int]:
    """Makes the items on a cluster; emits each record as it comes. Raises LostScheduler."""
    counts = dict(done=0, skipped=0, failed=0)
    recorder = MadeRecorder()

    def take(item: dict, rec: dict) -> None:
        made = rec.pop("_made", None)
        if made is not None:
            recorder.add(item, made)
        counts[rec["status"]] += 1
        emit(rec)
        bar.step()

    threads = 0
    head: Dict["concurrent.futures.Future[dict]", dict] = {}
    pool = None
    if scheduler is None:
        from koshadow import _native

        # Each item's share of the cores, as `koshadow make -j` gives it,
        # unless KOSHADOW_THREADS chose a count.
        if not os.environ.get("KOSHADOW_THREADS"):
            threads = max(1, _native.core_count() // workers)
        # A first item for each worker starts at once, on threads of this
        # process as the cluster's workers are: the item code releases the
        # GIL, so the cores make them while Dask is imported and started.
        pool = concurrent.futures.ThreadPoolExecutor(workers, thread_name_prefix="koshadow-head")
        head = {pool.submit(make_item, it, threads): it for it in items[:workers]}
    try:
        _run_on_cluster(items, len(head), scheduler, workers, threads, dashboard, window, head, take, recorder)
    finally:
        # What the first items made is recorded even when the cluster failed.
        for fut, item in head.items():
            take(item, _head_result(item, fut))
        if pool is not None:
            pool.shutdown()
        recorder.flush()
    return counts


def _head_result(item: dict, fut: "concurrent.futures.Future[dict]") -> dict:
    try:
        return fut.result()
    except Exception as e:  # as a task's failure on the cluster
        return dict(input=item["input"], output=item["output"], status="failed", error=f"task failed: {e}")


def _run_on_cluster(items: List[dict], start: int, scheduler: Optional[str], workers: int, threads: int,
                    dashboard: bool, window: int, head: Dict["concurrent.futures.Future[dict]", dict],
                    take: typing.Callable[[dict, dict], None], recorder: MadeRecorder) -> None:
    """Makes items[start:] on a cluster, taking the first items' records (head, emptied) as they end."""
    if start >= len(items) and scheduler is None:
        return  # the first items were all
    from distributed import Client, LocalCluster, as_completed

    cluster = None
    try:
        if scheduler is None:
            # The workers are threads of this process: the item code releases
            # the GIL while it works, so they make items side by side as the
            # tool's jobs do, and a run costs no worker processes to start,
            # import koshadow into and stop (a second or two, which weighed
            # most on short manifests of the cheaper looks). They talk to the
            # scheduler in memory; the HTTP servers, the scheduler's and each
            # worker's, listen on loopback, as they would on every interface
            # unless told. A worker that dies takes this process with it, as
            # a killed tool does: --skip-existing resumes from the index.
            import dask

            # Nor do they sample their own stacks every 10 ms for the
            # dashboard's profile, which takes the GIL from the tasks. One
            # process's memory is not a worker's: the item code forecasts
            # and checks each item's, as the tool does.
            with dask.config.set({"distributed.worker.profile.enabled": False}):
                cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=False, memory_limit=0,
                                       dashboard_address="127.0.0.1:8787" if dashboard else "127.0.0.1:0",
                                       worker_dashboard_address="127.0.0.1:0", silence_logs=40,
                                       scheduler_kwargs=dict(dashboard=dashboard))
        client = Client(cluster or scheduler, timeout=30)
    except (OSError, TimeoutError) as e:
        if cluster is not None:
            cluster.close()
        where = f"the scheduler {scheduler}" if scheduler else "the scheduler"
        raise LostScheduler(f"cannot reach {where}: {e}") from None
    try:
        if window <= 0:
            slots = sum(w.get("nthreads", 1) for w in client.scheduler_info().get("workers", {}).values())
            window = 3 * max(slots, workers if scheduler is None else 1, 1)
        # A window of tasks in flight, topped up as each ends: memory and
        # scheduler load stay bounded however long the manifest. One task
        # per item, named after it: a task lost with its worker runs again
        # elsewhere.
        pending = iter(enumerate(items[start:], start))
        of: Dict[str, dict] = {}
        flow = as_completed()

        def submit_next() -> None:
            nxt = next(pending, None)
            if nxt is not None:
                fut = client.submit(make_item, nxt[1], threads, key=_task_key(*nxt), pure=False, retries=2)
                of[fut.key] = nxt[1]
                flow.add(fut)

        # The first items began before the cluster, on a thread for each
        # worker: a task goes to the cluster as each ends, so that no more
        # items are made at once than there are workers.
        for first in concurrent.futures.as_completed(list(head)):
            item = head.pop(first)
            take(item, _head_result(item, first))
            submit_next()
        for _ in range(window - start):
            submit_next()
        for fut in flow:
            item = of.pop(fut.key)
            try:
                rec = fut.result()
            except (concurrent.futures.CancelledError, asyncio.CancelledError):
                # Nothing here cancels a task: the client gave them up with the scheduler.
                raise LostScheduler(f"lost the scheduler {client.scheduler.address}") from None
            except Exception as e:  # the task failed on every try
                rec = dict(input=item["input"], output=item["output"], status="failed", error=f"task failed: {e}")
            take(item, rec)
            fut.release()
            submit_next()
    except LostScheduler:
        raise
    except (OSError, TimeoutError) as e:
        raise LostScheduler(f"lost the scheduler: {e}") from None
    finally:
        recorder.flush()
        try:
            client.close(timeout=5)
        except Exception:
            pass
        if cluster is not None:
            cluster.close()


# The options given here, as the manifest's keys name them; the others left
# out take the tool's defaults.
FLAGS = ("type", "x", "y", "scale", "softness", "harden", "engine", "floorLimit", "color", "opacity", "mask")


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(prog="python3 -m koshadow.batch", description=__doc__.split("\n\n")[0])
    ap.add_argument("manifest", help="manifest file, or - for standard input")
    ap.add_argument("--out", required=True, help="directory of the outputs")
    ap.add_argument("--scheduler", help="tcp://HOST:PORT of a running Dask scheduler (default: a local cluster)")
    ap.add_argument("--workers", type=int, help="local cluster's worker threads (default: one per core this "
                    "process may run on, as the tool counts them)")
    ap.add_argument("--shard", help="I/N: only the items whose input path falls in shard I of N (0 <= I < N)")
    ap.add_argument("--skip-existing", action="store_true", help="skip items whose output is up to date")
    ap.add_argument("--progress", action="store_true", help="draw the progress bar even when stderr is no terminal")
    ap.add_argument("--quiet", action="store_true", help="no progress bar")
    ap.add_argument("--dashboard", action="store_true",
                    help="the local cluster's dashboard on 127.0.0.1:8787 (it needs bokeh)")
    for k in ("type", "x", "y", "scale", "softness", "engine", "floor-limit", "color", "opacity", "mask"):
        ap.add_argument("--" + k, dest=k.replace("-limit", "Limit"),
                        type=int if k in ("x", "y", "scale", "softness", "floor-limit", "opacity") else str)
    ap.add_argument("--harden", action="store_true", default=None)
    a = ap.parse_args(argv)

    try:
        base = {k: v for k in FLAGS if (v := getattr(a, k, None)) is not None}
        resolve_params(base, {})
        shard = None
        if a.shard:
            i, _, n = a.shard.partition("/")
            shard = (int(i), int(n))
            if not (shard[1] >= 1 and 0 <= shard[0] < shard[1]):
                raise ValueError
    except ValueError as e:
        print(f"koshadow.batch: {e or f'--shard {a.shard!r} must be I/N with 0 <= I < N'}", file=sys.stderr)
        return 2
    if a.workers is None:
        from koshadow import _native

        a.workers = max(1, _native.core_count())
    if a.workers < 1:
        print("koshadow.batch: --workers must be at least 1", file=sys.stderr)
        return 2
    try:
        lines = sys.stdin.readlines() if a.manifest == "-" else Path(a.manifest).read_text().splitlines()
    except OSError as e:
        print(f"koshadow.batch: cannot read the manifest: {e}", file=sys.stderr)
        return 2
    t0 = time.monotonic()
    root = os.curdir if a.manifest == "-" else os.path.dirname(os.path.abspath(a.manifest))
    items, bad = parse_manifest(lines, a.out, base, root)
    if shard:
        items = [it for it in items if shard_of(it["input"], shard[1]) == shard[0]]

    def emit(rec: dict) -> None:
        sys.stdout.write(json.dumps(rec) + "\n")
        sys.stdout.flush()

    for rec in bad:
        emit(rec)
    remove_stale_temporaries(items)
    counts = dict(done=0, skipped=0, failed=0)
    todo = items
    if a.skip_existing:
        todo, skipped = split_existing(items)
        for rec in skipped:
            emit(rec)
        counts["skipped"] = len(skipped)
    bar = Bar(len(todo), not a.quiet and (a.progress or sys.stderr.isatty()))
    lost = None
    if todo:
        # What goes wrong is in the records, or in the one line of a lost
        # scheduler: not in the tracebacks Dask's client logs on its way.
        logging.disable(logging.CRITICAL)
        try:
            made = run(todo, a.scheduler, a.workers, bar, emit, a.dashboard)
            for k in ("done", "failed"):
                counts[k] += made[k]
        except LostScheduler as e:
            lost = str(e)
    bar.finish()
    # A worker lost mid-write leaves its temporary; the retry wrote the file.
    remove_stale_temporaries(items)
    if lost is not None:
        sys.stdout.flush()
        print(f"koshadow.batch: {lost}", file=sys.stderr)
        return 1
    counts["failed"] += len(bad)
    emit(dict(summary=dict(counts, wall=round(time.monotonic() - t0, 3))))
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
