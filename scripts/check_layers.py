#!/usr/bin/env python3
"""Checks that no module of src/ includes a module above it.

The layer order is the module list of the top CMakeLists.txt (QUORLAN_MODULES,
bottom layer first): a module may include its own headers and those of the
modules listed before it. A file belongs to the longest listed folder that
holds it; an include belongs to the longest listed folder its path starts
with (other includes are the toolkit's or the module's own). Also reports
include cycles among modules, which an upward include always closes.

    check_layers.py [<checkout>]    exit status 1 naming every upward include
"""

import re
import sys
from collections import defaultdict
from pathlib import Path

SOURCE_SUFFIXES = {".hpp", ".cpp", ".h", ".in"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_order(checkout):
    text = (checkout / "CMakeLists.txt").read_text()
    found = re.search(r"set\(QUORLAN_MODULES\s+(.*?)\)", text, re.S)
    if not found:
        raise SystemExit("check_layers: no QUORLAN_MODULES list in CMakeLists.txt")
    return [line.split("#")[0].strip() for line in found.group(1).splitlines() if line.split("#")[0].strip()]


def owner(path, modules):
    """The longest module that is a folder prefix of `path` (relative to src/)."""
    folder = path.rpartition("/")[0]
    while folder:
        if folder in modules:
            return folder
        folder = folder.rpartition("/")[0]
    return None


def include_graph(src, modules):
    """{(from module, to module): [(file, line number, include)]} and files outside every module."""
    arrows = defaultdict(list)
    strays = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in SOURCE_SUFFIXES or not file.is_file():
            continue
        relative = file.relative_to(src).as_posix()
        source = owner(relative, modules)
        if source is None:
            strays.append(relative)
            continue
        for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = owner(match.group(1), modules)
            if target is not None and target != source:
                arrows[(source, target)].append((relative, number, match.group(1)))
    return arrows, strays


def cycles(arrows, modules):
    """The strongly connected groups of more than one module (Tarjan)."""
    successors = defaultdict(set)
    for source, target in arrows:
        successors[source].add(target)
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(module):
        index[module] = low[module] = len(index)
        stack.append(module)
        on_stack.add(module)
        for next_module in sorted(successors[module]):
            if next_module not in index:
                visit(next_module)
                low[module] = min(low[module], low[next_module])
            elif next_module in on_stack:
                low[module] = min(low[module], index[next_module])
        if low[module] == index[module]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == module:
                    break
            if len(group) > 1:
                groups.append(sorted(group, key=modules.index))

    for module in modules:
        if module not in index:
            visit(module)
    return groups


def main():
    checkout = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    modules = layer_order(checkout)
    listed = set(modules)
    missing = [module for module in modules if not (checkout / "src" / module).is_dir()]
    arrows, strays = include_graph(checkout / "src", listed)
    rank = {module: position for position, module in enumerate(modules)}

    problems = [f"src/{module} is in QUORLAN_MODULES but not in the tree" for module in missing]
    problems += [f"src/{path} belongs to no module of QUORLAN_MODULES" for path in strays]
    for (source, target), places in sorted(arrows.items()):
        if rank[target] > rank[source]:
            for path, number, included in places:
                problems.append(f"src/{path}:{number}: {source} includes \"{included}\" of {target}, a higher layer")
    for group in cycles(arrows, modules):
        problems.append("include cycle among modules: " + " <-> ".join(group))

    for problem in problems:
        print(problem)
    if problems:
        print(f"check_layers: {len(problems)} problem(s); the layer order is QUORLAN_MODULES in CMakeLists.txt")
        return 1
    print(f"check_layers: {len(modules)} modules, {len(arrows)} include arrows, all downward, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
