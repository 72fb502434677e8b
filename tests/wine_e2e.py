#!/usr/bin/env python3
"""The Windows launcher end to end under Wine, as a player meets it: a fresh
installation folder, content published with launcher-publish on the local
CDN, launcher.exe run by wine64 on a private Xvfb (tests/wine_scene.py).
Three runs, one after the other:

  - a fresh install of all five components: the version records, the game's
    files, the stand-in loader's record of its arguments, environment and
    working folder, the device identifier in Wine's registry;
  - a second run downloads no package (the CDN's access log), starts the
    loader again and keeps the device identifier;
  - a new game version arrives as a patch, not as the full package.

  wine_e2e.py WINDOWS_BIN HALVEX_EXE PUBLISH_EXE BRAND_DIR

WINDOWS_BIN is the x86_64 build's bin/ folder, HALVEX_EXE its stand-in loader,
PUBLISH_EXE the host build's launcher-publish, BRAND_DIR the brand the Windows
build was made with. Exit code 0 when every check passes.
"""
import argparse
import json
import re
import shutil
import sys
import tempfile
import time
from pathlib import Path

from wine_scene import CheckFailed, Scene, expect, wait_exit, windows_path

RUN_SECONDS = 180


class EndToEndScene(Scene):
    def content(self, name, version):
        """A component version: a few files, one of them changing a little."""
        folder = self.scratch / "content" / name / version
        (folder / "data").mkdir(parents=True)
        if name == "app_loader":
            shutil.copy(self.halvex, folder / "Halvex.exe")
            return folder
        (folder / "version.txt").write_text(f"{name} {version}\n")
        blob = bytearray((i * 2654435761 >> 13) & 0xFF for i in range(300000))
        blob[1000:1000 + len(version)] = version.encode()
        (folder / "data" / "pack.bin").write_bytes(bytes(blob))
        return folder

    def publish_version(self, name, version):
        self.publish(name, version, self.content(name, version))

    def access_log_lines(self):
        return Path(self.cdn["CDN_ACCESS_LOG"]).read_text().splitlines()

    def downloads_since(self, mark):
        """The packages and patches fetched since `mark` lines of the log."""
        return [line for line in self.access_log_lines()[mark:] if ".zip" in line or ".rtp" in line]

    def version(self, record):
        path = self.install / record
        expect(path.exists(), f"no version record {record}")
        return json.loads(path.read_text())["update"]["version"]

    def run_launcher(self):
        """A run to its end; the record the loader it started wrote."""
        record = self.install / "Loader" / "launch-record.txt"
        record.unlink(missing_ok=True)
        launcher = self.start_launcher()
        code = wait_exit(launcher, RUN_SECONDS, "the launcher")
        output = self.output(self.starts)
        expect(code == 2, f"the launcher exited with {code}, not 2:\n{output}")
        # The loader runs on after the launcher has handed over and ended.
        deadline = time.monotonic() + 30
        while not record.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        expect(record.exists(), f"the loader left no record:\n{output}")
        return record.read_text()

    def ticket(self):
        listing = self.wine("reg", "query", r"HKCU\Software\Ostrel", "/v", "ticket").stdout
        found = re.search(r"ticket\s+REG_SZ\s+(\S+)", listing)
        expect(found, f"no device identifier in the registry:\n{listing}")
        return found.group(1)


def check_fresh_install(scene):
    mark = len(scene.access_log_lines())
    record = scene.run_launcher()
    for name in ["app_loader", "app_components", "app_modules"]:
        expect(scene.version(f"storage/{name}_version.json") == "1.0", f"{name} is not at 1.0")
    expect(scene.version("Game/app_game_version.json") == "1.0", "the game is not at 1.0")
    expect((scene.install / "Game" / "version.txt").read_text() == "app_game 1.0\n", "the game's files are wrong")
    expect((scene.install / "Game" / "data" / "pack.bin").read_bytes()
           == (scene.scratch / "content/app_game/1.0/data/pack.bin").read_bytes(), "the game's data differ")
    fetched = scene.downloads_since(mark)
    expect(len(fetched) == 4, "not the four packages were fetched:\n" + "\n".join(fetched))

    config, short_version = scene.config, ".".join(scene.launcher_version.split(".")[:3])
    lines = record.splitlines()
    expected = [f"cwd {windows_path(scene.install / 'Loader')}", f"arg env={config['environment']}",
                f"arg brand={config['brandId']}", f"arg clientId={config['clientId']}",
                f"arg pathId={config['pathId']}", f"env QZ_ENV_LAUNCHER_VERSION={short_version}",
                f"env QZ_ENV_brandName={config['name']}"]
    missing = [line for line in expected if line not in lines]
    expect(not missing, f"the loader's record lacks {missing}:\n{record}")
    expect(any(re.fullmatch(r"env QZ_RUM_PUID=[A-Za-z0-9+/]{22}==", line) for line in lines),
           f"the loader got no device identifier:\n{record}")
    print(f"fresh install: 4 packages; the loader started in {windows_path(scene.install / 'Loader')}")


def check_nothing_new(scene, ticket):
    mark = len(scene.access_log_lines())
    scene.run_launcher()
    fetched = scene.downloads_since(mark)
    expect(not fetched, "a run with nothing new fetched:\n" + "\n".join(fetched))
    expect(scene.ticket() == ticket, "the device identifier changed")
    print("second run: no package fetched, the same device identifier")


def check_patch(scene):
    scene.publish_version("app_game", "1.1")
    mark = len(scene.access_log_lines())
    scene.run_launcher()
    expect(scene.version("Game/app_game_version.json") == "1.1", "the game is not at 1.1")
    expect((scene.install / "Game" / "version.txt").read_text() == "app_game 1.1\n", "the game's files are wrong")
    expect((scene.install / "Game" / "data" / "pack.bin").read_bytes()
           == (scene.scratch / "content/app_game/1.1/data/pack.bin").read_bytes(), "the patched data differ")
    fetched = scene.downloads_since(mark)
    expect(len(fetched) == 1 and "from-1.0.rtp" in fetched[0], "not the patch alone was fetched:\n"
           + "\n".join(fetched))
    print("patch run: the game went to 1.1 by its patch from 1.0")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("bin", type=Path)
    parser.add_argument("halvex", type=Path)
    parser.add_argument("publish", type=Path)
    parser.add_argument("brand", type=Path)
    args = parser.parse_args()
    for needed in [args.bin / "launcher.exe", args.halvex, args.publish]:
        if not needed.exists():
            print(f"wine_e2e.py: {needed} is missing (build it first)", file=sys.stderr)
            return 1

    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="wine-e2e.") as folder:
        scene = EndToEndScene(args.bin, args.publish, args.brand, Path(folder))
        scene.halvex = args.halvex
        try:
            scene.publish_version("launcher", scene.launcher_version)
            for name in ["app_loader", "app_components", "app_modules", "app_game"]:
                scene.publish_version(name, "1.0")
            scene.start_cdn()
            scene.make_installation(scene.cdn["CDN_URL"])
            scene.start_wine()
            scene.start_xvfb()
            check_fresh_install(scene)
            ticket = scene.ticket()
            print(f"the device identifier is in the registry ({len(ticket)} characters)")
            check_nothing_new(scene, ticket)
            check_patch(scene)
        except CheckFailed as failure:
            print(f"FAILED: {failure}", file=sys.stderr)
            return 1
        finally:
            scene.stop()
    print(f"passed in {time.monotonic() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
