#!/usr/bin/env python3
"""Splits a library's sources into unity batches.

Prints one line per source, "<batch>|<source>". Files whose file-local names
(those of an anonymous namespace, or declared `static` at namespace scope)
coincide never share a batch, so one batch compiles as one translation unit.
    unity_batches.py <batch size> <source>...
"""
import math
import re
import sys

DECLARATION = re.compile(
    r'^(?:template\s*<[^>]*>\s*)?(?:(?:static|inline|constexpr|const|\[\[\w+\]\])\s+)*'
    r'[\w:<>,\s*&]+?[\s*&](\w+)\s*(?:\(|=|\{|\[)')
TYPE = re.compile(r'^(?:struct|class|enum(?:\s+class)?|union|using)\s+(\w+)')


def file_local_names(path):
    names = set()
    anonymous = False
    with open(path, encoding='utf-8', errors='replace') as source:
        for line in source:
            if line.startswith('namespace {'):
                anonymous = True
                continue
            if anonymous and line.startswith('}') and 'namespace' in line:
                anonymous = False
                continue
            if line.startswith((' ', '\t', '}', '#', '/')):
                continue
            if anonymous or line.startswith('static '):
                match = TYPE.match(line) or DECLARATION.match(line)
                if match:
                    names.add(match.group(1))
    return names


def main():
    size = int(sys.argv[1])
    sources = sys.argv[2:]
    count = max(1, math.ceil(len(sources) / size))
    batches = [{'names': set(), 'sources': []} for _ in range(count)]
    for index, source in enumerate(sources):
        names = file_local_names(source)
        order = batches[index % len(batches):] + batches[:index % len(batches)]
        home = next((b for b in order if len(b['sources']) < size and not (b['names'] & names)), None)
        if home is None:
            home = {'names': set(), 'sources': []}
            batches.append(home)
        home['names'] |= names
        home['sources'].append(source)
    for number, batch in enumerate(batches):
        for source in batch['sources']:
            print(f'{number}|{source}')


if __name__ == '__main__':
    main()
