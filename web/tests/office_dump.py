#!/usr/bin/python3
"""What a workbook or a SQLite database holds, as text on stdout (a line
for each cell or row), for the browser tests to hold the page's
downloads to the command's files.

  office_dump.py xlsx FILE    every sheet: name, column widths, print setup,
                              and each cell's value, type, number format,
                              alignment and font weight
  office_dump.py sqlite FILE  every table: its CREATE statement and rows
  office_dump.py xlsx-count FILE, sqlite-count FILE
                              the records: the rows below the header of
                              every sheet, the rows of every table

Run with Debian's python3, which has openpyxl."""
import sqlite3
import sys


def xlsx(path):
    import openpyxl
    book = openpyxl.load_workbook(path)
    sheets = []
    for ws in book.worksheets:
        cells = []
        for row in ws.iter_rows():
            for c in row:
                if c.value is None and not c.has_style:
                    continue
                cells.append([c.coordinate, repr(c.value), c.data_type, c.number_format,
                              c.alignment.horizontal, bool(c.font.b)])
        widths = {k: d.width for k, d in sorted(ws.column_dimensions.items())}
        setup = [ws.page_setup.orientation, ws.sheet_properties.pageSetUpPr and ws.sheet_properties.pageSetUpPr.fitToPage,
                 ws.page_setup.fitToWidth, ws.page_setup.fitToHeight, ws.print_title_rows,
                 ws.print_options.gridLines, ws.freeze_panes, ws.auto_filter.ref]
        sheets.append({'name': ws.title, 'dimensions': ws.dimensions, 'widths': widths,
                       'setup': repr(setup), 'cells': cells})
    return sheets


def database(path):
    con = sqlite3.connect('file:' + path + '?mode=ro', uri=True)
    tables = []
    for name, sql in con.execute(
            "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name"):
        rows = con.execute('SELECT * FROM "%s"' % name.replace('"', '""')).fetchall()
        tables.append({'name': name, 'sql': sql, 'rows': [[repr(v) for v in r] for r in rows]})
    other = con.execute("SELECT type, name, sql FROM sqlite_master WHERE type != 'table' "
                        "ORDER BY name").fetchall()
    return {'tables': tables, 'other': other}


if __name__ == '__main__':
    kind, path = sys.argv[1], sys.argv[2]
    if kind == 'xlsx-count':
        import openpyxl
        book = openpyxl.load_workbook(path, read_only=True)
        print(sum(ws.max_row - 1 for ws in book.worksheets))
    elif kind == 'sqlite-count':
        con = sqlite3.connect('file:' + path + '?mode=ro', uri=True)
        print(sum(con.execute('SELECT count(*) FROM "%s"' % n.replace('"', '""')).fetchone()[0]
                  for (n,) in con.execute("SELECT name FROM sqlite_master WHERE type = 'table'")))
    elif kind == 'xlsx':
        for sheet in xlsx(path):
            print('sheet', repr(sheet['name']), sheet['dimensions'])
            print('widths', sheet['widths'])
            print('setup', sheet['setup'])
            for cell in sheet['cells']:
                print(*cell, sep='\t')
    else:
        db = database(path)
        for table in db['tables']:
            print('table', repr(table['name']))
            print(table['sql'].replace('\n', ' '))
            for row in table['rows']:
                print(*row, sep='\t')
        for other in db['other']:
            print(*other)
