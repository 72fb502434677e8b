#!/usr/bin/env python3
"""The Windows launcher under Wine on a player's machine: another program
holds a game file without sharing (as an antivirus scan, a backup or the
game itself does), files carry the read-only attribute, an entry lies deeper
than 260 characters, and an update left retired files behind. The stage is
tests/wine/wine_scene.py's; file_holder.exe plays the other program.

One installation goes through these runs, one after the other; each checks
the game's folder, the player's own files, the version record, nginx's
access log and the result:

  - a fresh install, the deep entry included;
  - a held file during a patch: nothing changes, the patch alone was
    fetched, the box names the file (FILE_IN_USE);
  - the next run, with the file free, applies that patch without fetching
    anything;
  - a read-only file that a patch replaces;
  - a held file during a full update (no patch from the installed version):
    nothing changes, the package was fetched once, the record stays;
  - a read-only file, a read-only leftover of an old version and a retired
    file during a full update: all gone, the update done;
  - a held file while the splash is up: the box offers Retry, the holder
    lets go, Retry ends the run as a normal update.

Wine lets a rename replace a read-only file and ignores the 260-character
limit: those paths of the code are checked by the Windows unit tests.

  wine_machine.py WINDOWS_BIN PUBLISH_EXE BRAND_DIR HALVEX_EXE FILE_HOLDER_EXE
"""
import json
import re
import subprocess
import sys
import time
from pathlib import Path

from wine_scene import (WINESERVER, argument_parser, manifest_paths, Scene, WINE_RUN, expect, play, wait_exit,
                        windows_path)

RUN_SECONDS = 180
# Twelve folders of 24 characters: the entry's Windows path passes 260
# characters whatever the scratch folder is.
DEEP = "/".join(f"level-{n:02d}-of-a-deep-pack" for n in range(12)) + "/deep.bin"
PLAYER_FILES = {"screenshots/shot1.png": b"shot", "mods/my_mod.cfg": b"mine"}


