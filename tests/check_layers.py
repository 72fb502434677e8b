#!/usr/bin/env python3
"""Checks that the source tree's #include lines go one way only.

    check_layers.py SOURCE_DIR

The layers of the launcher, top-down; each uses only the layers under it:

    Launcher/              driver, window, run
    Launcher/Update/       manifests, version records, component updates, repair
    Launcher/Diagnostics/  telemetry, identifiers, registry, device facts
    Launcher/Transport/    server lists, HTTP, downloads, patches, unzip
    Launcher/Base/         result codes, documents, files, storage paths, host
    Launcher/Brand/  Launcher/Log/  Util/

expapply/ stands alone; the tools take what they need from the subsystems
and expapply, never from the driver.

Two checks. The named rules below, each broken include printed as
"file:line: #include ... (rule)". And the graph of folders derived from all
includes: a cycle between folders (A includes B, B includes A, or longer) is
printed with one include line of each step. Exits 1 when either finds one.
"""
import collections
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SCANNED = ("Launcher", "Util", "expapply", "tools")

# For each layer, the folders besides its own that it may include. A folder
# under a layer (expapply/create) belongs to it.
ALLOWED = {
    "Util": (),
    "Launcher/Log": ("Util",),
    "Launcher/Brand": ("Util",),
    "Launcher/Base": ("Launcher/Brand", "Launcher/Log", "Util"),
    "Launcher/Transport": ("Launcher/Base", "Launcher/Brand", "Launcher/Log", "Util", "expapply"),
    "Launcher/Diagnostics": ("Launcher/Transport", "Launcher/Base", "Launcher/Brand", "Launcher/Log", "Util"),
    "Launcher/Update": ("Launcher/Diagnostics", "Launcher/Transport", "Launcher/Base", "Launcher/Brand",
                        "Launcher/Log", "Util", "expapply"),
    "expapply": (),
}
RULES = {
    "Util": "Util includes only Util",
    "Launcher/Log": "the log includes only Util",
    "Launcher/Brand": "Brand includes only Util",
    "Launcher/Base": "the foundation includes only Util, Brand and the log",
    "Launcher/Transport": "Transport includes only the foundation, Brand, the log, Util and expapply",
    "Launcher/Diagnostics": "telemetry never includes Update or the top of Launcher",
    "Launcher/Update": "Update never includes the top of Launcher",
    "expapply": "expapply stands alone",
}


def layer(path):
    """The layer a file or header belongs to: its folder, expapply and the
    tools taken whole."""
    folder = path.rsplit("/", 1)[0] if "/" in path else ""
    for name in ALLOWED:
        if folder == name or folder.startswith(name + "/"):
            return name
    if folder.startswith("tools/"):
        return "/".join(folder.split("/")[:2])
    return folder


def rule_broken(source, header):
    own, target = layer(source), layer(header)
    if own == target:
        return None
    if own in ALLOWED:
        return None if target in ALLOWED[own] else RULES[own]
    if own.startswith("tools/") and target == "Launcher":
        return "the tools use the subsystems and expapply, not the driver"
    return None


def includes(root):
    """(source, line number, header) for every quoted include, headers
    resolved against the source's folder when written without one."""
    for folder in SCANNED:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".c") or not path.is_file():
                continue
            source = path.relative_to(root).as_posix()
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if match:
                    header = match.group(1)
                    if "/" not in header:
                        header = source.rsplit("/", 1)[0] + "/" + header
                    yield source, number, header


def folder_cycles(edges):
    """Every cycle of the folder graph, each as a list of folders, found by a
    depth-first search from every folder; a cycle is reported once."""
    graph = collections.defaultdict(set)
    for a, b in edges:
        graph[a].add(b)
    cycles, seen = [], set()

    def walk(start, node, path):
        for nxt in sorted(graph[node]):
            if nxt == start:
                key = frozenset(path)
                if key not in seen:
                    seen.add(key)
                    cycles.append(list(path))
            elif nxt not in path and nxt > start:
                walk(start, nxt, path + [nxt])

    for start in sorted(graph):
        walk(start, start, [start])
    return cycles


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    broken = []
    edges = {}
    for source, number, header in includes(root):
        rule = rule_broken(source, header)
        if rule:
            broken.append(f'{source}:{number}: #include "{header}" ({rule})')
        a, b = layer(source), layer(header)
        if a != b:
            edges.setdefault((a, b), f'{source}:{number}: #include "{header}"')
    for line in broken:
        print(line)
    cycles = folder_cycles(edges)
    for cycle in cycles:
        print("cycle between folders: " + " -> ".join(cycle + [cycle[0]]))
        for a, b in zip(cycle, cycle[1:] + cycle[:1]):
            print("    " + edges[(a, b)])
    if broken:
        print(f"{len(broken)} include(s) break the layering")
    if broken or cycles:
        return 1
    print("include layering holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
