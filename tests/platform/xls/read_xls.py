"""Reads a .xls file with xlrd and prints what it holds, one fact per line:

    key=value

Text values are JSON strings (UTF-8, not escaped to ASCII); numbers are
Python reprs. The test program compares these lines with what it wrote.
"""
import json
import struct
import sys

import xlrd
from xlrd import compdoc

CELL_LIMIT = 20000  # past this many cells only the first and last rows are listed


def emit(key, value):
    if isinstance(value, str):
        value = json.dumps(value, ensure_ascii=False)
    elif isinstance(value, bool):
        value = int(value)
    print("%s=%s" % (key, value))


def cell_facts(book, prefix, cell):
    emit(prefix + ".type", cell.ctype)
    if cell.ctype in (xlrd.XL_CELL_TEXT,):
        emit(prefix + ".value", cell.value)
    elif cell.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE, xlrd.XL_CELL_BOOLEAN):
        emit(prefix + ".value", float(cell.value))
    xf = book.xf_list[cell.xf_index]
    font = book.font_list[xf.font_index]
    emit(prefix + ".xf", cell.xf_index)
    emit(prefix + ".bold", font.bold)
    emit(prefix + ".weight", font.weight)
    emit(prefix + ".italic", font.italic)
    emit(prefix + ".height", font.height)
    emit(prefix + ".colour", font.colour_index)
    emit(prefix + ".font", font.name)
    emit(prefix + ".fill", xf.background.fill_pattern)
    emit(prefix + ".fillcolour", xf.background.pattern_colour_index)
    emit(prefix + ".format", book.format_map[xf.format_key].format_str)
    emit(prefix + ".align", xf.alignment.hor_align)


def record_counts(data):
    mem, base, size = compdoc.CompDoc(data).locate_named_stream("Workbook")
    counts = {}
    longest = 0
    pos = base
    end = base + size
    while pos + 4 <= end:
        rtype, length = struct.unpack("<HH", mem[pos:pos + 4])
        if rtype == 0 and length == 0:
            break  # zero padding after the last EOF
        if rtype == 0x00FC and length >= 11:
            # option flags of the first shared string (after the two counts and its length)
            emit("sst.first.flags", mem[pos + 4 + 10])
        counts[rtype] = counts.get(rtype, 0) + 1
        longest = max(longest, length)
        pos += 4 + length
    return counts, longest


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    emit("header.fatsectors", struct.unpack("<I", data[0x2C:0x30])[0])
    emit("header.difatsectors", struct.unpack("<I", data[0x48:0x4C])[0])
    counts, longest = record_counts(data)
    for rtype, count in sorted(counts.items()):
        emit("records.%04x" % rtype, count)
    emit("records.longest", longest)

    book = xlrd.open_workbook(path, formatting_info=True, on_demand=False)
    emit("sheets", book.nsheets)
    for s in range(book.nsheets):
        sheet = book.sheet_by_index(s)
        prefix = "s%d" % s
        emit(prefix + ".name", sheet.name)
        emit(prefix + ".rows", sheet.nrows)
        emit(prefix + ".cols", sheet.ncols)
        for colx, info in sorted(sheet.colinfo_map.items()):
            emit("%s.width%d" % (prefix, colx), info.width)
        rows = range(sheet.nrows)
        if sheet.nrows * sheet.ncols > CELL_LIMIT:
            rows = [r for r in rows if r < 3 or r >= sheet.nrows - 3]
        for r in rows:
            for c in range(sheet.row_len(r)):
                cell = sheet.cell(r, c)
                if cell.ctype == xlrd.XL_CELL_EMPTY:
                    continue
                cell_facts(book, "%s.r%d.c%d" % (prefix, r, c), cell)


if __name__ == "__main__":
    main(sys.argv[1])
