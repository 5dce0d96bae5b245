"""Read DataEase 4.x databases from Python.

A database is its definition file (``CUSTOMER.DBD``) and the data file
beside it (``CUSTOMER.DBM``); give the definition file. The package reads
through the same library and filter as the ``de4`` command, so values,
messages and positions are the command's::

    import de4
    frame = de4.read_pandas("examples/customers/CUSTOMER.DBD", dates="iso")
    with de4.open("examples/customers/CUSTOMER.DBD") as doc:
        for record in doc.records(as_dict=True):
            ...

``read_pandas`` gives one column per field (integers as ``Int64``,
floating-point numbers as ``float64``, texts as ``string``), ``read_many``
reads many databases on threads, ``de4.dask`` spreads an archive over a
Dask cluster, ``export`` writes any of the command's formats.

Every warning of the command (an end mark before the end of the data
file, a file cut short, invalid dates, records passed over, ...) comes as
a Python warning, a subclass of ``de4.Warning`` per kind, at the caller's
line; ``strict=True`` raises it as ``de4.StrictError`` instead,
``keep_going=True`` reads on past records that cannot be converted, as
``de4 export --keep-going`` does. How a read went is its ``de4.Report``:
``Document.report``, and ``frame.attrs["de4"]`` of a frame read.
"""

from __future__ import annotations

import contextlib
import os
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any, Iterable, Iterator, Sequence

import pandas as pd

try:
    from . import _de4
except ImportError as _missing:
    _here = os.path.dirname(os.path.abspath(__file__))
    if os.path.exists(os.path.join(_here, "..", "setup.py")):
        # The source tree's de4, found first from inside python/ (or with it
        # on sys.path): it has no compiled extension.
        raise ImportError(
            f"this is de4's source folder ({_here}), which has no compiled extension: "
            "import de4 from outside python/ once it is installed "
            "(/usr/bin/python3 -m pip install --no-build-isolation ./python), or put the "
            "package the build makes first on the path (PYTHONPATH=build/python)"
        ) from _missing
    raise
from ._errors import (
    CannotOpen,
    FileError,
    IsDirectory,
    NoPermission,
    NoSuchFile,
    ClosedError,
    DataFileMissing,
    Error,
    FilterError,
    NoFields,
    NoRecord,
    NotADatabase,
    OutputError,
    ReadError,
    AmbiguousValueWarning,
    EndMarkWarning,
    InvalidDateWarning,
    NoRecordsWarning,
    DamageWarning,
    EncodingWarning,
    OtherWarning,
    PositionLimitWarning,
    SchemaMismatch,
    SkippedRecordWarning,
    StoppedWarning,
    StrictError,
    TruncatedWarning,
    UnknownValueWarning,
    UsageError,
    Warning,
)
from ._encodings import iconv_name, unknown_message
from ._frame import (DTYPES, build_frame, check_backend, empty_frame, modes as frame_modes,
                     with_backend)
from ._report import Damage, Report, caller_location, check_strict, issue, report_of

__all__ = [
    "open", "read_pandas", "read_many", "export", "expand_paths", "filter_path",
    "read_meta", "Document", "Field", "Info", "Meta", "FrameChunks", "Report", "Damage",
    "Error", "FileError", "CannotOpen", "NoSuchFile", "NoPermission", "IsDirectory",
    "NotADatabase", "DataFileMissing", "FilterError", "ReadError",
    "NoFields", "NoRecord", "OutputError", "UsageError", "SchemaMismatch", "ClosedError",
    "StrictError",
    "Warning", "TruncatedWarning", "EndMarkWarning", "NoRecordsWarning", "InvalidDateWarning",
    "UnknownValueWarning", "AmbiguousValueWarning", "SkippedRecordWarning", "StoppedWarning",
    "PositionLimitWarning", "EncodingWarning", "DamageWarning", "OtherWarning",
]
__version__ = "1.0.0"

_ERRORS = {
    "cannot-open": CannotOpen,
    "not-a-database": NotADatabase,
    "no-data-file": DataFileMissing,
    "filter": FilterError,
    "read": ReadError,
    "no-record": NoRecord,
    "output": OutputError,
    "usage": UsageError,
    "no-fields": NoFields,
    "closed": ClosedError,
}


# A file that cannot be opened, by its errno as Python's OSError chooses
# its subclass.
_OS_ERRORS: dict[type, type[CannotOpen]] = {
    FileNotFoundError: NoSuchFile,
    PermissionError: NoPermission,
    IsADirectoryError: IsDirectory,
}


def _make_error(cause: str, message: str, path: str | None, errno: int = 0) -> Error:
    if cause in ("cannot-open", "no-data-file"):
        family = type(OSError(errno, "")) if errno else None
        if cause == "cannot-open":
            return _OS_ERRORS.get(family, CannotOpen)(message, path, errno)  # type: ignore[arg-type]
        cls = NoPermission if family is PermissionError else DataFileMissing
        return cls(message, path, errno)
    return _ERRORS.get(cause, Error)(message, path)


_de4.set_error_factory(_make_error)

_HERE = os.path.dirname(os.path.abspath(__file__))


def filter_path(filter: str | os.PathLike | None = None) -> str:
    """The filter library a read uses: ``filter`` when given, else the
    environment variable ``DE4_FILTER``, else the one shipped inside this
    package (``de4/_lib/libde4filter.so``), else (the package of Debian's
    python3-de4, which has none of its own) the de4 package's
    (``lib/de4filter/libde4filter.so`` beside ``lib/python3``)."""
    if filter is not None:
        return os.fsdecode(os.fspath(filter))
    env = os.environ.get("DE4_FILTER")
    if env:
        return env
    shipped = os.path.join(_HERE, "_lib", "libde4filter.so")
    if os.path.exists(shipped):
        return shipped
    return os.path.normpath(os.path.join(_HERE, "..", "..", "..", "de4filter", "libde4filter.so"))


