#!/usr/bin/python3
"""Makes the client's font family from DejaVu Sans under the family name "PT Vemra Fact".

Usage: make_fonts.py <source.ttf> <target.ttf>

Only the family, full, unique and PostScript names change; glyphs, weight and slant stay as
they are. The DejaVu licence allows modified copies under a name without "Bitstream" or "Vera";
its text travels with the files (LICENSE-DejaVu.txt).
"""
import sys

from fontTools.ttLib import TTFont

SOURCE_FAMILY = "DejaVu Sans"
FAMILY = "PT Vemra Fact"
POSTSCRIPT_FAMILY = "PTVemraFact"

# family, unique identifier, full name, typographic family
FAMILY_NAME_IDS = (1, 3, 4, 16)
POSTSCRIPT_NAME_ID = 6


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_fonts.py <source.ttf> <target.ttf>")
    source, target = sys.argv[1:]
    font = TTFont(source)
    renamed = False
    for record in font["name"].names:
        text = record.toUnicode()
        if record.nameID in FAMILY_NAME_IDS and text.startswith(SOURCE_FAMILY):
            record.string = FAMILY + text[len(SOURCE_FAMILY):]
            renamed = renamed or record.nameID == 1
        elif record.nameID == POSTSCRIPT_NAME_ID:
            compact = SOURCE_FAMILY.replace(" ", "")
            if not text.startswith(compact):
                sys.exit(f"{source}: unexpected PostScript name {text!r}")
            record.string = POSTSCRIPT_FAMILY + text[len(compact):]
    if not renamed:
        sys.exit(f"{source}: no family name {SOURCE_FAMILY!r} to rename")
    font.save(target)


if __name__ == "__main__":
    main()
