"""The command's warnings through every reader: damaged copies of the
sample × read_pandas, read_many, Document iteration, export and the Dask
readers. Each warning must have its class, the command's words, and the
caller's line; strict must raise it, keep_going must read on."""

from __future__ import annotations

import io
import os
import pickle
import shutil
import warnings

import pandas as pd
import pytest

import de4
import de4.dask
from conftest import SAMPLE, cli

RECORD = 112  # the sample's record length


def _copy(tmp_path, name, change):
    folder = tmp_path / name
    folder.mkdir()
    shutil.copy(SAMPLE, folder / SAMPLE.name)
    data = bytearray(SAMPLE.with_suffix(".DBM").read_bytes())
    (folder / "CUSTOMER.DBM").write_bytes(bytes(change(data)))
    return str(folder / SAMPLE.name)


def _set(at, raw):
    def change(data):
        data[at:at + len(raw)] = raw
        return data
    return change


# name: (damage, options, default: rows or ReadError, keep_going rows,
#        the warnings' classes (default; under keep_going when it differs))
CASES = {
    # A status byte above 15 in the middle: the records end there, and
    # keep_going reads on past it.
    "end-mark": (_set(10 * RECORD, b"\x80"), {}, 9, 36,
                 ([de4.EndMarkWarning], [de4.DamageWarning])),
    "no-records": (lambda d: d[:50], {}, 0, 0, [de4.NoRecordsWarning]),
    "truncated": (lambda d: d[:5 * RECORD + 50], {}, 5, 5, [de4.TruncatedWarning]),
    "invalid-date": (_set(RECORD + 45, b"13/45/88"), {"dates": "iso"}, 37, 37,
                     [de4.InvalidDateWarning]),
    # The STATUS text of one record past conversion.
    "bad-value": (_set(10 * RECORD + 1, b"\xff" * (RECORD - 1)), {}, de4.ReadError, 36,
                  [de4.SkippedRecordWarning]),
    # 2,000 record slots (1,850 live), 106 bytes of 0xFF at byte 106000: a
    # value that cannot be converted, then a status byte read as the end;
    # keep_going loses those two records and no other.
    "table": (lambda d: _set(106000, b"\xff" * 106)(bytearray(bytes(d) * 50)), {},
              de4.ReadError, 1848, [de4.SkippedRecordWarning, de4.DamageWarning]),
}


@pytest.fixture(scope="module")
def damaged(tmp_path_factory):
    base = tmp_path_factory.mktemp("damaged")
    return {name: _copy(base, name, case[0]) for name, case in CASES.items()}


def _command_warnings(path, options, keep_going):
    """The command's warning lines, without "de4: "."""
    args = ["export", "-o", os.devnull]
    if keep_going:
        args.append("--keep-going")
    if options.get("dates") == "iso":
        args += ["--date-format", "iso"]
    err = cli(*args, path, check=False).stderr.decode()
    return [line[len("de4: "):] for line in err.splitlines() if ": warning: " in line]


# Each reader: the rows it gives and its report (None where it has none).
def _read_pandas(path, **o):
    frame = de4.read_pandas(path, **o)
    return len(frame), frame.attrs["de4"]


def _read_many(path, **o):
    frame = de4.read_many([path], **o)[path]
    return len(frame), frame.attrs["de4"]


def _document(path, **o):
    with de4.open(path, **o) as doc:
        rows = [r for r in doc]
        return len(rows), doc.report


def _export(path, **o):
    out = io.StringIO()
    return de4.export(path, out, **o), None


def _dask_frame(path, **o):
    frame = de4.dask.read_dataframe(path, **o)
    return len(frame.compute()), None


def _dask_bag(path, **o):
    bag = de4.dask.read_bag(path, **o)
    # A bag's default scheduler runs processes, whose warnings stay there.
    return len(bag.compute(scheduler="threads")), None


READERS = {"read_pandas": _read_pandas, "read_many": _read_many, "document": _document,
           "export": _export, "dask_frame": _dask_frame, "dask_bag": _dask_bag}


