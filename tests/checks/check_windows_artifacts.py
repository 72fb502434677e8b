#!/usr/bin/env python3
"""Checks a Windows build's bin/ folder the way the system loader will see it:
PE32 or PE32+, subsystem, DLL imports, the patch library's exports and the
resources of launcher.exe.

    check_windows_artifacts.py BIN_DIR OBJDUMP OBJCOPY PE32|PE32+ VERSION
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

BIN, OBJDUMP, OBJCOPY, FORMAT, VERSION = sys.argv[1:6]

# What every Windows installation has (the Restart Manager's rstrtmgr.dll
# since Vista); anything else (libstdc++-6.dll, libwinpthread-1.dll,
# zlib1.dll, ...) would have to be shipped.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "crypt32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
    "ole32.dll", "oleaut32.dll", "rpcrt4.dll", "rstrtmgr.dll", "shell32.dll", "user32.dll", "uxtheme.dll",
    "winhttp.dll", "ws2_32.dll",
}
PATCH_EXPORTS = {
    "ExaPatchApplyOpenFileArrayAsStreamW", "ExaPatchApplyOpen", "ExaPatchApplySetBuffering",
    "ExaPatchApplyDoEntireFile", "ExaPatchApplyClose", "ExaPatchApplyCloseStream",
}
GUI, CONSOLE = 2, 3


def headers(name):
    return subprocess.run([OBJDUMP, "-p", os.path.join(BIN, name)], check=True, capture_output=True,
                          text=True).stdout


def imports(dump):
    return {m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)}


def subsystem(dump):
    return int(re.search(r"^Subsystem\s+([0-9a-f]+)", dump, re.M).group(1), 16)


def exports(dump):
    table = dump.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    return set(re.findall(r"\]\s+(\S+)", table))


def resources(name):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "rsrc")
        subprocess.run([OBJCOPY, "-O", "binary", "--only-section=.rsrc", os.path.join(BIN, name), out], check=True)
        with open(out, "rb") as f:
            return f.read()


class Artifacts(unittest.TestCase):
    def test_programs_are_of_the_target_format_and_import_only_system_dlls(self):
        magic = {"PE32": "Magic\t\t\t010b", "PE32+": "Magic\t\t\t020b"}[FORMAT]
        # expatch uses the patch library beside it; the launcher loads it at run time.
        for name, kind, ours in [("launcher.exe", GUI, set()), ("expatch.exe", CONSOLE, {"expapply.dll"}),
                                 ("expapply.dll", None, set())]:
            with self.subTest(name):
                dump = headers(name)
                self.assertIn(magic, dump)
                if kind is not None:
                    self.assertEqual(subsystem(dump), kind)
                self.assertLessEqual(imports(dump), SYSTEM_DLLS | ours)

    def test_patch_library_exports_exactly_the_six_calls(self):
        self.assertEqual(exports(headers("expapply.dll")), PATCH_EXPORTS)

    def test_launcher_carries_documents_manifest_icon_and_version(self):
        data = resources("launcher.exe")
        manifest = re.search(rb"<assembly.*?</assembly>", data, re.S)
        self.assertIsNotNone(manifest)
        self.assertIn(b'level="asInvoker"', manifest.group(0))
        self.assertIn(b"<dpiAware", manifest.group(0))
        self.assertRegex(manifest.group(0), rb'<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/'
                                            rb'WindowsSettings">true</longPathAware>')
        self.assertIn(b'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"', manifest.group(0))
        brand = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "brands", "vantori")
        for document in ["launcher_config.json", "url_config.json"]:
            with open(os.path.join(brand, document), "rb") as f:
                self.assertIn(f.read(), data)
        self.assertIn(b'"name": "launcher"', data)
        self.assertIn("VS_VERSION_INFO".encode("utf-16-le"), data)
        self.assertIn(VERSION.encode("utf-16-le"), data)
        with open(os.path.join(BIN, "favicon.ico"), "rb") as f:
            icon = f.read()
        # The first image of the icon file is stored as it is.
        offset = int.from_bytes(icon[18:22], "little")
        size = int.from_bytes(icon[14:18], "little")
        self.assertIn(icon[offset:offset + size], data)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
