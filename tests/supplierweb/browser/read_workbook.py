"""Prints what a user would check in an exported workbook, as JSON: the sheets, the
header cells with their bold font and fill colour, and every row's values and cell types
(xlrd: 1 text, 2 number)."""
import json
import sys

import xlrd

book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
sheet = book.sheet_by_index(0)


def style(row, col):
    xf = book.xf_list[sheet.cell_xf_index(row, col)]
    return {"bold": bool(book.font_list[xf.font_index].bold),
            "fill": xf.background.pattern_colour_index,
            "format": book.format_map[xf.format_key].format_str}


print(json.dumps({
    "sheets": book.nsheets,
    "header": sheet.row_values(0),
    "headerStyle": [style(0, c) for c in range(sheet.ncols)],
    "rows": [sheet.row_values(r) for r in range(1, sheet.nrows)],
    "types": [list(sheet.row_types(r)) for r in range(1, sheet.nrows)],
    "amountFormat": style(1, 1)["format"] if sheet.nrows > 1 else None,
}, ensure_ascii=False))