class MachineScene(Scene):
    def content(self, name, version):
        folder = self.scratch / "content" / name / version
        (folder / "data").mkdir(parents=True)
        if name == "app_loader":
            (folder / "Halvex.exe").write_bytes(self.args.halvex.read_bytes())
            return folder
        (folder / "version.txt").write_text(f"{name} {version}\n")
        blob = bytearray((i * 2654435761 >> 13) & 0xFF for i in range(300000))
        blob[1000:1000 + len(version)] = version.encode()
        (folder / "data" / "pack.bin").write_bytes(bytes(blob))
        if name == "app_game":
            deep = folder / "data" / DEEP
            deep.parent.mkdir(parents=True)
            deep.write_text(f"deep entry of {version}\n")
        return folder

    def publish_version(self, name, version):
        self.publish(name, version, self.content(name, version))

    def drop_indexes(self, name):
        """The manifests as published before file indexes: from a version
        without a patch the full package is then the only way."""
        for path in manifest_paths(name, self.config["clientId"], self.config["arch"]):
            manifest = self.cdn_root / path.lstrip("/")
            document = json.loads(manifest.read_text())
            document["update"].pop("index", None)
            manifest.write_text(json.dumps(document, indent=4))

    def game(self, relative=""):
        return self.install / "Game" / relative

    def access_log_lines(self):
        return Path(self.cdn["CDN_ACCESS_LOG"]).read_text().splitlines()

    def downloads_since(self, mark):
        """Leaves out the tail a streamed install asks for first (a closed range)."""
        lines = self.access_log_lines()[mark:]
        return [line.split('"')[1].split()[1].rsplit("/", 2)[-2:] for line in lines
                if (".zip" in line or ".rtp" in line) and not re.search(r'"bytes=\d+-\d+"', line)]

    def record(self):
        return json.loads(self.game("app_game_version.json").read_text())["update"]["version"]

    def set_record(self, version):
        path = self.game("app_game_version.json")
        record = json.loads(path.read_text())
        record["update"]["version"] = version
        path.write_text(json.dumps(record))

    def snapshot(self):
        """Every file of the game's folder with its bytes."""
        return {str(p.relative_to(self.game())): p.read_bytes() for p in sorted(self.game().rglob("*"))
                if p.is_file()}

    def run(self):
        """An off-screen run of the launcher to its end: its exit code and
        output. Without a box to answer, a failure ends the run."""
        launcher = self.start_launcher(display=False)
        return wait_exit(launcher, RUN_SECONDS, "the launcher"), self.output(self.starts)

    def file_holder(self, *argv, **options):
        return subprocess.Popen([str(WINE_RUN), str(self.args.file_holder), *argv], env=self.wine_env(),
                                stdout=subprocess.PIPE, text=True, **options)

    def fresh_desktop(self):
        """A new Wine session, whose desktop the next program with the display
        makes: the desktop keeps the display driver of the program that made
        it, and one made by an off-screen run gives no program a window."""
        env = self.wine_env()
        subprocess.run([WINESERVER, "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=env)
        subprocess.run([WINESERVER, "-p"], env=env, check=True)

    def hold(self, relative):
        """file_holder.exe holding a game file with share mode 0; closing its
        standard input lets go."""
        holder = self.file_holder("hold", windows_path(self.game(relative)), stdin=subprocess.PIPE)
        line = holder.stdout.readline().strip()
        expect(line == "held", f"file_holder did not hold {relative}: {line!r}")
        return holder

    def let_go(self, holder):
        holder.stdin.close()
        expect(wait_exit(holder, 60, "file_holder") == 0, "file_holder failed")

    def attribute(self, relative, command="attributes"):
        holder = self.file_holder(command, windows_path(self.game(relative)))
        out, _ = holder.communicate(timeout=60)
        expect(holder.returncode == 0, f"file_holder {command} {relative} failed")
        return out.strip()


def check_game(scene, version):
    expect(scene.record() == version, f"the game's record says {scene.record()}, not {version}")
    source = scene.scratch / "content/app_game" / version
    for relative in ["version.txt", "data/pack.bin", "data/" + DEEP]:
        expect(scene.game(relative).read_bytes() == (source / relative).read_bytes(),
               f"the game's {relative[:40]} is not that of {version}")


def check_player_files(scene, present):
    for relative, content in PLAYER_FILES.items():
        path = scene.game(relative)
        if present:
            expect(path.exists() and path.read_bytes() == content, f"the player's {relative} is gone")
        else:
            expect(not path.exists(), f"the player's {relative} survived a full update")


def check_fetched(scene, mark, expected):
    fetched = scene.downloads_since(mark)
    expect(fetched == expected, f"fetched {fetched}, not {expected}")


def check_blocked(code, output, name):
    expect(code == 2, f"the launcher exited with {code}:\n{output}")
    sentence = r"Game\data\pack.bin is in use by "
    expect(sentence in output and "Error code: FILE_IN_USE" in output and "Fatal error" not in output,
           f"the box does not name the held file:\n{output}")
    print(f"{name}: FILE_IN_USE, the box names Game\\data\\pack.bin")


def fresh_install(scene):
    mark = len(scene.access_log_lines())
    code, output = scene.run()
    expect(code == 2 and "Error" not in output, f"the fresh install failed ({code}):\n{output}")
    check_game(scene, "1.0")
    expect(len(scene.downloads_since(mark)) == 4, "not the four packages were fetched")
    for relative, content in PLAYER_FILES.items():
        scene.game(relative).parent.mkdir(parents=True, exist_ok=True)
        scene.game(relative).write_bytes(content)
    print(f"fresh install: the entry {len(windows_path(scene.game('data/' + DEEP)))} characters deep is in place")


def run_while_held(scene, what):
    """A run while another program holds the game's pack: blocked, with the
    game's folder as it was. The access log's length before the run."""
    before = scene.snapshot()
    holder = scene.hold("data/pack.bin")
    mark = len(scene.access_log_lines())
    code, output = scene.run()
    scene.let_go(holder)
    check_blocked(code, output, what)
    expect(scene.snapshot() == before, "the game's folder changed")
    return mark


def held_during_patch(scene):
    scene.publish_version("app_game", "1.1")
    mark = run_while_held(scene, "held during a patch")
    check_fetched(scene, mark, [["1.1", "from-1.0.rtp"]])

    mark = len(scene.access_log_lines())
    code, output = scene.run()
    expect(code == 2 and "Error" not in output, f"the next run failed ({code}):\n{output}")
    check_game(scene, "1.1")
    check_player_files(scene, True)
    check_fetched(scene, mark, [])
    print("the next run applied the patch that was due; nothing fetched again, the player's files kept")


def read_only_during_patch(scene):
    scene.attribute("data/pack.bin", "readonly")
    scene.publish_version("app_game", "1.2")
    mark = len(scene.access_log_lines())
    code, output = scene.run()
    expect(code == 2 and "Error" not in output, f"the patch over a read-only file failed ({code}):\n{output}")
    check_game(scene, "1.2")
    check_fetched(scene, mark, [["1.2", "from-1.1.rtp"]])
    print("a read-only file was patched")


def held_during_full_update(scene):
    # No patch leads from this version and no index: the full package it is.
    scene.set_record("1.1.9")
    scene.drop_indexes("app_game")
    mark = run_while_held(scene, "held during a full update")
    expect(scene.record() == "1.1.9", "the version record changed")
    check_fetched(scene, mark, [["1.2", "full.zip"]])


def read_only_during_full_update(scene):
    scene.game("data/stale.bin").write_bytes(b"of an old version")
    scene.game("data/pack.bin.delete00").write_bytes(b"retired by an old update")
    for relative in ["data/pack.bin", "data/stale.bin", "data/pack.bin.delete00"]:
        scene.attribute(relative, "readonly")
    mark = len(scene.access_log_lines())
    code, output = scene.run()
    expect(code == 2 and "Error" not in output, f"the full update failed ({code}):\n{output}")
    check_game(scene, "1.2")
    left = [p.name for p in scene.game().rglob("*") if "stale" in p.name or ".delete" in p.name]
    expect(not left, f"left behind: {left}")
    check_player_files(scene, False)
    # The package the held file stopped is not fetched again.
    check_fetched(scene, mark, [])
    print("read-only files and a retired one went with the full update; the package was not fetched again")


def retry_while_the_box_is_up(scene):
    scene.publish_version("app_game", "1.3")
    scene.fresh_desktop()
    holder = scene.hold("data/pack.bin")
    mark = len(scene.access_log_lines())
    (scene.install / "Loader" / "launch-record.txt").unlink(missing_ok=True)
    launcher = scene.start_launcher()
    box = []
    deadline = time.monotonic() + RUN_SECONDS
    while not box and time.monotonic() < deadline and launcher.poll() is None:
        box = scene.x("xdotool", "search", "--onlyvisible", "--name", "^Error$").stdout.split()
        time.sleep(0.2)
    expect(box, "no box showed up:\n" + scene.output(scene.starts))
    scene.let_go(holder)
    scene.x("xdotool", "windowfocus", "--sync", box[0])
    scene.x("xdotool", "key", "Return")
    code = wait_exit(launcher, RUN_SECONDS, "Retry")
    output = scene.output(scene.starts)
    expect(code == 2, f"the launcher exited with {code}:\n{output}")
    expect("Error code: FILE_IN_USE\nPID: " in output and "\nRetry" in output, f"no Retry was answered:\n{output}")
    check_game(scene, "1.3")
    check_fetched(scene, mark, [["1.3", "from-1.2.rtp"]])
    record = scene.install / "Loader" / "launch-record.txt"
    deadline = time.monotonic() + 30
    while not record.exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    expect(record.exists(), "the loader did not start after the retry")
    print("Retry in the box, once the holder let go, ended the run as a normal update")


def run(scene):
    scene.publish_version("launcher", scene.launcher_version)
    for name in ["app_loader", "app_components", "app_modules", "app_game"]:
        scene.publish_version(name, "1.0")
    scene.stage("CDN_URL")
    started = time.monotonic()
    fresh_install(scene)
    held_during_patch(scene)
    read_only_during_patch(scene)
    held_during_full_update(scene)
    read_only_during_full_update(scene)
    retry_while_the_box_is_up(scene)
    print(f"the runs took {time.monotonic() - started:.0f} s")


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("halvex", type=Path)
    parser.add_argument("file_holder", type=Path)
    args = parser.parse_args()
    return play("wine_machine.py", MachineScene, args, run, [args.halvex, args.file_holder])


if __name__ == "__main__":
    sys.exit(main())
