"""The package as pip and type checkers see it: pip install . into a fresh venv, the wheel, the stubs."""

import os
import re
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

import koshadow

ROOT = Path(__file__).resolve().parents[2]
STUBS = Path(__file__).resolve().parent / "stubs"


def project_version():
    return re.search(r"^project\(\s*\w+\s+VERSION\s+([0-9.]+)", (ROOT / "CMakeLists.txt").read_text(), re.M)[1]


def build_env(**extra):
    """The environment of a pip or build run: the CMake build the tests' module came from, when there is one,
    is brought up to date instead of a new one made; nothing else of the tests' path leaks in."""
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "VIRTUAL_ENV")}
    build = Path(koshadow._native.__file__).resolve().parents[2]
    if (build / "CMakeCache.txt").is_file():
        env["KOSHADOW_CMAKE_BUILD"] = str(build)
    return dict(env, **extra)


def run(argv, **kw):
    proc = subprocess.run(list(map(str, argv)), capture_output=True, text=True, timeout=900, **kw)
    assert proc.returncode == 0, f"{argv}\n{proc.stdout[-3000:]}\n{proc.stderr[-3000:]}"
    return proc.stdout


def test_pip_installs_into_a_fresh_venv_shows_and_uninstalls(tmp_path):
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", venv])
    py = venv / "bin" / "python"
    run([py, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--quiet", ROOT], env=build_env(),
        cwd=tmp_path)
    probe = ("import importlib.metadata as m, koshadow, numpy as np\n"
             "s = koshadow.shadow(np.full((8, 8), 255, np.uint8))\n"
             "print(koshadow.__version__, m.version('koshadow'), koshadow.__file__, s.mask.shape)")
    version, meta, where, _ = run([py, "-c", probe], env=build_env(), cwd=tmp_path).split(" ", 3)
    assert version == meta == project_version()
    assert Path(where).is_relative_to(venv)
    shown = run([py, "-m", "pip", "show", "-f", "koshadow"], cwd=tmp_path)
    assert f"Version: {project_version()}" in shown and "Requires: numpy" in shown
    for name in ("koshadow/py.typed", "koshadow/__init__.pyi", "koshadow/_native.pyi", "koshadow/batch.py"):
        assert name in shown, name
    run([py, "-m", "pip", "uninstall", "--yes", "koshadow"], cwd=tmp_path)
    gone = subprocess.run([py, "-c", "import koshadow"], capture_output=True, text=True, timeout=60, cwd=tmp_path,
                          env=build_env())
    assert gone.returncode == 1 and "No module named 'koshadow'" in gone.stderr
    assert not list((venv / "lib").glob("python*/site-packages/koshadow*"))


def test_the_wheel_holds_the_module_stubs_and_metadata(tmp_path):
    run([sys.executable, "-m", "build", "--no-isolation", "--wheel", "--outdir", tmp_path, ROOT], env=build_env(),
        cwd=tmp_path)
    (wheel,) = tmp_path.glob("koshadow-*.whl")
    assert wheel.name.startswith(f"koshadow-{project_version()}-")
    names = zipfile.ZipFile(wheel).namelist()
    for want in ("koshadow/__init__.py", "koshadow/__init__.pyi", "koshadow/_native.pyi", "koshadow/py.typed",
                 "koshadow/batch.py"):
        assert want in names, (want, names)
    assert [n for n in names if re.fullmatch(r"koshadow/_native\..*\.so", n)], names
    assert not [n for n in names if "_native_counted" in n or "__pycache__" in n], names
    meta = zipfile.ZipFile(wheel).read(f"koshadow-{project_version()}.dist-info/METADATA").decode()
    assert "Name: koshadow" in meta and f"Version: {project_version()}" in meta and "Requires-Dist: numpy" in meta


@pytest.fixture(scope="module")
def mypy_cache(tmp_path_factory):
    return tmp_path_factory.mktemp("mypy-cache")


@pytest.mark.parametrize("check", ["stubtest", "example"])
def test_the_stubs_match_the_module_and_type_an_example_strictly(check, tmp_path, mypy_cache):
    # Debian's Pillow ships no types: a small stub of the part used stands in.
    env = dict(os.environ, MYPYPATH=str(STUBS), MYPY_CACHE_DIR=str(mypy_cache))
    if check == "stubtest":
        argv = [sys.executable, "-m", "mypy.stubtest", "koshadow"]
    else:
        argv = [sys.executable, "-m", "mypy", "--strict", ROOT / "examples" / "python" / "shadow_photo.py"]
    out = run(argv, env=env, cwd=tmp_path)
    assert "Success" in out or out == "", out
