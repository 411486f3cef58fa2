#!/usr/bin/env python3
"""Writes the desktop entry or the AppStream metainfo with the player's
languages added, from the launcher's translation files (context "Desktop").

  localize-desktop.py desktop IN OUT TS...   Name/GenericName/Comment[lang]=
  localize-desktop.py metainfo IN OUT TS...  <summary xml:lang="lang">

A text missing, unfinished or empty in a file is left out for that language:
the desktop shows the English one."""
import os
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape


def translations(ts_path):
    """The finished "Desktop" translations of one file, and its language."""
    root = ET.parse(ts_path).getroot()
    # The file's tag ("de", "pt_BR"), as the desktop keys want it.
    language = os.path.basename(ts_path)[len("quorbel_"):-len(".ts")]
    found = {}
    for context in root.iter("context"):
        if context.findtext("name") != "Desktop":
            continue
        for message in context.iter("message"):
            source = message.findtext("source")
            translation = message.find("translation")
            if source is None or translation is None or translation.get("type") in ("unfinished", "obsolete", "vanished"):
                continue
            text = (translation.text or "").strip()
            if text and "\n" not in text:
                found[source] = text
    return language, found


def desktop(lines, table):
    out = []
    for line in lines:
        out.append(line)
        key, sep, value = line.partition("=")
        if not sep or "[" in key or key not in ("Name", "GenericName", "Comment"):
            continue
        for language, found in table:
            if value in found:
                out.append(f"{key}[{language}]={found[value]}")
    return out


def metainfo(lines, table):
    out = []
    for line in lines:
        out.append(line)
        stripped = line.strip()
        if not (stripped.startswith("<summary>") and stripped.endswith("</summary>")):
            continue
        indent = line[: len(line) - len(line.lstrip())]
        value = stripped[len("<summary>"):-len("</summary>")]
        for language, found in table:
            if value in found:
                out.append(f'{indent}<summary xml:lang="{language}">{escape(found[value])}</summary>')
    return out


def main():
    kind, source, target, *ts_files = sys.argv[1:]
    table = [translations(path) for path in sorted(ts_files)]
    with open(source, encoding="utf-8") as f:
        lines = f.read().splitlines()
    lines = desktop(lines, table) if kind == "desktop" else metainfo(lines, table)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    temporary = target + ".partial"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(temporary, target)


if __name__ == "__main__":
    main()
