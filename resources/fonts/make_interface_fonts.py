#!/usr/bin/env python3
"""Builds the interface's embedded typefaces from Debian's Noto Sans CJK.

    make_interface_fonts.py --table translations.tsv --fonts /usr/share/fonts/opentype/noto \
                            --dejavu /usr/share/fonts/truetype/dejavu --out DIR

Writes DIR/InterfaceFontData.h and DIR/InterfaceFontData.cpp: four OpenType subsets renamed
"Morvelintaque Sans" (Chinese glyph forms) and "Morvelintaque Sans JP" (Japanese glyph forms),
each Regular and Bold, and two small symbol faces, as C++ byte arrays. Noto Sans CJK is the
one face Debian has that draws Latin, Cyrillic, Chinese and Japanese alike, so all seven
interface languages share one design; the arrows and shapes it lacks come from DejaVu Sans
and then DejaVu Serif. The subsets keep the fonts' copyright and licence records; modified
versions take other names, as both licences ask.

    Morvelintaque Sans Regular    every character of the translation table, Latin, Greek,
                                  Cyrillic, kana, GB 2312 and JIS X 0208: the face every
                                  other one falls back to, so that names a user types or
                                  files they load also draw
                                  (its quotes, middle dot and ellipsis are the proportional
                                  Latin ones, since five of the languages are written so)
    Morvelintaque Sans Bold       the table, Latin, Greek, Cyrillic, kana
    Morvelintaque Sans JP ...     the Japanese column, Latin and kana
    Morvelintaque Symbols (2)     arrows, technical signs, shapes and dingbats

Needs python3-fonttools, fonts-noto-cjk and fonts-dejavu-core. The output does not change
between runs on the same inputs, so compiler caches hit.
"""

import argparse
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTCollection, TTFont

FAMILY = "Morvelintaque Sans"
JAPANESE_COLUMN = 5


def span(first, last):
    return {chr(c) for c in range(first, last + 1)}


LATIN = (span(0x20, 0x7E) | span(0xA0, 0x24F) | span(0x2000, 0x206F) | span(0x20A0, 0x20BF)
         | span(0x2100, 0x215F) | span(0x2190, 0x23FF) | span(0x2460, 0x27BF) | {"\ufffd"})
GREEK_CYRILLIC = span(0x370, 0x4FF)
KANA = span(0x3000, 0x30FF) | span(0x31F0, 0x31FF) | span(0xFF00, 0xFFEF)
SYMBOLS = (span(0x2190, 0x21FF) | span(0x2300, 0x23FF) | span(0x2460, 0x27BF) | span(0x27F0, 0x27FF)
           | span(0x2900, 0x297F) | span(0x2B00, 0x2BFF))


def double_byte_set(codec, first_lead, last_lead):
    """Every character of a two-byte EUC character set."""
    chars = set()
    for lead in range(first_lead, last_lead + 1):
        for trail in range(0xA1, 0xFF):
            try:
                chars.update(bytes([lead, trail]).decode(codec))
            except UnicodeDecodeError:
                pass
    return chars


def read_table(path):
    """All characters of the table, and those of the Japanese column."""
    every, japanese = set(), set()
    with open(path, encoding="utf-8-sig") as f:
        for line in f.read().splitlines():
            if line.startswith("#"):
                every.update(line)
                continue
            columns = line.split("\t")
            for column in columns:
                every.update(column)
            if len(columns) > JAPANESE_COLUMN:
                japanese.update(columns[JAPANESE_COLUMN])
    return every, japanese


def face_from(path, family):
    """The face of a font file or collection whose family name is `family`."""
    if not path.endswith(".ttc"):
        font = TTFont(path, lazy=True, recalcTimestamp=False)
        if font["name"].getDebugName(1) == family:
            return font
        sys.exit(f"{path} is not '{family}'")
    collection = TTCollection(path, lazy=True)
    for font in collection.fonts:
        if font["name"].getDebugName(1) == family:
            font.recalcTimestamp = False
            return font
    sys.exit(f"{collection_path} has no face '{family}'")


def rename(font, family, style):
    full = f"{family} {style}" if style != "Regular" else family
    postscript = family.replace(" ", "") + "-" + style
    table = font["name"]
    for name_id in (1, 2, 3, 4, 6, 16, 17):
        table.removeNames(nameID=name_id)
    for name_id, text in ((1, family), (2, style), (3, postscript), (4, full), (6, postscript),
                          (16, family), (17, style)):
        table.setName(text, name_id, 3, 1, 0x409)
    if "CFF " in font:
        cff = font["CFF "].cff
        cff.fontNames = [postscript]
        top = cff.topDictIndex[0]
        top.FamilyName = family
        top.FullName = full


# Punctuation that Noto Sans CJK SC draws full width and centred, as Chinese typesetting
# wants; German, English, Spanish, French and Russian want it proportional and on the line.
LATIN_PUNCTUATION = "\u2018\u2019\u201C\u201D\u00B7\u2026"