@dataclass(frozen=True)
class Field:
    """One field as the filter announces it.

    ``kind`` is what the values are: ``"integer"``, ``"integer64"``,
    ``"float32"``, ``"float64"``, ``"text"`` (dates, times, numeric strings
    and choices come as text too) or ``"unknown"`` (values that cannot be
    read, null). ``width`` is the display width, ``places`` the decimal
    places of a floating-point field (else None), ``value_form`` how the
    values arrive (0 a 32-bit integer, 2 or 4 stored bytes, 11 text),
    ``value_length`` the length the filter announces.
    """

    name: str
    kind: str
    width: int
    places: int | None
    value_form: int
    value_length: int
    column: str

    @property
    def may_hold_dates(self) -> bool:
        """A text field shaped like the filter's dates (8 characters):
        the fields ``dates="iso"`` and ``dates="datetime"`` look at."""
        return self.kind == "text" and self.width == 8 and self.value_length == 8


@dataclass(frozen=True)
class Info:
    """What was read: ``format`` as the filter names it, ``records`` (the
    live records, once a scan has run to the end; else None),
    ``data_path`` and ``data_size`` of the data file the filter opened,
    ``end`` how the records ended (``"end-of-data"``, ``"end-mark"``,
    ``"truncated"``, ``"position-limit"`` (the 2 GiB limit of the filter's
    positions came before the end of the data file), ``"failed"``, or None
    before a scan) and
    ``end_message``, the words ``de4 info`` prints for it (for a failed
    scan, the error's message)."""

    path: str
    format: str
    fields: int
    records: int | None
    data_path: str
    data_size: int
    end: str | None
    end_message: str | None


# The library's options by the keywords that give them, and the type each
# keyword takes. The library checks the values (a bad one raises
# UsageError, a ValueError); here they only become its texts.
_OPTIONS: dict[str, tuple[str, type]] = {
    "filter": ("filter", str), "encoding": ("encoding", str), "dates": ("date-format", str),
    "century_pivot": ("century-pivot", int), "keep_going": ("keep-going", bool),
    "columns": ("columns", list), "with_position": ("with-position", bool),
    "header": ("header", bool), "delimiter": ("delimiter", str), "quote": ("quote", str),
    "null": ("null", str), "raw_numbers": ("raw-numbers", bool), "dialect": ("dialect", str),
    "replace": ("replace", bool),
}


def _option_pairs(**keywords: Any) -> list[tuple[str, Any]]:
    """Keywords as the library's (name, value) pairs, in order: a flag
    "1" or "0", a number as its text, None for "null" its default, the
    names of "columns" as a list; the encoding's Python name as iconv's."""
    pairs = []
    for key, value in keywords.items():
        name, kind = _OPTIONS[key]
        if kind is bool:
            value = "1" if value else "0"
        elif kind is list:
            value = _names(value, key)
        elif kind is int:
            if not isinstance(value, int) or isinstance(value, bool):
                raise TypeError(f"{key} must be an int, not {type(value).__name__}")
            value = str(value)
        elif not (value is None and key == "null"):
            if not isinstance(value, str):
                raise TypeError(f"{key} must be a str{' or None' if key == 'null' else ''}, "
                                f"not {type(value).__name__}")
            if key == "encoding":
                value = iconv_name(value)
        pairs.append((name, value))
    return pairs


def _reader_options(dates: Any, century_pivot: Any, encoding: Any, filter: Any,
                    keep_going: bool = False) -> list[tuple[str, Any]]:
    """A reader's options: dates "datetime" are the library's "iso" texts,
    which the frame makes dates of."""
    return _option_pairs(filter=filter_path(None if filter is None else _fspath(filter, "filter")),
                         encoding=encoding, dates="iso" if dates == "datetime" else dates,
                         century_pivot=century_pivot, keep_going=keep_going)


def _fspath(path: Any, what: str = "path") -> str:
    """A path as str: bytes and os.PathLike too (bytes decoded as the file
    system's names are, os.fsdecode)."""
    try:
        return os.fsdecode(os.fspath(path))
    except TypeError:
        raise TypeError(f"{what} must be a str, bytes or os.PathLike, not "
                        f"{type(path).__name__}") from None


def _open_reader(path: str, dates: str, century_pivot: int, encoding: str, filter: Any,
                 keep_going: bool = False) -> Any:
    options = _reader_options(dates, century_pivot, encoding, filter, keep_going)
    with _encoding_named(encoding, path):
        return _de4.Reader(path, options)


@contextlib.contextmanager
def _encoding_named(encoding: str, path: str) -> Iterator[None]:
    """An unknown encoding's error naming both spellings of code pages."""
    try:
        yield
    except UsageError as e:
        if not e.message.startswith("encoding:"):
            raise
        raise UsageError(unknown_message(encoding), e.path) from None


def _column_indexes(reader: Any, fields: Sequence[Field], columns: Iterable[str] | None) -> list[int]:
    """Field indexes for column names, as the library's option "columns"
    chooses them for an export (its error for a name that is no field)."""
    if columns is None:
        return list(range(len(fields)))
    if isinstance(columns, str):
        raise TypeError("columns must be a list of names, not a str")
    names = list(columns)
    for name in names:
        if not isinstance(name, str):
            raise TypeError(f"a column name must be a str, not {type(name).__name__}")
    return reader.choose_columns(names) if names else []


