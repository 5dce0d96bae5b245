"""The pandas side: the dtypes of each field kind, and the DataFrame made
from the arrays the extension fills."""

from __future__ import annotations

import numpy as np
import pandas as pd
from pandas.arrays import IntegerArray, StringArray

# What each field kind becomes.
DTYPES = {
    "integer": "Int64",
    "integer64": "Int64",
    "float32": "float64",
    "float64": "float64",
    "text": "string",
    "unknown": "string",
}

# The modes of the extension's read_columns for text columns: dates,
# times, and whatever the values.
DATES, TIMES, FORCE = 1, 2, 4


def modes(fields, dates: str, times: str, fixed=None) -> list[int]:
    """The extension's mode of each field: a date-shaped text field under
    dates="datetime" is a datetime64 column when its values all are dates,
    under times="timedelta" a timedelta64 one when they all are times.
    `fixed` (a mapping from column to "datetime" or "timedelta", or a set of
    datetime columns) decides instead of the values: the columns it names
    are that kind whatever their values, the others stay text."""
    out = []
    for f in fields:
        mode = 0
        if f.may_hold_dates:
            if fixed is not None:
                kind = fixed.get(f.column) if isinstance(fixed, dict) else (
                    "datetime" if f.column in fixed else None)
                if kind == "datetime" and dates == "datetime":
                    mode = DATES | FORCE
                elif kind == "timedelta" and times == "timedelta":
                    mode = TIMES | FORCE
            else:
                mode = (DATES if dates == "datetime" else 0) | (TIMES if times == "timedelta" else 0)
        out.append(mode)
    return out


# dtype_backend: "numpy_nullable", the dtypes above; "numpy", those of
# pandas.read_csv by default.
BACKENDS = ("numpy_nullable", "numpy")


def check_backend(backend) -> None:
    if not isinstance(backend, str):
        raise TypeError(f"dtype_backend must be a str, not {type(backend).__name__}")
    if backend not in BACKENDS:
        raise ValueError(f'dtype_backend must be "numpy_nullable" or "numpy", not {backend!r} '
                         "(pyarrow's dtypes are not offered)")


def with_backend(frame: pd.DataFrame, backend: str) -> pd.DataFrame:
    """`frame` in the dtypes of `backend`: under "numpy" as read_csv gives
    them, an integer column int64, or float64 (NaN) when it holds a null,
    a text column object (NaN for null); the others as they are."""
    if backend == "numpy_nullable":
        return frame
    for name in frame.columns:
        column = frame[name]
        if isinstance(column.dtype, pd.Int64Dtype):
            if column.isna().any():
                frame[name] = column.to_numpy("float64", na_value=np.nan)
            else:
                frame[name] = column.to_numpy("int64")
        elif isinstance(column.dtype, pd.StringDtype):
            frame[name] = column.to_numpy(object, na_value=np.nan)
    return frame


def _strings(array) -> StringArray:
    """The extension's texts as a StringArray. The extension puts only str
    objects and pd.NA in them, which is what StringArray holds, so pandas'
    check of every value (two passes over a column) is left out where this
    pandas offers a way to; elsewhere the array is checked as usual."""
    simple_new = getattr(StringArray, "_simple_new", None)
    if simple_new is None or array.dtype != object or array.ndim != 1:
        return StringArray(array)
    return simple_new(array, pd.StringDtype("python"))


def build_frame(fields, columns, dates: str, categories: set, with_position: bool,
                datetime_columns=None) -> pd.DataFrame:
    positions, arrays = columns
    data = {}
    for field, array in zip(fields, arrays):
        if field.kind in ("integer", "integer64"):
            values, mask = array
            column = IntegerArray(values, mask, copy=False)
        elif field.kind in ("float32", "float64"):
            column = array
        elif isinstance(array, tuple):  # dates or times, as the extension made them
            column = array[1].view(array[0])
        else:
            column = _strings(array)
        data[field.column] = pd.Categorical(column) if field.column in categories else column
    if with_position:
        index = pd.Index(positions, name="_position")
    else:
        index = pd.RangeIndex(len(positions))
    return pd.DataFrame(data, index=index, copy=False)


def empty_frame(fields, dates: str, categories: set, with_position: bool,
                datetime_columns=None) -> pd.DataFrame:  # noqa: D401
    """No rows, the dtypes read_pandas gives these fields (for Dask's meta)."""
    data = {}
    for f in fields:
        if f.column in categories:
            data[f.column] = pd.Categorical([])
        elif dates == "datetime" and datetime_columns and f.column in datetime_columns:
            data[f.column] = pd.Series([], dtype="datetime64[ns]")
        else:
            data[f.column] = pd.Series([], dtype=DTYPES[f.kind])
    index = pd.Index(np.array([], dtype=np.int64), name="_position") if with_position else None
    return pd.DataFrame(data, index=index)