@pytest.mark.parametrize("reader", READERS)
@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("keep_going", [False, True])
def test_warnings_reach_the_caller(damaged, case, reader, keep_going):
    _, options, default, kept, classes = CASES[case]
    if isinstance(classes, tuple):
        classes = classes[1] if keep_going else classes[0]
    path = damaged[case]
    read = READERS[reader]
    expected = kept if keep_going else default
    if expected is de4.ReadError:
        with pytest.raises(de4.ReadError):
            read(path, keep_going=keep_going, **options)
        return
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        rows, report = read(path, keep_going=keep_going, **options)
    ours = [w for w in caught if issubclass(w.category, de4.Warning)]
    assert rows == expected
    assert [w.category for w in ours] == classes
    assert [str(w.message) for w in ours] == _command_warnings(path, options, keep_going)
    assert {w.filename for w in ours} == {__file__}
    if report is not None:
        assert report.records == rows
        assert report.keep_going is keep_going
        assert report.skipped == (1 if de4.SkippedRecordWarning in classes else 0)
        assert [type(w) for w in report.warnings] == classes
        assert len(report.damage) == classes.count(de4.DamageWarning)
    # strict: the first warning as an exception with the same words.
    with pytest.raises(de4.StrictError) as raised:
        read(path, keep_going=keep_going, strict=True, **options)
    assert str(raised.value) == str(ours[0].message)
    assert raised.value.category is classes[0]
    assert raised.value.path == path


def test_the_report_says_how_the_records_ended(damaged):
    frame = de4.read_pandas(SAMPLE)
    clean = frame.attrs["de4"]
    assert (clean.end, clean.records, clean.warnings) == ("end-of-data", 37, ())
    with pytest.warns(de4.EndMarkWarning):
        mark = de4.read_pandas(damaged["end-mark"]).attrs["de4"]
    assert (mark.end, mark.stop_position, mark.data_size) == ("end-mark", 1120, 4480)
    assert "end mark" in mark.note
    with pytest.warns(de4.TruncatedWarning):
        cut = de4.read_pandas(damaged["truncated"]).attrs["de4"]
    assert cut.end == "truncated"
    with de4.open(damaged["bad-value"], keep_going=True) as doc:
        assert doc.report is None
        with pytest.warns(de4.SkippedRecordWarning):
            list(doc)
        assert (doc.report.skipped, doc.report.records) == (1, 36)


def test_invalid_dates_warn_where_they_become_nat(damaged):
    with pytest.warns(de4.InvalidDateWarning, match=r"the first in the record at byte 112") as w:
        frame = de4.read_pandas(damaged["invalid-date"], dates="datetime")
    assert w[0].filename == __file__
    assert pd.isna(frame["CUSTOMER SINCE"][1])
    assert frame.attrs["de4"].invalid_dates == 1


def test_strict_export_writes_the_output_then_raises(damaged, tmp_path):
    out = tmp_path / "out.csv"
    with pytest.raises(de4.StrictError) as raised:
        de4.export(damaged["truncated"], out, strict=True)
    assert isinstance(raised.value, de4.Error)
    assert len(out.read_text().splitlines()) == 6  # the command's --strict keeps it too
    assert cli("export", "--strict", "-o", os.devnull, damaged["truncated"],
               check=False).returncode != 0


def test_warning_kinds_and_the_classes_around_them():
    # A filter on the one class there was before still catches it.
    assert issubclass(de4.TruncatedWarning, de4.Warning)
    assert issubclass(de4.Warning, UserWarning)
    assert issubclass(de4.StrictError, de4.Error)
    # A kind of a newer library comes as OtherWarning, its kind kept.
    w = de4._report.warning_of("a-new-kind", "something odd", "X.DBD")
    assert type(w) is de4.OtherWarning and w.kind == "a-new-kind"
    assert str(w) == "X.DBD: warning: something odd"
    # Both cross to and from Dask workers whole.
    again = pickle.loads(pickle.dumps(de4.StrictError(w)))
    assert (type(again), str(again), again.warning.kind) == (de4.StrictError, str(w), "a-new-kind")


def test_a_wrong_code_page_warns_with_the_command_s_words():
    # The sample is CP437: read as CP1252, "Müller"'s 0x81 is no character.
    said = cli("export", "-o", os.devnull, "--encoding", "CP1252", str(SAMPLE)).stderr.decode()
    with pytest.warns(de4.EncodingWarning) as w:
        frame = de4.read_pandas(SAMPLE, encoding="CP1252")
    assert w[0].filename == __file__
    assert f"de4: {w[0].message}" in said.splitlines()
    assert len(frame) == 37
    with pytest.raises(de4.StrictError, match="no character for"):
        de4.read_pandas(SAMPLE, encoding="CP1252", strict=True)
