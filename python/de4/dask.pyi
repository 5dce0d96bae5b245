# Type stubs of de4.dask.
import os
from typing import Any, Iterable, Literal, Optional, Union

import dask.bag
import dask.dataframe

_Path = Union[str, os.PathLike[str]]

def read_dataframe(paths: Union[_Path, Iterable[_Path]], *, columns: Optional[Iterable[str]] = ...,
                   dates: Literal["raw", "iso", "datetime"] = ..., century_pivot: int = ...,
                   encoding: str = ..., filter: Optional[_Path] = ..., with_position: bool = ...,
                   categories: Optional[Iterable[str]] = ..., keep_going: bool = ...,
                   strict: bool = ..., include_path: bool = ...) -> dask.dataframe.DataFrame: ...

def read_bag(paths: Union[_Path, Iterable[_Path]], *, include_path: bool = ..., encoding: str = ...,
             filter: Optional[_Path] = ..., dates: Literal["raw", "iso"] = ...,
             century_pivot: int = ..., keep_going: bool = ...,
             strict: bool = ...) -> dask.bag.Bag: ...
