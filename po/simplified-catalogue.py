#!/usr/bin/env python3
"""Writes the Simplified Chinese catalogue from the template, by OpenCC.

Each text of the template (fenrow.pot: the program's own Traditional Chinese)
stays the msgid; its msgstr is the text converted from Taiwan's standard to
mainland China's, phrases and usage included (OpenCC's tw2sp: 軟體 -> 软件,
資料 -> 数据), so that nobody keeps a second Chinese catalogue by hand.

  simplified-catalogue.py --opencc OPENCC --template fenrow.pot --output zh_CN.po
"""
import argparse
import importlib.util
import pathlib
import subprocess
import sys

CONFIG = "tw2sp.json"
# Where tw2sp's phrase table and its character table both act on one word and
# leave it doubled (防寫保護: 防寫 -> 写保护, then 保護 -> 保护), the word once.
DOUBLED = {"写保护保护": "写保护"}


def catalogue_module():
    path = pathlib.Path(__file__).with_name("check-catalogue.py")
    found = importlib.util.spec_from_file_location("check_catalogue", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def escaped(text):
    """One line a text: OpenCC converts line by line and leaves ASCII alone."""
    return text.replace("\\", "\\\\").replace("\n", "\\n")


def unescaped(line):
    out, i = [], 0
    while i < len(line):
        if line[i] == "\\" and i + 1 < len(line):
            out.append("\n" if line[i + 1] == "n" else line[i + 1])
            i += 2
        else:
            out.append(line[i])
            i += 1
    return "".join(out)


def converted(opencc, texts):
    lines = "".join(escaped(text) + "\n" for text in texts)
    result = subprocess.run([opencc, "-c", CONFIG], input=lines, capture_output=True, text=True, encoding="utf-8",
                            check=True)
    out = result.stdout.split("\n")[:len(texts)]
    if len(out) != len(texts):
        sys.exit(f"{opencc} gave {len(out)} lines for {len(texts)} texts")
    texts = [unescaped(line) for line in out]
    for doubled, once in DOUBLED.items():
        texts = [text.replace(doubled, once) for text in texts]
    return texts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--opencc", default="opencc")
    parser.add_argument("--template", required=True, type=pathlib.Path)
    parser.add_argument("--output", required=True, type=pathlib.Path)
    arguments = parser.parse_args()

    module = catalogue_module()
    texts = list(module.read_po(arguments.template.read_text(encoding="utf-8")))
    translations = converted(arguments.opencc, texts)
    header = ('# Simplified Chinese texts of Fenrow, made from fenrow.pot at build time by\n'
              f'# opencc -c {CONFIG}; not edited by hand.\n'
              'msgid ""\nmsgstr ""\n"Project-Id-Version: fenrow\\n"\n"PO-Revision-Date: 2027-01-04 00:00+0000\\n"\n'
              f'"Last-Translator: opencc -c {CONFIG}\\n"\n"Language-Team: Chinese (simplified)\\n"\n"Language: zh_CN\\n"\n'
              '"MIME-Version: 1.0\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
              '"Content-Transfer-Encoding: 8bit\\n"\n')
    body = []
    for text, translation in zip(texts, translations):
        if sorted(module.PLACEHOLDER.findall(text)) != sorted(module.PLACEHOLDER.findall(translation)):
            sys.exit(f"the conversion does not keep the placeholders of {text!r}: {translation!r}")
        body.append(f"\nmsgid {module.quoted(text)}\nmsgstr {module.quoted(translation)}\n")
    arguments.output.parent.mkdir(parents=True, exist_ok=True)
    arguments.output.write_text(header + "".join(body), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
