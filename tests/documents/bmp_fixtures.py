#!/usr/bin/python3
"""BMP files for the image tests, written and decoded by Pillow.

  bmp_fixtures.py make DIR       write DIR/<name>.bmp and DIR/<name>.rgb
  bmp_fixtures.py decode FILE..  write FILE.rgb for each BMP file

<name>.rgb holds Pillow's decoding of the file: width and height as two
little-endian 32-bit numbers, then RGB bytes, top row first. Layouts Pillow
cannot write (4 bits, top-down rows, core headers, bit fields, colour tables on
24-bit images) are packed here with struct; their pixels still come from
Pillow's reader.
"""
import struct
import sys

from PIL import Image

W, H = 37, 23  # odd sizes, so rows need padding


def dump(bmp_path, rgb_path):
    with Image.open(bmp_path) as im:
        im.load()
        rgb = im.convert("RGB")
        with open(rgb_path, "wb") as f:
            f.write(struct.pack("<ii", rgb.width, rgb.height))
            f.write(rgb.tobytes())


def pattern(x, y):
    return (x * 7 + y * 13) & 0xFF, (x * x + y) & 0xFF, (y * 11 - x * 3) & 0xFF


def pack_bmp(path, width, height, bits, palette=b"", pixels_rows=(), compression=0,
             masks=b"", core=False, clr_used=None):
    """Rows are given top first; a negative height stores them top-down."""
    rows = list(pixels_rows)
    if height > 0:
        rows = rows[::-1]
    line = ((width * bits + 31) // 32) * 4
    data = b"".join(r.ljust(line, b"\0") for r in rows)
    if core:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
    else:
        ncol = len(palette) // 4 if clr_used is None else clr_used
        info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(data),
                           2835, 2835, ncol, 0)
    offset = 14 + len(info) + len(masks) + len(palette)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset))
        f.write(info + masks + palette + data)


def pack_bits(values, bits):
    out = bytearray()
    acc, n = 0, 0
    for v in values:
        acc = (acc << bits) | v
        n += bits
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


def make(d):
    # 1 bit, Pillow's own writer: index 0 black, 1 white.
    im = Image.new("1", (W, H))
    for y in range(H):
        for x in range(W):
            im.putpixel((x, y), 1 if (x // 3 + y // 2) % 3 else 0)
    im.save(f"{d}/bits1.bmp")

    # 1 bit with the colours the other way round (0 white, 1 black).
    pal = bytes([255, 255, 255, 0, 0, 0, 0, 0])
    rows = [pack_bits([1 if (x + y) % 5 == 0 or x == y else 0 for x in range(W)], 1) for y in range(H)]
    pack_bmp(f"{d}/bits1_inverted.bmp", W, H, 1, pal, rows)

    # 4 bits, sixteen colours.
    pal = b"".join(bytes([i * 16, 255 - i * 16, (i * 40) & 0xFF, 0]) for i in range(16))
    rows = [pack_bits([(x + 2 * y) % 16 for x in range(W)], 4) for y in range(H)]
    pack_bmp(f"{d}/bits4.bmp", W, H, 4, pal, rows)

    # 8 bits with a palette, and greyscale.
    im = Image.new("P", (W, H))
    im.putpalette([c for i in range(256) for c in ((i * 3) & 0xFF, (255 - i) & 0xFF, (i * 7) & 0xFF)])
    for y in range(H):
        for x in range(W):
            im.putpixel((x, y), (x * 5 + y * 9) & 0xFF)
    im.save(f"{d}/bits8.bmp")
    im = Image.new("L", (W, H))
    for y in range(H):
        for x in range(W):
            im.putpixel((x, y), (x * 6 + y * 4) & 0xFF)
    im.save(f"{d}/bits8_grey.bmp")

    # 8 bits with the short core header and three-byte colours.
    pal3 = b"".join(bytes([i, (i * 2) & 0xFF, 255 - i]) for i in range(256))
    rows = [bytes((x * 3 + y * 17) & 0xFF for x in range(W)) for y in range(H)]
    pack_bmp(f"{d}/bits8_core.bmp", W, H, 8, pal3, rows, core=True)

    # 24 and 32 bits, Pillow's own writer.
    im = Image.new("RGB", (W, H))
    for y in range(H):
        for x in range(W):
            im.putpixel((x, y), pattern(x, y))
    im.save(f"{d}/bits24.bmp")
    im = Image.new("RGBA", (W, H))
    for y in range(H):
        for x in range(W):
            im.putpixel((x, y), pattern(x, y) + (255,))
    im.save(f"{d}/bits32.bmp")

    # 24 bits stored top-down.
    rows = [b"".join(bytes(pattern(x, y)[::-1]) for x in range(W)) for y in range(H)]
    pack_bmp(f"{d}/bits24_topdown.bmp", W, -H, 24, b"", rows)

    # 32 bits with bit fields.
    masks = struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)
    rows = [b"".join(bytes(pattern(x, y)[::-1]) + b"\0" for x in range(W)) for y in range(H)]
    pack_bmp(f"{d}/bits32_fields.bmp", W, H, 32, b"", rows, compression=3, masks=masks)

    # 16 bits, 5-6-5 bit fields.
    masks = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    def p565(x, y):
        r, g, b = pattern(x, y)
        return struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
    rows = [b"".join(p565(x, y) for x in range(W)) for y in range(H)]
    pack_bmp(f"{d}/bits16_565.bmp", W, H, 16, b"", rows, compression=3, masks=masks)

    # 24 bits with a colour table of four entries.
    pal = bytes([1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0])
    rows = [b"".join(bytes(pattern(x, y)[::-1]) for x in range(W)) for y in range(H)]
    pack_bmp(f"{d}/bits24_table.bmp", W, H, 24, pal, rows)

    import glob
    for path in glob.glob(f"{d}/*.bmp"):
        dump(path, path[:-4] + ".rgb")


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "decode":
        for path in sys.argv[2:]:
            dump(path, path + ".rgb")
    else:
        sys.exit("usage: bmp_fixtures.py make DIR | decode FILE...")
