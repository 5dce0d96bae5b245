"""Every value as the de4 command exports it: DataFrames, records, single
records by position; the dtypes of every kind and their nulls."""

from __future__ import annotations

import math
import warnings

import numpy as np
import pandas as pd
import pytest

import de4
from conftest import SAMPLE, cli, cli_rows, converts, seed_names

# Every seed that the command converts (the others are in test_errors).
GOOD = [n for n in seed_names() if not n.startswith("bad-")] + [
    "bad-data-truncated", "bad-field-beyond-record", "bad-record-length-wrapped",
    "bad-text-length-negative"]


def as_cli_text(value, kind: str) -> str | None:
    """A DataFrame value as text to compare with the command's CSV."""
    if value is None or value is pd.NA or (isinstance(value, float) and math.isnan(value)):
        return None
    if kind in ("integer", "integer64"):
        return str(int(value))
    return value


def assert_frame_matches_cli(frame: pd.DataFrame, fields, path, *options: str) -> None:
    header, rows = cli_rows(path, *options)
    assert list(frame.columns) == header
    assert len(frame) == len(rows)
    for j, field in enumerate(fields):
        column = frame.iloc[:, j].astype(object).tolist()
        for i, row in enumerate(rows):
            want = row[j]
            got = column[i]
            if field.kind in ("float32", "float64"):
                # The number the CSV text says (the field's places), exactly.
                assert (want is None) == (isinstance(got, float) and math.isnan(got)), (i, field.name)
                if want is not None:
                    assert got == float(want), (i, field.name, got, want)
            else:
                assert as_cli_text(got, field.kind) == want, (i, field.name)


def databases(seeds):
    yield "sample", SAMPLE
    for name in GOOD:
        yield name, seeds[name]


def test_text_columns_hold_only_str_and_na(seeds):
    # The frame's text columns are made without pandas' check of every
    # value: what the extension puts in them must be what StringArray holds.
    for name, path in databases(seeds):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            frames = [de4.read_pandas(path), de4.read_pandas(path, dates="datetime"),
                      *de4.read_pandas(path, chunksize=7)]
        for frame in frames:
            for column in frame.columns[frame.dtypes == "string"]:
                values = frame[column].array._ndarray
                assert all(type(v) is str or v is pd.NA for v in values), (name, column)
                assert frame[column].isna().sum() == sum(v is pd.NA for v in values)


@pytest.mark.parametrize("dates", ["raw", "iso"])
def test_every_value_equals_the_cli_export(seeds, dates):
    seen = 0
    for name, path in databases(seeds):
        assert converts(path), name
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", de4.TruncatedWarning)
            frame = de4.read_pandas(path, dates=dates)
        with de4.open(path) as doc:
            fields = doc.fields
        assert_frame_matches_cli(frame, fields, path, "--date-format", dates)
        seen += len(frame)
    assert seen > 300


def test_a_database_of_many_batches(big_sample):
    frame = de4.read_pandas(big_sample, with_position=True)
    assert len(frame) == 74_000 and frame["NAME"].nunique() == 74_000
    with de4.open(big_sample) as doc:
        assert_frame_matches_cli(frame.reset_index(), [de4.Field("_position", "integer", 0, None, 0, 0,
                                                                 "_position"), *doc.fields],
                                 big_sample, "--with-position")
        rows = list(doc.records(with_position=True))
        assert len(rows) == 74_000 and doc.info.records == 74_000
        last = rows[-1]
        assert doc.read_record(last[0]) == last[1:]
    assert [r[0] for r in rows] == frame.index.tolist()


def read_columns(path, batch_rows, limit, modes):
    """The extension's columns of `path` in batches of `batch_rows`, up
    to `limit` records, and the scan's report."""
    reader = de4._open_reader(str(path), "iso", 50, "cp437", None)
    try:
        indexes = list(range(len(reader.fields())))
        got = reader.read_columns(indexes, pd.NA, batch_rows, limit, modes(len(indexes)))
        return got, reader.report()
    finally:
        reader.close()


def cut_columns(columns, n):
    """The extension's columns of the first `n` records, each column made a
    list of its parts (arrays as object arrays, names as they are)."""
    positions, arrays, _ = columns
    parts = [[np.asarray(p[:n], object) if isinstance(p, np.ndarray) else p
              for p in (x if isinstance(x, tuple) else (x,))] for x in arrays]
    return np.asarray(positions[:n]), parts


