#!/usr/bin/env python3
"""Builds resources/translations.tsv from table.txt.

    python3 make_tsv.py           write the table
    python3 make_tsv.py --check   fail when the table is not what table.txt gives

The table is UTF-8 without byte-order mark, lines end with CR LF, two comment
lines come first, then one row of seven TAB-separated columns per source text.
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "table.txt")
TARGET = os.path.join(HERE, os.pardir, "translations.tsv")

LANGUAGES = ["de", "en", "es", "fr", "zh", "ja", "ru"]
HEADER = [
    "# Morvelintaque Übersetzungen: Deutsch (Original) | English | Español | Français | 中文 | 日本語 | Русский",
    "# Fehlt eine Spalte, gilt Englisch, sonst Deutsch. Platzhalter %1 %2 %3 bleiben stehen.",
]
PLACEHOLDER = re.compile(r"%[123]")


def unquote(text, where):
    if len(text) >= 2 and text[0] == '"' and text[-1] == '"':
        return text[1:-1]
    if text != text.strip(" "):
        sys.exit(f"{where}: blanks at the edge of a text must be quoted")
    return text


def read_rows(path):
    rows, block = [], []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines + [""], start=1):
        where = f"{os.path.basename(path)}:{number}"
        if line.startswith("#"):
            continue
        if line == "":
            if block:
                if len(block) != len(LANGUAGES):
                    sys.exit(f"{where}: block ends after {len(block)} of {len(LANGUAGES)} languages")
                rows.append(block)
                block = []
            continue
        code, sep, text = line.partition(" ")
        expected = LANGUAGES[len(block)] if len(block) < len(LANGUAGES) else None
        if sep != " " or code != expected:
            sys.exit(f"{where}: expected a line for '{expected}'")
        block.append(unquote(text, where))
    return rows


def edges(text):
    return (text[:1] == " ", text[-1:] == " ")


def check_rows(rows):
    seen = set()
    for index, row in enumerate(rows, start=1):
        source = row[0]
        shown = source.split("|")[0]
        if source in seen:
            sys.exit(f"row {index}: source occurs twice: {source!r}")
        seen.add(source)
        for code, text in zip(LANGUAGES, row):
            where = f"row {index} ({code})"
            if not text:
                sys.exit(f"{where}: empty")
            if "\t" in text or "\r" in text:
                sys.exit(f"{where}: TAB or CR inside a text")
            if code != "de" and "|" in text:
                sys.exit(f"{where}: translations never contain '|'")
            if sorted(PLACEHOLDER.findall(text)) != sorted(PLACEHOLDER.findall(source)):
                sys.exit(f"{where}: placeholders differ from the source")
            for escape in ("\\n", "\\t"):
                if text.count(escape) != source.count(escape):
                    sys.exit(f"{where}: escapes differ from the source")
            if edges(text) != edges(shown):
                sys.exit(f"{where}: leading or trailing blanks differ from the source")


def render(rows):
    lines = HEADER + ["\t".join(row) for row in rows]
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


def main():
    rows = read_rows(SOURCE)
    check_rows(rows)
    data = render(rows)
    if "--check" in sys.argv[1:]:
        with open(TARGET, "rb") as f:
            if f.read() != data:
                sys.exit("translations.tsv is out of date: run make_tsv.py")
        print(f"translations.tsv is up to date ({len(rows)} rows)")
        return
    with open(TARGET, "wb") as f:
        f.write(data)
    print(f"wrote {os.path.normpath(TARGET)}: {len(rows)} rows, {len(data)} bytes")


if __name__ == "__main__":
    main()
