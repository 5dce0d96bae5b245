"""The public API as users meet it: the names, help() and the type stubs
shipped beside the modules."""

from __future__ import annotations

import ast
import inspect
import os
import pydoc
import subprocess
import sys
from pathlib import Path

import pytest

import de4
from conftest import SAMPLE
import de4.dask


def stub_names(module) -> set[str]:
    stub = Path(module.__file__).with_suffix(".pyi")
    tree = ast.parse(stub.read_text())
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.ImportFrom):
            names.update(a.asname or a.name for a in node.names)
    return names


def test_every_public_name_is_documented_and_in_the_stubs():
    for module, names in ((de4, de4.__all__), (de4.dask, de4.dask.__all__)):
        missing = set(names) - stub_names(module)
        assert not missing, (module.__name__, missing)
        for name in names:
            obj = getattr(module, name)
            if callable(obj):
                assert inspect.getdoc(obj), name
    assert (Path(de4.__file__).parent / "py.typed").exists()


def test_help_answers():
    text = pydoc.render_doc(de4.read_pandas, renderer=pydoc.plaintext)
    assert "century_pivot" in text and "Int64" in text and "with_position" in text
    assert "TruncatedWarning" in pydoc.render_doc(de4.Document.records, renderer=pydoc.plaintext)


def test_the_filter_is_shipped_inside_the_package(monkeypatch):
    monkeypatch.delenv("DE4_FILTER", raising=False)
    shipped = Path(de4.filter_path())
    assert shipped.parent == Path(de4.__file__).parent / "_lib" and shipped.exists()
    monkeypatch.setenv("DE4_FILTER", "/elsewhere/libde4filter.so")
    assert de4.filter_path() == "/elsewhere/libde4filter.so"
    assert de4.filter_path("/mine.so") == "/mine.so"


def test_the_stubs_agree_with_the_modules(tmp_path):
    """mypy's stubtest: every name, signature and default of the stubs (de4
    and its submodules) against what the modules hold when imported."""
    pytest.importorskip("mypy")
    site = Path(de4.__file__).parents[1]
    config = tmp_path / "mypy.ini"
    # Only the package's own stubs: the libraries it uses are not analysed.
    config.write_text("[mypy]\nignore_missing_imports = True\n"
                      "[mypy-numpy.*,pandas.*,dask.*,distributed.*]\nfollow_imports = skip\n")
    env = dict(os.environ, MYPYPATH=str(site), PYTHONPATH=str(site))
    r = subprocess.run([sys.executable, "-m", "mypy.stubtest", "de4", "--mypy-config-file",
                        str(config), "--ignore-missing-stub"], capture_output=True, text=True,
                       env=env, cwd=tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr


@pytest.mark.parametrize("call,accepted", [
    ('de4.read_pandas(b"X.DBD")', True),
    ('de4.open(pathlib.Path("X.DBD"), encoding="latin-1")', True),
    ('de4.read_pandas("X.DBD", columns=["NAME", "CITY"], usecols=None)', True),
    ('de4.read_pandas("X.DBD", usecols=lambda c: c.startswith("C"))', True),
    ('de4.read_pandas("X.DBD", return_meta=True)[1].records', True),
    ('de4.read_pandas("X.DBD", chunksize=10).get_chunk()', True),
    ('de4.read_pandas("X.DBD", columns="NAME")', False),
    ('de4.read_pandas("X.DBD", usecols="NAME")', False),
    ('de4.read_pandas("X.DBD", categories="STATUS")', False),
    ('de4.read_pandas("X.DBD", dates="julian")', False),
])
def test_the_stubs_accept_what_the_runtime_takes(tmp_path, call, accepted):
    """mypy on a call: bytes paths pass as they work; one str for a list of
    names fails as it raises."""
    pytest.importorskip("mypy")
    site = Path(de4.__file__).parents[1]
    (tmp_path / "use.py").write_text(f"import pathlib\nimport de4\n{call}\n")
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\nignore_missing_imports = True\n"
                      "[mypy-numpy.*,pandas.*,dask.*,distributed.*]\nfollow_imports = skip\n")
    env = dict(os.environ, MYPYPATH=str(site))
    r = subprocess.run([sys.executable, "-m", "mypy", "--config-file", str(config),
                        "--no-incremental", "--cache-dir", os.devnull, "use.py"],
                       capture_output=True, text=True, env=env, cwd=tmp_path)
    assert (r.returncode == 0) == accepted, r.stdout + r.stderr


def test_bytes_paths_read_as_str_paths_do():
    assert de4.read_pandas(os.fsencode(SAMPLE)).equals(de4.read_pandas(SAMPLE))
    with de4.open(os.fsencode(SAMPLE)) as doc:
        assert doc.path == str(SAMPLE)


def test_importing_the_source_folder_says_what_to_do():
    r = subprocess.run([sys.executable, "-c", "import de4"], capture_output=True, text=True,
                       cwd=Path(__file__).parents[1], env=dict(os.environ, PYTHONPATH=""))
    assert r.returncode != 0
    assert "source folder" in r.stderr and "PYTHONPATH=build/python" in r.stderr


def test_no_run_time_path_names_a_build_folder():
    """The extension and the libraries in _lib/ find each other from where
    they lie ($ORIGIN), not from the tree they were built in."""
    package = Path(de4.__file__).parent
    libraries = [*package.glob("_de4*.so"), *(package / "_lib").glob("*.so")]
    assert len(libraries) >= 2
    for lib in libraries:
        out = subprocess.run(["readelf", "-d", str(lib)], capture_output=True, text=True,
                             check=True).stdout
        paths = [p for line in out.splitlines() if "RUNPATH" in line or "RPATH" in line
                 for p in line.split("[", 1)[1].rstrip("]").split(":") if p]
        assert paths and all(p.startswith("$ORIGIN") for p in paths), (lib.name, paths)