class Document:
    """An open database (``de4.open``): its fields, what was read, its records.

    Iterating gives one tuple per live record, in the order of the data
    file; ``records()`` chooses columns, dicts and positions;
    ``read_record(position)`` reads one record again. Use it as a context
    manager, or call ``close()``; a closed Document raises ``ClosedError``.
    A scan that ends gives its warnings (``de4.Warning``) at the line that
    drives it, or under ``strict`` raises ``StrictError``; ``report`` tells
    how it went.
    """

    def __init__(self, path: str | os.PathLike, *, encoding: str = "cp437",
                 filter: str | os.PathLike | None = None, dates: str = "raw",
                 century_pivot: int = 50, keep_going: bool = False,
                 strict: bool = False) -> None:
        self._path = _fspath(path)
        if dates == "datetime":
            raise ValueError('de4.open takes dates "raw" or "iso" (read_pandas gives datetime64)')
        self._options = (dates, century_pivot, encoding, filter)
        self._keep_going = bool(keep_going)
        self._strict = bool(strict)
        self._reader = _open_reader(self._path, *self._options)
        self._fields = [Field(*f) for f in self._reader.fields()]
        self._records: int | None = None
        self._end: tuple | None = None
        self._report: Report | None = None

    # -- lifetime
    def close(self) -> None:
        """Releases the filter instance and the files. Closing twice is fine."""
        if self._reader is not None:
            self._reader.close()
            self._reader = None

    @property
    def closed(self) -> bool:
        return self._reader is None

    def __enter__(self) -> "Document":
        self._live()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{len(self._fields)} fields"
        return f"<de4.Document {self._path!r} {state}>"

    def _live(self) -> Any:
        if self._reader is None:
            raise ClosedError("the document is closed", self._path)
        return self._reader

    # -- what it is
    @property
    def path(self) -> str:
        return self._path

    @property
    def fields(self) -> list[Field]:
        """The fields in schema order (a new list each time)."""
        self._live()
        return list(self._fields)

    @property
    def columns(self) -> list[str]:
        """The column names: the field names made unique as the command
        makes them (a repeated name gets ``_2``, an empty one ``FIELDn``)."""
        return [f.column for f in self.fields]

    @property
    def report(self) -> Report | None:
        """How the last scan that ended went (records, how they ended,
        warnings, damage); None before one ended. A scan that failed
        leaves the report of the one before."""
        return self._report

    @property
    def info(self) -> Info:
        reader = self._live()
        data_path, data_size = reader.data_file()
        end = self._end
        return Info(self._path, reader.format(), len(self._fields), self._records, data_path,
                    data_size, end[0] if end else None, (end[2] or end[1]) if end else None)

    # -- records
    def __iter__(self) -> Iterator[tuple]:
        return self.records()

    def records(self, columns: Iterable[str] | None = None, as_dict: bool = False,
                with_position: bool = False) -> Iterator[Any]:
        """Every live record: a tuple of values in column order (a dict by
        column name when ``as_dict``), the record's position first (key
        ``"_position"``) when ``with_position``. Values are ``int``,
        ``float`` (the number the command's CSV shows), ``str`` or ``None``.
        At the end come the scan's warnings (a data file cut short gives a
        ``TruncatedWarning``), or under ``strict`` a ``StrictError``."""
        self._live()
        indexes = _column_indexes(self._live(), self._fields, columns)
        names = [self._fields[i].column for i in indexes]
        if with_position:
            names = ["_position", *names]
        return self._generate(indexes, names, bool(as_dict), bool(with_position))

    def _generate(self, indexes, names, as_dict, with_position, tell=True):
        """The records; at the end the report is kept and, when `tell`,
        checked under strict and its warnings issued."""
        # Each scan has a filter instance of its own, so that read_record
        # and other scans in between do not disturb it.
        scan = _open_reader(self._path, *self._options, keep_going=self._keep_going)
        try:
            count = 0
            while True:
                try:
                    rows = scan.read_rows(indexes, with_position, 4096)
                except ReadError:
                    self._end = scan.end()
                    raise
                if not rows:
                    break
                count += len(rows)
                for row in rows:
                    if self._reader is None:
                        raise ClosedError("the document is closed", self._path)
                    yield dict(zip(names, row)) if as_dict else row
            self._end = scan.end()
            self._records = count
            self._report = report_of(scan.report(), self._path, self._keep_going)
        finally:
            scan.close()
        if tell:
            check_strict(self._report, self._strict)
            issue(self._report)

    def read_record(self, position: int, columns: Iterable[str] | None = None,
                    as_dict: bool = False) -> Any:
        """The record at ``position`` (as ``with_position`` reports it):
        the first live record at or after it, as a tuple (a dict when
        ``as_dict``). Raises ``NoRecord`` when there is none."""
        reader = self._live()
        if not isinstance(position, int) or isinstance(position, bool):
            raise TypeError(f"position must be an int, not {type(position).__name__}")
        if not 0 <= position < 2**31:
            raise NoRecord(f"no record at position {position}", self._path)
        indexes = _column_indexes(reader, self._fields, columns)
        row = reader.read_record(position, indexes)
        if as_dict:
            return dict(zip((self._fields[i].column for i in indexes), row))
        return row

    def to_pandas(self, columns: Iterable[str] | None = None, *, with_position: bool = False,
                  categories: Iterable[str] | None = None):
        """The records as a DataFrame, as ``read_pandas`` gives them."""
        self._live()
        dates, pivot, encoding, filter = self._options
        frame = _read_frame(self._path, columns, dates, pivot, encoding, filter, with_position,
                            categories, None, self._keep_going, self._strict)
        self._report = frame.attrs["de4"]
        issue(self._report)
        return frame


