#!/usr/bin/python3
"""Turns a terminal screen captured with `tmux capture-pane -e -p` into a PNG: every cell
with its character, foreground and background, in DejaVu Sans Mono (fonts-dejavu-core),
drawn with PIL (python3-pil).

    ansi2png.py CAPTURE.ans OUT.png [COLUMNS ROWS]
"""
import re
import sys

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
BOLD_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
SIZE = 16

# The 16 colours of a PC text screen, in ANSI order (black, red, green, yellow/brown,
# blue, magenta, cyan, white; then the bright ones).
BASE16 = [
    (0x00, 0x00, 0x00), (0xAA, 0x00, 0x00), (0x00, 0xAA, 0x00), (0xAA, 0x55, 0x00),
    (0x00, 0x00, 0xAA), (0xAA, 0x00, 0xAA), (0x00, 0xAA, 0xAA), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0xFF, 0x55, 0x55), (0x55, 0xFF, 0x55), (0xFF, 0xFF, 0x55),
    (0x55, 0x55, 0xFF), (0xFF, 0x55, 0xFF), (0x55, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]


def palette(n):
    if n < 16:
        return BASE16[n]
    if n < 232:
        n -= 16
        steps = [0, 95, 135, 175, 215, 255]
        return (steps[n // 36], steps[(n // 6) % 6], steps[n % 6])
    level = 8 + (n - 232) * 10
    return (level, level, level)


DEFAULT_FG = BASE16[7]
DEFAULT_BG = BASE16[0]


class Cell:
    __slots__ = ("char", "fg", "bg", "bold", "reverse")

    def __init__(self):
        self.char, self.fg, self.bg, self.bold, self.reverse = " ", None, None, False, False


def apply_sgr(params, state):
    codes = [int(p) if p else 0 for p in params.split(";")] if params else [0]
    i = 0
    while i < len(codes):
        c = codes[i]
        if c == 0:
            state.update(fg=None, bg=None, bold=False, reverse=False)
        elif c == 1:
            state["bold"] = True
        elif c == 22:
            state["bold"] = False
        elif c == 7:
            state["reverse"] = True
        elif c == 27:
            state["reverse"] = False
        elif 30 <= c <= 37:
            state["fg"] = c - 30
        elif 90 <= c <= 97:
            state["fg"] = c - 90 + 8
        elif 40 <= c <= 47:
            state["bg"] = c - 40
        elif 100 <= c <= 107:
            state["bg"] = c - 100 + 8
        elif c == 39:
            state["fg"] = None
        elif c == 49:
            state["bg"] = None
        elif c in (38, 48) and i + 1 < len(codes):
            key = "fg" if c == 38 else "bg"
            if codes[i + 1] == 5 and i + 2 < len(codes):
                state[key] = codes[i + 2]
                i += 2
            elif codes[i + 1] == 2 and i + 4 < len(codes):
                state[key] = tuple(codes[i + 2:i + 5])
                i += 4
        i += 1


def parse(text, columns, rows):
    grid = [[Cell() for _ in range(columns)] for _ in range(rows)]
    state = {"fg": None, "bg": None, "bold": False, "reverse": False}
    token = re.compile(r"\x1b\[([0-9;]*)([A-Za-z])|\x1b[()][0-9A-B]|\x1b.|([^\x1b])", re.S)
    row = col = 0
    for m in token.finditer(text):
        if m.group(3) is None:
            if m.group(2) == "m":
                apply_sgr(m.group(1), state)
            continue
        ch = m.group(3)
        if ch == "\n":
            row, col = row + 1, 0
            continue
        if ch == "\r" or row >= rows:
            continue
        if col < columns:
            cell = grid[row][col]
            cell.char, cell.fg, cell.bg = ch, state["fg"], state["bg"]
            cell.bold, cell.reverse = state["bold"], state["reverse"]
        col += 1
    return grid


def colour(value, default):
    if value is None:
        return default
    return value if isinstance(value, tuple) else palette(value)


def render(grid, out):
    font = ImageFont.truetype(FONT, SIZE)
    bold = ImageFont.truetype(BOLD_FONT, SIZE)
    width = round(font.getlength("M"))
    ascent, descent = font.getmetrics()
    height = ascent + descent  # the box-drawing glyphs span it, so frames join up
    image = Image.new("RGB", (width * len(grid[0]), height * len(grid)), DEFAULT_BG)
    draw = ImageDraw.Draw(image)
    for y, line in enumerate(grid):
        for x, cell in enumerate(line):
            fg, bg = colour(cell.fg, DEFAULT_FG), colour(cell.bg, DEFAULT_BG)
            if cell.bold and isinstance(cell.fg, int) and cell.fg < 8:
                fg = palette(cell.fg + 8)
            if cell.reverse:
                fg, bg = bg, fg
            box = (x * width, y * height, (x + 1) * width - 1, (y + 1) * height - 1)
            draw.rectangle(box, fill=bg)
            if cell.char == " ":
                continue
            if block_drawn(draw, cell.char, box, fg, bg):
                continue
            draw.text((x * width, y * height), cell.char, font=bold if cell.bold else font, fill=fg)
    image.save(out)


def block_drawn(draw, ch, box, fg, bg):
    """Shades and blocks fill the whole cell, as on the text screen; the font's glyphs
    leave gaps between the rows."""
    x0, y0, x1, y1 = box
    if ch == "\u2588":
        draw.rectangle(box, fill=fg)
    elif ch == "\u2580":
        draw.rectangle((x0, y0, x1, (y0 + y1) // 2), fill=fg)
    elif ch == "\u2584":
        draw.rectangle((x0, (y0 + y1) // 2 + 1, x1, y1), fill=fg)
    elif ch in "\u2591\u2592\u2593":
        density = {"\u2591": 4, "\u2592": 2, "\u2593": 1}[ch]
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                on = (x + 2 * (y % 2)) % 4 == 0 if density == 4 else (x + y) % 2 == 0
                if density == 1:
                    on = not ((x + 2 * (y % 2)) % 4 == 0)
                if on:
                    draw.point((x, y), fill=fg)
    else:
        return False
    return True


def main():
    if len(sys.argv) not in (3, 5):
        sys.exit(__doc__)
    columns, rows = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) == 5 else (80, 25)
    with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
        grid = parse(f.read(), columns, rows)
    render(grid, sys.argv[2])


if __name__ == "__main__":
    main()
