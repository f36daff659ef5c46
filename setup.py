"""Builds the koshadow package's native module with CMake (see pyproject.toml).

The module is the build's _native target, linked against the static,
position-independent libraries. KOSHADOW_CMAKE_BUILD names a CMake build
folder to use (configured here when it holds none yet), so that a tree
already built for the tests is only brought up to date; otherwise the build
lies in setuptools' temporary folder. CMAKE_BUILD_PARALLEL_LEVEL sets the
jobs (default: the cores, at most 4).
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version() -> str:
    """The one version: the top-level CMakeLists.txt's project(... VERSION x.y.z)."""
    text = (ROOT / "CMakeLists.txt").read_text()
    m = re.search(r"^project\(\s*\w+\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", text, re.M)
    if not m:
        raise RuntimeError("CMakeLists.txt names no project VERSION")
    return m.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build = Path(os.environ.get("KOSHADOW_CMAKE_BUILD") or Path(self.build_temp) / "cmake").resolve()
        if not (build / "CMakeCache.txt").is_file():
            generator = ["-G", "Ninja"] if shutil.which("ninja") else []
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), *generator, "-DCMAKE_BUILD_TYPE=Release",
                            "-DBUILD_SHARED_LIBS=OFF", "-DCMAKE_POSITION_INDEPENDENT_CODE=ON",
                            "-DKOSHADOW_BUILD_PYTHON=ON", "-DKOSHADOW_BUILD_TESTS=OFF",
                            "-DKOSHADOW_BUILD_BENCHMARKS=OFF", f"-DPYTHON_EXECUTABLE={sys.executable}"],
                           check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 4))
        subprocess.run(["cmake", "--build", str(build), "-j", jobs, "--target", "_native"], check=True)
        built = sorted((build / "python" / "koshadow").glob("_native.*"))
        built = [p for p in built if p.suffix in (".so", ".pyd")]
        if len(built) != 1:
            raise RuntimeError(f"the CMake build made {len(built)} _native modules in {build}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


# setup.cfg keeps setuptools' folders (and the egg-info) in build-pip/,
# apart from the CMake builds; egg_info needs the folder to be there.
(ROOT / "build-pip").mkdir(exist_ok=True)
setup(version=project_version(), ext_modules=[Extension("koshadow._native", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
