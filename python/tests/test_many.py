"""Many databases at once on threads, and export through the library's
writers."""

from __future__ import annotations

import io
import shutil
import sqlite3
import threading

import pandas as pd
import pytest

import de4
from conftest import SAMPLE, cli


@pytest.fixture
def archive(tmp_path, seeds):
    """A directory of databases of different kinds (and a .dbd in lower case)."""
    names = ["kind-int4", "deleted-records", "long-records", "choices-and-pictures",
             "kind-money8", "kind-date"]
    for k, name in enumerate(names):
        src = seeds[name]
        shutil.copy(src, tmp_path / f"DB{k}.DBD" if k else tmp_path / "db0.dbd")
        shutil.copy(src.with_suffix(".dbm"), tmp_path / f"DB{k}.dbm" if k else tmp_path / "db0.dbm")
    shutil.copy(SAMPLE, tmp_path / "CUSTOMER.DBD")
    shutil.copy(SAMPLE.with_suffix(".DBM"), tmp_path / "CUSTOMER.DBM")
    (tmp_path / "notes.txt").write_text("not a database")
    return tmp_path


def test_read_many_on_threads_equals_reading_one_by_one(archive):
    frames = de4.read_many(archive, jobs=4)
    expected = sorted(p.name for p in archive.iterdir() if p.suffix.lower() == ".dbd")
    assert [k.rsplit("/", 1)[1] for k in frames] == expected
    for path, frame in frames.items():
        pd.testing.assert_frame_equal(frame, de4.read_pandas(path))


@pytest.mark.parametrize("options", [
    dict(dates="datetime", times="timedelta"), dict(dates="iso", with_position=True),
    dict(encoding="latin-1", century_pivot=69), dict(categories=["STATUS"], index_col="NAME"),
    dict(categories=["STATUS"], dates="datetime"),        # read a database at a time
    dict(usecols=["NAME", "CITY"], nrows=5), dict(keep_going=True),
])
def test_read_many_with_options_equals_read_pandas(tmp_path, options):
    # Many small databases, more than one wave of the extension's threads.
    paths = []
    for k in range(40):
        shutil.copy(SAMPLE, tmp_path / f"C{k:02}.DBD")
        shutil.copy(SAMPLE.with_suffix(".DBM"), tmp_path / f"C{k:02}.DBM")
        paths.append(str(tmp_path / f"C{k:02}.DBD"))
    frames = de4.read_many(tmp_path, jobs=3, **options)
    assert list(frames) == paths
    for path, frame in frames.items():
        want = de4.read_pandas(path, **options)
        pd.testing.assert_frame_equal(frame, want)
        assert frame.attrs["de4"] == want.attrs["de4"]


def test_read_many_warns_and_fails_in_path_order(archive, sample_copy, tmp_path):
    cut = tmp_path / "CUT.DBD"
    shutil.copy(SAMPLE, cut)
    cut.with_suffix(".DBM").write_bytes(SAMPLE.with_suffix(".DBM").read_bytes()[:-50])
    with pytest.warns(de4.TruncatedWarning):
        de4.read_many([SAMPLE, cut])
    with pytest.raises(de4.StrictError):
        de4.read_many([SAMPLE, cut], strict=True)
    out = de4.read_many([cut, tmp_path / "NONE.DBD", SAMPLE], strict=True, errors="return")
    assert [type(v) for v in out.values()] == [de4.StrictError, de4.NoSuchFile, pd.DataFrame]
    with pytest.raises(de4.UsageError, match="Python codec name"):
        de4.read_many([SAMPLE], encoding="no-such-code-page")


def test_threads_reading_at_once_get_their_own_values(archive):
    paths = de4.expand_paths([archive])
    expected = {p: de4.read_pandas(p, with_position=True) for p in paths}
    errors = []
    barrier = threading.Barrier(8)

    def work(k):
        try:
            barrier.wait()
            for i in range(10):
                p = paths[(k + i) % len(paths)]
                pd.testing.assert_frame_equal(de4.read_pandas(p, with_position=True), expected[p])
                with de4.open(p) as doc:
                    assert len(list(doc)) == len(expected[p])
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


def test_one_document_shared_by_threads(archive):
    with de4.open(archive / "CUSTOMER.DBD") as doc:
        positions = list(de4.read_pandas(doc.path, with_position=True).index)
        want = [doc.read_record(int(p)) for p in positions]
        results = [None] * 4

        def work(k):
            results[k] = [doc.read_record(int(p)) for p in positions]

        threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert results == [want] * 4


def test_read_many_errors(archive, tmp_path_factory):
    (archive / "BROKEN.DBD").write_text("no database")
    with pytest.raises(de4.NotADatabase):
        de4.read_many(archive)
    out = de4.read_many([archive], errors="return")
    assert isinstance(out[str(archive / "BROKEN.DBD")], de4.NotADatabase)
    assert sum(isinstance(v, pd.DataFrame) for v in out.values()) == 7
    empty = tmp_path_factory.mktemp("empty")
    with pytest.raises(de4.Error) as e:
        de4.read_many(empty)
    assert f"de4: {e.value}" == cli("export", "-q", str(empty), check=False).stderr.decode().splitlines()[0]


@pytest.mark.parametrize("format,options,args", [
    ("csv", {}, []),
    ("tsv", {"dates": "iso", "with_position": True}, ["--date-format", "iso", "--with-position"]),
    ("jsonl", {"columns": ["NAME", "BALANCE"]}, ["--columns", "NAME,BALANCE"]),
    ("json", {"null": "-"}, ["--null", "-"]),
    ("text", {}, []),
    ("csv", {"header": False, "delimiter": ";", "quote": "all"},
     ["--no-header", "-d", ";", "--quote", "all"]),
    ("sql", {"dialect": "postgres"}, ["--dialect", "postgres"]),
])
def test_export_writes_what_the_cli_writes(tmp_path, format, options, args):
    out = tmp_path / f"out.{format}"
    records = de4.export(SAMPLE, out, format, **options)
    assert records == 37
    want = cli("export", "-q", "-f", format, *args, str(SAMPLE)).stdout
    assert out.read_bytes() == want
    buffer = io.BytesIO()
    de4.export(SAMPLE, buffer, format, **options)
    assert buffer.getvalue() == want
    text = io.StringIO()
    de4.export(SAMPLE, text, format, **options)
    assert text.getvalue() == want.decode("utf-8")
    assert [p.name for p in tmp_path.iterdir()] == [out.name]


def test_export_to_sqlite_and_its_failures(tmp_path):
    db = tmp_path / "all.db"
    de4.export(SAMPLE, db, "sqlite")
    with sqlite3.connect(db) as con:
        assert con.execute('SELECT COUNT(*), SUM("VISITS") FROM "CUSTOMER"').fetchone()[0] == 37
    with pytest.raises(de4.OutputError):
        de4.export(SAMPLE, db, "sqlite")
    de4.export(SAMPLE, db, "sqlite", replace=True)
    with pytest.raises(de4.OutputError) as e:
        de4.export(SAMPLE, tmp_path / "no" / "such" / "dir.csv")
    assert e.value.path == str(tmp_path / "no" / "such" / "dir.csv")
    with pytest.raises(de4.UsageError):
        de4.export(SAMPLE, tmp_path / "x.xls", "xls")

    class Refusing(io.RawIOBase):
        def writable(self):
            return True

        def write(self, b):
            raise OSError("disk full")

    with pytest.raises(OSError, match="disk full"):
        de4.export(SAMPLE, Refusing(), "csv")
