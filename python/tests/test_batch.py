"""The Dask batch runner: a lost worker, bad manifests, shards and resuming after a kill."""

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest
from PIL import Image

from conftest import run_tool, sample_image
from koshadow import batch

OPTIONS = ["--type", "floor", "--x", "25", "--y", "5", "--softness", "12"]


@pytest.fixture(scope="module")
def cluster():
    from distributed import Client, LocalCluster

    c = LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                     dashboard_address=None, silence_logs=50)
    with Client(c) as client:
        yield c, client
    c.close()


def catalogue(tmp_path, count, size=(160, 120)):
    src = tmp_path / "in"
    src.mkdir()
    paths = []
    for i in range(count):
        p = src / f"item{i:03d}.png"
        Image.fromarray(sample_image(i, *size), "RGBA").save(p)
        paths.append(p)
    manifest = tmp_path / "manifest.txt"
    manifest.write_text("".join(f"{p}\n" for p in paths))
    return paths, manifest


def start_batch(manifest, out, *extra):
    return subprocess.Popen([sys.executable, "-m", "koshadow.batch", str(manifest), "--out", str(out), *OPTIONS,
                             *extra], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def records(stdout):
    lines = [json.loads(l) for l in stdout.splitlines()]
    assert "summary" in lines[-1]
    return lines[:-1], lines[-1]["summary"]


def wait_for_outputs(out, count, proc):
    while len(list(out.glob("*.shadow.png"))) < count:
        assert proc.poll() is None, "the run ended before it could be stopped"
        time.sleep(0.002)


def assert_equal_to_tool(tmp_path, paths, out):
    tool_out = tmp_path / "tool"
    run_tool("make", *paths, *OPTIONS, "-o", f"{tool_out}/", "--quiet")
    for p in paths:
        name = p.stem + ".shadow.png"
        assert (out / name).read_bytes() == (tool_out / name).read_bytes(), name


def test_a_lost_worker_s_tasks_complete_elsewhere(tool, tmp_path, cluster):
    c, client = cluster
    paths, manifest = catalogue(tmp_path, 60)
    out = tmp_path / "out"
    proc = start_batch(manifest, out, "--scheduler", c.scheduler_address)
    wait_for_outputs(out, 3, proc)
    busy = [w for w, tasks in client.processing().items() if tasks]
    pid = client.run(os.getpid, workers=busy[:1])[busy[0]]
    os.kill(pid, signal.SIGKILL)
    at_kill = len(list(out.glob("*.shadow.png")))
    stdout, stderr = proc.communicate(timeout=120)
    assert proc.returncode == 0, stderr
    assert at_kill < 60
    recs, summary = records(stdout)
    assert sorted(r["input"] for r in recs) == sorted(map(str, paths))
    assert all(r["status"] == "done" and r["placement"]["width"] > 0 for r in recs)
    assert summary["done"] == 60 and summary["failed"] == 0 and summary["skipped"] == 0
    assert not list(out.glob(".*.tmp"))
    assert_equal_to_tool(tmp_path, paths, out)


def test_bad_lines_and_missing_files_fail_alone(tmp_path):
    paths, _ = catalogue(tmp_path, 2, (24, 20))
    lines = [
        str(paths[0]),
        "# a comment, then a blank line",
        "",
        '{"input": "%s", "output": "sub/one.png", "params": {"type": "center", "opacity": 30}}' % paths[1],
        "{not json",
        '{"output": "x.png"}',
        '{"input": "%s", "params": {"type": "sideways"}}' % paths[1],
        '{"input": "%s", "params": {"color": "chartreuse-ish"}}' % paths[1],
        '{"input": "%s", "params": {"depth": 3}}' % paths[1],
        '{"input": "%s", "output": "item000.shadow.png"}' % paths[1],
        str(tmp_path / "missing.png"),
        str(tmp_path / "in"),
    ]
    manifest = tmp_path / "m.jsonl"
    manifest.write_text("\n".join(lines) + "\n")
    out = tmp_path / "out"
    proc = subprocess.run([sys.executable, "-m", "koshadow.batch", str(manifest), "--out", str(out), "--workers", "1"],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 1, proc.stderr
    recs, summary = records(proc.stdout)
    by_line = {r.get("line"): r for r in recs if "line" in r}
    assert sorted(by_line) == [5, 6, 7, 8, 9, 10]
    for n, words in [(5, "not a JSON object"), (6, '"input"'), (7, "not a shadow type"), (8, "color"),
                     (9, "unknown parameter 'depth'"), (10, "as line 1 is")]:
        assert by_line[n]["status"] == "failed" and words in by_line[n]["error"], by_line[n]
    failed = {r["input"]: r["error"] for r in recs if r["status"] == "failed" and "line" not in r}
    assert set(failed) == {str(tmp_path / "missing.png"), str(tmp_path / "in")}
    assert summary == dict(summary, done=2, failed=8, skipped=0)
    assert (out / "sub" / "one.png").is_file() and (out / "item000.shadow.png").is_file()


def test_shards_cover_every_item_once_in_the_tool_and_the_runner(tool, tmp_path):
    paths, manifest = catalogue(tmp_path, 30, (16, 12))
    manifest.write_text("# inputs\n\n" + "".join(f'{{"input": "{p}"}}\n' if i % 2 else f"{p}\n"
                                                  for i, p in enumerate(paths)))
    made = []
    for i in range(4):
        out = tmp_path / f"shard{i}"
        proc = run_tool("make", "--manifest", "-", "--shard", f"{i}/4", "--json", "-o", f"{out}/",
                        input=manifest.read_bytes())
        recs = [json.loads(l) for l in proc.stdout.splitlines()]
        assert sorted(r["input"] for r in recs) == sorted(str(p) for p in paths if batch.shard_of(str(p), 4) == i)
        made += [r["input"] for r in recs]
    assert sorted(made) == sorted(map(str, paths))

    for args, words in [
        (["--shard", "4/4"], "must be I/N with 0 <= I < N"),
        (["--shard", "1/0"], "must be I/N"),
        (["--shard", "x"], "must be I/N"),
        ([], "give the images, or --manifest FILE"),
        (["--manifest", tmp_path / "none.txt"], "cannot read the manifest"),
        (["--manifest", "-", "-"], "read only once"),
    ]:
        proc = run_tool("make", *args, "-o", f"{tmp_path}/x/", check=False, input=b"")
        assert proc.returncode == 2 and words in proc.stderr.decode(), (args, proc.stderr)
    for line, words in [("{nope", "line 2: not a JSON object"), ('{"input": 1}', 'line 2: a JSON line needs "input"'),
                        ('{"input": "a.png", "output": "b.png"}', "line 2: items with their own output")]:
        proc = run_tool("make", "--manifest", "-", "-o", f"{tmp_path}/x/", check=False,
                        input=f"{paths[0]}\n{line}\n".encode())
        assert proc.returncode == 2 and words in proc.stderr.decode(), (line, proc.stderr)


def test_a_run_killed_mid_way_resumes(tool, tmp_path, cluster):
    c, _ = cluster
    paths, manifest = catalogue(tmp_path, 40)
    out = tmp_path / "out"
    proc = start_batch(manifest, out, "--scheduler", c.scheduler_address, "--skip-existing")
    wait_for_outputs(out, 5, proc)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    made = {p.name for p in out.glob("*.shadow.png") if Path(str(p) + ".koshadow").is_file()}
    assert 0 < len(made) < 40
    # A stale temporary as a kill during a write leaves it.
    (out / ".item039.shadow.png.abc123.tmp").write_bytes(b"partial")

    proc = start_batch(manifest, out, "--scheduler", c.scheduler_address, "--skip-existing")
    stdout, stderr = proc.communicate(timeout=120)
    assert proc.returncode == 0, stderr
    recs, summary = records(stdout)
    skipped = {Path(r["output"]).name for r in recs if r["status"] == "skipped"}
    # Tasks already on the workers may finish after the kill.
    assert made <= skipped and len(skipped) < 40
    assert summary["done"] == 40 - len(skipped) and summary["failed"] == 0
    assert not list(out.glob(".*.tmp"))
    assert_equal_to_tool(tmp_path, paths, out)

    # Other parameters make the same outputs again.
    proc = start_batch(manifest, out, "--scheduler", c.scheduler_address, "--skip-existing", "--opacity", "20")
    _, summary = records(proc.communicate(timeout=120)[0])
    assert summary["done"] == 40 and summary["skipped"] == 0


def test_the_tool_resumes_after_a_kill_and_shares_the_runner_s_hash(tool, tmp_path, cluster):
    c, _ = cluster
    paths, manifest = catalogue(tmp_path, 40, (320, 240))
    out = tmp_path / "out"
    args = ["make", "--manifest", manifest, *OPTIONS, "-j", "1", "--skip-existing", "--json", "-o", f"{out}/"]
    proc = subprocess.Popen([tool, *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wait_for_outputs(out, 3, proc)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    made = {p.name for p in out.glob("*.shadow.png") if Path(str(p) + ".koshadow").is_file()}
    assert 0 < len(made) < 40

    recs = [json.loads(l) for l in run_tool(*args).stdout.splitlines()]
    skipped = {Path(r["output"]).name for r in recs if r.get("status") == "skipped"}
    assert skipped == made and len(recs) == 40
    assert not list(out.glob(".*.tmp"))
    assert_equal_to_tool(tmp_path, paths, out)

    # The batch runner finds every output up to date; new parameters remake them all.
    proc = start_batch(manifest, out, "--scheduler", c.scheduler_address, "--skip-existing")
    _, summary = records(proc.communicate(timeout=120)[0])
    assert summary["skipped"] == 40 and summary["done"] == 0
    recs = [json.loads(l) for l in run_tool(*args, "--opacity", "25").stdout.splitlines()]
    assert not any(r.get("status") == "skipped" for r in recs) and len(recs) == 40
