#!/usr/bin/env python3
"""Builds the launcher's Windows Installer package from a Windows build's
bin/ folder with wixl (msitools), from installer/Launcher.wxs.

    build_msi.py --bin BIN --brand BRAND_DIR --arch i686|x86_64 --name NAME
                 --version VERSION --actions INSTALLER_ACTIONS_DLL --output MSI

NAME is the brand's display name, VERSION the launcher's release version
(the package's ProductVersion). The brand folder gives the client and path
identifiers (launcher_config.json) and the publisher (installer.json).

wixl 0.101 writes no file versions (WiX's File/@DefaultVersion), no
component conditions and no UpgradeVersion/@IncludeMaximum; they are set
here in the built tables with msibuild.
A file's version is the one of its version resource, so Windows Installer
compares it with the file on disk as it does for any versioned file.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
SHIPPED_BRAND = HERE.parent / "resources" / "brands" / "vantori"
# Component GUIDs and upgrade codes are derived from the brand's identifiers
# in this namespace, so every build of a brand and architecture has the same
# ones: what major upgrades and shared components rest on.
NAMESPACE = uuid.UUID("d7ca2678-167c-4a7f-add8-c7978818b816")
COMPONENTS = ["Launcher", "PatchLibrary", "BrandImages", "InstallMarker", "StartMenuShortcut", "DesktopShortcut"]
VERSIONED_FILES = {"LauncherExe": "launcher.exe", "PatchLibraryDll": "expapply.dll"}
ARCHITECTURES = {
    # build name: (wixl -a, Program Files folder property, name in messages)
    "i686": ("x86", "ProgramFilesFolder", "32-bit Windows"),
    "x86_64": ("x64", "ProgramFiles64Folder", "64-bit Windows"),
}


def fixed_file_info_offset(data):
    """Offset of VS_FIXEDFILEINFO in a PE file's version resource, or None."""
    key = "VS_VERSION_INFO\0".encode("utf-16-le")
    at = data.find(key)
    if at < 0:
        return None
    at += len(key)
    at += -at % 4
    return at if data[at:at + 4] == b"\xbd\x04\xef\xfe" else None


def file_version(path):
    """The file version of a PE file's version resource, as "a.b.c.d"."""
    data = Path(path).read_bytes()
    at = fixed_file_info_offset(data)
    if at is None:
        raise SystemExit(f"build_msi.py: {path} has no version resource")
    high = int.from_bytes(data[at + 8:at + 12], "little")
    low = int.from_bytes(data[at + 12:at + 16], "little")
    return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"


def product_version(text):
    """Windows Installer takes up to four numbers, the first two at most 255
    and the third at most 65535; only the first three count in upgrades."""
    fields = text.split(".")
    limits = [255, 255, 65535, 65535]
    if not 1 <= len(fields) <= 4 or not all(f.isdigit() and int(f) <= m for f, m in zip(fields, limits)):
        raise SystemExit(f"build_msi.py: the launcher version {text!r} is not a Windows Installer version "
                         "(up to four numbers, 255.255.65535.65535 at most)")
    return text


def short_name(name):
    """The "SHORT|Long" form of a file or folder name that is not 8.3."""
    if re.fullmatch(r"[A-Za-z0-9_-]{1,8}", name):
        return name
    stem = re.sub(r"[^A-Za-z0-9]", "", name).upper()[:6] or "LAUNCH"
    return f"{stem}~1|{name}"


def brand_document(brand, name):
    path = brand / name
    return json.loads((path if path.exists() else SHIPPED_BRAND / name).read_text())


def definitions(args):
    config = brand_document(args.brand, "launcher_config.json")["config"]
    client_id, path_id = config.get("clientId", ""), config.get("pathId", "")
    if not client_id or not path_id:
        raise SystemExit("build_msi.py: the brand needs a clientId and a pathId (the installer's registry key "
                         "and the launcher's folders are named after them)")
    environment = config.get("environment", "") or "live"
    # The launcher's temporary folder is named like its instance (Config).
    instance = path_id or client_id + ("" if environment == "live" else "_" + environment.upper())
    wixl_arch, program_files, _ = ARCHITECTURES[args.arch]
    other = next(a for a in ARCHITECTURES if a != args.arch)

    def guid(arch, what):
        return str(uuid.uuid5(NAMESPACE, f"{client_id}\\{path_id}\\{arch}\\{what}")).upper()

    values = {
        "BrandName": args.name,
        "FolderName": short_name(args.name),
        "ShortcutName": short_name(args.name),
        "Publisher": brand_document(args.brand, "installer.json")["publisher"],
        "Version": product_version(args.version),
        "UpgradeCode": guid(args.arch, "UpgradeCode"),
        "OtherUpgradeCode": guid(other, "UpgradeCode"),
        "OtherArchitecture": ARCHITECTURES[other][2],
        "ProgramFilesFolder": program_files,
        "Win64": "yes" if args.arch == "x86_64" else "no",
        "PathId": path_id,
        "InstanceName": instance,
        "PublisherKey": "Software\\Ostrel",
        "ClientKey": f"Software\\Ostrel\\{client_id}",
        "MarkerKey": f"Software\\Ostrel\\{client_id}\\{path_id}",
    }
    values.update({f"{name}Guid": guid(args.arch, name) for name in COMPONENTS})
    return wixl_arch, values


def build(args):
    wixl_arch, values = definitions(args)
    args.output.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=args.output.parent) as scratch:
        # wixl looks for sources relative to its working folder only.
        values["BinDir"] = os.path.relpath(args.bin.resolve(), scratch)
        values["ActionsDll"] = os.path.relpath(args.actions.resolve(), scratch)
        built = Path(scratch) / "package.msi"
        command = ["wixl", "-a", wixl_arch, "-o", built.name]
        for name, value in values.items():
            command += ["-D", f"{name}={value}"]
        subprocess.run(command + [str(HERE / "Launcher.wxs")], cwd=scratch, check=True)
        queries = [f"UPDATE `File` SET `Version` = '{file_version(args.bin / name)}' WHERE `File` = '{key}'"
                   for key, name in VERSIONED_FILES.items()]
        # A versioned file has no hash row: its version decides.
        queries += [f"DELETE FROM `MsiFileHash` WHERE `File_` = '{key}'" for key in VERSIONED_FILES]
        queries.append("UPDATE `Component` SET `Condition` = 'NODESKTOPSHORTCUT<>\"1\"' "
                       "WHERE `Component` = 'DesktopShortcut'")
        # The same version too (Maximum included), so a rebuild of a version
        # replaces its predecessor instead of installing beside it.
        queries.append("DELETE FROM `Upgrade` WHERE `ActionProperty` = 'OLDERVERSIONDETECTED'")
        queries.append("INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, `ActionProperty`) "
                       f"VALUES ('{{{values['UpgradeCode']}}}', '0.0.0', '{values['Version']}', 768, "
                       "'OLDERVERSIONDETECTED')")
        for query in queries:
            subprocess.run(["msibuild", str(built), "-q", query], check=True)
        built.replace(args.output)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", type=Path, required=True)
    parser.add_argument("--brand", type=Path, required=True)
    parser.add_argument("--arch", choices=sorted(ARCHITECTURES), required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--actions", type=Path, required=True)
    parser.add_argument("--output", type=Path, required=True)
    build(parser.parse_args())
    return 0


if __name__ == "__main__":
    sys.exit(main())
