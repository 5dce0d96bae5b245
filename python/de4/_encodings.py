"""Code pages by Python's codec names as well as iconv's: a name Python's
codecs know (``latin-1``, ``latin_1``, ``cp1252``, ``iso8859_15``,
``mac_roman``, ...) is made the name iconv knows the same code page by;
any other name goes to iconv as it is."""

from __future__ import annotations

import codecs
import re

# Python's canonical codec names whose iconv name is not the name in
# capitals with "-" for "_".
_ICONV = {
    "mac-roman": "MACINTOSH",
    "mac-cyrillic": "MAC-CYRILLIC",
    "mac-latin2": "MAC-CENTRALEUROPE",
    "mac-iceland": "MAC-IS",
    "big5hkscs": "BIG5-HKSCS",
    "ptcp154": "PT154",
    "kz1048": "KZ-1048",
    "hp-roman8": "HP-ROMAN8",
    "utf-8-sig": "UTF-8",
    "tis-620": "TIS-620",
    "iso2022-jp": "ISO-2022-JP",
    "iso2022-kr": "ISO-2022-KR",
}

_ISO8859 = re.compile(r"iso8859-(\d+)")


def iconv_name(name: str) -> str:
    """The iconv name of `name`: Python's codec name mapped, else `name`."""
    try:
        canonical = codecs.lookup(name).name
    except LookupError:
        return name
    if canonical in _ICONV:
        return _ICONV[canonical]
    iso = _ISO8859.fullmatch(canonical)
    if iso:
        return f"ISO-8859-{iso.group(1)}"
    return canonical.upper().replace("_", "-")


def unknown_message(name: str) -> str:
    """The message for an encoding that neither Python nor iconv knows (or
    that iconv does not know by the name it is mapped to)."""
    mapped = iconv_name(name)
    if mapped != name:
        return (f"encoding: iconv does not know the code page {name!r} (Python's "
                f"{codecs.lookup(name).name}) by its name {mapped}: give a name iconv -l lists")
    return (f"encoding: unknown encoding {name!r}: neither a Python codec name (latin-1, "
            f"cp1252, iso8859_15, mac_roman, ...) nor an iconv name (ISO-8859-1, CP1252, "
            f"MACINTOSH, ...; see iconv -l)")
