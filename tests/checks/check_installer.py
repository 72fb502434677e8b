#!/usr/bin/env python3
"""Checks a Windows build's installer package the way Windows Installer will
read it (msiinfo), without running it: the i686 package cannot run here,
and what it does at run time is the same as the x86_64 one's that
tests/wine/wine_installer.py installs under Wine. With --chain, also the build's
Authenticode signatures (osslsigncode), and that a file changed after
signing fails them.

    check_installer.py MSI BIN_DIR ACTIONS_DLL BRAND_DIR OBJDUMP i686|x86_64 [--chain CERT_CHAIN]

CERT_CHAIN is the signing certificate with the chain up to the root the
signatures are verified against.
"""
import argparse
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "installer"))
import build_msi  # noqa: E402

parser = argparse.ArgumentParser()
for name in ["msi", "bin", "actions", "brand", "objdump"]:
    parser.add_argument(name, type=Path)
parser.add_argument("arch", choices=["i686", "x86_64"])
parser.add_argument("--chain", type=Path)
ARGS = parser.parse_args()
X64 = ARGS.arch == "x86_64"


def msiinfo(*argv):
    return subprocess.run(["msiinfo", *argv], check=True, capture_output=True, text=True).stdout


def table(name, msi=ARGS.msi):
    """A table's rows as tuples (msiinfo export: names, types, keys, rows)."""
    lines = msiinfo("export", str(msi), name).splitlines()[3:]
    return [tuple(line.split("\t")) for line in lines]


def properties(msi=ARGS.msi):
    return dict(row[:2] for row in table("Property", msi))


