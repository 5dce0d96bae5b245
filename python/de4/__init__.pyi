# Type stubs of the de4 package (the public API; see the docstrings).
import os
from dataclasses import dataclass
from typing import AbstractSet, Any, BinaryIO, Callable, KeysView, Sequence, Dict, Iterable, Iterator, List, Literal, NamedTuple, Optional, TextIO, Tuple, Union, overload

import pandas

from ._errors import (
    AmbiguousValueWarning as AmbiguousValueWarning,
    CannotOpen as CannotOpen,
    ClosedError as ClosedError,
    DataFileMissing as DataFileMissing,
    EndMarkWarning as EndMarkWarning,
    Error as Error,
    FileError as FileError,
    FilterError as FilterError,
    IsDirectory as IsDirectory,
    InvalidDateWarning as InvalidDateWarning,
    NoFields as NoFields,
    NoPermission as NoPermission,
    NoRecord as NoRecord,
    NoRecordsWarning as NoRecordsWarning,
    NoSuchFile as NoSuchFile,
    NotADatabase as NotADatabase,
    OtherWarning as OtherWarning,
    DamageWarning as DamageWarning,
    EncodingWarning as EncodingWarning,
    OutputError as OutputError,
    PositionLimitWarning as PositionLimitWarning,
    ReadError as ReadError,
    SchemaMismatch as SchemaMismatch,
    SkippedRecordWarning as SkippedRecordWarning,
    StoppedWarning as StoppedWarning,
    StrictError as StrictError,
    TruncatedWarning as TruncatedWarning,
    UnknownValueWarning as UnknownValueWarning,
    UsageError as UsageError,
    Warning as Warning,
)
from ._report import Damage as Damage, Report as Report

__version__: str

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
# Names of columns: a list or the like, not one str (which the runtime refuses).
_Names = Union[List[str], Tuple[str, ...], AbstractSet[str], Iterator[str], KeysView[str]]
_Dates = Literal["raw", "iso", "datetime"]
_Value = Union[int, float, str, None]

def filter_path(filter: Optional[_Path] = ...) -> str: ...

@dataclass(frozen=True)
class Field:
    name: str
    kind: Literal["text", "integer", "integer64", "float32", "float64", "unknown"]
    width: int
    places: Optional[int]
    value_form: int
    value_length: int
    column: str
    @property
    def may_hold_dates(self) -> bool: ...

@dataclass(frozen=True)
class Info:
    path: str
    format: str
    fields: int
    records: Optional[int]
    data_path: str
    data_size: int
    end: Optional[Literal["end-of-data", "end-mark", "truncated", "position-limit", "failed"]]
    end_message: Optional[str]

class Document:
    def __init__(self, path: _Path, *, encoding: str = ..., filter: Optional[_Path] = ...,
                 dates: Literal["raw", "iso"] = ..., century_pivot: int = ...,
                 keep_going: bool = ..., strict: bool = ...) -> None: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    def __enter__(self) -> Document: ...
    def __exit__(self, *exc: object) -> None: ...
    @property
    def path(self) -> str: ...
    @property
    def fields(self) -> List[Field]: ...
    @property
    def columns(self) -> List[str]: ...
    @property
    def report(self) -> Optional[Report]: ...
    @property
    def info(self) -> Info: ...
    def __iter__(self) -> Iterator[Tuple[_Value, ...]]: ...
    @overload
    def records(self, columns: Optional[_Names] = ..., as_dict: Literal[False] = ...,
                with_position: bool = ...) -> Iterator[Tuple[_Value, ...]]: ...
    @overload
    def records(self, columns: Optional[_Names] = ..., *, as_dict: Literal[True],
                with_position: bool = ...) -> Iterator[Dict[str, _Value]]: ...
    @overload
    def read_record(self, position: int, columns: Optional[_Names] = ...,
                    as_dict: Literal[False] = ...) -> Tuple[_Value, ...]: ...
    @overload
    def read_record(self, position: int, columns: Optional[_Names] = ..., *,
                    as_dict: Literal[True]) -> Dict[str, _Value]: ...
    def to_pandas(self, columns: Optional[_Names] = ..., *, with_position: bool = ...,
                  categories: Optional[_Names] = ...) -> pandas.DataFrame: ...

def open(path: _Path, *, encoding: str = ..., filter: Optional[_Path] = ...,
         dates: Literal["raw", "iso"] = ..., century_pivot: int = ...,
         keep_going: bool = ..., strict: bool = ...) -> Document: ...

_UseColumns = Union[List[Union[str, int]], Tuple[Union[str, int], ...], AbstractSet[Union[str, int]], Callable[[str], bool], None]
_IndexCol = Union[str, int, Sequence[Union[str, int]], Literal[False], None]

@dataclass(frozen=True)
class Meta:
    path: str
    format: str
    fields: Tuple[Field, ...]
    columns: Tuple[str, ...]
    dtypes: Dict[str, str]
    records: Optional[int]
    end: str
    note: str
    data_path: str
    data_size: int
    report: Report
    def with_dtypes(self, frame: pandas.DataFrame) -> Meta: ...

