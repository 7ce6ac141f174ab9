"""Builds the extension module norvaxqmo with CMake: the library and the module only."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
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
                        f"-j{os.cpu_count() or 1}"], check=True)
        built = next((build_dir / "python").glob("norvaxqmo*.so"))
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("norvaxqmo", sources=[])], cmdclass={"build_ext": CMakeBuild})
