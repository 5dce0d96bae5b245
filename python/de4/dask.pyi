# Type stubs of de4.dask.
import os
from typing import AbstractSet, Any, Iterator, KeysView, List, Literal, Optional, Tuple, Union

import dask.bag
import dask.dataframe

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
# Names of columns: a list or the like, not one str (which the runtime refuses).
_Names = Union[List[str], Tuple[str, ...], AbstractSet[str], Iterator[str], KeysView[str]]

def read_dataframe(paths: Union[_Path, List[_Path], Tuple[_Path, ...], Iterator[_Path]], *, columns: Optional[_Names] = ...,
                   dates: Literal["raw", "iso", "datetime"] = ..., century_pivot: int = ...,
                   encoding: str = ..., filter: Optional[_Path] = ..., with_position: bool = ...,
                   categories: Optional[_Names] = ..., keep_going: bool = ...,
                   strict: bool = ..., include_path: bool = ...) -> dask.dataframe.DataFrame: ...

def read_bag(paths: Union[_Path, List[_Path], Tuple[_Path, ...], Iterator[_Path]], *, include_path: bool = ..., encoding: str = ...,
             filter: Optional[_Path] = ..., dates: Literal["raw", "iso"] = ...,
             century_pivot: int = ..., keep_going: bool = ...,
             strict: bool = ...) -> dask.bag.Bag: ...
