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

from conftest import looks_fixtures, run_tool, sample_image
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


def recorded(out):
    """The output names the folder's index of made outputs holds."""
    return set(batch.read_made(str(out)))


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
        '{"input": "%s", "params": {"x": %s}}' % (paths[1], "[" * 100000 + "]" * 100000),
    ]
    manifest = tmp_path / "m.jsonl"
    manifest.write_text("\n".join(lines) + "\n")
    out = tmp_path / "out"
    proc = subprocess.run([sys.executable, "-m", "koshadow.batch", str(manifest), "--out", str(out), "--workers", "1"],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 1, proc.stderr
    recs, summary = records(proc.stdout)
    by_line = {r.get("line"): r for r in recs if "line" in r}
    assert sorted(by_line) == [5, 6, 7, 8, 9, 10, 13]
    for n, words in [(5, "not a JSON object"), (6, '"input"'), (7, "not a shadow type"), (8, "color"),
                     (9, "unknown parameter 'depth'"), (10, "as line 1 is"), (13, "nested too deep")]:
        assert by_line[n]["status"] == "failed" and words in by_line[n]["error"], by_line[n]
    failed = {r["input"]: r["error"] for r in recs if r["status"] == "failed" and "line" not in r}
    assert set(failed) == {str(tmp_path / "missing.png"), str(tmp_path / "in")}
    assert summary == dict(summary, done=2, failed=9, skipped=0)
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
        recs, _ = records(proc.stdout)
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
                        ('{"input": "a.png", "output": 5}', 'line 2: "output" must be a path'),
                        ('{"input": "a.png", "params": [1]}', 'line 2: "params" must be an object'),
                        ('{"input": "a.png", "size": 1}', 'line 2: unknown key "size"')]:
        proc = run_tool("make", "--manifest", "-", "-o", f"{tmp_path}/x/", check=False,
                        input=f"{paths[0]}\n{line}\n".encode())
        assert proc.returncode == 2 and words in proc.stderr.decode(), (line, proc.stderr)


def test_a_run_killed_mid_way_resumes(tool, tmp_path, cluster):
    c, _ = cluster
    paths, manifest = catalogue(tmp_path, 40)
    out = tmp_path / "out"
    proc = start_batch(manifest, out, "--scheduler", c.scheduler_address, "--skip-existing")
    wait_for_outputs(out, 5, proc)
    # The driver records outputs as their results come back.
    while not recorded(out):
        assert proc.poll() is None, "the run ended before it could be stopped"
        time.sleep(0.002)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    made = recorded(out)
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
    made = recorded(out)
    assert 0 < len(made) < 40

    recs, summary = records(run_tool(*args).stdout)
    skipped = {Path(r["output"]).name for r in recs if r["status"] == "skipped"}
    assert skipped == made and len(recs) == 40
    assert summary == dict(summary, done=40 - len(made), skipped=len(made), failed=0)
    assert not list(out.glob(".*.tmp"))
    assert_equal_to_tool(tmp_path, paths, out)

    # The batch runner finds every output up to date; new parameters remake them all.
    proc = start_batch(manifest, out, "--scheduler", c.scheduler_address, "--skip-existing")
    _, summary = records(proc.communicate(timeout=120)[0])
    assert summary["skipped"] == 40 and summary["done"] == 0
    recs, _ = records(run_tool(*args, "--opacity", "25").stdout)
    assert all(r["status"] == "done" for r in recs) and len(recs) == 40


# Items with their own output and parameters: each as `koshadow make` with those options alone.
OWN = [
    ("floor.png", dict(type="floor", x=25, y=5, softness=12)),
    ("sub/center.png", dict(type="center", softness=6, opacity=30, color=[200, 0, 0])),
    ("pyramid.png", dict(engine="pyramid", harden=True, x=-4, y=7)),
    ("up.png", dict(type="right-up", floorLimit=40, softness=3, mask="luma", color="hsl(120 100% 25% / 80%)")),
]
FLAGS = dict(type="--type", x="-x", y="-y", softness="--softness", engine="--engine", opacity="--opacity",
             floorLimit="--floor-limit", mask="--mask", color="--color")