def open(path: str | os.PathLike, *, encoding: str = "cp437",
         filter: str | os.PathLike | None = None, dates: str = "raw",
         century_pivot: int = 50, keep_going: bool = False, strict: bool = False) -> Document:
    """Opens a database: ``path`` is its definition file (``.DBD``), the
    data file is found beside it as the ``de4`` command finds it.

    ``encoding`` is the code page of the texts: a Python codec name
    (``latin-1``, ``cp1252``, ``iso8859_15``, ``mac_roman``, ...) or any
    name ``iconv -l`` knows, ``filter`` the filter library (default: ``$DE4_FILTER``, else
    the one inside the package), ``dates`` ``"raw"`` (as stored,
    ``MM/DD/YY``) or ``"iso"`` (``YYYY-MM-DD``, years below
    ``century_pivot`` in 20YY). ``keep_going`` and ``strict`` are those of
    ``read_pandas``, for every scan of the Document. Raises ``de4.Error``
    (a subclass naming the cause) when the database cannot be opened."""
    return Document(path, encoding=encoding, filter=filter, dates=dates,
                    century_pivot=century_pivot, keep_going=keep_going, strict=strict)


def read_pandas(path: str | os.PathLike, *, columns: Iterable[str] | None = None,
                usecols: Any = None, nrows: int | None = None, skiprows: int | None = None,
                index_col: Any = None, chunksize: int | None = None, iterator: bool = False,
                return_meta: bool = False, dates: str = "raw", times: str = "raw",
                century_pivot: int = 50, encoding: str = "cp437",
                filter: str | os.PathLike | None = None, with_position: bool = False,
                categories: Iterable[str] | None = None, keep_going: bool = False,
                strict: bool = False, dtype_backend: str = "numpy_nullable") -> Any:
    """Every live record of the database as a pandas DataFrame.

    One column per field in schema order (or the ``columns`` named, in
    that order): integer fields as ``Int64`` (nullable), floating-point
    fields as ``float64`` (null as NaN, the number the command's CSV
    shows), texts as ``string`` (null as ``pd.NA``). ``categories`` names
    columns to give as ``category``: choice fields, which the filter hands
    over as text like any other, so that they cannot be told apart.

    pandas' reader options: ``usecols`` the columns wanted, as names,
    positions or a callable that is given each column name (kept in
    schema order, as pandas keeps them; ``columns`` keeps the order
    named); ``nrows`` at most this many records; ``skiprows`` passes over
    this many records first (a count of records: there is no header row
    to skip); ``index_col`` a column name or position (or a list of them)
    made the index; ``chunksize=N`` or ``iterator=True`` give a
    ``de4.FrameChunks`` instead of a frame, frames of N records read in
    one scan, each with the whole table's dtypes; ``return_meta=True``
    gives ``(frame, meta)``, ``meta`` the ``de4.Meta`` of the database
    (its schema, counts, how the records ended) as ``de4.read_meta``
    gives it, from the same scan.

    ``dates``: ``"raw"`` as stored (``MM/DD/YY``), ``"iso"`` as
    ``YYYY-MM-DD`` text like ``de4 export --date-format iso``,
    ``"datetime"`` as ``datetime64[ns]`` for the date-shaped fields whose
    values are all dates (times and other texts stay text; a value that
    is no valid date becomes NaT), converted as they are read, not
    through pandas' parser. Two-digit years below ``century_pivot`` (50)
    are 20YY, the others 19YY: pandas' own ``%y`` (and ``to_datetime`` of
    ``MM/DD/YY`` texts) puts the pivot at 69 instead, so that ``dates="raw"``
    converted by hand disagrees for the years 50 to 68. ``times``:
    ``"raw"`` as stored (``HH:MM:SS``), ``"timedelta"`` as
    ``timedelta64[ns]`` (the time since midnight) for the time-shaped
    fields whose values are all times (a value that is no valid time:
    NaT).

    ``with_position``: the index is the record position (``_position``)
    that ``Document.read_record`` takes; else a RangeIndex.

    The scan runs without the GIL; a failed read raises ``de4.ReadError``.
    The command's warnings come as Python warnings at the caller's line,
    one ``de4.Warning`` subclass per kind: ``TruncatedWarning`` (a data
    file cut short: the complete records are there), ``EndMarkWarning``
    (the records end at an end mark before the end of the data file),
    ``NoRecordsWarning``, ``InvalidDateWarning`` (NaT under
    ``dates="datetime"``), ``SkippedRecordWarning``, ``StoppedWarning``, ...

    ``keep_going``: as ``de4 export --keep-going``, a record with a value
    that cannot be converted is passed over (with a warning) and the read
    goes on, and a read that stops keeps the records before. ``strict``:
    as ``de4 export --strict``, a warning fails the read: ``StrictError``
    (a ``de4.Error``) with the first warning's message.

    ``frame.attrs["de4"]`` is the read's ``de4.Report``: how the records
    ended, the counts, the warnings, the damaged stretches passed over.
    """
    columns = _usecols(columns, usecols)
    check_backend(dtype_backend)
    if chunksize is not None or iterator:
        if return_meta:
            raise ValueError("return_meta does not go with chunksize or iterator: "
                             "the chunks' meta is FrameChunks.meta once they are read")
        return FrameChunks(path, columns, dates, century_pivot, encoding, filter,
                           with_position, categories, keep_going, strict, chunksize,
                           nrows, skiprows, index_col, times, dtype_backend)
    frame = _read_frame(path, columns, dates, century_pivot, encoding, filter, with_position,
                        categories, None, keep_going, strict, nrows=nrows, skiprows=skiprows,
                        index_col=index_col, meta=return_meta, times=times,
                        dtype_backend=dtype_backend)
    issue(frame.attrs["de4"])
    if return_meta:
        meta = frame.attrs.pop("de4 meta")
        return frame, meta
    return frame


def _read_pandas(path, columns, dates, century_pivot, encoding, filter, with_position,
                 categories, datetime_columns, keep_going=False, strict=False,
                 location=None):
    """read_pandas, its warnings at `location` (the line that built a
    Dask graph) when given; `datetime_columns` (under dates="datetime")
    names the columns to give as datetime64 instead of looking at their
    values."""
    frame = _read_frame(path, columns, dates, century_pivot, encoding, filter, with_position,
                        categories, datetime_columns, keep_going, strict)
    issue(frame.attrs["de4"], location)
    return frame


