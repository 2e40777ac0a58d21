"""pip install . builds the sorvex Python module from this checkout with CMake
(Debian's cmake, g++ and pybind11; nothing is downloaded):

    python3 -m venv --system-site-packages env && env/bin/pip install --no-build-isolation .
"""
import os
import pathlib
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
VERSION = re.search(r"project\(Sorvex VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)


class CMakeBuild(build_ext):
    """The module is the CMake target sorvex_python, for the Python that runs pip."""

    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DSORVEX_TESTS=OFF", "-DSORVEX_BENCHMARKS=OFF", "-DSORVEX_LV2=OFF", "-DSORVEX_CLAP=OFF",
                        "-DSORVEX_VST3=OFF", f"-DPython_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "sorvex_python"], check=True)
        built = next((build / "python").glob("sorvex*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(built.read_bytes())


setup(
    name="sorvex",
    version=VERSION,
    description="Sorvex, a stereo compressor and expander with limiter and gate settings, on NumPy arrays",
    ext_modules=[Extension("sorvex", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    install_requires=["numpy"],
    python_requires=">=3.9",
    zip_safe=False,
)
