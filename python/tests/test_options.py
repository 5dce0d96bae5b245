"""pandas' reader options: each against the same slice of the whole frame,
chunks against the whole read, the meta, Dask's path column, export in
every format the library knows."""

from __future__ import annotations

import io
import sqlite3
import warnings

import pandas as pd
import pytest

import de4
import de4.dask
from conftest import SAMPLE


@pytest.fixture(scope="module")
def whole() -> pd.DataFrame:
    return de4.read_pandas(SAMPLE)


def reset(frame: pd.DataFrame) -> pd.DataFrame:
    return frame.reset_index(drop=True)


@pytest.mark.parametrize("options,expected", [
    (dict(usecols=["CITY", "NAME"]), lambda f: f[["NAME", "CITY"]]),  # schema order, as pandas
    (dict(columns=["CITY", "NAME"]), lambda f: f[["CITY", "NAME"]]),  # the order named
    (dict(usecols=[2, 0]), lambda f: f.iloc[:, [0, 2]]),
    (dict(usecols=lambda c: c.startswith("C")), lambda f: f[[c for c in f if c.startswith("C")]]),
    (dict(nrows=5), lambda f: f.head(5)),
    (dict(nrows=0), lambda f: f.head(0)),
    (dict(nrows=1000), lambda f: f),
    (dict(skiprows=30), lambda f: f.iloc[30:]),
    (dict(skiprows=3, nrows=4), lambda f: f.iloc[3:7]),
    (dict(skiprows=1000), lambda f: f.head(0)),
    (dict(index_col="NAME"), lambda f: f.set_index("NAME")),
    (dict(index_col=[0, "CITY"], usecols=["CUSTOMER NO", "CITY", "BALANCE"]),
     lambda f: f[["CUSTOMER NO", "CITY", "BALANCE"]].set_index(["CUSTOMER NO", "CITY"])),
])
def test_reader_options_give_the_slice_pandas_would(whole, options, expected):
    got = de4.read_pandas(SAMPLE, **options)
    want = expected(whole)
    if "index_col" in options:
        pd.testing.assert_frame_equal(got, want)
    else:
        pd.testing.assert_frame_equal(reset(got), reset(want))
        assert list(got.dtypes) == list(want.dtypes)


@pytest.mark.parametrize("options,error", [
    (dict(usecols="NAME"), TypeError),
    (dict(usecols=["NAME"], columns=["CITY"]), TypeError),
    (dict(usecols=["NOPE"]), de4.UsageError),
    (dict(usecols=[99]), de4.UsageError),
    (dict(nrows=-1), ValueError),
    (dict(skiprows="3"), TypeError),
    (dict(index_col="NOPE"), de4.UsageError),
    (dict(chunksize=0), ValueError),
    (dict(chunksize=5, return_meta=True), ValueError),
])
def test_bad_reader_options(options, error):
    with pytest.raises(error):
        r = de4.read_pandas(SAMPLE, **options)
        next(iter(r))


def test_a_read_that_stops_at_nrows_says_so_and_gives_no_end_warning(sample_copy, tmp_path):
    # The sample's copy with its last record cut short: the whole read
    # warns, a read of its first records does not reach the cut.
    cut = tmp_path / "CUT.DBD"
    cut.write_bytes(sample_copy.read_bytes())
    data = sample_copy.with_suffix(".DBM").read_bytes()
    cut.with_suffix(".DBM").write_bytes(data[:-50])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        frame = de4.read_pandas(cut, nrows=3)
    assert frame.attrs["de4"].end == "none" and frame.attrs["de4"].records == 3
    with pytest.warns(de4.TruncatedWarning):
        frame = de4.read_pandas(cut, nrows=10_000)
    assert frame.attrs["de4"].end == "truncated"


@pytest.mark.parametrize("chunksize,options", [
    (10, {}), (1, dict(nrows=4)), (37, {}), (1000, {}),
    (8, dict(skiprows=5, nrows=20, usecols=["NAME", "BALANCE"])),
    (10, dict(dates="datetime")), (10, dict(with_position=True)),
])
def test_chunks_make_up_the_whole_read(chunksize, options):
    chunks = de4.read_pandas(SAMPLE, chunksize=chunksize, **options)
    parts = list(chunks)
    whole = de4.read_pandas(SAMPLE, **options)
    assert len({str(p.dtypes.to_dict()) for p in parts}) == 1
    assert all(len(p) == chunksize for p in parts[:-1]) and 0 < len(parts[-1]) <= chunksize
    pd.testing.assert_frame_equal(pd.concat(parts), whole)
    assert chunks.report is not None and chunks.report.end == whole.attrs["de4"].end
    with pytest.raises(StopIteration):
        chunks.get_chunk()


