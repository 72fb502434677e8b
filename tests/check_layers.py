#!/usr/bin/env python3
"""Checks that the source tree's #include lines go one way only.

    check_layers.py SOURCE_DIR

The driver, the window and the run (the top of Launcher/) use the
subsystems; the subsystems (Launcher/Update, Launcher/Transport,
Launcher/Diagnostics) and the brand configuration (Launcher/Brand) never
reach back up; Util and expapply stand alone; the tools take what they need
from the subsystems and expapply, never from the driver. Prints every broken
rule as "file:line: #include ... (rule)" and exits 1 when there is one.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SUBSYSTEMS = ("Launcher/Update/", "Launcher/Transport/", "Launcher/Diagnostics/", "Launcher/Brand/")


def top_of_launcher(header):
    """A header of the driver, the window or the run."""
    return header.startswith("Launcher/") and not header.startswith(SUBSYSTEMS)


def rule_broken(source, header):
    if source.startswith("Util/"):
        if not header.startswith("Util/"):
            return "Util includes only Util"
    elif source.startswith("expapply/"):
        if header.startswith("Launcher/"):
            return "expapply includes nothing from Launcher"
    elif source.startswith(SUBSYSTEMS):
        if top_of_launcher(header):
            return "the subsystems never include the top of Launcher"
    elif source.startswith("tools/"):
        if top_of_launcher(header):
            return "the tools use the subsystems and expapply, not the driver"
    return None


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    broken = []
    for folder in ("Launcher", "Util", "expapply", "tools"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".c") or not path.is_file():
                continue
            source = path.relative_to(root).as_posix()
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                rule = rule_broken(source, match.group(1))
                if rule:
                    broken.append(f'{source}:{number}: #include "{match.group(1)}" ({rule})')
    for line in broken:
        print(line)
    if broken:
        print(f"{len(broken)} include(s) break the layering")
        return 1
    print("include layering holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
