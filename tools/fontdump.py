#!/usr/bin/env python3
"""Prints the glyphs of kernel/font.cpp as ASCII art, so a person can judge them.

Reads the tables straight from the source; it changes nothing. Usage:
  tools/fontdump.py console [TEXT]    the 5x9 console font (all glyphs without TEXT)
  tools/fontdump.py desktop [TEXT]    the 8x16 desktop font with its Turkish letters
"""
import pathlib
import re
import signal
import sys

SOURCE = pathlib.Path(__file__).resolve().parent.parent / "kernel" / "font.cpp"
NUMBER = re.compile(r"0x[0-9A-Fa-f]+")


def table(text, opening):
    """The lines between `opening` and the closing brace of that table."""
    start = text.index(opening)
    end = text.index("\n};", start)
    return text[start:end].splitlines()[1:]


def load():
    text = SOURCE.read_text(encoding="utf-8")
    console = {}
    for line in table(text, "font[font_entries] = {"):
        values = [int(v, 16) for v in NUMBER.findall(line.split("//")[0])]
        if len(values) == 10:
            console[values[0]] = values[1:]
    desktop = {}
    index = 0
    for line in table(text, "font8x16[font8x16_glyphs][font8x16_rows] = {"):
        code = line.split("//")[0]
        for glyph in re.findall(r"\{([^}]*)\}", code):
            values = [int(v, 16) for v in NUMBER.findall(glyph)]
            desktop[index] = values or [0] * 16
            index += 1
    for line in table(text, "font8x16_tr[font8x16_tr_entries] = {"):
        values = [int(v, 16) for v in NUMBER.findall(line.split("//")[0])]
        if len(values) == 17:
            desktop[values[0]] = values[1:]
    return console, desktop


def show(glyphs, width, text, per_line):
    chars = [c for c in text if ord(c) in glyphs]
    missing = sorted({c for c in text if ord(c) not in glyphs})
    for start in range(0, len(chars), per_line):
        group = chars[start:start + per_line]
        print("  ".join(f"{c!s:<{width}}" for c in group))
        for row in range(len(glyphs[ord(group[0])])):
            print("  ".join(
                "".join("#" if glyphs[ord(c)][row] >> (width - 1 - bit) & 1 else "."
                        for bit in range(width))
                for c in group))
        print()
    if missing:
        print("no glyph for:", " ".join(repr(c) for c in missing))


def main(argv):
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quiet when piped into head
    if len(argv) < 2 or argv[1] not in ("console", "desktop"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    console, desktop = load()
    if argv[1] == "console":
        text = argv[2] if len(argv) > 2 else "".join(chr(c) for c in console)
        show(console, 5, text, 12)
    else:
        text = argv[2] if len(argv) > 2 else "".join(chr(c) for c in sorted(desktop) if c > 32)
        show(desktop, 8, text, 8)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
