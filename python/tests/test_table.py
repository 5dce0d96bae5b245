"""read_pandas reads a whole database through the library's table, in
ranges of the data file on several threads: the frame, the report and the
warnings must be those of one thread, and of the batch scan that reads the
records one after the other, for a large database damaged in the ways the
salvage tests damage the sample (the damage falling in a late range)."""

from __future__ import annotations

import shutil
import warnings

import pandas as pd
import pytest

import de4
from de4 import _frame
from conftest import SAMPLE

RECORD = 112   # the sample's record length
COPIES = 1200  # 48,000 record slots, 5.4 MB: read in about twenty ranges
SLOTS = 40 * COPIES


def _set(slot, offset, raw):
    def change(data):
        at = slot * RECORD + offset
        data[at:at + len(raw)] = raw
        return data
    return change


def _zero(first, count):
    def change(data):
        data[first * RECORD:(first + count) * RECORD] = bytes(count * RECORD)
        return data
    return change


# name: (damage, options)
CASES = {
    "whole": (lambda d: d, {}),
    "end-mark": (_set(30001, 0, b"\x80"), {}),
    "end-mark, keep_going": (_set(30001, 0, b"\x80"), {"keep_going": True}),
    "truncated": (lambda d: d[:(SLOTS - 7) * RECORD + 50], {}),
    "invalid-date": (_set(20003, 45, b"13/45/88"), {"dates": "iso"}),
    "bad-value": (_set(25007, 1, b"\xff" * (RECORD - 1)), {}),
    "bad-value, keep_going": (_set(25007, 1, b"\xff" * (RECORD - 1)), {"keep_going": True}),
    "blank slots, keep_going": (_zero(41000, 90), {"keep_going": True}),
    "latin-1": (_set(33333, 4, b"\xe9\xe8"), {"encoding": "latin-1"}),
}


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    base = tmp_path_factory.mktemp("large")
    sample = SAMPLE.with_suffix(".DBM").read_bytes() * COPIES
    paths = {}
    for k, (name, (change, _)) in enumerate(CASES.items()):
        folder = base / f"case{k}"
        folder.mkdir()
        shutil.copy(SAMPLE, folder / SAMPLE.name)
        (folder / "CUSTOMER.DBM").write_bytes(bytes(change(bytearray(sample))))
        paths[name] = str(folder / SAMPLE.name)
    return paths


def _read(path, options, how):
    """(frame, report) or the error, read on many threads, on one, or by
    the batch scan."""
    dates = options.get("dates", "raw")
    reader = de4._open_reader(path, dates, 50, options.get("encoding", "cp437"), None,
                              options.get("keep_going", False))
    try:
        fields = [de4.Field(*f) for f in reader.fields()]
        indexes = list(range(len(fields)))
        try:
            if how == "batches":
                positions, arrays, _ = reader.read_columns(indexes, pd.NA, 4096)
            else:
                positions, arrays, _ = reader.read_table(indexes, pd.NA, 8 if how == "threads" else 1)
        except de4.Error as e:
            return type(e), str(e)
        report = reader.report()
    finally:
        reader.close()
    return _frame.build_frame(fields, (positions, arrays), dates, set(), True), report


def _same(a, b):
    """Frames alike, cell for cell, dtypes and index too (assert_frame_equal
    takes seconds over the object columns of these frames)."""
    return a.equals(b) and list(a.dtypes) == list(b.dtypes) and a.index.equals(b.index) \
        and list(a.columns) == list(b.columns)


@pytest.mark.parametrize("case", CASES)
def test_threads_read_what_one_scan_reads(large, case):
    options = CASES[case][1]
    threads = _read(large[case], options, "threads")
    for how in ("one", "batches"):
        other = _read(large[case], options, how)
        if isinstance(threads[0], pd.DataFrame):
            assert _same(threads[0], other[0]), how
            assert threads[1] == other[1], how
        else:
            assert threads == other, how


def test_the_cases_are_what_they_say(large):
    """Each damage does what its name says, so that the cases above do
    not all pass for want of anything to compare."""
    whole = _read(large["whole"], {}, "threads")
    assert len(whole[0]) == 37 * COPIES and whole[1]["end"] == "end-of-data"
    assert _read(large["end-mark"], {}, "threads")[1]["end"] == "end-mark"
    kept = _read(large["end-mark, keep_going"], {"keep_going": True}, "threads")
    assert len(kept[1]["damage"]) == 1 and len(kept[0]) > 30001 * 37 // 40
    assert _read(large["truncated"], {}, "threads")[1]["end"] == "truncated"
    assert _read(large["invalid-date"], {"dates": "iso"}, "threads")[1]["invalid_dates"] == 1
    assert _read(large["bad-value"], {}, "threads")[0] is de4.ReadError
    salvaged = _read(large["bad-value, keep_going"], {"keep_going": True}, "threads")
    assert salvaged[1]["skipped"] == 1
    assert _read(large["blank slots, keep_going"], {"keep_going": True},
                 "threads")[1]["damage"][0][2] == "blank-slot"


@pytest.mark.parametrize("case", ["end-mark", "truncated", "invalid-date", "latin-1"])
def test_read_pandas_warns_as_the_batch_scan(large, case):
    """read_pandas (the table) and chunked reading (the batch scan) give
    the same frame and the same warnings, in words and classes."""
    options = CASES[case][1]
    with warnings.catch_warnings(record=True) as table:
        warnings.simplefilter("always")
        frame = de4.read_pandas(large[case], **options)
    with warnings.catch_warnings(record=True) as chunked:
        warnings.simplefilter("always")
        chunks = pd.concat(list(de4.read_pandas(large[case], chunksize=10000, **options)))
    assert _same(frame, chunks)
    assert [(type(w.message), str(w.message)) for w in table] == \
        [(type(w.message), str(w.message)) for w in chunked]
    assert table
