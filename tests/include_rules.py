#!/usr/bin/env python3
"""Checks the layers' #include rules on the sources: include_rules.py SOURCE_DIR.

One rule a row; the check fails on any include that breaks one, naming it.
"""
import os
import re
import sys

# kind, arguments
#   cycle A B ...   no #include cycle among the files of these folders
#   forbid A B      no file of A includes a header of B
RULES = [
    ("cycle", ["ble", "link"]),
    # The windows reach the link only through the manager.
    ("forbid", ["ui", "link"]),
    # The page is drawn from a record's data, whatever store it came from.
    ("forbid", ["render", "storage"]),
]

LAYERS = ["formats", "storage", "render", "link", "ble", "ui", "app", "tools"]
SOURCE = re.compile(r"\.(h|hpp|cpp|cc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources(root):
    """Every source file of the layers, as a path relative to root."""
    found = []
    for layer in LAYERS:
        for folder, _, names in os.walk(os.path.join(root, layer)):
            for name in names:
                if SOURCE.search(name):
                    found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def include_graph(root, files):
    """File -> the files of the tree it includes: next to it first, then by
    name anywhere in the layers (each layer's folder is on the include path)."""
    by_name = {}
    for f in files:
        by_name.setdefault(os.path.basename(f), []).append(f)
    graph = {}
    for f in files:
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as source:
            text = source.read()
        targets = []
        for name in INCLUDE.findall(text):
            beside = os.path.normpath(os.path.join(os.path.dirname(f), name))
            if beside in by_name.get(os.path.basename(name), []):
                targets.append(beside)
            else:
                targets.extend(p for p in by_name.get(os.path.basename(name), []) if p.endswith(name))
        graph[f] = targets
    return graph


def in_folders(path, folders):
    return path.split(os.sep)[0] in folders


def cycles(graph, folders):
    """Include cycles among the files of the folders, each as a list of files."""
    nodes = [f for f in graph if in_folders(f, folders)]
    state = {}
    stack = []
    found = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for target in graph[node]:
            if not in_folders(target, folders):
                continue
            if state.get(target) == "open":
                found.append(stack[stack.index(target):] + [target])
            elif target not in state:
                visit(target)
        stack.pop()
        state[node] = "done"

    for node in nodes:
        if node not in state:
            visit(node)
    return found


def check(rule, graph):
    """The violations of one rule, as lines."""
    kind, args = rule
    if kind == "cycle":
        return ["include cycle: " + " -> ".join(c) for c in cycles(graph, args)]
    if kind == "forbid":
        source, target = args
        return ["%s includes %s" % (f, t) for f in sorted(graph) if in_folders(f, [source])
                for t in graph[f] if in_folders(t, [target])]
    raise ValueError("unknown rule kind " + kind)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    graph = include_graph(root, sources(root))
    failed = False
    for rule in RULES:
        kind, args = rule
        violations = check(rule, graph)
        print("%s %s: %s" % (kind, " ".join(args), "holds" if not violations else "BROKEN"))
        failed |= bool(violations)
        for line in violations:
            print("    " + line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