def _usecols(columns: Any, usecols: Any) -> Any:
    """`columns` as given, or pandas' `usecols` made a list of names and
    positions (a callable is kept, to be given the names)."""
    if usecols is None:
        return columns
    if columns is not None:
        raise TypeError("give columns or usecols, not both")
    if isinstance(usecols, str):
        raise TypeError("usecols must be a list of names or positions, or a callable, not a str")
    return usecols if callable(usecols) else _UseCols(usecols)


class _UseCols(list):
    """pandas' usecols: names or positions, given in schema order."""


def _check_count(value: Any, what: str) -> int | None:
    if value is None:
        return None
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if value < 0:
        raise ValueError(f"{what} must not be negative, not {value}")
    return value


def _wanted_indexes(reader: Any, fields: Sequence[Field], columns: Any, path: str) -> list[int]:
    """The field indexes of `columns`: names in the order named, pandas'
    usecols (names, positions, a callable) in schema order."""
    if callable(columns):
        return [i for i, f in enumerate(fields) if columns(f.column)]
    if isinstance(columns, _UseCols):
        names = [c for c in columns if not isinstance(c, int) or isinstance(c, bool)]
        places = [c for c in columns if isinstance(c, int) and not isinstance(c, bool)]
        for p in places:
            if not 0 <= p < len(fields):
                raise UsageError(f"usecols: no column at position {p} ({len(fields)} fields)", path)
        return sorted(set(_column_indexes(reader, fields, names)) | set(places))
    return _column_indexes(reader, fields, columns)


def _set_index(frame: pd.DataFrame, index_col: Any, with_position: bool, path: str) -> pd.DataFrame:
    if index_col is None or index_col is False:
        return frame
    wanted = index_col if isinstance(index_col, (list, tuple)) else [index_col]
    names = []
    for c in wanted:
        if isinstance(c, int) and not isinstance(c, bool):
            if not 0 <= c < len(frame.columns):
                raise UsageError(f"index_col: no column at position {c}", path)
            names.append(frame.columns[c])
        elif isinstance(c, str):
            if c not in frame.columns:
                raise UsageError(f'index_col: no column named "{c}" among those read', path)
            names.append(c)
        else:
            raise TypeError(f"index_col must be a column name or position, not {type(c).__name__}")
    return frame.set_index(names, append=with_position)


def _read_frame(path, columns, dates, century_pivot, encoding, filter, with_position,
                categories, datetime_columns, keep_going, strict, nrows=None, skiprows=None,
                index_col=None, meta=False, times="raw", dtype_backend="numpy_nullable"):
    """The frame, its report in attrs["de4"], no warning issued (on any
    thread); under `strict` a warning raises StrictError. `meta`: the
    database's Meta in attrs["de4 meta"] too."""
    path = _fspath(path)
    nrows = _check_count(nrows, "nrows")
    skiprows = _check_count(skiprows, "skiprows")
    _check_times(times)
    reader = _open_reader(path, dates, century_pivot, encoding, filter, keep_going)
    try:
        fields = [Field(*f) for f in reader.fields()]
        indexes = _wanted_indexes(reader, fields, columns, path)
        wanted = [fields[i] for i in indexes]
        cats = _categories(categories, wanted, path)
        ended = bool(skiprows) and reader.skip(skiprows)[1]
        if ended or nrows == 0:
            chunks = _no_rows(wanted)
        elif not skiprows and nrows is None:
            # Every record: the library reads them on threads of its own.
            positions, arrays, ended = reader.read_table(
                indexes, pd.NA, 0, _modes(wanted, dates, times, datetime_columns, cats))
            chunks = (positions, arrays)
        else:
            positions, arrays, ended = reader.read_columns(
                indexes, pd.NA, 65536, nrows or 0,
                _modes(wanted, dates, times, datetime_columns, cats))
            chunks = (positions, arrays)
        if not ended and nrows is not None:
            # Stopped at nrows: whether a record was left tells whether the
            # report is the whole scan's.
            ended = reader.skip(1)[1]
        report = _report_now(reader, path, bool(keep_going), ended, len(chunks[0]))
        info = _meta_of(reader, path, fields, report) if meta else None
    finally:
        reader.close()
    check_strict(report, bool(strict))
    frame = build_frame(wanted, chunks, dates, cats, with_position, datetime_columns)
    frame = with_backend(frame, dtype_backend)
    frame = _set_index(frame, index_col, bool(with_position), path)
    frame.attrs["de4"] = report
    if info is not None:
        frame.attrs["de4 meta"] = info.with_dtypes(frame)
    return frame


def _check_times(times: Any) -> None:
    if not isinstance(times, str):
        raise TypeError(f"times must be a str, not {type(times).__name__}")
    if times not in ("raw", "timedelta"):
        raise ValueError(f'times must be "raw" or "timedelta", not {times!r}')


def _modes(fields, dates, times, fixed, categories) -> list[int]:
    """The extension's modes (see _frame.modes); none for categories."""
    return [0 if f.column in categories else m
            for f, m in zip(fields, frame_modes(fields, dates, times, fixed))]


def _no_rows(fields):
    """The extension's arrays of no record, for build_frame."""
    import numpy as np
    arrays = []
    for f in fields:
        if f.kind in ("integer", "integer64"):
            arrays.append((np.empty(0, np.int64), np.empty(0, bool)))
        elif f.kind in ("float32", "float64"):
            arrays.append(np.empty(0, np.float64))
        else:
            arrays.append(np.empty(0, object))
    return (np.empty(0, np.int64), arrays)


def _categories(categories, wanted, path) -> set:
    cats = set(_names(categories, "categories"))
    unknown = cats - {f.column for f in wanted}
    if unknown:
        raise UsageError(f'categories: no column named "{sorted(unknown)[0]}"', path)
    return cats


