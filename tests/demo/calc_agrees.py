"""Compares what LibreOffice Calc read from workbooks with what xlrd reads from them.

Usage: calc_agrees.py NAME.xls NAME.csv [NAME.xls NAME.csv ...]

Each CSV is Calc's export of the first sheet of the workbook beside it (UTF-8, comma,
quote, cell values not as shown). For each pair one line:
  NAME rows=R cells=C first="<text of the first cell>"
and for each cell where the two readers disagree:
  NAME differs r<row>c<col> xlrd=<value> calc=<value>
A workbook that xlrd cannot open, or a CSV that is missing, gives "NAME unreadable: why".
"""
import csv
import json
import math
import os
import sys

import xlrd


def xlrd_text(cell):
    if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
        return None, ""
    if cell.ctype == xlrd.XL_CELL_TEXT:
        return "text", cell.value
    if cell.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
        return "number", cell.value
    if cell.ctype == xlrd.XL_CELL_BOOLEAN:
        return "text", "TRUE" if cell.value else "FALSE"
    return "text", xlrd.error_text_from_code.get(cell.value, "#ERR")


def agrees(kind, value, calc):
    if kind is None:
        return calc == ""
    if kind == "text":
        return calc == value
    try:
        number = float(calc)
    except ValueError:
        return False
    return math.isclose(number, value, rel_tol=1e-9, abs_tol=1e-9)


def compare(book_path, csv_path):
    name = os.path.basename(book_path)
    try:
        sheet = xlrd.open_workbook(book_path).sheet_by_index(0)
    except Exception as error:  # the reader names the damage
        print(f"{name} unreadable: xlrd: {error}")
        return
    if not os.path.exists(csv_path):
        print(f"{name} unreadable: Calc wrote no CSV")
        return
    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    height = max(sheet.nrows, len(rows))
    cells = 0
    first = ""
    for r in range(height):
        calc_row = rows[r] if r < len(rows) else []
        width = max(sheet.row_len(r) if r < sheet.nrows else 0, len(calc_row))
        for c in range(width):
            cell = sheet.cell(r, c) if r < sheet.nrows and c < sheet.row_len(r) else None
            kind, value = xlrd_text(cell) if cell is not None else (None, "")
            calc = calc_row[c] if c < len(calc_row) else ""
            if kind is not None:
                cells += 1
                if not first and kind == "text":
                    first = value
            if not agrees(kind, value, calc):
                print(f"{name} differs r{r}c{c} xlrd={json.dumps(value, ensure_ascii=False)} "
                      f"calc={json.dumps(calc, ensure_ascii=False)}")
    print(f"{name} rows={sheet.nrows} cells={cells} first={json.dumps(first, ensure_ascii=False)}")


def main(args):
    for i in range(0, len(args) - 1, 2):
        compare(args[i], args[i + 1])


if __name__ == "__main__":
    main(sys.argv[1:])
