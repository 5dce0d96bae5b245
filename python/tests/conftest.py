"""Shared fixtures: the de4 command as the reference, the sample database,
the fuzz seeds unpacked into database files, hostile variants of them.

Run with Debian's interpreter and the package built into build/python:
    PYTHONPATH=build/python /usr/bin/python3 -m pytest python/tests
(make test does exactly that, through ctest).
"""

from __future__ import annotations

import csv
import io
import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(os.environ.get("DE4_SOURCE_DIR", Path(__file__).resolve().parents[2]))
CLI = Path(os.environ.get("DE4_CLI", ROOT / "build" / "bin" / "de4"))
SAMPLE = ROOT / "examples" / "customers" / "CUSTOMER.DBD"
SEEDS = ROOT / "fuzz" / "seeds"
# The text the command writes for a value without content, in these tests:
# no value of any test database holds it.
NULL = "\u2400null\u2400"


def cli(*args: str, check: bool = True) -> subprocess.CompletedProcess:
    return subprocess.run([str(CLI), *args], capture_output=True, check=check)


def cli_rows(path, *options: str) -> tuple[list[str], list[list[str | None]]]:
    """The command's CSV export of the database: the header and the rows,
    None for a value without content."""
    out = cli("export", "-q", "--null", NULL, *options, str(path)).stdout.decode("utf-8")
    rows = list(csv.reader(io.StringIO(out, newline="")))
    header, body = rows[0], rows[1:]
    return header, [[None if v == NULL else v for v in row] for row in body]


def unpack_seed(seed: Path, folder: Path, name: str = "SALES") -> Path:
    """A fuzz seed's definition and data file (16 settings bytes, the
    definition's length in 16 bits, the definition, the data) as NAME.DBD
    and NAME.dbm in `folder`."""
    raw = seed.read_bytes()
    length = raw[16] | raw[17] << 8
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"{name}.DBD").write_bytes(raw[18:18 + length])
    (folder / f"{name}.dbm").write_bytes(raw[18 + length:])
    return folder / f"{name}.DBD"


def seed_names() -> list[str]:
    return sorted(p.name for p in SEEDS.iterdir())


@pytest.fixture(scope="session")
def seeds(tmp_path_factory) -> dict[str, Path]:
    base = tmp_path_factory.mktemp("seeds")
    return {name: unpack_seed(SEEDS / name, base / name) for name in seed_names()}


@pytest.fixture(scope="session")
def sample_copy(tmp_path_factory) -> Path:
    """The sample's files in a folder of their own (tests may damage copies)."""
    folder = tmp_path_factory.mktemp("sample")
    for f in SAMPLE.parent.iterdir():
        shutil.copy(f, folder / f.name)
    return folder / SAMPLE.name


@pytest.fixture(scope="session")
def big_sample(tmp_path_factory) -> Path:
    """The sample's records 2,000 times over (74,000 live records: more
    than one batch of the extension), each copy's names made its own so
    that the texts are mostly distinct. A sample record is 112 bytes; the
    NAME field lies at byte 5 of it."""
    folder = tmp_path_factory.mktemp("big")
    shutil.copy(SAMPLE, folder / "BIG.DBD")
    data = SAMPLE.with_suffix(".DBM").read_bytes()
    out = bytearray()
    for k in range(2000):
        copy = bytearray(data)
        for at in range(0, len(copy), 112):
            copy[at + 5:at + 11] = b"%06d" % k
        out += copy
    (folder / "BIG.DBM").write_bytes(bytes(out))
    return folder / "BIG.DBD"


def converts(path) -> bool:
    return cli("export", "-q", "-o", os.devnull, str(path), check=False).returncode == 0
