#!/usr/bin/env python3
"""Splits each target's sources into unity batches.

Reads lines "<target>|<source>" from the request file and prints one line per
source, "<target>|<batch>|<source>". Files whose file-local names (those of an
anonymous namespace, or declared `static` at namespace scope) coincide never
share a batch, so one batch compiles as one translation unit; aliases
(`using X = ...;`, `namespace x = ...;`) may repeat when they say the same.
    unity_batches.py <batch size> <request file>
"""
import math
import re
import sys

DECLARATION = re.compile(
    r'^(?:template\s*<[^>]*>\s*)?(?:(?:static|inline|constexpr|const|\[\[\w+\]\])\s+)*'
    r'[\w:<>,\s*&]+?[\s*&](\w+)\s*(?:\(|=|\{|\[)')
TYPE = re.compile(r'^(?:struct|class|enum(?:\s+class)?|union)\s+(\w+)')
ALIAS = re.compile(r'^(?:using|namespace)\s+(\w+)\s*=\s*([^;]*);')
USING = re.compile(r'^using\s+(?:typename\s+)?((?:\w+::)+(\w+))\s*;')


def file_local_names(path):
    """The file-local names of the file, and its aliases (name: definition)."""
    names = set()
    aliases = {}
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
            # A using-directive brings names no file here declares: files
            # with one share no batch. Literal operators are safe.
            if line.startswith('using namespace '):
                if not line.rstrip().endswith('_literals;'):
                    names.add('using namespace')
                continue
            # A using-declaration anywhere brings its name to the files after.
            declaration = USING.match(line)
            if declaration:
                aliases[declaration.group(2)] = declaration.group(1)
                continue
            if anonymous or line.startswith('static '):
                alias = ALIAS.match(line)
                if alias:
                    aliases[alias.group(1)] = ' '.join(alias.group(2).split())
                    continue
                match = TYPE.match(line) or DECLARATION.match(line)
                if match:
                    names.add(match.group(1))
    return names, aliases


def clashes(batch, names, aliases):
    if batch['names'] & (names | aliases.keys()) or batch['aliases'].keys() & names:
        return True
    return any(batch['aliases'].get(name, meaning) != meaning for name, meaning in aliases.items())


def split(sources, size):
    count = max(1, math.ceil(len(sources) / size))
    batches = [{'names': set(), 'aliases': {}, 'sources': []} for _ in range(count)]
    for index, source in enumerate(sources):
        names, aliases = file_local_names(source)
        order = batches[index % len(batches):] + batches[:index % len(batches)]
        home = next((b for b in order if len(b['sources']) < size and not clashes(b, names, aliases)), None)
        if home is None:
            home = {'names': set(), 'aliases': {}, 'sources': []}
            batches.append(home)
        home['names'] |= names
        home['aliases'].update(aliases)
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
