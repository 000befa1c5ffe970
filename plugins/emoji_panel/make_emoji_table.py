#!/usr/bin/python3
"""Writes the emoji panel's table as C++ from the Unicode emoji test file (groups, subgroups, order,
skin-tone variants) and the CLDR annotations (names and search keywords, English and Chinese).

usage: make_emoji_table.py EMOJI_TEST ANNOTATIONS_DIR OUTPUT
"""

import os
import sys
import xml.etree.ElementTree as ET

TONES = [0x1F3FB, 0x1F3FC, 0x1F3FD, 0x1F3FE, 0x1F3FF]
SKIPPED_GROUPS = {"Component"}


def key(text):
    # Annotations leave out the presentation selector; the test file keeps it.
    return text.replace("\ufe0f", "")


def read_annotations(paths):
    names, keywords = {}, {}
    for path in paths:
        if not os.path.exists(path):
            continue
        for node in ET.parse(path).getroot().iter("annotation"):
            cp = key(node.get("cp", ""))
            text = (node.text or "").strip()
            if not cp or not text or text == "↑↑↑":
                continue
            if node.get("type") == "tts":
                names.setdefault(cp, text)
            else:
                keywords.setdefault(cp, [w.strip() for w in text.split("|") if w.strip()])
    return names, keywords


def read_test_file(path):
    """The fully-qualified emoji in file order: (group, subgroup, glyph, name, codepoints)."""
    rows, group, subgroup = [], None, None
    with open(path, encoding="utf-8") as source:
        for line in source:
            line = line.rstrip("\n")
            if line.startswith("# group:"):
                group = line.split(":", 1)[1].strip()
            elif line.startswith("# subgroup:"):
                subgroup = line.split(":", 1)[1].strip()
            elif line and not line.startswith("#"):
                fields, _, comment = line.partition("#")
                points, _, status = fields.partition(";")
                if status.strip() != "fully-qualified" or group in SKIPPED_GROUPS:
                    continue
                codepoints = [int(p, 16) for p in points.split()]
                glyph = "".join(chr(c) for c in codepoints)
                # "# 😀 E1.0 grinning face": the name follows the version.
                name = comment.strip().split(" ", 2)[2] if comment.strip().count(" ") >= 2 else ""
                rows.append((group, subgroup, glyph, name, codepoints))
    return rows


def c_string(text):
    out = []
    for byte in text.encode("utf-8"):
        if 0x20 <= byte < 0x7F and byte not in (0x22, 0x5C, 0x3F):
            out.append(chr(byte))
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


def main():
    test_path, annotations_dir, output = sys.argv[1:4]
    names_en, words_en = read_annotations(
        [os.path.join(annotations_dir, "annotations", "en.xml"),
         os.path.join(annotations_dir, "annotationsDerived", "en.xml")])
    names_zh, words_zh = read_annotations(
        [os.path.join(annotations_dir, "annotations", "zh.xml"),
         os.path.join(annotations_dir, "annotationsDerived", "zh.xml")])

    rows = read_test_file(test_path)
    bases, tones = [], {}
    for group, subgroup, glyph, name, codepoints in rows:
        used = [c for c in codepoints if c in TONES]
        if not used:
            bases.append((group, subgroup, glyph, name))
            continue
        # Only variants with one tone throughout become the base's tone choices; mixed tones (two
        # people of different tones) stay out of the panel.
        if len(set(used)) != 1:
            continue
        base = key("".join(chr(c) for c in codepoints if c not in TONES))
        tones.setdefault(base, [None] * 5)[TONES.index(used[0])] = glyph

    lines = [
        "// Generated at build time from the Unicode emoji test file and the CLDR annotations.",
        '#include "emoji_table.h"',
        "",
        "namespace vesk::emoji_table {",
        "",
        "const Entry entries[] = {",
    ]
    for group, subgroup, glyph, name in bases:
        k = key(glyph)
        variants = tones.get(k)
        tone_text = " ".join(variants) if variants and all(variants) else ""
        keywords_en = [subgroup] + words_en.get(k, [])
        lines.append("    {%s, %s, %s, %s, %s, %s, %s}," % (
            c_string(group), c_string(glyph), c_string(names_en.get(k, name)),
            c_string(names_zh.get(k, "")), c_string("|".join(keywords_en)),
            c_string("|".join(words_zh.get(k, []))), c_string(tone_text)))
    lines += [
        "};",
        "",
        "const int entryCount = %d;" % len(bases),
        "",
        "} // namespace vesk::emoji_table",
        "",
    ]
    temporary = output + ".part"
    with open(temporary, "w", encoding="ascii") as target:
        target.write("\n".join(lines))
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
