"""The exceptions and the warning of the package.

Every error carries the message the ``de4`` command prints for the same
cause (``de4: FILE: message``), without the leading ``de4:``.
"""

from __future__ import annotations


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


class CannotOpen(Error):
    """The definition file cannot be opened or read."""


class NotADatabase(Error):
    """The file is no DataEase 4.x definition file."""


class DataFileMissing(Error):
    """No data file (``.DBM``) lies beside the definition file."""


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


class TruncatedWarning(UserWarning):
    """The data file ends inside a record: the complete records before it
    were read, the bytes of the last one were not."""