def test_chunks_of_a_large_table_are_one_scan_and_keep_their_dtypes(big_sample):
    whole = de4.read_pandas(big_sample, dates="datetime")
    with de4.read_pandas(big_sample, iterator=True, dates="datetime") as reader:
        first = reader.get_chunk(70_000)   # more than one batch of the library
        rest = list(reader)                # iterator without chunksize: the rest at once
        assert reader.meta is not None and reader.meta.records == len(whole)
    assert len(first) == 70_000 and [len(r) for r in rest] == [len(whole) - 70_000]
    assert list(rest[0].dtypes) == list(whole.dtypes)
    pd.testing.assert_frame_equal(pd.concat([first, *rest]), whole)


def test_a_chunked_read_warns_when_it_ends(sample_copy, tmp_path):
    cut = tmp_path / "CUT.DBD"
    cut.write_bytes(sample_copy.read_bytes())
    cut.with_suffix(".DBM").write_bytes(sample_copy.with_suffix(".DBM").read_bytes()[:-50])
    chunks = de4.read_pandas(cut, chunksize=10)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        next(chunks)
    with pytest.warns(de4.TruncatedWarning):
        list(chunks)
    with pytest.raises(de4.StrictError):
        list(de4.read_pandas(cut, chunksize=10, strict=True))


def test_meta_with_and_without_the_frame(whole):
    meta = de4.read_meta(SAMPLE)
    assert (meta.records, meta.end, meta.format) == (len(whole), "end-of-data", "DataEase 4.x")
    assert list(meta.columns) == list(whole.columns) == [f.column for f in meta.fields]
    assert meta.dtypes == {c: str(t) for c, t in whole.dtypes.items()}
    assert meta.data_size == SAMPLE.with_suffix(".DBM").stat().st_size
    frame, meta2 = de4.read_pandas(SAMPLE, return_meta=True, dates="datetime", usecols=["NAME"])
    assert "de4 meta" not in frame.attrs and meta2.records == len(whole)
    assert meta2.dtypes == {"NAME": "string"} and len(meta2.fields) == len(meta.fields)
    _, partial = de4.read_pandas(SAMPLE, return_meta=True, nrows=2)
    assert partial.records is None and partial.end == "none"


def test_dask_include_path(tmp_path, sample_copy):
    frame = de4.dask.read_dataframe([SAMPLE, sample_copy], include_path=True)
    assert frame.columns[-1] == "_path"
    done = frame.compute()
    assert done["_path"].dtype == "category"
    assert list(done["_path"].cat.categories) == [str(SAMPLE), str(sample_copy)]
    assert done.groupby("_path").size().tolist() == [37, 37]


def test_read_many_takes_the_reader_options():
    out = de4.read_many([SAMPLE], usecols=["NAME"], nrows=2, index_col="NAME")
    assert out[str(SAMPLE)].index.name == "NAME" and len(out[str(SAMPLE)]) == 2


@pytest.mark.parametrize("format", ["csv", "tsv", "jsonl", "json", "text", "sql", "sqlite", "xlsx"])
def test_export_writes_every_format_of_the_library(tmp_path, format):
    out = tmp_path / f"out.{format}"
    assert de4.export(SAMPLE, out, format) == 37
    if format == "sqlite":
        with sqlite3.connect(out) as db:
            assert db.execute("SELECT count(*) FROM CUSTOMER").fetchone() == (37,)
    elif format == "xlsx":
        openpyxl = pytest.importorskip("openpyxl")
        assert openpyxl.load_workbook(out).active.max_row == 38
    else:
        assert out.stat().st_size > 0
    if format in ("sqlite", "xlsx"):
        with pytest.raises(de4.UsageError, match="give a path"):
            de4.export(SAMPLE, io.BytesIO(), format)


@pytest.mark.parametrize("name", ["latin-1", "latin_1", "L1", "cp1252", "windows-1252",
                                  "iso8859_15", "mac_roman", "IBM437", "cp850", "koi8_r"])
def test_encodings_by_python_codec_names_decode_as_python_does(name):
    # The texts' bytes (ISO-8859-1 gives each byte its own character),
    # decoded by Python's codec of that name (a byte the code page leaves
    # undefined as U+FFFD, as the library gives it).
    raw = [t.encode("latin-1") for t in de4.read_pandas(SAMPLE, encoding="ISO-8859-1")["NAME"]]
    assert any(b > 127 for t in raw for b in t)
    got = list(de4.read_pandas(SAMPLE, encoding=name)["NAME"])
    assert got == [t.decode(name, errors="replace") for t in raw]


@pytest.mark.parametrize("name,says", [
    ("no-such-code-page", ["Python codec name", "latin-1", "iconv name", "ISO-8859-1"]),
    ("mac_arabic", ["mac-arabic", "iconv"]),   # Python knows it, iconv does not
])
def test_an_unknown_encoding_names_both_spellings(tmp_path, name, says):
    for call in (lambda: de4.read_pandas(SAMPLE, encoding=name),
                 lambda: de4.export(SAMPLE, tmp_path / "x.csv", encoding=name)):
        with pytest.raises(de4.UsageError) as e:
            call()
        assert all(s in str(e.value) for s in says), str(e.value)


