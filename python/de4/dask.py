"""Many databases over Dask: one partition per database.

    import de4.dask
    frame = de4.dask.read_dataframe("archive/")        # a dask DataFrame
    frame.groupby("CITY").size().compute()
    bag = de4.dask.read_bag(["a/X.DBD", "b/Y.DBD"])    # differing schemas

Each partition is read on a worker by ``de4.read_pandas``, so the workers
need the package and the files (a shared file system) too. Dask and
distributed are Debian's (``python3-dask``, ``python3-distributed``).

Warnings: a partition's warnings are issued when it is read, at compute
time, attributed to the line that called ``read_dataframe`` or
``read_bag`` (the line a traceback of the graph would point at). Under the
schedulers that run in the caller's process (threads, the default, and
"sync") they reach the caller's warning filters, ``pytest.warns`` and
``warnings.catch_warnings`` as any other warning. On a ``distributed``
worker they go through ``distributed.warn``, which the worker's clients
issue again (at the client's own line). Under the "processes" scheduler
(a Bag's default) they are issued in the worker processes and stay there
(on their standard error): compute a bag with ``scheduler="threads"`` to
get them, or use ``strict``. ``strict=True`` raises
``de4.StrictError`` from the partition, which every scheduler hands to
the caller of ``compute``. Each partition's frame has its report in
``attrs["de4"]``.
"""

from __future__ import annotations

import sys
from typing import Any, Iterable

import dask
import dask.bag
import dask.dataframe

import de4 as _de4
from de4 import _report
from de4._errors import SchemaMismatch

__all__ = ["read_dataframe", "read_bag"]


def _describe(field) -> str:
    return f"{field.column} ({field.kind})"


def _differs(first, other) -> str | None:
    """How a schema differs from the first one, in words; None if it does not."""
    a = [(f.column, f.kind) for f in first]
    b = [(f.column, f.kind) for f in other]
    if a == b:
        return None
    for i, (x, y) in enumerate(zip(first, other)):
        if (x.column, x.kind) != (y.column, y.kind):
            return f"field {i + 1} is {_describe(y)}, not {_describe(x)}"
    return f"{len(other)} fields, not {len(first)}"


def _on_distributed_worker() -> bool:
    distributed = sys.modules.get("distributed")
    if distributed is None:
        return False
    try:
        distributed.get_worker()
    except ValueError:
        return False
    return True


def _issue(report, location) -> None:
    """A partition's warnings: to a distributed worker's clients, else at
    the line that built the graph."""
    if report.warnings and _on_distributed_worker():
        import distributed
        for w in report.warnings:
            distributed.warn(w, type(w))
        return
    _report.issue(report, location)


def _read_partition(path, options, datetime_columns, location, paths=None):
    o = options
    frame = _de4._read_frame(path, o["columns"], o["dates"], o["century_pivot"], o["encoding"],
                             o["filter"], o["with_position"], o["categories"], datetime_columns,
                             o["keep_going"], o["strict"])
    _issue(frame.attrs["de4"], location)
    if paths is not None:
        frame["_path"] = _path_column(paths, [path] * len(frame))
    return frame


def _path_column(paths, values):
    """The definition files as a category of every path of the frame, so
    that all partitions share one dtype (as dask's include_path_column)."""
    import pandas as pd
    return pd.Categorical(values, categories=list(dict.fromkeys(paths)))


def read_dataframe(paths: Any, *, columns: Iterable[str] | None = None, dates: str = "raw",
                   century_pivot: int = 50, encoding: str = "cp437", filter: Any = None,
                   with_position: bool = False, categories: Iterable[str] | None = None,
                   keep_going: bool = False, strict: bool = False, include_path: bool = False):
    """A dask DataFrame of the databases that ``paths`` name (directories
    expand to their ``.DBD`` files), one partition per database, each read
    by ``de4.read_pandas`` with these options.

    All databases must share one schema (the same column names and kinds
    in the same order, as the schema of the first one); otherwise
    ``de4.SchemaMismatch`` names the first that differs and how. The
    schemas are read here; the records on the workers. Partitions have no
    known divisions (the index is each database's own). ``keep_going`` and
    ``strict`` are those of ``read_pandas``; the warnings come when the
    partitions are read (see the module's help). ``include_path``: a last
    column ``_path``, each row's definition file, a ``category`` of all the
    paths (as dask's ``include_path_column``)."""
    location = _report.caller_location()
    docs = _de4.expand_paths(paths)
    if not docs:
        raise ValueError("no databases given")
    options = dict(columns=columns, dates=dates, century_pivot=century_pivot,
                   encoding=encoding, filter=filter, with_position=with_position,
                   categories=categories, keep_going=keep_going, strict=strict)
    schema = _de4._schema(docs[0], encoding, filter)
    for doc in docs[1:]:
        why = _differs(schema, _de4._schema(doc, encoding, filter))
        if why:
            raise SchemaMismatch(f"its schema differs from that of {docs[0]}: {why}", doc)
    # A date-shaped field is a datetime column when the first database's
    # values say so, in every partition alike, so that all share one meta.
    datetime_columns = None
    if dates == "datetime":
        candidates = [f.column for f in schema if f.may_hold_dates]
        if columns is not None:
            candidates = [c for c in candidates if c in list(columns)]
        # Its warnings come with its partition.
        first = _de4._read_frame(docs[0], candidates, "datetime", century_pivot, encoding,
                                 filter, False, None, None, keep_going, False)
        datetime_columns = frozenset(c for c in candidates
                                     if str(first[c].dtype).startswith("datetime64"))
    reader = _de4._open_reader(docs[0], "raw", 50, encoding, filter)
    try:
        wanted = [schema[i] for i in _de4._column_indexes(reader, schema, columns)]
    finally:
        reader.close()
    meta = _de4._frame_for_schema(wanted, dates, categories or (), with_position,
                                  datetime_columns)
    if categories:
        meta = dask.dataframe.utils.clear_known_categories(meta)
    paths = docs if include_path else None
    if include_path:
        meta["_path"] = _path_column(docs, [])
    parts = [dask.delayed(_read_partition, pure=True)(doc, options, datetime_columns, location,
                                                      paths)
             for doc in docs]
    return dask.dataframe.from_delayed(parts, meta=meta, verify_meta=False)


def _records(path, options, include_path, location):
    with _de4.open(path, **options) as doc:
        # The scan's warnings are told here, as a partition's.
        names = doc.columns
        rows = list(doc._generate(list(range(len(names))), names, True, False, tell=False))
        report = doc.report
    _report.check_strict(report, options["strict"])
    _issue(report, location)
    if include_path:
        for row in rows:
            row["_path"] = path
    return rows


def read_bag(paths: Any, *, include_path: bool = False, encoding: str = "cp437",
             filter: Any = None, dates: str = "raw", century_pivot: int = 50,
             keep_going: bool = False, strict: bool = False):
    """A dask Bag of the records of the databases that ``paths`` name, one
    partition per database, each record a dict by column name (with the
    definition file's path as ``"_path"`` when ``include_path``): for
    databases whose schemas differ. ``keep_going`` and ``strict`` as for
    ``read_dataframe``."""
    location = _report.caller_location()
    docs = _de4.expand_paths(paths)
    options = dict(encoding=encoding, filter=filter, dates=dates, century_pivot=century_pivot,
                   keep_going=keep_going, strict=strict)
    parts = [dask.delayed(_records, pure=True)(doc, options, include_path, location)
             for doc in docs]
    return dask.bag.from_delayed(parts)
