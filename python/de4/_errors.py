"""The exceptions and the warnings of the package.

Every error carries the message the ``de4`` command prints for the same
cause (``de4: FILE: message``), without the leading ``de4:``; every
warning the one it prints as ``de4: FILE: warning: message``.
"""

from __future__ import annotations

import os
import re
from typing import Any


class Error(Exception):
    """A database cannot be read (or an output written) as asked.

    ``path`` is the file the message is about (the definition file, an
    output), ``message`` the cause in words, as the ``de4`` command says it;
    ``str(error)`` is ``"PATH: message"``.
    """

    def __init__(self, message: str, path: str | None = None) -> None:
        self.message = message
        self.path = path
        super().__init__(f"{path}: {message}" if path else message)

    def __reduce__(self):  # survives pickling to and from Dask workers
        return (type(self), (self.message, self.path))


class FileError(Error, OSError):
    """A file of the database cannot be opened or read: an ``OSError``
    too, with ``errno`` (the system's error number, None when the file
    could be read but is unfit), ``strerror`` (its words) and ``filename``
    (the definition file). ``str(error)`` is ``"PATH: message"`` as for
    every ``de4.Error``. The subclasses for a missing file, a permission
    refused and a directory are also ``FileNotFoundError``,
    ``PermissionError`` and ``IsADirectoryError``."""

    def __init__(self, message: str, path: str | None = None, errno: int | None = None) -> None:
        super().__init__(message, path)
        self.errno = errno or None  # type: ignore[assignment]
        self.strerror = os.strerror(errno) if errno else message
        self.filename = path

    def __str__(self) -> str:
        return str(self.args[0])

    def __reduce__(self):
        return (type(self), (self.message, self.path, self.errno))


class CannotOpen(FileError):
    """The definition file cannot be opened or read."""


class NoSuchFile(CannotOpen, FileNotFoundError):
    """The definition file is not there (``ENOENT``)."""


class NoPermission(CannotOpen, PermissionError):
    """A file of the database may not be read (``EACCES``, ``EPERM``)."""


class IsDirectory(CannotOpen, IsADirectoryError):
    """The path names a directory, not a definition file (``EISDIR``)."""


class NotADatabase(Error, ValueError):
    """The file is no DataEase 4.x definition file."""


_LOOKED_FOR = re.compile(r"\(looked for (.*) in (.*), ignoring case\)")


class DataFileMissing(FileError, FileNotFoundError):
    """No data file (``.DBM``) lies beside the definition file:
    ``names`` are the names looked for (the message lists them) and
    ``directory`` where, as far as the message tells them."""

    def __init__(self, message: str, path: str | None = None, errno: int | None = None) -> None:
        super().__init__(message, path, errno)
        found = _LOOKED_FOR.search(message)
        self.names: tuple[str, ...] = tuple(found.group(1).split(", ")) if found else ()
        self.directory: str | None = found.group(2) if found else None


class NoFields(Error):
    """The filter reported no fields for the definition file."""


class FilterError(Error):
    """The filter library cannot be loaded."""


class ReadError(Error):
    """The records could not be read whole: a read failed, or a record
    stopped part-way. The records read before it are not returned."""


class NoRecord(Error, LookupError):
    """``read_record``: there is no record at or after the position."""


class OutputError(Error):
    """``export``: the output cannot be written."""


class UsageError(Error, ValueError):
    """An option the database cannot meet: a column that is no field of it,
    an encoding iconv does not know, an unknown format."""


class SchemaMismatch(Error, ValueError):
    """``de4.dask.read_dataframe``: the databases do not share one schema."""


class ClosedError(Error, ValueError):
    """The Document is closed."""


class Warning(UserWarning):
    """Data that may be lost or doubtful although the read succeeded: the
    base of the package's warnings, one subclass per kind. ``path`` is the
    definition file, ``message`` the command's words, ``kind`` the
    library's name of the kind; ``str(warning)`` is
    ``"PATH: warning: message"``, the command's line without ``de4:``."""

    def __init__(self, message: str, path: str | None = None, kind: str | None = None) -> None:
        self.message = message
        self.path = path
        self.kind = kind
        super().__init__(f"{path}: warning: {message}" if path else f"warning: {message}")

    def __reduce__(self):  # survives pickling to and from Dask workers
        return (type(self), (self.message, self.path, self.kind))

    # Two warnings of one kind about the same words are the same warning,
    # so that reports of the same read compare equal.
    def __eq__(self, other: object) -> bool:
        if type(other) is not type(self):
            return NotImplemented
        assert isinstance(other, Warning)
        return (self.message, self.path, self.kind) == (other.message, other.path, other.kind)

    def __hash__(self) -> int:
        return hash((type(self), self.message, self.path, self.kind))


class TruncatedWarning(Warning):
    """The data file ends inside a record: the complete records before it
    were read, the bytes of the last one were not."""


class EndMarkWarning(Warning):
    """The records end at an end mark before the end of the data file: the
    bytes after it were not read (``keep_going`` may read on)."""


class NoRecordsWarning(Warning):
    """The data file holds no record: it is shorter than one, or begins
    with an end mark; it may be cut short."""


class InvalidDateWarning(Warning):
    """Values of date fields are no valid date: left as stored (NaT under
    ``dates="datetime"``)."""


class UnknownValueWarning(Warning):
    """Values of a form the reader does not know came as null."""


class AmbiguousValueWarning(Warning):
    """``export`` with ``quote="none"``: values that hold the delimiter, a
    quote or a line break cannot be told from their neighbours."""


class DamageWarning(Warning):
    """``keep_going``: a damaged stretch of the data file was passed over
    (its bytes, record slots and cause; ``Report.damage`` lists them) and
    the reading went on after it."""


class SkippedRecordWarning(Warning):
    """``keep_going``: records with a value that could not be converted
    were passed over."""


class StoppedWarning(Warning):
    """``keep_going``: the reading stopped before the end of the records;
    the records read before were kept."""


class EncodingWarning(Warning):
    """Texts that the chosen ``encoding`` does not read as text (bytes it
    has no character for, or reads as control characters): the sign of a
    wrong code page; the message names the code pages that would fit."""


class PositionLimitWarning(Warning):
    """The data file is longer than the filter's positions reach (2 GiB):
    the records past the limit were not read."""


class OtherWarning(Warning):
    """A warning of a kind this version of the package does not name (a
    newer library's); its ``kind`` says which."""


class StrictError(Error):
    """``strict=True``: the read gave a warning. ``warning`` is the first
    one (``str(error) == str(warning)``), ``warnings`` all of them, in the
    command's order, ``report`` the read's report (records, end) when
    there is one. Like ``de4 export --strict``, an ``export`` has written
    its output before this is raised."""

    def __init__(self, warning: Warning, report: Any = None) -> None:
        super().__init__(warning.message, warning.path)
        self.args = (str(warning),)
        self.warning = warning
        self.kind = warning.kind
        self.category = type(warning)
        self.report = report
        self.warnings: tuple = tuple(report.warnings) if report is not None else (warning,)

    def __reduce__(self):
        return (type(self), (self.warning, self.report))
