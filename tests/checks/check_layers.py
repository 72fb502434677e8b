#!/usr/bin/env python3
"""Checks that the source tree's #include lines and forward declarations go
one way only.

    check_layers.py SOURCE_DIR

The layers of the launcher, top-down; each uses only the layers under it,
and the layers of one tier do not use each other:

    Launcher/Driver/                 entry point, driver, update worker
    Launcher/Window/  Launcher/Process/  Launcher/Lifecycle/
                                     window and boxes; command line, started
                                     programs, single instance, elevation;
                                     lifecycle events
    Launcher/Update/                 manifests, version records, component
                                     updates, repair, the update steps
    Launcher/Diagnostics/            telemetry, identifiers, registry, device
    Launcher/Transport/Patch/  Launcher/Transport/Zip/
                                     patches; zip packages, local or remote
    Launcher/Transport/Download/     downloads, ranges, output files
    Launcher/Transport/ServerList/   server lists, placeholders
    Launcher/Transport/Http/         HTTP requests, proxies, trust
    Launcher/Base/                   result codes, documents, files, paths,
                                     the transfers' host
    Launcher/Brand/  Launcher/Log/
    Util/

expapply/ stands alone; the patch layer (and so everything above it) may use
it. The tools take what they need from the subsystems and expapply, never
from the driver, the window, the process or the lifecycle layers.

Three checks. Every quoted #include against the layers, each broken one
printed as "file:line: #include ... (rule)". Every forward declaration of a
class ("class Foo;") whose class is defined only in layers the file may not
use, printed as "file:line: class Foo; (a class of Layer: rule)": naming a
type of a layer above is an upward dependency too. And the graph of folders
derived from all includes: a cycle between folders is printed with one
include line of each step. Exits 1 when any finds one.
"""
import collections
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
FORWARD = re.compile(r'^\s*(?:class|struct)\s+(\w+)\s*;')
# A definition, "class A::B" (a nested class defined outside) naming B.
DEFINITION = re.compile(r'^\s*(?:template\s*<[^>]*>\s*)?(?:class|struct)\s+(?:\w+\s+)?(?:\w+::)*(\w+)\s*(?:final\s*)?(?::[^;{]*)?\{')
SCANNED = ("Launcher", "Util", "expapply", "tools")

# Top-down; a layer may use every layer of the tiers below its own.
TIERS = (
    ("Launcher/Driver",),
    ("Launcher/Window", "Launcher/Process", "Launcher/Lifecycle"),
    ("Launcher/Update",),
    ("Launcher/Diagnostics",),
    ("Launcher/Transport/Patch", "Launcher/Transport/Zip"),
    ("Launcher/Transport/Download",),
    ("Launcher/Transport/ServerList",),
    ("Launcher/Transport/Http",),
    ("Launcher/Base",),
    ("Launcher/Brand", "Launcher/Log"),
    ("Util",),
)
# Libraries beside the tiers, and the layers that bring them in for
# themselves and everything above.
LIBRARIES = {"expapply": "Launcher/Transport/Patch"}
TOP = ("Launcher/Driver", "Launcher/Window", "Launcher/Process", "Launcher/Lifecycle")
RULES = {
    "Launcher/Driver": "the driver uses every layer under it",
    "Launcher/Window": "the window never uses the driver, the process or the lifecycle layers",
    "Launcher/Process": "the process layer never uses the driver, the window or the lifecycle layers",
    "Launcher/Lifecycle": "lifecycle events never use the driver, the window or the process layers",
    "Launcher/Update": "Update never uses the top of Launcher",
    "Launcher/Diagnostics": "telemetry never uses Update or the top of Launcher",
    "Launcher/Transport/Patch": "patching uses only the foundation, Brand, the log, Util and expapply",
    "Launcher/Transport/Zip": "zip uses only downloads, server lists, HTTP and what lies under Transport",
    "Launcher/Transport/Download": "downloads use only server lists, HTTP and what lies under Transport",
    "Launcher/Transport/ServerList": "server lists use only HTTP and what lies under Transport",
    "Launcher/Transport/Http": "HTTP uses only the foundation, Brand, the log and Util",
    "Launcher/Base": "the foundation uses only Util, Brand and the log",
    "Launcher/Brand": "Brand uses only Util",
    "Launcher/Log": "the log uses only Util",
    "Util": "Util uses only Util",
    "expapply": "expapply stands alone",
}


def allowed_layers():
    allowed = {"expapply": set()}
    for index, tier in enumerate(TIERS):
        below = {layer for lower in TIERS[index + 1:] for layer in lower}
        below |= {library for library, user in LIBRARIES.items() if user in below}
        for layer in tier:
            allowed[layer] = below | {library for library, user in LIBRARIES.items() if user == layer}
    return allowed


ALLOWED = allowed_layers()


def layer(path):
    """The layer a file or header belongs to: its folder, expapply and the
    tools taken whole."""
    folder = path.rsplit("/", 1)[0] if "/" in path else ""
    for name in sorted(ALLOWED, key=len, reverse=True):
        if folder == name or folder.startswith(name + "/"):
            return name
    if folder.startswith("tools/"):
        return "/".join(folder.split("/")[:2])
    return folder


def rule_broken(own, target):
    if own == target:
        return None
    if own in ALLOWED:
        return None if target in ALLOWED[own] else RULES[own]
    if own.startswith("tools/") and target in TOP:
        return "the tools use the subsystems and expapply, not the top of Launcher"
    return None


def sources(root):
    for folder in SCANNED:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in (".h", ".cpp", ".c") and path.is_file():
                yield path.relative_to(root).as_posix(), path.read_text(errors="replace").splitlines()


def includes(files):
    """(source, line number, header) for every quoted include, headers
    resolved against the source's folder when written without one."""
    for source, lines in files:
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if match:
                header = match.group(1)
                if "/" not in header:
                    header = source.rsplit("/", 1)[0] + "/" + header
                yield source, number, header


def forward_declarations(files):
    """(source, line number, class) for every forward declaration, and the
    layers each class is defined in."""
    defined = collections.defaultdict(set)
    declared = []
    for source, lines in files:
        for number, line in enumerate(lines, 1):
            match = DEFINITION.match(line)
            if match:
                defined[match.group(1)].add(layer(source))
            match = FORWARD.match(line)
            if match:
                declared.append((source, number, match.group(1)))
    return declared, defined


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
    files = list(sources(root))
    broken = []
    edges = {}
    for source, number, header in includes(files):
        a, b = layer(source), layer(header)
        rule = rule_broken(a, b)
        if rule:
            broken.append(f'{source}:{number}: #include "{header}" ({rule})')
        if a != b:
            edges.setdefault((a, b), f'{source}:{number}: #include "{header}"')
    declared, defined = forward_declarations(files)
    for source, number, name in declared:
        own = layer(source)
        homes = defined.get(name, set())
        if not homes or own in homes:
            continue
        if all(rule_broken(own, home) for home in homes):
            home = sorted(homes)[0]
            broken.append(f"{source}:{number}: class {name}; (a class of {home}: {rule_broken(own, home)})")
    for line in broken:
        print(line)
    cycles = folder_cycles(edges)
    for cycle in cycles:
        print("cycle between folders: " + " -> ".join(cycle + [cycle[0]]))
        for a, b in zip(cycle, cycle[1:] + cycle[:1]):
            print("    " + edges[(a, b)])
    if broken:
        print(f"{len(broken)} include(s) or declaration(s) break the layering")
    if broken or cycles:
        return 1
    print("include layering holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
