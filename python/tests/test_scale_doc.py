"""docs/scale.md's commands for a cluster on one machine, run as written, and a scheduler lost mid-run."""

import os
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import sample_image

DOC = Path(__file__).resolve().parents[2] / "docs" / "scale.md"


def documented_commands():
    text = DOC.read_text()
    block = text.split("<!-- commands: one machine -->", 1)[1].split("```sh\n", 1)[1].split("```", 1)[0]
    return [line for line in block.splitlines() if line.strip()]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def sessions():
    """Starts background commands in their own sessions; kills each session at the end."""
    started = []

    def start(argv, cwd, log):
        p = subprocess.Popen(argv, cwd=cwd, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        started.append(p)
        return p

    yield start
    for p in started:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait(timeout=30)


def test_the_documented_commands_run_a_catalogue_and_a_lost_scheduler_ends_the_run(tmp_path, sessions):
    from PIL import Image

    port = str(free_port())
    commands = documented_commands()
    assert len(commands) == 3 and all(c.startswith("python3 -m ") for c in commands), commands
    argv = [[sys.executable if w == "python3" else w.replace("8786", port) for w in c.split()] for c in commands]
    scheduler, worker, runner = argv
    assert scheduler[-1] == "&" and worker[-1] == "&" and runner[-2:] == [">", "report.jsonl"]

    # The catalogue beside its manifest, relative; the worker runs elsewhere.
    work = tmp_path / "work"
    (work / "photos").mkdir(parents=True)
    names = [f"photos/{i:04d}.png" for i in range(4)]
    for i, n in enumerate(names):
        Image.fromarray(sample_image(i, 40, 30), "RGBA").save(work / n)
    (work / "catalogue.txt").write_text("".join(n + "\n" for n in names))
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    logs = (tmp_path / "scheduler.log").open("wb"), (tmp_path / "worker.log").open("wb")
    sched = sessions(scheduler[:-1], elsewhere, logs[0])
    sessions(worker[:-1], elsewhere, logs[1])

    with (work / "report.jsonl").open("wb") as report:
        proc = subprocess.run(runner[:-2], cwd=work, stdout=report, stderr=subprocess.PIPE, text=True, timeout=180)
    assert proc.returncode == 0, proc.stderr + (tmp_path / "worker.log").read_text()
    lines = (work / "report.jsonl").read_text().splitlines()
    assert '"done": 4' in lines[-1] and '"failed": 0' in lines[-1], lines
    for n in names:
        assert Image.open(work / "out" / (Path(n).stem + ".shadow.png")).size > (40, 30)

    # An item the worker blocks on (a FIFO nobody writes), then the scheduler goes.
    fifo = work / "photos" / "stuck.png"
    os.mkfifo(fifo)
    (work / "stuck.txt").write_text("photos/stuck.png\n")
    run = subprocess.Popen(runner[:3] + ["stuck.txt", "--out", "out/", "--scheduler", runner[-3]],
                           cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    writer, deadline = None, time.monotonic() + 120
    while writer is None:
        assert run.poll() is None and time.monotonic() < deadline, run.communicate()
        try:
            writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)  # ENXIO until the worker reads it
        except OSError:
            time.sleep(0.05)
    try:
        os.killpg(sched.pid, signal.SIGKILL)
        stdout, stderr = run.communicate(timeout=120)
    finally:
        os.close(writer)
    assert run.returncode == 1, (stdout, stderr)
    assert stderr.startswith("koshadow.batch: lost the scheduler") and stderr.count("\n") == 1, stderr
    assert "Traceback" not in stderr
