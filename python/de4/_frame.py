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

# The ISO text the library makes of a valid date, and a date-shaped value
# it left as it was (no valid date, or a blank one).
_ISO = r"\d{4}-\d\d-\d\d"
_RAW = r"../../.."


def _datetimes(values: StringArray):
    """datetime64 of the ISO dates, when every value is date-shaped; else
    None (a time field, a text field of eight characters)."""
    series = pd.Series(values, copy=False)
    present = series.dropna()
    if not present.str.fullmatch(f"{_ISO}|{_RAW}").all():
        return None
    return _to_datetime(series)


def _to_datetime(series: pd.Series):
    iso = series.where(series.str.fullmatch(_ISO).fillna(False))
    return pd.to_datetime(iso, format="%Y-%m-%d", errors="coerce").array


def _text_column(field, values: np.ndarray, dates: str, datetime_columns):
    text = StringArray(values)
    if dates == "datetime" and field.may_hold_dates:
        if datetime_columns is not None:
            if field.column in datetime_columns:
                return _to_datetime(pd.Series(text, copy=False))
        else:
            stamped = _datetimes(text)
            if stamped is not None:
                return stamped
    return text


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
        elif field.column in categories:
            column = StringArray(array)
        else:
            column = _text_column(field, array, dates, datetime_columns)
        data[field.column] = pd.Categorical(column) if field.column in categories else column
    if with_position:
        index = pd.Index(positions, name="_position")
    else:
        index = pd.RangeIndex(len(positions))
    return pd.DataFrame(data, index=index, copy=False)


def empty_frame(fields, dates: str, categories: set, with_position: bool,
                datetime_columns=None) -> pd.DataFrame:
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