@pytest.mark.parametrize("pivot", [50, 69, 0, 100])
def test_datetime_columns_are_the_dates_pandas_makes_of_the_texts(big_sample, pivot):
    iso = de4.read_pandas(big_sample, dates="iso", century_pivot=pivot)
    raw = de4.read_pandas(big_sample)
    got = de4.read_pandas(big_sample, dates="datetime", century_pivot=pivot)
    column = "CUSTOMER SINCE"
    assert got[column].dtype == "datetime64[ns]"
    want = pd.to_datetime(iso[column], format="%Y-%m-%d", errors="coerce")
    pd.testing.assert_series_equal(got[column], want, check_names=False)
    if pivot == 69:  # pandas' own two-digit-year pivot
        pd.testing.assert_series_equal(
            got[column], pd.to_datetime(raw[column], format="%m/%d/%y", errors="coerce"))
    # Time fields share the date fields' shape and stay text.
    assert got["BEST CALL TIME"].dtype == "string"


def test_times_as_timedelta(whole):
    got = de4.read_pandas(SAMPLE, times="timedelta")
    assert got["BEST CALL TIME"].dtype == "timedelta64[ns]"
    want = pd.to_timedelta(whole["BEST CALL TIME"].astype(object).where(
        whole["BEST CALL TIME"].notna(), None))
    pd.testing.assert_series_equal(got["BEST CALL TIME"], want, check_names=False)
    assert got["CUSTOMER SINCE"].dtype == "string"   # dates stay as asked (raw)
    with pytest.raises(ValueError):
        de4.read_pandas(SAMPLE, times="seconds")


def test_values_that_are_no_date_or_time_make_nat_or_keep_the_column_text(tmp_path):
    # The sample with one record's date and time made invalid.
    data = bytearray(SAMPLE.with_suffix(".DBM").read_bytes())
    since = data.find(b"031487080000")   # stored as MMDDYY, HHMMSS
    call = since + 6
    data[since:since + 6] = b"134587"
    data[call:call + 6] = b"256100"
    (tmp_path / "BAD.DBD").write_bytes(SAMPLE.read_bytes())
    (tmp_path / "BAD.DBM").write_bytes(bytes(data))
    with pytest.warns(de4.InvalidDateWarning):
        got = de4.read_pandas(tmp_path / "BAD.DBD", dates="datetime", times="timedelta")
    assert got["CUSTOMER SINCE"].dtype == "datetime64[ns]"
    assert got["CUSTOMER SINCE"].isna().sum() == 1 + de4.read_pandas(SAMPLE)["CUSTOMER SINCE"].isna().sum()
    assert got["BEST CALL TIME"].dtype == "timedelta64[ns]"
    assert got["BEST CALL TIME"].isna().sum() == 1 + de4.read_pandas(SAMPLE)["BEST CALL TIME"].isna().sum()
    # Eight-character fields whose values are neither (account numbers) stay text.
    assert got["ACCOUNT"].dtype == "string"
    pd.testing.assert_series_equal(got["ACCOUNT"], de4.read_pandas(SAMPLE)["ACCOUNT"])


def test_numpy_dtypes_are_read_csvs(tmp_path):
    """dtype_backend="numpy": the frame read_csv makes of de4's CSV, column
    for column, but for text fields of digits, which read_csv takes for
    numbers and the schema says are text; in chunks too, and an integer
    column with a null becomes float64 as read_csv makes it."""
    csv = tmp_path / "c.csv"
    de4.export(SAMPLE, str(csv), format="csv")
    ours = de4.read_pandas(SAMPLE, dtype_backend="numpy")
    theirs = pd.read_csv(csv)
    assert list(ours.columns) == list(theirs.columns)
    compared = 0
    for name in ours.columns:
        if ours[name].dtype == object and theirs[name].dtype != object:
            continue
        pd.testing.assert_series_equal(ours[name], theirs[name])
        compared += 1
    assert compared >= len(ours.columns) - 2
    chunks = pd.concat(de4.read_pandas(SAMPLE, dtype_backend="numpy", chunksize=10))
    pd.testing.assert_frame_equal(chunks, ours)

    with_null = de4._frame.with_backend(pd.DataFrame({"n": pd.array([1, None], "Int64"),
                                                      "t": pd.array(["a", None], "string")}),
                                        "numpy")
    assert with_null["n"].dtype == "float64" and with_null["n"].isna().tolist() == [False, True]
    assert with_null["t"].dtype == object and with_null["t"].isna().tolist() == [False, True]
    with pytest.raises(ValueError, match="numpy_nullable"):
        de4.read_pandas(SAMPLE, dtype_backend="pyarrow")
    with pytest.raises(TypeError):
        de4.read_pandas(SAMPLE, dtype_backend=None)