def _report_now(reader, path: str, keep_going: bool, ended: bool, rows: int = 0) -> Report:
    """The report of the scan; one that was not read to its end (nrows)
    has the end "none" and `rows`, the records read, and no warning."""
    raw = reader.report()
    if not ended:
        raw = dict(raw, end="none", note="", error="", warnings=[], skipped=0, records=rows,
                   invalid_dates=0, unreadable_values=0, stop_position=0)
    return report_of(raw, path, keep_going)


@dataclass(frozen=True)
class Meta:
    """What a database is, besides its records (``de4.read_meta``, and
    ``read_pandas(..., return_meta=True)``): ``fields`` its schema (every
    field, also those not read), ``columns`` their column names,
    ``dtypes`` the dtype of each column as ``read_pandas`` gives it (with
    the options of the read), ``records`` the live records (None when the
    read stopped before the end, at ``nrows``), ``end`` and ``note`` how
    the records ended (as ``de4.Report`` says), ``format``, ``data_path``
    and ``data_size`` of the data file, ``report`` the scan's report."""

    path: str
    format: str
    fields: tuple[Field, ...]
    columns: tuple[str, ...]
    dtypes: dict
    records: int | None
    end: str
    note: str
    data_path: str
    data_size: int
    report: Report


    def with_dtypes(self, frame: pd.DataFrame) -> "Meta":
        """The Meta with the dtypes of the columns of `frame`."""
        import dataclasses
        dtypes = {c: str(t) for c, t in frame.dtypes.items()}
        dtypes.update({n: str(t) for n, t in zip(frame.index.names, _index_dtypes(frame))
                       if n is not None and n != "_position"})
        return dataclasses.replace(self, dtypes=dtypes)


def _index_dtypes(frame: pd.DataFrame) -> list:
    index = frame.index
    if isinstance(index, pd.MultiIndex):
        return [level.dtype for level in index.levels]
    return [index.dtype]


def _meta_of(reader, path: str, fields: Sequence[Field], report: Report) -> Meta:
    data_path, data_size = reader.data_file()
    dtypes = {f.column: DTYPES[f.kind] for f in fields}
    return Meta(path, reader.format(), tuple(fields), tuple(f.column for f in fields), dtypes,
                None if report.end == "none" else report.records, report.end, report.note,
                data_path, data_size, report)


def read_meta(path: str | os.PathLike, *, encoding: str = "cp437",
              filter: str | os.PathLike | None = None, keep_going: bool = False,
              strict: bool = False) -> Meta:
    """The database's ``de4.Meta`` without its values: the schema, the
    number of live records and how they ended, from a scan that counts the
    records without converting them (far faster than reading them). Its
    warnings come as ``read_pandas``'s do."""
    path = _fspath(path)
    reader = _open_reader(path, "raw", 50, encoding, filter, keep_going)
    try:
        fields = [Field(*f) for f in reader.fields()]
        reader.skip(2**62)
        report = _report_now(reader, path, bool(keep_going), True)
        meta = _meta_of(reader, path, fields, report)
    finally:
        reader.close()
    check_strict(report, bool(strict))
    issue(report)
    return meta


class FrameChunks:
    """``read_pandas(..., chunksize=N)`` or ``iterator=True``: the records
    as frames of ``chunksize`` rows (``get_chunk(n)``: of n), read in one
    scan that goes on from chunk to chunk, as pandas' chunked readers give
    them. Every chunk has the whole table's dtypes (but see
    ``dtype_backend="numpy"``); under
    ``dates="datetime"`` the first chunk decides which columns are
    datetime64 (later values that are no date become NaT). The index goes
    on from chunk to chunk (or is ``_position``). The scan's warnings come
    when it ends (at the line that asked for the chunk), ``report`` and
    ``meta`` then tell how it went. Use it as a context manager or call
    ``close()`` to end it early."""

    def __init__(self, path, columns, dates, century_pivot, encoding, filter, with_position,
                 categories, keep_going, strict, chunksize, nrows, skiprows, index_col,
                 times="raw", dtype_backend="numpy_nullable") -> None:
        self._path = _fspath(path)
        _check_times(times)
        check_backend(dtype_backend)
        self._backend = dtype_backend
        self._times = times
        self._chunksize = _check_count(chunksize, "chunksize")
        if self._chunksize == 0:
            raise ValueError("chunksize must be at least 1")
        self._left = _check_count(nrows, "nrows")
        skip = _check_count(skiprows, "skiprows")
        self._dates = dates
        self._keep_going = bool(keep_going)
        self._strict = bool(strict)
        self._with_position = bool(with_position)
        self._index_col = index_col
        self._reader = _open_reader(self._path, dates, century_pivot, encoding, filter,
                                    keep_going)
        try:
            self._fields = [Field(*f) for f in self._reader.fields()]
            self._indexes = _wanted_indexes(self._reader, self._fields, columns, self._path)
            self._wanted = [self._fields[i] for i in self._indexes]
            self._cats = _categories(categories, self._wanted, self._path)
            self._ended = bool(skip) and self._reader.skip(skip)[1]
        except BaseException:
            self.close()
            raise
        self._fixed: dict[str, str] | None = None  # the first chunk's datetime columns
        self._first: pd.DataFrame | None = None  # the first chunk, no rows
        self._rows = 0
        self._report: Report | None = None
        self._meta: Meta | None = None

    @property
    def report(self) -> Report | None:
        """The scan's report once it has ended; else None."""
        return self._report

    @property
    def meta(self) -> Meta | None:
        """The database's Meta once the scan has ended; else None."""
        return self._meta

    def __iter__(self) -> "FrameChunks":
        return self

    def __next__(self) -> pd.DataFrame:
        return self.get_chunk()

    def get_chunk(self, size: int | None = None) -> pd.DataFrame:
        """The next ``size`` records (default: ``chunksize``, else all that
        are left) as a frame; ``StopIteration`` when none is left."""
        size = _check_count(size, "size")
        if size is None:
            size = self._chunksize or 0
        if self._left is not None:
            size = self._left if size == 0 else min(size, self._left)
        if self._reader is None or (self._left == 0 and self._report is not None):
            raise StopIteration
        if self._ended or self._left == 0:
            self._finish(True)
            raise StopIteration
        positions, arrays, ended = self._reader.read_columns(
            self._indexes, pd.NA, 65536, size,
            _modes(self._wanted, self._dates, self._times, self._fixed, self._cats))
        if self._left is not None:
            self._left -= len(positions)
            if self._left == 0 and not ended:
                ended = bool(self._reader.skip(1)[1])
        if len(positions) == 0:
            self._finish(ended)
            raise StopIteration
        frame = build_frame(self._wanted, (positions, arrays), self._dates, self._cats,
                            self._with_position)
        frame = with_backend(frame, self._backend)
        if self._fixed is None:
            self._fixed = {c: str(t)[:-6] for c, t in frame.dtypes.items()
                           if str(t) in ("datetime64[ns]", "timedelta64[ns]")}
        if not self._with_position:
            frame.index = pd.RangeIndex(self._rows, self._rows + len(frame))
        self._rows += len(frame)
        frame = _set_index(frame, self._index_col, self._with_position, self._path)
        if self._first is None:
            self._first = frame.iloc[:0]
        if ended or self._left == 0:
            self._finish(ended)
        return frame

    def _finish(self, ended: bool) -> None:
        reader = self._reader
        if reader is None:
            return
        try:
            report = _report_now(reader, self._path, self._keep_going, ended, self._rows)
            self._meta = _meta_of(reader, self._path, self._fields, report)
            if self._first is not None:
                self._meta = self._meta.with_dtypes(self._first)
        finally:
            self.close()
        self._report = report
        check_strict(report, self._strict)
        issue(report)

    def close(self) -> None:
        """Ends the scan; closing twice is fine."""
        if self._reader is not None:
            self._reader.close()
            self._reader = None

    def __enter__(self) -> "FrameChunks":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass


