#!/usr/bin/env bash
# Finds include cycles between the folders of main/src: folder A includes a
# header of folder B, and B (directly or through others) one of A. Prints each
# cycle's folders and the #include lines that close it, and the cycles between
# file pairs (x.h/x.cpp) of different folders. Exits 1 when there is a cycle
# between folders.
#   scripts/include-cycles.sh [source root, default main/src]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
src="${1:-$root/main/src}"
exec python3 - "$src" <<'PY'
import os, re, sys
from collections import defaultdict

src = os.path.abspath(sys.argv[1])
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
files = []
for folder, _, names in os.walk(src):
    for name in names:
        if name.endswith(('.h', '.cpp')):
            files.append(os.path.relpath(os.path.join(folder, name), src))
known = set(files)

def resolve(includer, target):
    """The included file relative to src, or None (generated or outside)."""
    for candidate in (target, os.path.normpath(os.path.join(os.path.dirname(includer), target))):
        if candidate in known:
            return candidate
    return None

def folder_of(path):
    return os.path.dirname(path) or '.'

def unit_of(path):
    # x.h, x.cpp and the system variants x_posix.cpp / x_win.cpp are one unit.
    stem = os.path.splitext(path)[0]
    return re.sub(r'_(posix|win)$', '', stem)

edges = []  # (includer, included, line number)
for path in sorted(files):
    with open(os.path.join(src, path), encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            m = include.match(line)
            if m:
                target = resolve(path, m.group(1))
                if target:
                    edges.append((path, target, number))

def components(nodes, succ):
    """Strongly connected components with more than one node (Tarjan)."""
    index, low, stack, on, result, counter = {}, {}, [], set(), [], [0]
    sys.setrecursionlimit(100000)
    def visit(v):
        index[v] = low[v] = counter[0]; counter[0] += 1
        stack.append(v); on.add(v)
        for w in sorted(succ[v]):
            if w not in index:
                visit(w); low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop(); on.discard(w); comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                result.append(sorted(comp))
    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return result

def report(title, key, only_crossing):
    succ = defaultdict(set)
    nodes = set()
    for a, b, _ in edges:
        ka, kb = key(a), key(b)
        nodes.update((ka, kb))
        if ka != kb:
            succ[ka].add(kb)
    found = []
    for comp in components(nodes, succ):
        members = set(comp)
        if only_crossing and len({folder_of(u) for u in comp}) < 2:
            continue
        found.append(comp)
        print(f'{title}: ' + ' <-> '.join(comp))
        for a, b, n in edges:
            ka, kb = key(a), key(b)
            if ka != kb and ka in members and kb in members and (not only_crossing or folder_of(a) != folder_of(b)):
                print(f'    {a}:{n} includes {b}')
    return found

folder_cycles = report('folder cycle', folder_of, False)
unit_cycles = report('file-pair cycle across folders', unit_of, True)
if not folder_cycles and not unit_cycles:
    print('no include cycle between folders')
sys.exit(1 if folder_cycles else 0)
PY
