#!/usr/bin/env python3
"""Checks which folder of the tree may include which.

platform includes only platform; core may not include brellix or app; brellix may not include
app; production code (anything outside a tests, test, bench or fuzz folder) may not include
testing; and within a top folder the include graph of its folders two levels deep (app/backend,
core/dxtrade, ...) has no cycle. That graph is built from production code: a test may use any
folder of its top folder. Each fault is printed with the file and the include; the exit code is
1 when there is one.
"""

import argparse
import os
import re
import sys
from collections import deque

TOPS = ("platform", "core", "brellix", "app", "testing")
# The top folders each one may not include, from anywhere in it.
FORBIDDEN = {
    "platform": ("core", "brellix", "app"),
    "core": ("brellix", "app"),
    "brellix": ("app",),
}
TEST_FOLDERS = {"tests", "test", "bench", "fuzz"}
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".cc", ".hh", ".ipp", ".inl", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')


class Include:
    def __init__(self, file, line, target):
        self.file = file  # relative to the root, with "/"
        self.line = line
        self.target = target

    def where(self):
        return f'{self.file}:{self.line}: #include "{self.target}"'


def is_test_code(path):
    return any(part in TEST_FOLDERS for part in path.split("/")[:-1])


def folder_of(path):
    """The graph node of a file or include target: its first two folders (or its top folder)."""
    parts = path.split("/")
    return "/".join(parts[:2]) if len(parts) > 2 else parts[0]


def read_includes(root):
    """Every include of the tree whose target lies in one of the top folders, and how many
    source files were read."""
    found, files_read = [], 0
    for top in TOPS:
        base = os.path.join(root, top)
        for folder, dirs, files in os.walk(base):
            dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d != "node_modules")
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(folder, name)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                files_read += 1
                with open(full, encoding="utf-8", errors="replace") as f:
                    for number, text in enumerate(f, 1):
                        m = INCLUDE.match(text)
                        if m and m.group(1).split("/")[0] in TOPS:
                            found.append(Include(rel, number, m.group(1)))
    return found, files_read


def rule_faults(includes):
    faults = []
    for inc in includes:
        source_top = inc.file.split("/")[0]
        target_top = inc.target.split("/")[0]
        if target_top in FORBIDDEN.get(source_top, ()):
            faults.append(f"{inc.where()}: {source_top} may not include {target_top}")
        elif target_top == "testing" and source_top != "testing" and not is_test_code(inc.file):
            faults.append(f"{inc.where()}: production code may not include testing")
    return faults


def folder_graph(includes):
    """{top: {folder: {folder it includes: first include that says so}}}, production code only."""
    graphs = {}
    for inc in includes:
        if is_test_code(inc.file):
            continue
        top = inc.file.split("/")[0]
        if inc.target.split("/")[0] != top:
            continue
        source, target = folder_of(inc.file), folder_of(inc.target)
        if source == target:
            continue
        edges = graphs.setdefault(top, {}).setdefault(source, {})
        edges.setdefault(target, inc)
    return graphs


def strong_components(graph):
    """Tarjan's algorithm, iterative; components of more than one folder, each sorted."""
    nodes = sorted(set(graph) | {t for edges in graph.values() for t in edges})
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    counter = 0
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, {}))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, {})))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    components.append(sorted(component))
    return sorted(components)


def shortest_cycle(graph, start, members):
    """The shortest way from `start` back to itself inside one component, as a folder list."""
    previous = {start: None}
    queue = deque([start])
    while queue:
        node = queue.popleft()
        for child in sorted(graph.get(node, {})):
            if child not in members:
                continue
            if child == start:
                path = []
                while node is not None:
                    path.append(node)
                    node = previous[node]
                return list(reversed(path)) + [start]
            if child not in previous:
                previous[child] = node
                queue.append(child)
    return None


def cycle_faults(includes):
    faults = []
    for top, graph in sorted(folder_graph(includes).items()):
        for component in strong_components(graph):
            cycle = shortest_cycle(graph, component[0], set(component))
            lines = [f"folder cycle in {top}: " + " -> ".join(cycle)]
            if len(component) > len(cycle) - 1:
                lines.append("  (the cycle's component also holds " +
                             ", ".join(f for f in component if f not in cycle) + ")")
            for a, b in zip(cycle, cycle[1:]):
                lines.append(f"  {graph[a][b].where()}")
            faults.append("\n".join(lines))
    return faults


def check(root):
    includes, files_read = read_includes(root)
    return rule_faults(includes) + cycle_faults(includes), files_read


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    default_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--root", default=default_root, help="the source tree (default: ours)")
    args = parser.parse_args(argv)
    faults, files = check(args.root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_layers: {len(faults)} fault(s)")
        return 1
    print(f"check_layers: no fault in the includes of {files} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
