# The package's build: the extension de4._de4 over libde4's C API (de4.h),
# linked against the static libde4, and the filter with its platform
# libraries copied into the package (de4/_lib/), where the package finds
# them whatever else is installed on the machine.
#
# The C++ parts come from the repository around this folder, built with
# CMake: DE4_BUILD_DIR names a build tree that holds them already (make
# test and make bench pass theirs); without it, this script configures
# and builds ../build itself. Nothing is fetched: setuptools and pybind11
# are Debian's (pip install --no-build-isolation).
import os
import shutil
import subprocess
import sys
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
# DE4_SYSTEM_PACKAGE=1: the package for a system that has the de4 package
# (python3-de4): the extension finds the platform library, and the package
# the filter, in the de4 package's lib/de4filter/ (from
# lib/python3/dist-packages/de4/), and nothing is copied into _lib/.
SYSTEM = os.environ.get("DE4_SYSTEM_PACKAGE") == "1"
RPATH = "$ORIGIN/../../../de4filter" if SYSTEM else "$ORIGIN/_lib"
# The filter and the platform libraries it links: what de4/_lib/ holds.
SHIPPED = ["libde4filter.so", "libprocessheap.so", "libvantric.so", "liblorimel.so"]
TARGETS = ["de4_static", "de4filter"]


def build_tree():
    given = os.environ.get("DE4_BUILD_DIR")
    if given:
        return Path(given).resolve()
    tree = ROOT / "build"
    if not (ROOT / "CMakeLists.txt").exists():
        sys.exit("de4: build from the repository's python/ folder (it needs the C++ sources around it)")
    if not (tree / "CMakeCache.txt").exists():
        subprocess.check_call(["cmake", "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release"])
    subprocess.check_call(["cmake", "--build", str(tree), "-j", str(os.cpu_count() or 2),
                           "--target", *TARGETS])
    return tree


class BuildWithLibraries(build_ext):
    """Builds the extension, then puts the filter and its libraries beside it."""

    def run(self):
        tree = build_tree()
        static = tree / "lib" / "libde4.a"
        if not static.exists():
            sys.exit(f"de4: {static} is missing: build the C++ tree first (make build)")
        for ext in self.extensions:
            ext.extra_objects = [str(static)]
            ext.include_dirs = [*ext.include_dirs, str(tree / "libde4" / "include")]
            ext.library_dirs = [str(tree / "bin")]
            # A new libde4.a is a reason to link again, as a new source is.
            ext.depends = [*ext.depends, str(static)]
        super().run()
        if SYSTEM:
            return
        for ext in self.extensions:
            target = Path(self.get_ext_fullpath(ext.name)).parent / "_lib"
            target.mkdir(parents=True, exist_ok=True)
            for name in SHIPPED:
                shutil.copy2(tree / "bin" / name, target / name)
                subprocess.check_call(["cmake", f"-DFILE={target / name}", "-P",
                                       str(HERE / "set_runpath.cmake")])


extension = Pybind11Extension(
    "de4._de4",
    [str(Path("src") / "de4_module.cpp")],
    # de4.h, and the build's de4_features.h beside it (BuildWithLibraries).
    include_dirs=[str(ROOT / "libde4" / "include")],
    cxx_std=20,
    # libde4's own dependencies, as its CMake target links them (xlsxwriter
    # and z: the xlsx format); vantric is
    # the shared platform library the filter reads its options from, so the
    # extension and the filter must share the one copy in _lib/.
    libraries=["vantric", "sqlite3", "xlsxwriter", "z", "dl", "pthread"],
    extra_compile_args=["-Wall", "-Wextra", "-Werror", "-fvisibility=hidden"],
    extra_link_args=[f"-Wl,-rpath,{RPATH}", "-Wl,--as-needed", "-Wl,--exclude-libs,ALL"],
)

# setuptools' own files go into the C++ build tree, not beside the sources,
# so that build trees of other configurations never share them.
_work = Path(os.environ.get("DE4_BUILD_DIR") or ROOT / "build") / (
    "python-setuptools-system" if SYSTEM else "python-setuptools")
extension.depends = [str(ROOT / "libde4" / "include" / "de4.h")]
setup(ext_modules=[extension], cmdclass={"build_ext": BuildWithLibraries},
      options={"build": {"build_base": str(_work)}, "egg_info": {"egg_base": str(_work)}})