def use_latin_punctuation(font, japanese):
    """Maps LATIN_PUNCTUATION to the proportional glyphs of the same collection: the
    face's own 'pwid' form where it has one, else the glyph the Japanese face uses."""
    proportional = {}
    gsub = font["GSUB"].table
    for record in gsub.FeatureList.FeatureRecord:
        if record.FeatureTag != "pwid":
            continue
        for index in record.Feature.LookupListIndex:
            for table in gsub.LookupList.Lookup[index].SubTable:
                table = getattr(table, "ExtSubTable", table)
                proportional.update(getattr(table, "mapping", {}))
    own, theirs = font.getBestCmap(), japanese.getBestCmap()
    remap = {ord(c): proportional.get(own[ord(c)], theirs[ord(c)]) for c in LATIN_PUNCTUATION}
    for table in font["cmap"].tables:
        if table.isUnicode():
            for code, glyph in remap.items():
                if code in table.cmap:
                    table.cmap[code] = glyph


def make_subset(font, chars):
    options = subset.Options()
    options.name_IDs = ["*"]          # keep the copyright and licence records
    options.name_languages = ["*"]
    options.layout_features = []      # JUCE lays text out without shaping
    options.hinting = False
    options.notdef_outline = False    # an empty .notdef: a missing glyph must not draw a box
    options.glyph_names = False
    options.drop_tables = options.drop_tables + ["FFTM"]   # a FontForge time stamp
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=sorted(ord(c) for c in chars if ord(c) >= 0x20))
    subsetter.subset(font)
    return font


def encode(font):
    import io
    buffer = io.BytesIO()
    font.save(buffer)
    return buffer.getvalue()


def write_sources(out, faces):
    names = [name for name, _ in faces]
    header = ["// Generated by resources/fonts/make_interface_fonts.py: do not edit.",
              "#pragma once", "", "#include <cstddef>", "", "namespace InterfaceFontData", "{"]
    for name in names:
        header.append(f"extern const char* const {name};")
        header.append(f"extern const std::size_t {name}Size;")
    header += ["}", ""]

    source = ["// Generated by resources/fonts/make_interface_fonts.py: do not edit.",
              '#include "InterfaceFontData.h"', ""]
    for name, data in faces:
        # A string literal compiles several times faster than a list of numbers.
        source.append(f"alignas (16) static const char {name}Bytes[] =")
        for start in range(0, len(data), 48):
            chunk = "".join(f"\\{b:03o}" for b in data[start:start + 48])
            source.append(f'    "{chunk}"')
        source.append(";")
        source.append(f"const char* const InterfaceFontData::{name} = {name}Bytes;")
        source.append(f"const std::size_t InterfaceFontData::{name}Size = {len(data)};")
        source.append("")

    os.makedirs(out, exist_ok=True)
    for file_name, lines in (("InterfaceFontData.h", header), ("InterfaceFontData.cpp", source)):
        path = os.path.join(out, file_name)
        text = "\n".join(lines) + "\n"
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--table", required=True)
    parser.add_argument("--fonts", required=True, help="folder of NotoSansCJK-*.ttc")
    parser.add_argument("--dejavu", required=True, help="folder of DejaVuSans.ttf and DejaVuSerif.ttf")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    table, japanese = read_table(args.table)
    common_han = double_byte_set("gb2312", 0xA1, 0xF7) | double_byte_set("euc_jp", 0xA1, 0xF4)
    regular = os.path.join(args.fonts, "NotoSansCJK-Regular.ttc")
    bold = os.path.join(args.fonts, "NotoSansCJK-Bold.ttc")
    dejavu_sans = os.path.join(args.dejavu, "DejaVuSans.ttf")
    dejavu_serif = os.path.join(args.dejavu, "DejaVuSerif.ttf")
    sans_symbols = {chr(c) for c in face_from(dejavu_sans, "DejaVu Sans").getBestCmap()} & SYMBOLS

    plan = [
        ("sansRegular", regular, "Noto Sans CJK SC", FAMILY, "Regular",
         table | LATIN | GREEK_CYRILLIC | KANA | common_han),
        ("sansBold", bold, "Noto Sans CJK SC", FAMILY, "Bold", table | LATIN | GREEK_CYRILLIC | KANA),
        ("japaneseRegular", regular, "Noto Sans CJK JP", FAMILY + " JP", "Regular", japanese | LATIN | KANA),
        ("japaneseBold", bold, "Noto Sans CJK JP", FAMILY + " JP", "Bold", japanese | LATIN | KANA),
        ("symbols", dejavu_sans, "DejaVu Sans", "Morvelintaque Symbols", "Regular", SYMBOLS),
        ("moreSymbols", dejavu_serif, "DejaVu Serif", "Morvelintaque Symbols 2", "Regular",
         SYMBOLS - sans_symbols),
    ]

    faces, drawn = [], set()
    for name, path, source_family, family, style, chars in plan:
        font = face_from(path, source_family)
        if name.startswith("sans"):
            use_latin_punctuation(font, face_from(path, "Noto Sans CJK JP"))
        font = make_subset(font, chars)
        rename(font, family, style)
        if name in ("sansRegular", "symbols", "moreSymbols"):
            drawn.update(chr(c) for c in font.getBestCmap())
        faces.append((name, encode(font)))

    missing = sorted(c for c in table if ord(c) > 0x20 and not c.isspace() and c not in drawn)
    if missing:
        # The test of the interface fonts names the rows; the build still goes on.
        print(f"warning: the interface typefaces cannot draw {''.join(missing)!r}", file=sys.stderr)

    write_sources(args.out, faces)


if __name__ == "__main__":
    main()
