#!/usr/bin/env python3
"""Writes fuzz/seeds/ from the inputs of the key parser's test tables.

Each seed is one byte for the character set (0 UTF-8, 1 single-byte,
2 EUC-JP, 3 GB18030), then the row's bytes. A seed is named by the first 16
hex digits of its SHA-1, so that a new row adds one file and renames none,
and rows with the same bytes share one. Run from the project's root after
changing tests/key_parser_test.cpp:  tools/gen_fuzz_seeds.py
With --check, it changes nothing and fails if fuzz/seeds/ is not what it
would write (tools/lint.sh runs it so).
"""
import hashlib
import os
import re
import sys

SEEDS = 'fuzz/seeds'

SETS = {'C.UTF-8': 0, 'ru_RU.KOI8-R': 1, 'ru_RU.CP1251': 1, 'ja_JP.EUC-JP': 2, 'zh_CN.GB18030': 3,
        'ko_KR.EUC-KR': 4, 'zh_TW.BIG5': 5}
ESCAPES = {'r': 13, 'n': 10, '\\': 92, '"': 34}


def unescape(literal):
    """The bytes of a C++ string literal's body, UTF-8 text as it stands."""
    raw = literal.encode('utf-8')
    out = bytearray()
    i = 0
    while i < len(raw):
        if raw[i] != 0x5C:
            out.append(raw[i])
            i += 1
        elif raw[i + 1:i + 2] == b'x':
            digits = re.match(rb'[0-9a-fA-F]{1,2}', raw[i + 2:i + 4]).group()
            out.append(int(digits, 16))
            i += 2 + len(digits)
        else:
            out.append(ESCAPES[chr(raw[i + 1])])
            i += 2
    return bytes(out)


def table_seeds():
    """The seeds of the key parser's test tables, by name."""
    with open('tests/key_parser_test.cpp', encoding='utf-8') as source:
        text = source.read()
    seeds = []
    for block in re.finditer(r'CheckCases(?:In)?\("([^"]+)",\s*\{(.*?)\n\s*\}\);', text, re.S):
        charset = SETS[block.group(1)]
        for row in re.finditer(r'\{"[^"]*",\s*((?:"(?:[^"\\]|\\.)*"\s*)+),', block.group(2)):
            literals = re.findall(r'"((?:[^"\\]|\\.)*)"', row.group(1))
            seeds.append(bytes([charset]) + b''.join(unescape(l) for l in literals))
    # The reports and replies that are no key press, one literal a line.
    for literal in re.findall(r'^\s*"(\\x1b[^"]*)",\s*//', text, re.M):
        seeds.append(bytes([0]) + unescape(literal))
    return {hashlib.sha1(seed).hexdigest()[:16]: seed for seed in seeds}


def on_disk():
    """The seeds in fuzz/seeds/, by name."""
    seeds = {}
    for name in os.listdir(SEEDS) if os.path.isdir(SEEDS) else []:
        with open(os.path.join(SEEDS, name), 'rb') as seed:
            seeds[name] = seed.read()
    return seeds


def main():
    wanted = table_seeds()
    present = on_disk()
    stale = sorted(name for name in present if present[name] != wanted.get(name))
    missing = sorted(name for name in wanted if present.get(name) != wanted[name])
    if '--check' in sys.argv[1:]:
        if not stale and not missing:
            print('%d seeds, as the tables give them' % len(wanted))
            return 0
        for name in stale:
            print('%s/%s: no row of the tables gives it' % (SEEDS, name))
        for name in missing:
            print('%s/%s: missing, for the row %r' % (SEEDS, name, wanted[name]))
        print('fuzz/seeds/ is out of date: run tools/gen_fuzz_seeds.py and commit what it changes')
        return 1
    os.makedirs(SEEDS, exist_ok=True)
    for name in stale:
        os.remove(os.path.join(SEEDS, name))
    for name in missing:
        with open(os.path.join(SEEDS, name), 'wb') as out:
            out.write(wanted[name])
    print('%d seeds: %d added, %d removed' % (len(wanted), len(missing), len(stale)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