class FrameChunks:
    def __init__(self, path: _Path, columns: Any, dates: _Dates, century_pivot: int,
                 encoding: str, filter: Optional[_Path], with_position: bool,
                 categories: Optional[_Names], keep_going: bool, strict: bool,
                 chunksize: Optional[int], nrows: Optional[int], skiprows: Optional[int],
                 index_col: _IndexCol, times: Literal["raw", "timedelta"] = ...,
                 dtype_backend: Literal["numpy_nullable", "numpy"] = ...) -> None: ...
    @property
    def report(self) -> Optional[Report]: ...
    @property
    def meta(self) -> Optional[Meta]: ...
    def __iter__(self) -> FrameChunks: ...
    def __next__(self) -> pandas.DataFrame: ...
    def get_chunk(self, size: Optional[int] = ...) -> pandas.DataFrame: ...
    def close(self) -> None: ...
    def __enter__(self) -> FrameChunks: ...
    def __exit__(self, *exc: object) -> None: ...

@overload
def read_pandas(path: _Path, *, columns: Optional[_Names] = ..., usecols: _UseColumns = ...,
                nrows: Optional[int] = ..., skiprows: Optional[int] = ...,
                index_col: _IndexCol = ..., chunksize: None = ...,
                iterator: Literal[False] = ..., return_meta: Literal[False] = ...,
                dates: _Dates = ..., times: Literal["raw", "timedelta"] = ...,
                century_pivot: int = ..., encoding: str = ...,
                filter: Optional[_Path] = ..., with_position: bool = ...,
                categories: Optional[_Names] = ..., keep_going: bool = ...,
                strict: bool = ...,
                dtype_backend: Literal["numpy_nullable", "numpy"] = ...) -> pandas.DataFrame: ...
@overload
def read_pandas(path: _Path, *, columns: Optional[_Names] = ..., usecols: _UseColumns = ...,
                nrows: Optional[int] = ..., skiprows: Optional[int] = ...,
                index_col: _IndexCol = ..., chunksize: None = ...,
                iterator: Literal[False] = ..., return_meta: Literal[True],
                dates: _Dates = ..., times: Literal["raw", "timedelta"] = ...,
                century_pivot: int = ..., encoding: str = ...,
                filter: Optional[_Path] = ..., with_position: bool = ...,
                categories: Optional[_Names] = ..., keep_going: bool = ...,
                strict: bool = ...,
                dtype_backend: Literal["numpy_nullable", "numpy"] = ...
                ) -> Tuple[pandas.DataFrame, Meta]: ...
@overload
def read_pandas(path: _Path, *, columns: Optional[_Names] = ..., usecols: _UseColumns = ...,
                nrows: Optional[int] = ..., skiprows: Optional[int] = ...,
                index_col: _IndexCol = ..., chunksize: int,
                iterator: bool = ..., return_meta: Literal[False] = ...,
                dates: _Dates = ..., times: Literal["raw", "timedelta"] = ...,
                century_pivot: int = ..., encoding: str = ...,
                filter: Optional[_Path] = ..., with_position: bool = ...,
                categories: Optional[_Names] = ..., keep_going: bool = ...,
                strict: bool = ...,
                dtype_backend: Literal["numpy_nullable", "numpy"] = ...) -> FrameChunks: ...
@overload
def read_pandas(path: _Path, *, columns: Optional[_Names] = ..., usecols: _UseColumns = ...,
                nrows: Optional[int] = ..., skiprows: Optional[int] = ...,
                index_col: _IndexCol = ..., chunksize: Optional[int] = ...,
                iterator: Literal[True], return_meta: Literal[False] = ...,
                dates: _Dates = ..., times: Literal["raw", "timedelta"] = ...,
                century_pivot: int = ..., encoding: str = ...,
                filter: Optional[_Path] = ..., with_position: bool = ...,
                categories: Optional[_Names] = ..., keep_going: bool = ...,
                strict: bool = ...,
                dtype_backend: Literal["numpy_nullable", "numpy"] = ...) -> FrameChunks: ...

def read_meta(path: _Path, *, encoding: str = ..., filter: Optional[_Path] = ...,
              keep_going: bool = ..., strict: bool = ...) -> Meta: ...

def expand_paths(paths: Union[_Path, List[_Path], Tuple[_Path, ...], Iterator[_Path]]) -> List[str]: ...

def read_many(paths: Union[_Path, List[_Path], Tuple[_Path, ...], Iterator[_Path]], *, jobs: Optional[int] = ...,
              errors: Literal["raise", "return"] = ...,
              **options: Any) -> Dict[str, Union[pandas.DataFrame, Error]]: ...

def export(path: _Path, output: Union[_Path, BinaryIO, TextIO],
           format: Literal["csv", "tsv", "jsonl", "json", "text", "sql", "sqlite", "xlsx"] = ..., *,
           columns: Optional[_Names] = ..., dates: Literal["raw", "iso"] = ...,
           century_pivot: int = ..., encoding: str = ..., filter: Optional[_Path] = ...,
           with_position: bool = ..., header: bool = ..., delimiter: str = ...,
           quote: Literal["minimal", "all", "none"] = ..., null: Optional[str] = ...,
           raw_numbers: bool = ..., dialect: Literal["sqlite", "postgres"] = ...,
           replace: bool = ..., keep_going: bool = ..., strict: bool = ...) -> int: ...