def tool_args(params, **base):
    args = []
    for k, v in dict(base, **params).items():
        if k == "harden":
            args += ["--harden"] if v else []
        elif k == "color":
            args += ["--color", v if isinstance(v, str) else "#" + "".join(f"{c:02x}" for c in v)]
        elif not (k == "floorLimit" and params.get("type") not in ("floor", "floor-mirror")):
            args += [FLAGS[k], str(v)]
    return args


def own_manifest(tmp_path, paths, extra=()):
    lines = [json.dumps(dict(input=str(p), output=o, params=params)) for p, (o, params) in zip(paths, OWN)]
    manifest = tmp_path / "own.jsonl"
    manifest.write_text("\n".join([*lines, *extra]) + "\n")
    return manifest


def test_the_tool_makes_items_with_their_own_output_and_parameters(tool, tmp_path):
    paths, _ = catalogue(tmp_path, len(OWN), (40, 30))
    bad = [json.dumps(dict(input=str(paths[0]), output=f"bad{i}.png", params=p))
           for i, p in enumerate((dict(softness=400), dict(depth=3), dict(x="ten"), dict(type="floor", y=150)))]
    manifest = own_manifest(tmp_path, paths, bad)
    out = tmp_path / "out"
    proc = run_tool("make", "--manifest", manifest, "--opacity", "45", "--json", "-o", f"{out}/", check=False)
    assert proc.returncode == 1, proc.stderr
    recs, summary = records(proc.stdout)
    assert summary == dict(summary, done=len(OWN), skipped=0, failed=len(bad))
    assert all(r["status"] == "done" and r["time"] >= 0 for r in recs[: len(OWN)])
    for n, (r, words) in enumerate(zip(recs[len(OWN):], ["--softness 400", "unknown parameter 'depth'",
                                                          "x must be an integer", "--y 150"]), len(OWN) + 1):
        assert r["status"] == "failed" and r["line"] == n and r["exit"] == 1, r
        assert r["error"].startswith(f"manifest line {n}: ") and words in r["error"], r
    assert not list(out.glob("bad*"))
    for p, (name, params) in zip(paths, OWN):
        alone = tmp_path / "alone" / name
        run_tool("make", p, *tool_args(params, opacity=45), "-o", alone)
        assert (out / name).read_bytes() == alone.read_bytes(), name


def test_the_tool_refuses_two_items_to_one_output_and_unsafe_targets(tool, tmp_path):
    paths, _ = catalogue(tmp_path, 2, (16, 12))
    (tmp_path / "dir.png").mkdir()
    a, b = (str(p) for p in paths)
    for lines, words in [
        ([dict(input=a, output="same.png"), dict(input=b, output="same.png")],
         f"{a} (manifest line 1) and {b} (manifest line 2) would both be written to"),
        ([dict(input=a), dict(input=b, output="item000.shadow.png")], "would both be written to"),
        ([dict(input=a, output=a)], "refusing to write the output over the input itself"),
        ([dict(input=a, output=str(tmp_path / "dir.png"))], "is a directory"),
    ]:
        text = "".join(json.dumps(l) + "\n" for l in lines)
        proc = run_tool("make", "--manifest", "-", "--json", "-o", f"{tmp_path}/out/", check=False, input=text.encode())
        assert proc.returncode == 2 and words in proc.stderr.decode(), (lines, proc.stderr)
        assert all(json.loads(l)["status"] == "failed" for l in proc.stdout.splitlines())
        assert not list((tmp_path / "out").glob("*.png"))


