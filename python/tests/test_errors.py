"""Errors and their classes with the command's messages, the truncation
warning, wrong argument types, closed documents, and every fuzz seed and
hostile variant through read_pandas: a de4.Error or the command's values,
never a crash."""

from __future__ import annotations

import errno
import os
import pickle
import random
import shutil
import warnings
from pathlib import Path

import pytest

import de4
from conftest import SAMPLE, cli, cli_rows, seed_names
from test_values import assert_frame_matches_cli


def cli_message(path, *options: str) -> str:
    r = cli("export", "-q", "-o", "/dev/null", *options, str(path), check=False)
    assert r.returncode != 0
    return r.stderr.decode().splitlines()[0]


@pytest.fixture
def broken(tmp_path) -> dict[str, Path]:
    """Databases that cannot be opened, one per cause."""
    (tmp_path / "text.DBD").write_text("not a database at all, only words\n" * 4)
    (tmp_path / "empty.DBD").write_bytes(b"")
    lonely = tmp_path / "lonely"
    lonely.mkdir()
    shutil.copy(SAMPLE, lonely / "CUSTOMER.DBD")
    return {"text": tmp_path / "text.DBD", "empty": tmp_path / "empty.DBD",
            "missing": tmp_path / "none.DBD", "lonely": lonely / "CUSTOMER.DBD",
            "directory": tmp_path}


@pytest.mark.parametrize("case,classes,errno_", [
    ("missing", (de4.NoSuchFile, de4.CannotOpen, FileNotFoundError), errno.ENOENT),
    ("directory", (de4.IsDirectory, de4.CannotOpen, IsADirectoryError), errno.EISDIR),
    ("text", (de4.NotADatabase, ValueError), None),
    ("empty", (de4.CannotOpen,), None),
    ("lonely", (de4.DataFileMissing, FileNotFoundError), errno.ENOENT)])
def test_open_errors_name_the_cause_with_the_cli_message(broken, case, classes, errno_):
    path = broken[case]
    with pytest.raises(de4.Error) as e:
        de4.read_pandas(path)
    assert isinstance(e.value, classes), type(e.value).__mro__
    if case != "directory":  # the command reads a directory's databases
        assert f"de4: {e.value}" == cli_message(path)
    assert e.value.path == str(path) and e.value.message
    if isinstance(e.value, OSError):
        # Python's own families: caught by `except OSError`, with its fields.
        assert e.value.errno == errno_ and e.value.filename == str(path)
        assert e.value.strerror == (os.strerror(errno_) if errno_ else e.value.message)
        again = pickle.loads(pickle.dumps(e.value))
        assert type(again) is type(e.value) and (again.errno, str(again)) == (errno_, str(e.value))
    with pytest.raises(classes[0]):
        de4.open(path)


def test_a_missing_data_file_names_the_names_looked_for(broken):
    with pytest.raises(FileNotFoundError) as e:
        de4.read_pandas(broken["lonely"])
    assert e.value.names == ("CUSTOMER.dbm", "CUSTOMER.DBM")
    assert e.value.directory == str(broken["lonely"].parent)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_a_file_that_may_not_be_read_is_a_permission_error(sample_copy, tmp_path):
    locked = tmp_path / "LOCKED.DBD"
    shutil.copy(sample_copy, locked)
    locked.chmod(0)
    with pytest.raises(PermissionError) as e:
        de4.read_pandas(locked)
    assert isinstance(e.value, de4.NoPermission) and e.value.errno == errno.EACCES


def test_a_filter_that_cannot_load(tmp_path):
    with pytest.raises(de4.FilterError) as e:
        de4.read_pandas(SAMPLE, filter=tmp_path / "libnothing.so")
    assert "libnothing.so" in str(e.value)
    # The command names no file: the filter serves every document.
    assert f"de4: {e.value.message}" == cli_message(SAMPLE, "--filter", str(tmp_path / "libnothing.so"))


def test_usage_errors_are_value_errors_with_the_cli_message():
    with pytest.raises(de4.UsageError) as e:
        de4.read_pandas(SAMPLE, columns=["NAME", "COLOUR"])
    assert isinstance(e.value, ValueError)
    assert f"de4: {e.value}" == cli_message(SAMPLE, "--columns", "NAME,COLOUR").replace(
        "--columns: ", "columns: ")
    with pytest.raises(de4.UsageError) as e:
        de4.read_pandas(SAMPLE, encoding="NO-SUCH-CODE-PAGE")
    with pytest.raises(ValueError):
        de4.read_pandas(SAMPLE, dates="julian")
    with pytest.raises(ValueError):
        de4.read_pandas(SAMPLE, century_pivot=101)
    with pytest.raises(ValueError):
        de4.open(SAMPLE, dates="datetime")


