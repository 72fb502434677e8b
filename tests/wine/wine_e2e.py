#!/usr/bin/env python3
"""The Windows launcher end to end under Wine, as a player meets it: a fresh
installation folder, content published with launcher-publish on the local
CDN, launcher.exe run by wine64 on a private Xvfb (tests/wine/wine_scene.py).
Three runs, one after the other:

  - a fresh install of all five components: the version records, the game's
    files, the stand-in loader's record of its arguments, environment and
    working folder, the device identifier in Wine's registry;
  - a second run downloads no package (the CDN's access log), starts the
    loader again and keeps the device identifier;
  - a new game version arrives as a patch, not as the full package.

  wine_e2e.py WINDOWS_BIN PUBLISH_EXE BRAND_DIR HALVEX_EXE

WINDOWS_BIN is the x86_64 build's bin/ folder, PUBLISH_EXE the host build's
launcher-publish, BRAND_DIR the brand the Windows build was made with,
HALVEX_EXE its stand-in loader. Exit code 0 when every check passes.
"""
import json
import re
import shutil
import sys
import time
from pathlib import Path

from wine_scene import argument_parser, Scene, expect, play, wait_exit, windows_path

RUN_SECONDS = 180


class EndToEndScene(Scene):
    def content(self, name, version):
        """A component version: a few files, one of them changing a little."""
        folder = self.scratch / "content" / name / version
        (folder / "data").mkdir(parents=True)
        if name == "app_loader":
            shutil.copy(self.args.halvex, folder / "Halvex.exe")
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
        """The packages and patches fetched since `mark` lines of the log; the
        tail a streamed install asks for first (a closed range) is left out."""
        return [line for line in self.access_log_lines()[mark:]
                if (".zip" in line or ".rtp" in line) and not re.search(r'"bytes=\d+-\d+"', line)]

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


def check_game(scene, version):
    """The game's record and files are those of `version`."""
    expect(scene.version("Game/app_game_version.json") == version, f"the game is not at {version}")
    for file in ["version.txt", "data/pack.bin"]:
        expect((scene.install / "Game" / file).read_bytes()
               == (scene.scratch / "content/app_game" / version / file).read_bytes(), f"the game's {file} differs")


def check_fresh_install(scene):
    mark = len(scene.access_log_lines())
    record = scene.run_launcher()
    for name in ["app_loader", "app_components", "app_modules"]:
        expect(scene.version(f"storage/{name}_version.json") == "1.0", f"{name} is not at 1.0")
    check_game(scene, "1.0")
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
    check_game(scene, "1.1")
    fetched = scene.downloads_since(mark)
    expect(len(fetched) == 1 and "from-1.0.rtp" in fetched[0], "not the patch alone was fetched:\n"
           + "\n".join(fetched))
    print("patch run: the game went to 1.1 by its patch from 1.0")


def run(scene):
    scene.publish_version("launcher", scene.launcher_version)
    for name in ["app_loader", "app_components", "app_modules", "app_game"]:
        scene.publish_version(name, "1.0")
    scene.stage("CDN_URL")
    started = time.monotonic()
    check_fresh_install(scene)
    ticket = scene.ticket()
    print(f"the device identifier is in the registry ({len(ticket)} characters)")
    check_nothing_new(scene, ticket)
    check_patch(scene)
    print(f"the three runs took {time.monotonic() - started:.0f} s")


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("halvex", type=Path)
    args = parser.parse_args()
    return play("wine_e2e.py", EndToEndScene, args, run, [args.halvex])


if __name__ == "__main__":
    sys.exit(main())