def test_each_honours_what_the_other_made_with_an_item_s_own_parameters(tool, tmp_path, cluster):
    c, _ = cluster
    paths, _ = catalogue(tmp_path, len(OWN), (40, 30))
    manifest = own_manifest(tmp_path, paths)
    out = tmp_path / "out"
    batch_args = [sys.executable, "-m", "koshadow.batch", str(manifest), "--out", str(out), "--skip-existing",
                  "--scheduler", c.scheduler_address]
    proc = subprocess.run(batch_args, capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    made, summary = records(proc.stdout)
    assert summary["done"] == len(OWN)
    placements = {Path(r["output"]).name: r["placement"] for r in made}

    tool_args_ = ["make", "--manifest", manifest, "--skip-existing", "--json", "-o", f"{out}/"]
    recs, summary = records(run_tool(*tool_args_).stdout)
    assert summary == dict(summary, done=0, skipped=len(OWN), failed=0)
    assert {Path(r["output"]).name: r["placement"] for r in recs} == placements

    # One item's parameters change: the tool makes it again, and the runner
    # then finds the tool's output up to date.
    OWN_CHANGED = [(o, dict(p, opacity=20) if i == 1 else p) for i, (o, p) in enumerate(OWN)]
    lines = [json.dumps(dict(input=str(p), output=o, params=q)) for p, (o, q) in zip(paths, OWN_CHANGED)]
    manifest.write_text("\n".join(lines) + "\n")
    recs, _ = records(run_tool(*tool_args_).stdout)
    assert [r["status"] for r in recs] == ["skipped", "done", "skipped", "skipped"]
    proc = subprocess.run(batch_args, capture_output=True, text=True, timeout=120)
    _, summary = records(proc.stdout)
    assert summary["skipped"] == len(OWN) and summary["done"] == 0
    # And what either made is the same bytes.
    fresh = tmp_path / "fresh"
    run_tool("make", "--manifest", manifest, "-o", f"{fresh}/", "--quiet")
    for name, _ in OWN:
        assert (out / name).read_bytes() == (fresh / name).read_bytes(), name


def test_the_tool_and_runners_at_once_in_one_folder_lose_no_record(tool, tmp_path, cluster):
    c, _ = cluster
    paths, _ = catalogue(tmp_path, 24, (40, 30))
    out = tmp_path / "out"
    manifests = []
    for k in range(3):
        m = tmp_path / f"part{k}.txt"
        m.write_text("".join(f"{p}\n" for p in paths[k::3]))
        manifests.append(m)
    procs = [start_batch(manifests[k], out, "--scheduler", c.scheduler_address) for k in (0, 1)]
    procs.append(subprocess.Popen([tool, "make", "--manifest", str(manifests[2]), *OPTIONS, "--skip-existing",
                                   "--quiet", "-o", f"{out}/"], stdout=subprocess.PIPE, stderr=subprocess.PIPE))
    for proc in procs:
        _, err = proc.communicate(timeout=120)
        assert proc.returncode == 0, err
    assert recorded(out) == {p.stem + ".shadow.png" for p in paths}
    whole = tmp_path / "whole.txt"
    whole.write_text("".join(f"{p}\n" for p in paths))
    proc = start_batch(whole, out, "--scheduler", c.scheduler_address, "--skip-existing")
    assert records(proc.communicate(timeout=120)[0])[1]["skipped"] == 24
    recs, _ = records(run_tool("make", "--manifest", whole, *OPTIONS, "--skip-existing", "--json", "-o",
                               f"{out}/").stdout)
    assert all(r["status"] == "skipped" for r in recs)


def test_the_runner_takes_old_sidecars_into_the_index(tool, tmp_path, cluster):
    c, _ = cluster
    paths, manifest = catalogue(tmp_path, 2, (24, 20))
    out = tmp_path / "out"
    proc = start_batch(manifest, out, "--scheduler", c.scheduler_address)
    assert proc.wait(timeout=120) == 0
    # The records as the sidecars of earlier versions held them, and no index.
    index = out / ".koshadow-index"
    for line in index.read_text().splitlines()[1:]:
        name, key, sha, _, *box = line.split(" ")
        placement = dict(zip(("left", "top", "width", "height"), map(int, box)))
        (out / (name + ".koshadow")).write_text(json.dumps(dict(key=key, output=sha, placement=placement)))
    index.unlink()
    proc = start_batch(manifest, out, "--scheduler", c.scheduler_address, "--skip-existing")
    recs, summary = records(proc.communicate(timeout=120)[0])
    assert summary["skipped"] == 2 and all(r["placement"]["width"] > 0 for r in recs)
    assert not list(out.glob("*.koshadow")) and recorded(out) == {p.stem + ".shadow.png" for p in paths}


def test_skip_existing_tells_the_round_blur_s_settings_and_the_looks_apart(tool, tmp_path):
    paths, _ = catalogue(tmp_path, 1, (24, 20))
    out = tmp_path / "out.png"
    for extra, status in [([], "done"), ([], "skipped"), (["--blur", "20"], "done"), (["--blur", "20"], "skipped"),
                          (["--softness", "8"], "done"), (["--background", "white"], "done"),
                          (["--background", "white", "--linear"], "done"),
                          (["--background", "white", "--blend", "multiply"], "done"),
                          (["--background", "white", "--blend", "multiply"], "skipped"), (["--tint"], "done"),
                          (["--reflection", "40,30"], "done"), (["--reflection", "40,30"], "skipped")]:
        recs, _ = records(run_tool("make", paths[0], *extra, "--skip-existing", "--json", "-o", out).stdout)
        assert recs[0]["status"] == status, extra


def listening(pids):
    """The addresses the processes listen on (TCP, IPv4 and IPv6), from /proc/net."""
    import psutil

    found = set()
    for pid in pids:
        try:
            for c in psutil.Process(pid).connections("inet"):
                if c.status == psutil.CONN_LISTEN:
                    found.add((c.laddr.ip, c.laddr.port))
        except psutil.Error:
            pass
    return found


def test_the_local_cluster_listens_on_loopback_alone(tmp_path):
    import psutil

    _, manifest = catalogue(tmp_path, 30, (64, 48))
    proc = start_batch(manifest, tmp_path / "out", "--workers", "2")
    seen, deadline = set(), time.monotonic() + 120
    while proc.poll() is None and time.monotonic() < deadline:
        try:
            tree = [proc.pid] + [c.pid for c in psutil.Process(proc.pid).children(recursive=True)]
        except psutil.Error:
            break
        seen |= listening(tree)
        time.sleep(0.02)
    stdout, stderr = proc.communicate(timeout=60)
    assert proc.returncode == 0, stderr
    # The HTTP servers: the scheduler's and each worker's.
    assert len(seen) >= 3, seen
    assert {ip for ip, _ in seen} == {"127.0.0.1"}, seen
    assert 8787 not in {port for _, port in seen}
    assert "8787" not in stderr


def test_relative_inputs_come_from_the_manifest_s_folder_and_records_name_their_files(tmp_path, cluster,
                                                                                       monkeypatch):
    c, _ = cluster
    paths, _ = catalogue(tmp_path, 3, (24, 20))
    lists = tmp_path / "lists"
    lists.mkdir()
    manifest = lists / "m.txt"
    manifest.write_text("".join(f"../in/{p.name}\n" for p in paths) + "../in/missing.png\n{nope\n"
                        + '{"input": "../in/item000.png", "params": {"type": "sideways"}}\n')
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    out = tmp_path / "out"
    out.mkdir()
    stale = out / ".item001.shadow.png.k2j4h5g6.tmp"
    unrelated = out / ".notes.txt.k2j4h5g6.tmp"
    stale.write_bytes(b"partial")
    unrelated.write_bytes(b"someone else's")

    def run(*extra):
        proc = subprocess.run([sys.executable, "-m", "koshadow.batch", str(manifest), "--out", str(out),
                               "--scheduler", c.scheduler_address, *extra], capture_output=True, text=True,
                              timeout=120, cwd=elsewhere, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
        return proc.returncode, *records(proc.stdout)

    code, recs, summary = run()
    assert code == 1
    assert all("input" in r and "output" in r for r in recs), recs
    by_input = {r["input"]: r for r in recs if "line" not in r}
    assert [by_input[f"../in/{p.name}"]["status"] for p in paths] == ["done"] * 3
    assert by_input["../in/missing.png"]["status"] == "failed"
    assert by_input["../in/missing.png"]["output"] == str(out / "missing.shadow.png")
    bad = {r["line"]: r for r in recs if "line" in r}
    assert bad[5]["output"] is None and bad[6]["output"] == str(out / "item000.shadow.png")
    assert summary == dict(summary, done=3, failed=3)
    assert not stale.exists() and unrelated.exists()

    # Up-to-date outputs are skipped before any task, the rest made again.
    index = out / ".koshadow-index"
    index.write_text("".join(l for l in index.read_text().splitlines(True) if not l.startswith("item002.")))
    code, recs, summary = run("--skip-existing")
    assert {r["input"]: r["status"] for r in recs if "line" not in r and "missing" not in r["input"]} == {
        "../in/item000.png": "skipped", "../in/item001.png": "skipped", "../in/item002.png": "done"}
    assert all(r["placement"]["width"] > 0 for r in recs if r["status"] == "skipped")


def test_the_runner_makes_again_an_output_deleted_replaced_or_cut_short(tool, tmp_path, cluster):
    c, _ = cluster
    paths, manifest = catalogue(tmp_path, 4, (24, 20))
    out = tmp_path / "out"
    args = [sys.executable, "-m", "koshadow.batch", str(manifest), "--out", str(out), "--skip-existing",
            "--scheduler", c.scheduler_address]
    assert subprocess.run(args, capture_output=True, text=True, timeout=120).returncode == 0
    names = [batch.default_output(str(p)) for p in paths]
    made = {n: (out / n).read_bytes() for n in names}
    (out / names[0]).unlink()
    (out / names[1]).write_bytes(paths[1].read_bytes())
    (out / names[2]).write_bytes(made[names[2]][: len(made[names[2]]) // 2])
    proc = subprocess.run(args, capture_output=True, text=True, timeout=120)
    recs, _ = records(proc.stdout)
    assert {Path(r["output"]).name: r["status"] for r in recs} == dict(
        zip(names, ["done", "done", "done", "skipped"]))
    assert {n: (out / n).read_bytes() for n in names} == made


# One row a look: the manifest line's input, output and params. Relative
# inputs are taken from the manifest's folder by both.
LOOKS = [
    ("object.png", "default.png", {}),
    ("icc.png", "icc.png", {"blur": 6}),
    ("deep.png", "deep.png", {"opacity": 70}),
    ("object.png", "photo.jpg", {"background": "#f0e8d8", "quality": 85}),
    ("product.png", "key.png", {"mask": "key", "key": "white", "background": "white"}),
    ("object.png", "list.png", {"shadows": ["0 4 8 0 #202060", {"x": 0, "y": 20, "blur": 40, "spread": -5}]}),
    ("object.png", "preset.png", {"preset": "product"}),
    ("object.png", "contact.png", {"type": "floor", "x": 20, "y": 4, "contact": [4, 30]}),
    ("object.png", "long.png", {"long_shadow": {"angle": 135, "length": 60, "end_opacity": 10}}),
    ("object.png", "long-blurred.png", {"long_shadow": {"angle": 200, "length": 40, "end_opacity": 20, "line_blur": 6}}),
    ("object.png", "light.png", {"type": "floor", "lights": [[30, 45], {"azimuth": -60, "elevation": 30}]}),
    ("object.png", "reflection.png", {"reflection": [45, 50, 6], "type": "floor", "y": 0}),
    ("object.png", "multiply.png", {"background": "GROUND", "blend": "multiply", "fit": "tile"}),
    ("object.png", "linear.png", {"background": "#3366cc", "linear": True}),
    ("product.png", "kept.png", {"mask": "key", "keep_shadow": True, "background": "#ffeedd", "opacity": 0}),
    ("glass.png", "tint.png", {"tint": True}),
    ("object.png", "xy.png", {"blur": "24x8"}),
    ("object.png", "xy-pyramid.png", {"engine": "pyramid", "softness": "24x8"}),
    ("deep.png", "engine.tif", {"engine": "pyramid", "softness": 5, "compression": 9}),
]


def test_the_tool_and_the_runner_make_the_same_bytes_from_one_manifest(tool, tmp_path, cluster):
    c, _ = cluster
    folder = tmp_path / "pictures"
    looks_fixtures(folder)
    lines = []
    for src, out, params in LOOKS:
        if params.get("background") == "GROUND":
            params = dict(params, background=str(folder / "ground.png"))
        lines.append(json.dumps(dict(input=src, output=out, params=params)))
    manifest = folder / "looks.jsonl"
    manifest.write_text("\n".join(lines) + "\n")
    made = {}
    for name, args in [("tool", [tool, "make", "--manifest", manifest, "--json", "-o", f"{tmp_path}/tool/"]),
                       ("runner", [sys.executable, "-m", "koshadow.batch", manifest, "--out", tmp_path / "runner",
                                   "--scheduler", c.scheduler_address])]:
        proc = subprocess.run(list(map(str, args)), capture_output=True, text=True, timeout=180, cwd=tmp_path)
        assert proc.returncode == 0, (name, proc.stderr)
        recs, summary = records(proc.stdout)
        assert summary["done"] == len(LOOKS), (name, recs)
        made[name] = {Path(r["output"]).name: r for r in recs}
    import koshadow

    for line in lines:
        item = json.loads(line)
        rec = koshadow.make(folder / item["input"], tmp_path / "python" / item["output"], **item["params"])
        made.setdefault("python", {})[item["output"]] = rec
    for src, out, params in LOOKS:
        tool_bytes = (tmp_path / "tool" / out).read_bytes()
        assert (tmp_path / "runner" / out).read_bytes() == tool_bytes, (out, params)
        assert (tmp_path / "python" / out).read_bytes() == tool_bytes, (out, params)
        assert made["runner"][out]["placement"] == made["tool"][out]["placement"] == made["python"][out][
            "placement"], out
        assert made["python"][out]["params"] == made["tool"][out]["params"], out
    # What each row is there for reached the file.
    tool_out = tmp_path / "tool"
    assert Image.open(tool_out / "icc.png").info.get("icc_profile")
    assert made["tool"]["deep.png"]["depth"] == 16 and made["tool"]["engine.tif"]["depth"] == 16
    assert Image.open(tool_out / "photo.jpg").format == "JPEG"
    assert made["tool"]["key.png"]["params"]["mask"] == "key"
    assert len({(tool_out / out).read_bytes() for _, out, _ in LOOKS}) == len(LOOKS)
    # What cannot be made fails with the fault, and nothing is written.
    for src, out, params, error in [
            ("object.png", "bad.png", dict(tint=True, shadows=["0 4 8 0 black", "0 9 9 0 red"]), ValueError),
            ("object.png", "bad.jpg", {}, ValueError),  # JPEG has no alpha: a background is needed
            ("missing.png", "bad.png", {}, koshadow.Error)]:
        with pytest.raises(error):
            koshadow.make(folder / src, tmp_path / "python" / out, **params)
    assert not list((tmp_path / "python").glob("*bad*")) and not list((tmp_path / "python").glob(".*.tmp"))


@pytest.mark.parametrize("count,workers,lost", [(2, 4, False), (5, 2, True)])
def test_the_first_items_are_made_and_recorded_before_and_without_the_cluster(tmp_path, monkeypatch, count,
                                                                             workers, lost):
    import distributed

    def no_cluster(*args, **kwargs):
        raise OSError("no cluster today")

    monkeypatch.setattr(distributed, "LocalCluster", no_cluster)
    _, manifest = catalogue(tmp_path, count, (24, 20))
    out = tmp_path / "out"
    items, _ = batch.parse_manifest(manifest.read_text().splitlines(), str(out), {})
    emitted = []
    bar = batch.Bar(len(items), False)
    if lost:
        with pytest.raises(batch.LostScheduler, match="no cluster today"):
            batch.run(items, None, workers, bar, emitted.append)
    else:
        assert batch.run(items, None, workers, bar, emitted.append) == dict(done=count, skipped=0, failed=0)
    made = {Path(it["target"]).name for it in items[:workers]}
    assert [r["status"] for r in emitted] == ["done"] * len(made) and bar.done == len(made)
    assert recorded(out) == made == {p.name for p in out.glob("*.png")}
