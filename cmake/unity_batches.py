#!/usr/bin/env python3
"""Splits each target's sources into unity batches.

Reads lines "<target>|<source>" from the request file and prints one line per
source, "<target>|<batch>|<source>". Files whose file-local names (those of an
anonymous namespace, or declared `static` at namespace scope) coincide never
share a batch, so one batch compiles as one translation unit.
    unity_batches.py <batch size> <request file>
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


def split(sources, size):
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
    return batches


def main():
    size = int(sys.argv[1])
    sources_of = {}
    with open(sys.argv[2], encoding='utf-8') as requests:
        for line in requests:
            target, _, source = line.rstrip('\n').partition('|')
            sources_of.setdefault(target, []).append(source)
    for target, sources in sources_of.items():
        for number, batch in enumerate(split(sources, size)):
            for source in batch['sources']:
                print(f'{target}|{number}|{source}')


if __name__ == '__main__':
    main()
