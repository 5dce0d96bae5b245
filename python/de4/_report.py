"""What a read tells besides its records: the report of how the records
ended, the warnings made of the library's (one class per kind), and how
they reach the caller (a Python warning at the caller's line, or under
``strict`` an exception)."""

from __future__ import annotations

import os
import sys
import warnings
import typing
from dataclasses import dataclass
from typing import Any

from ._errors import (
    AmbiguousValueWarning,
    DamageWarning,
    EncodingWarning,
    EndMarkWarning,
    InvalidDateWarning,
    NoRecordsWarning,
    OtherWarning,
    PositionLimitWarning,
    SkippedRecordWarning,
    StoppedWarning,
    StrictError,
    TruncatedWarning,
    UnknownValueWarning,
    Warning,
)

# The library's warning kinds (de4.h, de4_warning_get) and their classes.
# A kind not named here (a newer library's) comes as OtherWarning.
WARNING_CLASSES: dict[str, type[Warning]] = {
    "truncated": TruncatedWarning,
    "end-mark": EndMarkWarning,
    "position-limit": PositionLimitWarning,
    "no-records": NoRecordsWarning,
    "invalid-dates": InvalidDateWarning,
    "unknown-values": UnknownValueWarning,
    "encoding": EncodingWarning,
    "ambiguous-values": AmbiguousValueWarning,
    "damage": DamageWarning,
    "skipped": SkippedRecordWarning,
    "stopped": StoppedWarning,
}


def warning_of(kind: str, text: str, path: str | None) -> Warning:
    return WARNING_CLASSES.get(kind, OtherWarning)(text, path, kind)


class Damage(typing.NamedTuple):
    """A stretch of the data file that a ``keep_going`` read passed over:
    bytes ``start`` to ``end`` (not included), what stopped the reading
    there (``"end-mark"``: a status byte that ends the records;
    ``"blank-slot"``: a slot of zero bytes), how many record slots it
    covers."""

    start: int
    end: int
    reason: str
    slots: int


@dataclass(frozen=True)
class Report:
    """How a read of one database went, after it ended.

    ``end`` is how the records ended: ``"end-of-data"`` (they ran to the
    end of the data file), ``"end-mark"`` (an end mark before it),
    ``"truncated"`` (the data file ends inside a record), ``"failed"``
    (the reading stopped; under ``keep_going`` the records before were
    kept) or ``"none"`` (``read_pandas(..., nrows=N)`` stopped before the
    records ended: ``records`` counts those read, and the records not
    reached gave no warning). ``note`` says where, as ``de4 info`` does. ``records`` counts
    the records read, ``skipped`` those passed over (``keep_going``),
    ``stop_position`` is the byte where the reading stopped, ``data_size``
    the data file's size. ``invalid_dates`` and ``unreadable_values``
    count doubtful values; ``warnings`` are the read's warnings (the
    instances issued, also under ``strict``); ``damage`` the stretches
    passed over under ``keep_going`` (``Damage`` tuples).
    """

    path: str
    end: str
    note: str
    records: int
    skipped: int
    stop_position: int
    data_size: int
    invalid_dates: int
    unreadable_values: int
    keep_going: bool
    warnings: tuple[Warning, ...] = ()
    damage: tuple[Damage, ...] = ()


def report_of(raw: dict, path: str, keep_going: bool) -> Report:
    """The Report of the extension's account of a scan's end."""
    return Report(
        path=path, end=raw["end"], note=raw["note"], records=raw["records"],
        skipped=raw["skipped"], stop_position=raw["stop_position"],
        data_size=raw["data_size"], invalid_dates=raw["invalid_dates"],
        unreadable_values=raw["unreadable_values"], keep_going=keep_going,
        warnings=tuple(warning_of(kind, text, path) for kind, text in raw["warnings"]),
        damage=tuple(Damage(*d) for d in raw.get("damage", ())))


def check_strict(report: Report, strict: bool) -> None:
    """Under ``strict``, the first warning as an exception."""
    if strict and report.warnings:
        raise StrictError(report.warnings[0], report)


_PACKAGE = os.path.dirname(os.path.abspath(__file__)) + os.sep


def _inside(filename: str) -> bool:
    return os.path.abspath(filename).startswith(_PACKAGE)


def caller_location() -> tuple[str, int]:
    """The file and line of the first frame outside this package: where a
    warning of a read that runs later (on a Dask worker) is attributed."""
    frame: Any = sys._getframe(1)
    while frame is not None and _inside(frame.f_code.co_filename):
        frame = frame.f_back
    if frame is None:
        return ("sys", 1)
    return (frame.f_code.co_filename, frame.f_lineno)


def issue(report: Report, location: tuple[str, int] | None = None) -> None:
    """The report's warnings as Python warnings, attributed to the first
    frame outside the package (the caller's line, also from a generator the
    caller drives), or to `location` when given."""
    if not report.warnings:
        return
    if location is not None:
        for w in report.warnings:
            warnings.warn_explicit(w, type(w), location[0], location[1])
        return
    # warnings.warn's stacklevel counts from this frame: walk out of the
    # package (skip_file_prefixes is newer than the interpreters we serve).
    frame: Any = sys._getframe(0)
    level = 1
    while frame is not None and _inside(frame.f_code.co_filename):
        frame = frame.f_back
        level += 1
    for w in report.warnings:
        warnings.warn(w, stacklevel=level)
