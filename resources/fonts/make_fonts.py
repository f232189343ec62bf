#!/usr/bin/python3
"""Makes the client's font family from DejaVu Sans under the family name "PT Vemra Fact".

Usage: make_fonts.py <source.ttf> <target.ttf>

The family, full, unique and PostScript names change, and the faces keep the characters of
the Latin, Greek and Cyrillic scripts with their punctuation and common symbols; weight, slant,
hinting and layout features stay as they are. Every client start reads these files into memory,
and the whole of DejaVu is three times their size. A character outside them is drawn from the
system's fonts, DejaVu Sans itself among them, since the client depends on its package.
The DejaVu licence allows modified copies under a name without "Bitstream" or "Vera"; its text
travels with the files (LICENSE-DejaVu.txt).
"""
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

SOURCE_FAMILY = "DejaVu Sans"
FAMILY = "PT Vemra Fact"
POSTSCRIPT_FAMILY = "PTVemraFact"

# family, unique identifier, full name, typographic family
FAMILY_NAME_IDS = (1, 3, 4, 16)
POSTSCRIPT_NAME_ID = 6

# first and last code point of each block kept
KEPT_BLOCKS = (
    (0x0020, 0x007E),  # Basic Latin
    (0x00A0, 0x024F),  # Latin-1 Supplement, Latin Extended-A and -B
    (0x02B0, 0x036F),  # spacing modifiers, combining diacritical marks
    (0x0370, 0x03FF),  # Greek
    (0x0400, 0x052F),  # Cyrillic and its supplement
    (0x1E00, 0x1EFF),  # Latin Extended Additional
    (0x2000, 0x206F),  # General Punctuation
    (0x20A0, 0x20CF),  # currency signs
    (0x2100, 0x22FF),  # letterlike symbols, number forms, arrows, mathematical operators
    (0x2500, 0x25FF),  # box drawing, block elements, geometric shapes
    (0xFFFD, 0xFFFD),  # replacement character
)


def keep_common_scripts(font):
    options = subset.Options()
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.name_legacy = True
    options.notdef_outline = True
    options.hinting = True
    options.glyph_names = False
    # a table the subsetter does not know (FontForge's time stamp) is dropped, not an error
    options.drop_tables += ["FFTM"]
    subsetter = subset.Subsetter(options)
    unicodes = set()
    for first, last in KEPT_BLOCKS:
        unicodes.update(range(first, last + 1))
    subsetter.populate(unicodes=unicodes)
    subsetter.subset(font)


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
    keep_common_scripts(font)
    font.save(target)


if __name__ == "__main__":
    main()