def _names(names: Iterable[str] | None, what: str) -> list[str]:
    if names is None:
        return []
    if isinstance(names, str):
        raise TypeError(f"{what} must be a list of names, not a str")
    out = list(names)
    for n in out:
        if not isinstance(n, str):
            raise TypeError(f"a name in {what} must be a str, not {type(n).__name__}")
    return out


def expand_paths(paths: str | os.PathLike | Iterable[str | os.PathLike]) -> list[str]:
    """The definition files that ``paths`` name, as the command expands its
    operands: a file as it is, a directory as every file in it whose name
    ends in ``.DBD`` in any case, sorted by name. Raises ``de4.Error`` for
    a directory that cannot be read or holds no such file."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    out: list[str] = []
    for operand in paths:
        p = _fspath(operand)
        if not os.path.isdir(p):
            out.append(p)
            continue
        try:
            names = sorted(n for n in os.listdir(p) if n.lower().endswith(".dbd"))
        except OSError as e:
            raise Error(f"cannot read the directory: {e.strerror}", p) from None
        if not names:
            raise Error("no definition files (*.DBD) in the directory", p)
        out.extend(os.path.join(p, n) for n in names)
    return out


def read_many(paths: str | os.PathLike | Iterable[str | os.PathLike], *, jobs: int | None = None,
              errors: str = "raise", **options: Any) -> dict:
    """Reads many databases at once on ``jobs`` threads (default: one per
    core): a dict from each definition file's path to its DataFrame, in
    the order of ``paths`` (directories expand to their ``.DBD`` files).
    ``options`` are those of ``read_pandas`` (``keep_going``, ``strict``
    too). ``errors="raise"`` raises the first failure (in path order) once
    all are done; ``errors="return"`` puts the ``de4.Error`` in the dict
    instead of a frame (under ``strict``, a ``StrictError`` for a database
    that gave a warning). The warnings come at the caller's line once all
    are read, in path order; each frame's ``attrs["de4"]`` is its report."""
    if errors not in ("raise", "return"):
        raise ValueError(f'errors must be "raise" or "return", not {errors!r}')
    if jobs is not None and (not isinstance(jobs, int) or jobs < 1):
        raise ValueError(f"jobs must be a positive int, not {jobs!r}")
    unknown = set(options) - _READ_OPTIONS
    if unknown:
        raise TypeError(f"read_many() got an unexpected keyword argument {sorted(unknown)[0]!r}")
    docs = expand_paths(paths)
    result: dict = {}
    if not docs:
        return result
    o = dict(_READ_DEFAULTS, **options)
    # A value the library refuses is the call's error, not each database's.
    _de4.check_options(_reader_options(o["dates"], o["century_pivot"], o["encoding"],
                                       o["filter"]))
    o["columns"] = _usecols(o["columns"], o.pop("usecols", None))
    args = [o[name] for name in _READ_ORDER]
    extra = {name: o[name] for name in _READ_EXTRA if name in o}
    workers = min(jobs or os.cpu_count() or 1, len(docs))
    if _whole_tables(o):
        _read_whole_tables(docs, o, workers, errors, result)
    else:
        _read_on_threads(docs, args, extra, workers, errors, result)
    for frame in result.values():
        if not isinstance(frame, Error):
            issue(frame.attrs["de4"])
    return result


def _whole_tables(o: dict) -> bool:
    """Whether read_many's options let the extension read each database
    whole (every column, every record) on its threads."""
    converts = o["dates"] == "datetime" or o.get("times", "raw") == "timedelta"
    return (o["columns"] is None and o.get("nrows") is None and not o.get("skiprows")
            and not (o["categories"] and converts))