def same_parts(a, b):
    assert np.array_equal(a[0], b[0]) and len(a[1]) == len(b[1])
    for x, y in zip(a[1], b[1]):
        assert len(x) == len(y)
        for u, v in zip(x, y):
            assert (pd.Series(u).equals(pd.Series(v)) if isinstance(u, np.ndarray) else u == v)


@pytest.mark.parametrize("cut", [0, 50])
def test_batch_sizes_and_limits_give_the_same_columns(big_sample, tmp_path, cut):
    # The next batch is read while the objects of the one before are
    # made: how the batches fall (one record, a few, a limit inside a
    # batch or on its edge, the end of a truncated file) changes nothing.
    path = big_sample
    if cut:
        path = tmp_path / "CUT.DBD"
        path.write_bytes(big_sample.read_bytes())
        path.with_suffix(".DBM").write_bytes(big_sample.with_suffix(".DBM").read_bytes()[:-cut])
    for modes in (lambda n: [], lambda n: [1] * n):
        whole, report = read_columns(path, 1 << 20, 0, modes)
        assert len(whole[0]) == 74_000 - (cut > 0) and whole[2]
        for rows, limit in ((1, 300), (7, 0), (1000, 0), (1000, 300), (1000, 5000), (1000, 5001),
                            (65536, 73_999)):
            got, again = read_columns(path, rows, limit, modes)
            n = limit or len(whole[0])
            assert got[2] == (limit == 0) and len(got[0]) == n
            same_parts(cut_columns(got, n), cut_columns(whole, n))
            if limit == 0:
                assert again == report


def test_century_pivot_and_columns_as_the_cli_takes_them():
    frame = de4.read_pandas(SAMPLE, dates="iso", century_pivot=90,
                            columns=["name", "CUSTOMER SINCE", "BALANCE"])
    with de4.open(SAMPLE) as doc:
        fields = [doc.fields[i] for i in (1, 3, 12)]
    assert_frame_matches_cli(frame, fields, SAMPLE, "--date-format", "iso", "--century-pivot",
                             "90", "--columns", "NAME,CUSTOMER SINCE,BALANCE")
    assert frame["CUSTOMER SINCE"].str.startswith("20").any()


def test_records_and_iteration_give_the_same_values_as_the_frame(seeds):
    for name, path in databases(seeds):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", de4.TruncatedWarning)
            frame = de4.read_pandas(path, with_position=True)
            with de4.open(path) as doc:
                rows = list(doc)
                dicts = list(doc.records(as_dict=True, with_position=True))
        assert len(rows) == len(frame) == len(dicts), name
        for (position, want), row, d in zip(frame.iterrows(), rows, dicts):
            want = tuple(None if v is pd.NA or (isinstance(v, float) and math.isnan(v)) else v
                         for v in want)
            got = tuple(None if isinstance(v, float) and math.isnan(v) else v for v in row)
            assert got == want, (name, position)
            assert d["_position"] == position
            assert list(d)[1:] == list(frame.columns)


def test_read_record_by_the_positions_with_position_reports(seeds):
    for name in ("sample", "deleted-records", "long-records", "choices-and-pictures"):
        path = SAMPLE if name == "sample" else seeds[name]
        frame = de4.read_pandas(path, with_position=True)
        header, rows = cli_rows(path, "--with-position")
        assert frame.index.name == "_position"
        assert [str(p) for p in frame.index] == [r[0] for r in rows]
        with de4.open(path) as doc:
            for position, row in zip(frame.index, rows):
                got = doc.read_record(int(position), as_dict=True)
                assert [as_cli_text(v, f.kind) if f.kind not in ("float32", "float64")
                        else (None if v is None else float(v)) for v, f in
                        zip(got.values(), doc.fields)] == [
                    v if f.kind not in ("float32", "float64") else (None if v is None else float(v))
                    for v, f in zip(row[1:], doc.fields)], (name, position)
            # Reading by position does not disturb a scan.
            assert len(list(doc)) == len(frame)


def test_a_position_past_the_records_is_no_record(seeds):
    path = seeds["deleted-records"]
    frame = de4.read_pandas(path, with_position=True)
    beyond = int(frame.index[-1]) + 10_000
    with de4.open(path) as doc:
        with pytest.raises(de4.NoRecord) as e:
            doc.read_record(beyond)
    assert isinstance(e.value, LookupError)
    message = cli("record", str(path), str(beyond), check=False).stderr.decode().splitlines()[0]
    assert message == f"de4: {e.value}"