class Package(unittest.TestCase):
    def test_summary_names_the_architecture_and_asks_for_no_elevation(self):
        summary = msiinfo("suminfo", str(ARGS.msi))
        self.assertIn(f"Template: {'x64' if X64 else 'Intel'};1033", summary)
        # The word count (msiinfo "Source"): 2 compressed, 8 no elevation, so a
        # per-user install prompts for nothing.
        self.assertIn("Source: 10 (a)", summary)
        self.assertNotIn("ALLUSERS", properties())

    def test_product_and_its_apps_and_features_entry(self):
        values = properties()
        name, version, arch = re.fullmatch(r"(.+)-([0-9.]+)-(i686|x86_64)\.msi", ARGS.msi.name).groups()
        self.assertEqual((values["ProductName"], values["ProductVersion"], arch), (name, version, ARGS.arch))
        publisher = build_msi.brand_document(ARGS.brand, "installer.json")["publisher"]
        self.assertEqual(values["Manufacturer"], publisher)
        self.assertIn("Icon.BrandIcon", msiinfo("streams", str(ARGS.msi)).split())
        self.assertEqual(values["ARPPRODUCTICON"], "BrandIcon")

    def test_programs_carry_their_version_resources_and_no_hash(self):
        files = {row[2]: row for row in table("File")}
        hashed = {row[0] for row in table("MsiFileHash")}
        for name in ["launcher.exe", "expapply.dll"]:
            with self.subTest(name):
                self.assertEqual(files[name][4], build_msi.file_version(ARGS.bin / name))
                self.assertNotIn(files[name][0], hashed)
        self.assertIn(files["favicon.ico"][0], hashed)

    def test_components_are_of_the_target_architecture(self):
        for row in table("Component"):
            with self.subTest(row[0]):
                self.assertEqual(int(row[3]) & 256, 256 if X64 else 0)

    def test_folder_per_user_and_per_machine(self):
        folders = {row[0]: row for row in table("Directory")}
        parent, name = folders["LauncherFolder"][1:]
        self.assertEqual((parent, name.split("|")[-1]), ("UserPrograms", properties()["ProductName"]))
        self.assertEqual(folders["UserPrograms"][1:], ("LocalAppDataFolder", "Programs"))
        actions = {row[0]: row for row in table("CustomAction")}
        program_files = "ProgramFiles64Folder" if X64 else "ProgramFilesFolder"
        self.assertTrue(actions["SetPerMachineFolder"][3].startswith(f"[{program_files}]"))

    def test_shortcuts_and_the_desktop_condition(self):
        shortcuts = {row[1]: row for row in table("Shortcut")}
        self.assertEqual(set(shortcuts), {"ProgramMenuFolder", "DesktopFolder"})
        for row in shortcuts.values():
            self.assertEqual(row[4], "[#LauncherExe]")
        conditions = {row[0]: row[4] for row in table("Component")}
        self.assertEqual(conditions["DesktopShortcut"], 'NODESKTOPSHORTCUT<>"1"')

    def test_marker_of_the_brand_for_the_current_user(self):
        config = build_msi.brand_document(ARGS.brand, "launcher_config.json")["config"]
        key = f"Software\\Ostrel\\{config['clientId']}\\{config['pathId']}"
        self.assertIn(("1", key, "new_installed", "ok"), [row[1:5] for row in table("Registry")])
        actions = {row[0]: row for row in table("CustomAction")}
        self.assertEqual(actions["SetMarkNewInstall"][3], key)

    def test_carries_the_custom_actions_dll_with_plain_entry_names(self):
        with tempfile.TemporaryDirectory() as folder:
            embedded = Path(folder) / "actions.dll"
            embedded.write_bytes(subprocess.run(["msiinfo", "extract", str(ARGS.msi), "Binary.Actions"],
                                                check=True, capture_output=True).stdout)
            self.assertEqual(embedded.read_bytes(), ARGS.actions.read_bytes())
        dump = subprocess.run([str(ARGS.objdump), "-p", str(ARGS.actions)], check=True, capture_output=True,
                              text=True).stdout
        table_text = dump.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
        entries = {row[3] for row in table("CustomAction") if row[2] == "Actions"}
        self.assertEqual(set(re.findall(r"\]\s+(\S+)", table_text)), entries)

    def test_every_build_of_the_brand_shares_upgrade_code_and_components(self):
        with tempfile.TemporaryDirectory() as folder:
            other = Path(folder) / "next.msi"
            subprocess.run([sys.executable, str(SOURCE / "installer/build_msi.py"), "--bin", str(ARGS.bin),
                            "--brand", str(ARGS.brand), "--arch", ARGS.arch, "--name", properties()["ProductName"],
                            "--version", "200.0.0", "--actions", str(ARGS.actions), "--output", str(other)],
                           check=True)
            self.assertEqual(properties(other)["UpgradeCode"], properties()["UpgradeCode"])
            self.assertNotEqual(properties(other)["ProductCode"], properties()["ProductCode"])
            self.assertEqual(table("Component", other), table("Component"))


@unittest.skipUnless(ARGS.chain, "the build is not signed")
class Signatures(unittest.TestCase):
    def verify(self, path):
        return subprocess.run(["osslsigncode", "verify", "-CAfile", str(ARGS.chain), "-in", str(path)],
                              capture_output=True, text=True)

    def test_every_shipped_file_is_signed(self):
        for path in [ARGS.bin / "launcher.exe", ARGS.bin / "expapply.dll", ARGS.bin / "expatch.exe", ARGS.actions,
                     ARGS.msi]:
            with self.subTest(path.name):
                done = self.verify(path)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_a_file_changed_after_signing_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            program = Path(folder) / "launcher.exe"
            data = bytearray((ARGS.bin / "launcher.exe").read_bytes())
            data[len(data) // 2] ^= 0xFF
            program.write_bytes(data)
            package = Path(folder) / "package.msi"
            shutil.copy(ARGS.msi, package)
            subprocess.run(["msibuild", str(package), "-q",
                            "UPDATE `Property` SET `Value` = '0' WHERE `Property` = 'ARPNOMODIFY'"], check=True)
            for path in [program, package]:
                with self.subTest(path.name):
                    done = self.verify(path)
                    self.assertNotEqual(done.returncode, 0, done.stdout)
                    self.assertIn("MISMATCH", done.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
