#!/usr/bin/env python3
"""Checks a catalogue against the texts of the code, or writes their template.

The texts are what xgettext finds in the sources: the arguments of
Translated(), UiText() (the window's) and UI_TEXT(), and the texts of
res/StringTable.txt. Every string literal that is not ASCII must be one of
them (the program's own texts are Traditional Chinese, its log lines ASCII
English), so that a text added to the code without its mark is found as well
as one that has no translation.

  check-catalogue.py --xgettext XGETTEXT --source DIR --check en.po
  check-catalogue.py --xgettext XGETTEXT --source DIR --write-template fenrow.pot
  check-catalogue.py --xgettext XGETTEXT --source DIR --check-template fenrow.pot
"""
import argparse
import pathlib
import re
import subprocess
import sys
import tempfile

# The folders whose code shows texts or may compose them; tests, benchmarks
# and fuzzers hold texts of their own.
SOURCE_FOLDERS = ["app", "agent", "cli", "update", "engine", "device", "files", "net", "archive", "platform", "res"]
KEYWORDS = ["Translated", "UiText", "UI_TEXT"]
PLACEHOLDER = re.compile(r"%[1-9]")


def source_files(root):
    files = []
    for folder in SOURCE_FOLDERS:
        for pattern in ("*.cpp", "*.h"):
            files.extend(sorted((root / folder).rglob(pattern)))
    return files


def unquote(text):
    return re.sub(r'\\(.)', lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text)


def read_po(text):
    """msgid -> msgstr of a .po or .pot text (no plural forms or contexts)."""
    entries = {}
    current = None
    parts = {}
    for line in text.splitlines() + [""]:
        line = line.strip()
        match = re.match(r'^(msgid|msgstr) "(.*)"$', line)
        if match:
            current = match.group(1)
            if current == "msgid" and "msgstr" in parts:
                entries[parts["msgid"]] = parts["msgstr"]
                parts = {}
            parts[current] = unquote(match.group(2))
        elif line.startswith('"') and current:
            parts[current] += unquote(line[1:-1])
        elif not line or line.startswith("#"):
            current = None
    if "msgid" in parts and "msgstr" in parts:
        entries[parts["msgid"]] = parts["msgstr"]
    entries.pop("", None)  # the header
    return entries


def xgettext(tool, files, options, quiet=False):
    with tempfile.TemporaryDirectory() as folder:
        listing = pathlib.Path(folder) / "files"
        listing.write_text("".join(f"{name}\n" for name in files))
        output = pathlib.Path(folder) / "out.pot"
        subprocess.run([tool, "--from-code=UTF-8", "--language=C++", "--force-po", "--no-wrap",
                        "--files-from", str(listing), "-o", str(output)] + options, check=True,
                       stderr=subprocess.DEVNULL if quiet else None)
        return output.read_text(encoding="utf-8")


def string_table_texts(root):
    texts = []
    for line in (root / "res" / "StringTable.txt").read_text(encoding="utf-8").splitlines():
        _, _, text = line.partition("\t")
        if text and not text.isascii():
            texts.append(text)
    return texts


def marked_texts(tool, root, files):
    options = ["--keyword"] + [f"--keyword={word}" for word in KEYWORDS]
    texts = list(read_po(xgettext(tool, files, options)))
    return texts + [text for text in string_table_texts(root) if text not in texts]


def unmarked_texts(tool, files, marked):
    # Every literal, the empty ones and the log's too: xgettext's warnings about them are no news.
    literals = read_po(xgettext(tool, files, ["--extract-all"], quiet=True))
    return [text for text in literals if not text.isascii() and text not in marked]


def quoted(text):
    escaped = text.replace("\\", "\\\\").replace('"', '\\"').replace("\t", "\\t")
    lines = escaped.split("\n")
    if len(lines) == 1:
        return f'"{escaped}"'
    pieces = [line + "\\n" for line in lines[:-1]] + ([lines[-1]] if lines[-1] else [])
    return '""\n' + "\n".join(f'"{piece}"' for piece in pieces)


def write_template(path, texts):
    header = ('msgid ""\nmsgstr ""\n"Project-Id-Version: fenrow\\n"\n'
              '"Content-Type: text/plain; charset=UTF-8\\n"\n"Content-Transfer-Encoding: 8bit\\n"\n')
    body = "".join(f"\nmsgid {quoted(text)}\nmsgstr \"\"\n" for text in texts)
    pathlib.Path(path).write_text(header + body, encoding="utf-8")


def problems(catalogue, texts, unmarked):
    found = []
    for text in unmarked:
        found.append(f"not marked for translation (Translated, UiText or UI_TEXT): {text!r}")
    for text in texts:
        translation = catalogue.get(text, "")
        if not translation:
            found.append(f"no translation: {text!r}")
        elif sorted(PLACEHOLDER.findall(text)) != sorted(PLACEHOLDER.findall(translation)):
            found.append(f"the translation does not keep the placeholders of {text!r}: {translation!r}")
    for text in catalogue:
        if text not in texts:
            found.append(f"translated but no longer in the code: {text!r}")
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--xgettext", default="xgettext")
    parser.add_argument("--source", required=True, type=pathlib.Path)
    action = parser.add_mutually_exclusive_group(required=True)
    action.add_argument("--check", type=pathlib.Path)
    action.add_argument("--write-template", type=pathlib.Path)
    action.add_argument("--check-template", type=pathlib.Path)
    arguments = parser.parse_args()

    files = source_files(arguments.source)
    texts = marked_texts(arguments.xgettext, arguments.source, files)
    if arguments.write_template:
        write_template(arguments.write_template, texts)
        return 0
    if arguments.check_template:
        with tempfile.TemporaryDirectory() as folder:
            current = pathlib.Path(folder) / "fenrow.pot"
            write_template(current, texts)
            if current.read_text(encoding="utf-8") == arguments.check_template.read_text(encoding="utf-8"):
                print(f"{arguments.check_template.name}: {len(texts)} texts, current")
                return 0
        print(f"{arguments.check_template.name}: not the texts of the code; "
              "cmake --build build --target fenrow-pot writes it again")
        return 1
    catalogue = read_po(arguments.check.read_text(encoding="utf-8"))
    found = problems(catalogue, texts, unmarked_texts(arguments.xgettext, files, texts))
    for problem in found:
        print(f"{arguments.check.name}: {problem}")
    print(f"{arguments.check.name}: {len(texts)} texts, {len(found)} problems")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
