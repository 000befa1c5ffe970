#!/usr/bin/python3
"""Writes the emoji shortcode table (a sorted C++ array) from the emoji package's names.

Usage: gen_shortcodes.py OUTPUT
"""
import re
import sys

from emoji.unicode_codes import EMOJI_DATA

NAME = re.compile(r"^:([a-z0-9_+-]+):$")
FULLY_QUALIFIED = 2  # the package's status number for a fully qualified sequence


def main() -> int:
    names = {}
    # A name shared by several sequences keeps the fully qualified one.
    for emoji, data in EMOJI_DATA.items():
        for name in [data["en"]] + data.get("alias", []):
            match = NAME.match(name)
            if not match:
                continue
            key = match.group(1)
            current = names.get(key)
            if current is None or (data.get("status") == FULLY_QUALIFIED and current[1] != FULLY_QUALIFIED):
                names[key] = (emoji, data.get("status"))
    lines = ["// Generated at build time from the emoji package's names; do not edit.",
             "#pragma once", "", "struct EmojiShortcode {", "    const char* name;",
             "    const char* emoji;", "};", "",
             "inline constexpr EmojiShortcode kEmojiShortcodes[] = {"]
    for key in sorted(names):
        encoded = "".join("\\x%02x" % b for b in names[key][0].encode("utf-8"))
        lines.append('    {"%s", "%s"},' % (key, encoded))
    lines.append("};")
    with open(sys.argv[1], "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