@pytest.mark.parametrize("keywords,name,flag", [
    (dict(century_pivot=101), "century-pivot", ["--century-pivot", "101"]),
    (dict(dates="julian"), "date-format", ["--date-format", "julian"]),
    (dict(delimiter=";;"), "delimiter", ["-d", ";;"]),
    (dict(quote="some"), "quote", ["--quote", "some"]),
    (dict(dialect="oracle"), "dialect", ["--dialect", "oracle"]),
])
def test_a_refused_value_is_the_librarys_message_as_the_command_gives_it(tmp_path, keywords,
                                                                          name, flag):
    # The library checks the value; the command puts its flag where the
    # library names the option.
    with pytest.raises(de4.UsageError) as e:
        de4.export(SAMPLE, tmp_path / "out.csv", **keywords)
    said = cli_message(SAMPLE, *flag)
    assert said.startswith(f"de4: {flag[0]}: ")
    assert e.value.message == name + ": " + said[len(f"de4: {flag[0]}: "):]
    assert not (tmp_path / "out.csv").exists()


@pytest.mark.parametrize("call", [
    lambda: de4.read_pandas(42),
    lambda: de4.read_pandas(SAMPLE, columns="NAME"),
    lambda: de4.read_pandas(SAMPLE, columns=[1]),
    lambda: de4.read_pandas(SAMPLE, dates=1),
    lambda: de4.read_pandas(SAMPLE, century_pivot="50"),
    lambda: de4.read_pandas(SAMPLE, encoding=437),
    lambda: de4.read_pandas(SAMPLE, filter=3),
    lambda: de4.open(None),
    lambda: de4.open(SAMPLE).read_record("0"),
    lambda: de4.read_many(SAMPLE, jobs="2"),
    lambda: de4.export(SAMPLE, 5),
])
def test_wrong_argument_types_raise_type_error(call):
    with pytest.raises((TypeError, ValueError)) as e:
        call()
    assert isinstance(e.value, TypeError) or "jobs" in str(e.value)


def test_a_closed_document_raises_on_use():
    doc = de4.open(SAMPLE)
    records = doc.records()
    next(records)
    doc.close()
    doc.close()
    assert doc.closed
    for use in (lambda: doc.fields, lambda: doc.info, lambda: list(doc),
                lambda: doc.read_record(0), lambda: next(records)):
        with pytest.raises(de4.ClosedError):
            use()
    with de4.open(SAMPLE) as doc:
        pass
    with pytest.raises(ValueError):
        doc.records()


def test_a_truncated_data_file_warns_and_keeps_the_complete_records(sample_copy, seeds):
    data = sample_copy.with_suffix(".DBM")
    data.write_bytes(data.read_bytes()[:-50])
    for path in (sample_copy, seeds["bad-data-truncated"]):
        with pytest.warns(de4.TruncatedWarning) as w:
            frame = de4.read_pandas(path)
        stderr = cli("export", "-q", "-o", "/dev/null", str(path)).stderr.decode()
        assert str(w[0].message) == stderr.splitlines()[0].removeprefix("de4: ")
        assert len(frame) == len(cli_rows(path)[1])
        with pytest.warns(de4.TruncatedWarning):
            with de4.open(path) as doc:
                assert len(list(doc)) == len(frame)
                assert doc.info.end == "truncated"


def test_a_record_that_cannot_be_converted_is_a_read_error(seeds):
    path = seeds["bad-date-width-7"]
    with pytest.raises(de4.ReadError) as e:
        de4.read_pandas(path)
    assert f"de4: {e.value}" == cli_message(path)
    with de4.open(path) as doc:
        with pytest.raises(de4.ReadError) as again:
            list(doc)
        assert doc.info.end == "failed" and doc.info.end_message == again.value.message