def _read_whole_tables(docs, o, workers, errors, result) -> None:
    """read_many's reads of whole databases: the extension opens, reads and
    closes a wave of them on its threads without the GIL (a thread of
    Python per database would wait for the GIL at every call into the
    library), then the frames are made here. The waves bound the memory
    held at once."""
    _check_times(o.get("times", "raw"))
    options = dict(_reader_options(o["dates"], o["century_pivot"], o["encoding"], o["filter"]))
    textmodes = frame_modes([_DATED], o["dates"], o.get("times", "raw"))[0]
    wave = max(16, 4 * workers)
    for start in range(0, len(docs), wave):
        part = docs[start:start + wave]
        got = _de4.read_tables(part, options["filter"], options["encoding"],
                               options["date-format"], o["century_pivot"],
                               bool(o["keep_going"]), workers, textmodes, pd.NA)
        for doc, one in zip(part, got):
            try:
                if isinstance(one, Error):
                    if isinstance(one, UsageError) and one.message.startswith("encoding:"):
                        one = UsageError(unknown_message(o["encoding"]), one.path)
                    raise one
                result[doc] = _whole_frame(doc, *one, o)
            except Error as e:
                if errors == "raise":
                    raise e from None
                result[doc] = e


def _whole_frame(path, fields, chunks, raw, o) -> pd.DataFrame:
    fields = [Field(*f) for f in fields]
    cats = _categories(o["categories"], fields, path)
    report = report_of(raw, path, bool(o["keep_going"]))
    check_strict(report, bool(o["strict"]))
    frame = build_frame(fields, chunks[:2], o["dates"], cats, bool(o["with_position"]))
    frame = _set_index(frame, o.get("index_col"), bool(o["with_position"]), path)
    frame.attrs["de4"] = report
    return frame


# A date-shaped field, for the modes of read_tables.
_DATED = Field("", "text", 8, None, 11, 8, "")


def _read_on_threads(docs, args, extra, workers, errors, result) -> None:
    with ThreadPoolExecutor(max_workers=workers) as pool:
        futures = [pool.submit(_read_frame, d, *args, **extra) for d in docs]
        for doc, fut in zip(docs, futures):
            try:
                result[doc] = fut.result()
            except Error as e:
                if errors == "raise":
                    for f in futures:
                        f.cancel()
                    raise
                result[doc] = e


# read_pandas's options as _read_frame takes them.
_READ_ORDER = ("columns", "dates", "century_pivot", "encoding", "filter", "with_position",
               "categories", "datetime_columns", "keep_going", "strict")
_READ_DEFAULTS: dict[str, Any] = dict(columns=None, dates="raw", century_pivot=50,
                                      encoding="cp437", filter=None, with_position=False,
                                      categories=None, datetime_columns=None,
                                      keep_going=False, strict=False)
# And those it passes by name.
_READ_EXTRA = ("nrows", "skiprows", "index_col", "times")
_READ_OPTIONS = (set(_READ_DEFAULTS) - {"datetime_columns"}) | set(_READ_EXTRA) | {"usecols"}


def export(path: str | os.PathLike, output: str | os.PathLike, format: str = "csv", *,
           columns: Iterable[str] | None = None, dates: str = "raw", century_pivot: int = 50,
           encoding: str = "cp437", filter: str | os.PathLike | None = None,
           with_position: bool = False, header: bool = True, delimiter: str = ",",
           quote: str = "minimal", null: str | None = None, raw_numbers: bool = False,
           dialect: str = "sqlite", replace: bool = False, keep_going: bool = False,
           strict: bool = False) -> int:
    """Writes the database to ``output`` in one of the command's formats
    (``csv``, ``tsv``, ``jsonl``, ``json``, ``text``, ``sql``, ``sqlite``,
    ``xlsx``) through the library's writers, with the options of
    ``de4 export``.

    ``output`` is a path (a file is written beside its final name and
    renamed when complete: a failed export leaves nothing behind; for
    ``sqlite`` a database that gets one table, for ``xlsx`` a workbook) or,
    for the formats that stream (not ``sqlite`` nor ``xlsx``), a file
    object opened for writing, binary or text (UTF-8), which gets the
    output in pieces as it is made. Returns the number of records. The export's warnings come as
    ``de4.Warning``s at the caller's line; ``keep_going`` and ``strict`` are
    the command's ``--keep-going`` and ``--strict``: under ``strict`` a
    warning raises ``StrictError`` once the output is written, as the
    command fails after writing it.
    """
    path = _fspath(path)
    if not hasattr(output, "write"):
        output = _fspath(output, "output")
    if not isinstance(format, str):
        raise TypeError(f"format must be a str, not {type(format).__name__}")
    options = _option_pairs(
        filter=filter_path(None if filter is None else _fspath(filter, "filter")),
        encoding=encoding, dates=dates, century_pivot=century_pivot, keep_going=keep_going,
        columns=columns, with_position=with_position, header=header, delimiter=delimiter,
        quote=quote, null=null, raw_numbers=raw_numbers, dialect=dialect, replace=replace)
    with _encoding_named(encoding, path):
        raw, records = _de4.export(path, output, format, options)
    report = report_of(raw, path, bool(keep_going))
    check_strict(report, bool(strict))
    issue(report)
    return records


def _frame_for_schema(fields: Sequence[Field], dates: str, categories: Iterable[str],
                      with_position: bool, datetime_columns=None):
    """An empty frame with the columns and dtypes read_pandas would give."""
    return empty_frame(fields, dates, set(categories), with_position, datetime_columns)


def _schema(path: str, encoding: str = "cp437", filter: Any = None) -> list[Field]:
    reader = _open_reader(path, "raw", 50, encoding, filter)
    try:
        return [Field(*f) for f in reader.fields()]
    finally:
        reader.close()
