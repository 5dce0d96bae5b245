"""Reads a workbook de4 wrote, through openpyxl, for the xlsx tests.

Run with /usr/bin/python3: Debian's python3-openpyxl is installed for the
system interpreter, which the python3 first on PATH may not be.

  xlsx_check.py describe BOOK.xlsx
      per sheet: "sheet NAME rows=N cols=M freeze=A2 filter=A1:C9 bold=1",
      then per column "col N width=W types=n,s formats=0,General": the cell
      types and number formats found below the header (sorted; '-' none);
      a column with dates or times adds "count=N", the cells a
      spreadsheet's COUNT counts (numbers, dates and times), and for dates
      "years=FIRST-LAST", the range of their years.
  xlsx_check.py compare BOOK.xlsx EXPORT.csv NULLMARK [SHEET...]
      the rows of the sheets (default: all, in order), each sheet's header
      equal to the CSV's, against the CSV export's records: a number equals
      the number the text says, a date or time its ISO text (a date shown
      as mm/dd/yy that text, as --date-format raw writes it), a text itself;
      an empty cell is a null, an empty text, or a date or time left blank.
      Prints "ok N" or the mismatches.
  xlsx_check.py sizes BOOK.xlsx
      the largest member's size unpacked, and the file's size.
"""

import csv
import datetime
import re
import sys

import openpyxl

BLANKS = {"", "  /  /  ", "  :  :  "}


def unescape(text):
    """_xHHHH_ as a spreadsheet reads it (openpyxl leaves it as it is)."""
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), text)


def cell_text(cell):
    v = cell.value
    if isinstance(v, datetime.datetime):
        if cell.number_format == "hh:mm:ss":
            return "time", v.strftime("%H:%M:%S")
        if cell.number_format == "mm/dd/yy":
            return "date", v.strftime("%m/%d/%y")
        return "date", v.date().isoformat()
    if isinstance(v, datetime.time):
        return "time", v.strftime("%H:%M:%S")
    if isinstance(v, datetime.date):
        return "date", v.isoformat()
    if isinstance(v, bool):
        return "bool", str(v)
    if isinstance(v, (int, float)):
        return "number", v
    if v is None:
        return "empty", None
    return "text", unescape(v)


def describe(path):
    book = openpyxl.load_workbook(path)
    printing = []
    for sheet in book.worksheets:
        setup = sheet.page_setup
        fit = int(bool(sheet.sheet_properties.pageSetUpPr and
                       sheet.sheet_properties.pageSetUpPr.fitToPage))
        printing.append(f"print {sheet.title} {setup.orientation} fit={fit} "
                        f"wide={1 if setup.fitToWidth is None else setup.fitToWidth} "
                        f"tall={setup.fitToHeight} "
                        f"titles={sheet.print_title_rows} "
                        f"gridlines={int(bool(sheet.print_options.gridLines))}")
        rows = list(sheet.iter_rows())
        cols = sheet.max_column
        bold = int(all(c.font.b for c in rows[0])) if rows else 0
        print(f"sheet {sheet.title} rows={sheet.max_row} cols={cols} "
              f"freeze={sheet.freeze_panes} filter={sheet.auto_filter.ref} bold={bold}")
        for i in range(cols):
            letter = openpyxl.utils.get_column_letter(i + 1)
            # Stored with the padding a spreadsheet adds to the characters.
            width = int(sheet.column_dimensions[letter].width)
            cells = [r[i] for r in rows[1:] if i < len(r) and r[i].value is not None]
            types = sorted({c.data_type for c in cells}) or ["-"]
            formats = sorted({c.number_format for c in cells}) or ["-"]
            line = (f"col {i + 1} width={width:g} types={','.join(types)} "
                    f"formats={','.join(formats)}")
            if any(c.is_date for c in cells):
                counted = [c for c in cells if c.is_date or
                           (isinstance(c.value, (int, float)) and not isinstance(c.value, bool))]
                line += f" count={len(counted)}"
                years = sorted(c.value.year for c in cells
                               if isinstance(c.value, datetime.datetime) and
                               c.number_format != "hh:mm:ss")
                if years:
                    line += f" years={years[0]}-{years[-1]}"
            print(line)
    for line in printing:
        print(line)


def compare(path, csv_path, null_mark, names):
    book = openpyxl.load_workbook(path)
    with open(csv_path, newline="", encoding="utf-8") as f:
        records = list(csv.reader(f))
    header, records = records[0], records[1:]
    sheets = [book[n] for n in names] if names else book.worksheets
    rows = []
    problems = []
    for sheet in sheets:
        it = sheet.iter_rows()
        head = [unescape(c.value) for c in next(it)]
        if head != header:
            problems.append(f"{sheet.title}: header {head!r} != {header!r}")
        for r in it:
            rows.append((sheet.title, r))
    if len(rows) != len(records):
        problems.append(f"{len(rows)} rows, {len(records)} records")
    for n, ((title, row), want_row) in enumerate(zip(rows, records)):
        for c, want in enumerate(want_row):
            cell = row[c] if c < len(row) else None
            kind, got = cell_text(cell) if cell is not None else ("empty", None)
            where = f"{title} record {n} column {header[c]!r}: cell {kind} {got!r}, csv {want!r}"
            if kind == "empty":
                ok = want == null_mark or want in BLANKS
            elif kind == "number":
                ok = want != null_mark and float(want) == got
            else:
                ok = got == want
            if not ok:
                problems.append(where)
    if problems:
        print("\n".join(problems[:20]))
    else:
        print(f"ok {len(rows)}")


def sizes(path):
    import os
    import zipfile
    with zipfile.ZipFile(path) as z:
        largest = max(i.file_size for i in z.infolist())
    print(largest, os.path.getsize(path))


def main(argv):
    if argv[1] == "describe":
        describe(argv[2])
    elif argv[1] == "sizes":
        sizes(argv[2])
    elif argv[1] == "compare":
        compare(argv[2], argv[3], argv[4], argv[5:])
    else:
        raise SystemExit("unknown command " + argv[1])


if __name__ == "__main__":
    main(sys.argv)