def outcome(path):
    """read_pandas' outcome: ("ok", frame) or ("error", message)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", de4.TruncatedWarning)
        try:
            return "ok", de4.read_pandas(path, dates="iso")
        except de4.Error as e:
            return "error", f"de4: {e}"


def check_like_the_cli(path):
    kind, result = outcome(path)
    r = cli("export", "-q", "-o", "/dev/null", str(path), check=False)
    if r.returncode == 0:
        assert kind == "ok", (path, result)
        with de4.open(path) as doc:
            fields = doc.fields
        assert_frame_matches_cli(result, fields, path, "--date-format", "iso")
    else:
        assert kind == "error", path
        assert result == r.stderr.decode().splitlines()[0], path
    return kind


def test_every_fuzz_seed_reads_as_the_cli_reads_it(seeds):
    kinds = [check_like_the_cli(seeds[name]) for name in seed_names()]
    assert "ok" in kinds and "error" in kinds


def variants(path: Path, out: Path, rng: random.Random):
    """Hostile copies of a database: the definition and the data file cut
    short, and bytes of them overwritten with telling values."""
    definition = path.read_bytes()
    data_file = next(p for p in path.parent.iterdir() if p.suffix.lower() == ".dbm")
    data = data_file.read_bytes()
    made = []

    def write(label, d, m):
        folder = out / label
        folder.mkdir()
        (folder / "X.DBD").write_bytes(d)
        (folder / "X.dbm").write_bytes(m)
        made.append(folder / "X.DBD")

    for cut in range(0, len(definition), max(1, len(definition) // 40)):
        write(f"def-cut-{cut}", definition[:cut], data)
    for cut in range(0, len(data), max(1, len(data) // 40)):
        write(f"data-cut-{cut}", definition, data[:cut])
    for k in range(60):
        d, m = bytearray(definition), bytearray(data)
        target = d if k % 2 == 0 else m
        for _ in range(1 + k % 3):
            at = rng.randrange(len(target)) if target else 0
            if target:
                target[at] = rng.choice([0x00, 0x01, 0x7F, 0x80, 0xFF, rng.randrange(256)])
        write(f"bytes-{k}", bytes(d), bytes(m))
    return made


@pytest.mark.parametrize("name", ["sample", "kind-date", "choices-and-pictures", "long-records",
                                  "deleted-records"])
def test_hostile_variants_raise_de4_error_or_read_as_the_cli_does(seeds, tmp_path, name):
    rng = random.Random(name)
    made = variants(seeds[name], tmp_path, rng)
    kinds = [check_like_the_cli(p) for p in made]
    assert kinds.count("error") > 0 and kinds.count("ok") > 0
    # Records one by one, and reads at any position, of what opens.
    for path in made:
        try:
            doc = de4.open(path)
        except de4.Error:
            continue
        with doc, warnings.catch_warnings():
            warnings.simplefilter("ignore", de4.TruncatedWarning)
            for position in (0, 1, 7, 111, 112, 2063, 2**31 - 1):
                try:
                    assert len(doc.read_record(position)) == len(doc.fields)
                except de4.Error:
                    pass
            try:
                for row in doc.records(with_position=True):
                    assert len(row) == len(doc.fields) + 1
            except de4.ReadError:
                pass


def test_names_holding_commas_and_quotes(tmp_path):
    """A field named with a comma (the sample's CUSTOMER NO renamed, and
    NAME given a quote, same lengths) is one name in every list: export
    writes what the command writes for the quoted --columns, read_pandas
    takes it, and the message of a name the document lacks tells every
    field apart as the command's does."""
    for f in SAMPLE.parent.iterdir():
        shutil.copy(f, tmp_path / f.name)
    doc = tmp_path / SAMPLE.name
    doc.write_bytes(doc.read_bytes().replace(b"CUSTOMER NO", b"CUSTOMER,NO")
                    .replace(b"NAME", b'NA"E', 1))
    out = tmp_path / "out.csv"
    assert de4.export(doc, out, "csv", columns=["CUSTOMER,NO", 'NA"E']) == 37
    want = cli("export", "-q", "--columns", '"CUSTOMER,NO",NA"E', str(doc)).stdout
    assert out.read_bytes() == want
    assert want.startswith(b'"CUSTOMER,NO","NA""E"\r\n1001,')
    frame = de4.read_pandas(doc, columns=["customer,no"])
    assert list(frame.columns) == ["CUSTOMER,NO"]
    said = cli_message(doc, "--columns", "NO")
    assert '(fields: "CUSTOMER,NO", "NA""E", CITY,' in said
    with pytest.raises(de4.UsageError) as e:
        de4.read_pandas(doc, columns=["NO"])
    assert f"de4: {e.value}" == said.replace("--columns: ", "columns: ")
    with pytest.raises(de4.UsageError) as e:
        de4.export(doc, tmp_path / "no.csv", columns=["NO"])
    assert f"de4: {e.value}" == said.replace("--columns: ", "columns: ")


def test_every_position_a_scan_reports_reads_its_record_again(sample_copy):
    # The first 32 records alternate deleted and live, so that the first
    # positions step by two records; the last ones step by one.
    data = sample_copy.with_suffix(".DBM")
    raw = bytearray(data.read_bytes())
    length = 112
    for i in range(0, 32, 2):
        raw[i * length] = 1
    data.write_bytes(bytes(raw))
    with de4.open(sample_copy) as doc:
        rows = list(doc.records(with_position=True))
        positions = [row[0] for row in rows]
        assert 33 * length in positions
        for row in rows:
            assert doc.read_record(row[0]) == row[1:]
        with pytest.raises(de4.Error, match="no record starts at byte 3697"):
            doc.read_record(33 * length + 1)
