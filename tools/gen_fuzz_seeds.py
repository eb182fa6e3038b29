#!/usr/bin/env python3
"""Writes fuzz/seeds/ from the inputs of the key parser's test tables.

Each seed is one byte for the character set (0 UTF-8, 1 single-byte,
2 EUC-JP, 3 GB18030), then the row's bytes. Run from the project's root after
changing tests/key_parser_test.cpp:  tools/gen_fuzz_seeds.py
"""
import os
import re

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


def main():
    with open('tests/key_parser_test.cpp', encoding='utf-8') as source:
        text = source.read()
    seeds = []
    for block in re.finditer(r'CheckCases(?:In)?\("([^"]+)",\s*\{(.*?)\n\s*\}\);', text, re.S):
        charset = SETS[block.group(1)]
        for row in re.finditer(r'\{"[^"]*",\s*((?:"(?:[^"\\]|\\.)*"\s*)+),', block.group(2)):
            literals = re.findall(r'"((?:[^"\\]|\\.)*)"', row.group(1))
            seeds.append(bytes([charset]) + b''.join(unescape(l) for l in literals))
    # The key releases, one literal a line.
    for literal in re.findall(r'^\s*"(\\x1b\[[^"]*)",\s*//', text, re.M):
        seeds.append(bytes([0]) + unescape(literal))
    os.makedirs('fuzz/seeds', exist_ok=True)
    for name in os.listdir('fuzz/seeds'):
        os.remove(os.path.join('fuzz/seeds', name))
    for number, seed in enumerate(seeds):
        with open('fuzz/seeds/%03d' % number, 'wb') as out:
            out.write(seed)
    print('%d seeds' % len(seeds))


if __name__ == '__main__':
    main()
