"""de4.dask on a distributed.LocalCluster with worker processes, on the
loopback interface only."""

from __future__ import annotations

import shutil

import pandas as pd
import pytest

import de4
import de4.dask

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                       host="127.0.0.1", dashboard_address=None,
                                       worker_dashboard_address=None, silence_logs=40)
    with distributed.Client(cluster, timeout=60) as c:
        yield c
    cluster.close()


@pytest.fixture
def archive(tmp_path, sample_copy, seeds):
    """Databases of one schema: the sample, and copies cut after a record
    (112 bytes each)."""
    data = sample_copy.with_suffix(".DBM").read_bytes()
    for k, records in enumerate([37, 10, 1, 25]):
        shutil.copy(sample_copy, tmp_path / f"SHOP{k}.DBD")
        (tmp_path / f"SHOP{k}.DBM").write_bytes(data[:112 * records])
    return tmp_path


def test_read_dataframe_equals_read_pandas_concatenated(client, archive):
    paths = de4.expand_paths(archive)
    for options in ({}, {"dates": "datetime", "with_position": True, "categories": ["STATUS"]},
                    {"columns": ["NAME", "BALANCE", "CUSTOMER SINCE"], "dates": "iso"}):
        frame = de4.dask.read_dataframe(archive, **options)
        assert frame.npartitions == len(paths)
        got = frame.compute(scheduler=client)
        want = pd.concat([de4.read_pandas(p, **options) for p in paths])
        assert [str(t) for t in frame.dtypes] == [str(t) for t in got.dtypes]
        if "categories" in options:
            got["STATUS"] = got["STATUS"].astype("string")
            want["STATUS"] = want["STATUS"].astype("string")
        pd.testing.assert_frame_equal(got, want)


def test_a_computation_over_the_partitions(client, archive):
    frame = de4.dask.read_dataframe(archive)
    counts = frame.groupby("CITY")["BALANCE"].count().compute(scheduler=client)
    whole = pd.concat([de4.read_pandas(p) for p in de4.expand_paths(archive)])
    assert counts.sort_index().tolist() == whole.groupby("CITY")["BALANCE"].count().sort_index().tolist()


def test_databases_of_another_schema_are_named(archive, seeds):
    other = seeds["kind-int4"]
    shutil.copy(other, archive / "SHOP2.DBD")
    shutil.copy(other.with_suffix(".dbm"), archive / "SHOP2.dbm")
    (archive / "SHOP2.DBM").unlink()
    with pytest.raises(de4.SchemaMismatch) as e:
        de4.dask.read_dataframe(archive)
    assert e.value.path == str(archive / "SHOP2.DBD")
    assert str(archive / "SHOP0.DBD") in e.value.message
    assert isinstance(e.value, de4.Error)


def test_read_bag_takes_differing_schemas(client, archive, seeds):
    other = seeds["deleted-records"]
    paths = de4.expand_paths(archive) + [other]
    bag = de4.dask.read_bag(paths, include_path=True)
    records = bag.compute(scheduler=client)
    assert len(records) == sum(len(de4.read_pandas(p)) for p in paths)
    assert records[-1]["_path"] == str(other) and "QTY" in records[-1]
    assert records[0]["CUSTOMER NO"] == 1001


def test_errors_on_a_worker_reach_the_caller(client, tmp_path, sample_copy):
    shutil.copy(sample_copy, tmp_path / "A.DBD")
    shutil.copy(sample_copy.with_suffix(".DBM"), tmp_path / "A.DBM")
    frame = de4.dask.read_dataframe(tmp_path)
    (tmp_path / "A.DBM").unlink()
    with pytest.raises(de4.DataFileMissing):
        frame.compute(scheduler=client)
