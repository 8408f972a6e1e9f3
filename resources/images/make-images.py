#!/usr/bin/python3
"""Draws the small pictures that the report service carries as built-in resources.

The pictures are simple flat icons, drawn here so that they can be changed and
redrawn: /usr/bin/python3 make-images.py (needs Debian's python3-pil). The files are
committed; the build embeds them into the program.
"""
from PIL import Image, ImageDraw, ImageFont

BLUE = (40, 90, 160)
GREEN = (0, 128, 0)
RED = (200, 40, 40)
GREY = (120, 120, 120)
WHITE = (255, 255, 255)


def icon(name, draw_fn, size=(20, 20)):
    img = Image.new("RGB", size, WHITE)
    draw_fn(ImageDraw.Draw(img), size)
    img.convert("P", palette=Image.ADAPTIVE, colors=16).save(name + ".gif", transparency=0)


def back(d, s):   # arrow to the left
    d.polygon([(3, 10), (10, 3), (10, 7), (17, 7), (17, 13), (10, 13), (10, 17)], fill=BLUE)


def bar(d, s):    # bar chart
    for i, h in enumerate((8, 14, 5, 11)):
        d.rectangle([2 + i * 4, 18 - h, 4 + i * 4, 18], fill=(128, 128, 255), outline=BLUE)


def excel(d, s):  # green sheet with an X
    d.rectangle([2, 2, 17, 17], fill=GREEN)
    d.line([5, 5, 14, 14], fill=WHITE, width=2)
    d.line([14, 5, 5, 14], fill=WHITE, width=2)


def fakt(d, s):   # invoice page
    d.polygon([(4, 2), (13, 2), (16, 5), (16, 18), (4, 18)], fill=WHITE, outline=GREY)
    for y in (6, 9, 12, 15):
        d.line([6, y, 14, y], fill=BLUE)


def info(d, s):   # i in a circle
    d.ellipse([2, 2, 17, 17], fill=BLUE)
    d.rectangle([9, 8, 10, 14], fill=WHITE)
    d.rectangle([9, 5, 10, 6], fill=WHITE)


def logo(d, s):   # the K of Kalvora
    d.rectangle([0, 0, s[0] - 1, s[1] - 1], fill=BLUE)
    d.line([20, 8, 20, 32], fill=WHITE, width=5)
    d.line([22, 20, 36, 8], fill=WHITE, width=5)
    d.line([22, 20, 36, 32], fill=WHITE, width=5)
    d.text((46, 12), "Kalvora", fill=WHITE)


def pers(d, s):   # a person
    d.ellipse([7, 2, 12, 7], fill=BLUE)
    d.pieslice([3, 9, 16, 24], 180, 360, fill=BLUE)


def pie(d, s):    # pie chart
    d.pieslice([2, 2, 17, 17], 0, 250, fill=(128, 128, 255), outline=BLUE)
    d.pieslice([2, 2, 17, 17], 250, 360, fill=RED, outline=BLUE)


def pil(d, s):    # arrow to the right
    d.polygon([(17, 10), (10, 3), (10, 7), (3, 7), (3, 13), (10, 13), (10, 17)], fill=BLUE)


def timeglas(d, s):  # hourglass
    d.polygon([(5, 2), (15, 2), (10, 10)], fill=GREY)
    d.polygon([(5, 18), (15, 18), (10, 10)], fill=(230, 190, 60))
    d.line([5, 2, 15, 2], fill=BLUE, width=2)
    d.line([5, 18, 15, 18], fill=BLUE, width=2)


def trans(d, s):  # list of entries
    for y in (4, 8, 12, 16):
        d.line([3, y, 5, y], fill=BLUE, width=2)
        d.line([7, y, 17, y], fill=GREY)


icon("back", back)
icon("bar", bar)
icon("excel", excel)
icon("fakt", fakt)
icon("info", info)
icon("logo", logo, (120, 40))
icon("pers", pers)
icon("pie", pie)
icon("pil", pil)
icon("timeglas", timeglas, (32, 32))
icon("trans", trans)

# A pale background picture for the pages.
bg = Image.new("RGB", (64, 64), (246, 248, 252))
d = ImageDraw.Draw(bg)
for x in range(0, 64, 8):
    d.line([x, 0, x, 63], fill=(240, 243, 249))
bg.save("bgimage.jpg", quality=85)

# The traffic lights of the balance report, files of the web root.
def dot(path, colour):
    img = Image.new("RGBA", (14, 14), (255, 255, 255, 0))
    d = ImageDraw.Draw(img)
    d.ellipse([1, 1, 12, 12], fill=colour, outline=(90, 90, 90, 255))
    d.ellipse([4, 3, 7, 6], fill=(255, 255, 255, 140))
    img.save(path)


dot("../webroot/saldo/gdot.png", (40, 170, 60, 255))    # better than the target
dot("../webroot/saldo/error.png", (40, 170, 60, 255))   # more than 10 % better (lower is better)
dot("../webroot/saldo/rdot.png", (240, 190, 30, 255))   # 10-20 % worse
dot("../webroot/saldo/edot.png", (210, 40, 40, 255))    # more than 20 % worse
