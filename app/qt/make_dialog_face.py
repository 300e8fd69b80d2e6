#!/usr/bin/env python3
"""Cuts the dialogs' Japanese face down to the characters velmiro's own texts use, and writes it
as a C++ array that the program registers with Qt at start.

The system's gothic is a face of some megabytes, which Qt maps and reads at the first measure of
the window's font; this cut of it holds printable ASCII and every other character that appears in
the given sources (the window's, the menus' and the boxes' texts), some tens of kilobytes. A
character it lacks, in a path or a device's name, still comes from the system's faces.

Usage: make_dialog_face.py FONT.ttf FAMILY OUTPUT.cpp SOURCE...
"""
import io
import sys

from fontTools import subset
from fontTools.ttLib import TTFont


def characters(sources):
    text = {chr(c) for c in range(0x20, 0x7F)}
    for path in sources:
        with open(path, encoding="utf-8") as source:
            text.update(c for c in source.read() if ord(c) > 0x7F)
    return "".join(sorted(text))


def cut(font_path, family, text):
    font = TTFont(font_path)
    options = subset.Options()
    options.layout_features = ["*"]
    subsetter = subset.Subsetter(options)
    subsetter.populate(text=text)
    subsetter.subset(font)
    # Its own family, so that the system's whole face of the old name is never mistaken for it.
    style = "Regular"
    for record in font["name"].names:
        if record.nameID in (1, 16):
            record.string = family
        elif record.nameID in (4, 18):
            record.string = family + " " + style
        elif record.nameID == 6:
            record.string = family.replace(" ", "") + "-" + style
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


def main(argv):
    if len(argv) < 5:
        sys.stderr.write(__doc__)
        return 2
    font_path, family, output, sources = argv[1], argv[2], argv[3], argv[4:]
    data = cut(font_path, family, characters(sources))
    lines = [
        "// Written by make_dialog_face.py from %s: do not edit." % font_path.rsplit("/", 1)[-1],
        "#include <cstddef>",
        "",
        "extern const std::size_t kDialogFaceSize = %d;" % len(data),
        "alignas(4) extern const unsigned char kDialogFace[] = {",
    ]
    for start in range(0, len(data), 20):
        lines.append("    " + ",".join(str(b) for b in data[start:start + 20]) + ",")
    lines.append("};")
    with open(output, "w", encoding="ascii") as out:
        out.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