DTYPES = [
    ("kind-int1", "N", "Int64"), ("kind-int2", "N", "Int64"), ("kind-int4", "N", "Int64"),
    ("kind-int8", "N", "Int64"), ("kind-number-subkind5", "K", "Int64"),
    ("kind-float4", "F", "float64"), ("kind-money8", "M", "float64"),
    ("kind-text", "NAME", "string"), ("kind-date", "DAY", "string"),
    ("kind-time", "AT", "string"), ("kind-choice", "C", "string"),
    ("kind-numstring-phone", "TEL", "string"), ("kind-unconverted-6", "R", "string"),
]


@pytest.mark.parametrize("seed,column,dtype", DTYPES)
def test_dtypes_of_every_kind(seeds, seed, column, dtype):
    frame = de4.read_pandas(seeds[seed])
    assert str(frame[column].dtype) == dtype
    assert str(frame["ID"].dtype) == "string"


def test_nulls_of_every_kind(seeds):
    # The second record of each kind's seed holds the kind's empty value.
    for seed, column, na in [("kind-int1", "N", pd.NA), ("kind-int2", "N", pd.NA),
                             ("kind-int4", "N", pd.NA), ("kind-choice", "C", pd.NA)]:
        frame = de4.read_pandas(seeds[seed])
        assert frame[column].isna().tolist() == [False, True], seed
        assert frame[column].iloc[1] is na
    # Floats: NaN; texts: pd.NA; in records: None.
    frame = de4.read_pandas(SAMPLE)
    assert frame.isna().sum().sum() == sum(r.count(None) for r in cli_rows(SAMPLE)[1])
    everything = de4.read_pandas(seeds["long-records"])
    for name in everything.columns:
        s = everything[name]
        if s.isna().any():
            assert s[s.isna()].iloc[0] is pd.NA or np.isnan(s[s.isna()].iloc[0])
    with de4.open(seeds["kind-int2"]) as doc:
        assert [r[1] for r in doc] == [4660, None]


def test_dates_as_datetime():
    frame = de4.read_pandas(SAMPLE, dates="datetime", century_pivot=50)
    iso = de4.read_pandas(SAMPLE, dates="iso")
    since = frame["CUSTOMER SINCE"]
    assert str(since.dtype) == "datetime64[ns]"
    assert since.dt.strftime("%Y-%m-%d").tolist() == iso["CUSTOMER SINCE"].tolist()
    # A time field has the shape of a date field but holds no date: text.
    assert str(frame["BEST CALL TIME"].dtype) == "string"


def test_dates_that_are_no_dates_are_nat(seeds):
    frame = de4.read_pandas(seeds["kind-date"], dates="datetime")
    raw = de4.read_pandas(seeds["kind-date"])
    assert str(frame["DAY"].dtype) == "datetime64[ns]"
    assert frame["DAY"].iloc[0] == pd.Timestamp("1999-12-31")
    assert pd.isna(frame["DAY"].iloc[1]), raw["DAY"].tolist()


def test_categories():
    frame = de4.read_pandas(SAMPLE, categories=["STATUS"])
    assert str(frame["STATUS"].dtype) == "category"
    assert set(frame["STATUS"].cat.categories) == {"Active", "Suspended", "Closed"}
    assert str(de4.read_pandas(SAMPLE, categories=["VISITS"])["VISITS"].dtype) == "category"
    with pytest.raises(de4.UsageError):
        de4.read_pandas(SAMPLE, categories=["NOPE"])
    with pytest.raises(de4.UsageError):
        de4.read_pandas(SAMPLE, columns=["NAME", "name"])


def test_the_frame_holds_no_object_columns_and_owns_its_memory():
    frame = de4.read_pandas(SAMPLE)
    again = de4.read_pandas(SAMPLE)
    pd.testing.assert_frame_equal(frame, again)
    del again
    assert frame.memory_usage(deep=True).sum() > 0
    assert not any(str(t) == "object" for t in frame.dtypes)


def test_info_after_a_scan():
    with de4.open(SAMPLE) as doc:
        before = doc.info
        assert before.records is None and before.end is None
        assert before.format == "DataEase 4.x"
        assert before.data_path.endswith("CUSTOMER.DBM") and before.data_size == 4480
        n = sum(1 for _ in doc)
        info = doc.info
    assert (info.records, info.end) == (n, "end-of-data") == (37, "end-of-data")
    assert info.end_message == "records run to the end of the data file"


def test_no_columns_still_counts_records():
    frame = de4.read_pandas(SAMPLE, columns=[], with_position=True)
    assert frame.shape == (37, 0)
    assert frame.index[1] == 112
