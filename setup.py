"""Builds the extension module norvaxqmo with CMake: the library and the module only.

NORVAX_CMAKE_BUILD_DIR=<a configured build tree of this project> builds the module's target
there instead, with that tree's own configuration, and packages the result.

NORVAX_JOBS=<n> (as for scripts/build) or CMake's own CMAKE_BUILD_PARALLEL_LEVEL=<n> runs n
compilers at once; without either, one per core.
"""

import importlib.util
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.egg_info import egg_info

SOURCE_DIR = Path(__file__).resolve().parent


def check_interpreter():
    """Fails early, in one sentence, when the running Python cannot build or use the module."""
    missing = [name for name in ("wheel", "numpy", "pybind11")
               if importlib.util.find_spec(name) is None]
    if missing:
        sys.exit(
            f"norvaxqmo: the Python that runs this build ({sys.executable}) has no "
            f"{', '.join(missing)}; build with Debian's /usr/bin/python3, which has them "
            "(python3-wheel, python3-numpy, python3-pybind11, see scripts/install-deps): "
            "/usr/bin/python3 -m venv --system-site-packages venv && "
            "venv/bin/pip install --no-build-isolation --no-index .")


def build_jobs():
    """The compilers to run at once: pip shows no build option, so the environment says it.

    The rule and the message are scripts/jobs': a whole number from 1 to 1024, leading zeros
    allowed; anything else stops the build with exit 2 before anything runs.
    """
    for name in ("NORVAX_JOBS", "CMAKE_BUILD_PARALLEL_LEVEL"):
        value = os.environ.get(name)
        if value:
            digits = value.lstrip("0")
            if not (value.isascii() and value.isdigit() and digits and len(digits) <= 4
                    and int(digits) <= 1024):
                print(f"{name} must be a whole number from 1 to 1024, not '{value}'",
                      file=sys.stderr)
                sys.exit(2)
            return int(digits)
    return os.cpu_count() or 1


def base_interpreter():
    """The Python that the one running this build was made from, itself outside a venv: what a
    build tree handed to pip is configured for, as scripts/build configures build/ for
    /usr/bin/python3. A venv's Python and its base build the same module."""
    base = getattr(sys, "_base_executable", None) or sys.executable
    # A venv names its base by the versioned file; the name a user types is python3.
    short = os.path.join(os.path.dirname(base), "python3")
    return short if os.path.realpath(short) == os.path.realpath(base) else base


def check_build_tree(build_dir):
    """Stops, naming the options, at a tree configured without the module, as scripts/build
    does: the build would otherwise end in an unknown target."""
    cache = build_dir / "CMakeCache.txt"
    if not cache.is_file():
        sys.exit(f"norvaxqmo: NORVAX_CMAKE_BUILD_DIR={build_dir} is not a configured build tree")
    values = {}
    for line in cache.read_text(errors="replace").splitlines():
        name, _, value = line.partition("=")
        values[name] = value
    if values.get("NORVAX_BUILD_PYTHON:BOOL", "").upper() not in ("ON", "1", "YES", "TRUE", "Y"):
        sys.exit(
            f"norvaxqmo: NORVAX_CMAKE_BUILD_DIR={build_dir} is configured with these options OFF "
            "(in its CMakeCache.txt):\n"
            "  NORVAX_BUILD_PYTHON\n"
            "and the pip build needs them ON; a configured tree keeps its options. Turn them on:\n"
            f"  cmake -S {SOURCE_DIR} -B {build_dir} -DNORVAX_BUILD_PYTHON=ON "
            f"-DPython3_EXECUTABLE={base_interpreter()}\n"
            "or leave it as it is and build without NORVAX_CMAKE_BUILD_DIR, in a tree of pip's own")


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        reused = os.environ.get("NORVAX_CMAKE_BUILD_DIR")
        if reused:
            build_dir = Path(reused).resolve()
            check_build_tree(build_dir)
        else:
            build_dir = Path(self.build_temp).resolve() / "cmake"
            build_dir.mkdir(parents=True, exist_ok=True)
            # CMAKE_ARGS may add a compiler launcher or a build type; what is built stays fixed.
            configure = [
                "cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
            ] + os.environ.get("CMAKE_ARGS", "").split() + [
                f"-DPython3_EXECUTABLE={sys.executable}",
                "-DNORVAX_BUILD_PYTHON=ON",
                "-DNORVAX_BUILD_TESTS=OFF", "-DNORVAX_BUILD_SIM=OFF", "-DNORVAX_BUILD_BENCH=OFF",
                "-DNORVAX_BUILD_EXAMPLES=OFF", "-DNORVAX_INSTALL=OFF",
            ]
            subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "norvaxqmo",
                        f"-j{build_jobs()}"], check=True)
        # Named for the interpreter it was built for: another one could not import it.
        built = build_dir / "python" / ("norvaxqmo" + sysconfig.get_config_var("EXT_SUFFIX"))
        if not built.is_file():
            sys.exit(f"norvaxqmo: {built} was not built; the build tree {build_dir} is "
                     f"configured for another Python than {base_interpreter()}")
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


class EggInfoInBuildTree(egg_info):
    """Writes norvaxqmo.egg-info under build/, not into the source folders."""

    def finalize_options(self):
        if self.egg_base is None:
            Path("build").mkdir(exist_ok=True)
            self.egg_base = "build"
        super().finalize_options()


check_interpreter()
build_jobs()  # a value that cannot be used stops the build before anything runs
# No Python packages: without this, setuptools would take src/ (C++ sources) for one.
setup(ext_modules=[Extension("norvaxqmo", sources=[])], packages=[], py_modules=[],
      cmdclass={"build_ext": CMakeBuild, "egg_info": EggInfoInBuildTree})
