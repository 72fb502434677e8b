"""The stage the Windows launcher's checks under Wine play on: content
published with the host build's launcher-publish on a local CDN of their own
(scripts/cdn.sh), a Wine prefix of their own (fresh application data and
registry, its own instance mutex) with one Wine server kept for all its
programs, a private Xvfb with a window manager (openbox), and an installation
folder as a player has it.

Without a window manager Wine waits 2 s for one to confirm that a closed
window is withdrawn; a player's desktop always has one, and so does the stage.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
WINE_RUN = SOURCE / "scripts" / "wine-run.sh"
CDN_SH = SOURCE / "scripts" / "cdn.sh"
WINESERVER = "/usr/lib/wine/wineserver"

UPDATES = "/prod/global/updates/quill"
SCREEN = (1024, 768)


class CheckFailed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise CheckFailed(message)


def windows_path(path):
    """The path as a Windows program under Wine names it (drive Z: is /)."""
    return "Z:" + str(path).replace("/", "\\")


def manifest_paths(name, client_id, arch):
    """Where the Windows launcher looks for a component's manifest. The
    loader's folder follows the OS bitness the launcher detects, so it is
    published for both."""
    return {
        "launcher": [f"{UPDATES}/launcher/win/{arch}/{client_id}/launcher.json"],
        "app_loader": [f"{UPDATES}/app/loader/win/{bits}/{client_id}/app_loader.json" for bits in ("x86", "x64")],
        "app_components": [f"{UPDATES}/app/components/app_components.json"],
        "app_modules": [f"{UPDATES}/app/modules/app_modules.json"],
        "app_game": [f"{UPDATES}/app/game/app_game.json"],
    }[name]


def wait_exit(process, seconds, what):
    try:
        return process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        raise CheckFailed(f"{what} did not end the run within {seconds} s")


def argument_parser(doc):
    """The arguments every check takes: the x86_64 build's bin/ folder, the
    host build's launcher-publish and the brand the Windows build was made
    with."""
    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    parser.add_argument("bin", type=Path)
    parser.add_argument("publish", type=Path)
    parser.add_argument("brand", type=Path)
    return parser


def play(script, scene_class, args, checks, needed=()):
    """Runs `checks` on a `scene_class` scene made in a fresh folder, once the
    programs it needs exist; the script's exit code."""
    for path in [args.bin / "launcher.exe", args.publish, *needed]:
        if not path.exists():
            print(f"{script}: {path} is missing (build it first)", file=sys.stderr)
            return 1
    with tempfile.TemporaryDirectory(prefix=script.replace(".py", ".")) as folder:
        scene = scene_class(args, Path(folder))
        try:
            checks(scene)
        except CheckFailed as failure:
            print(f"FAILED: {failure}", file=sys.stderr)
            return 1
        finally:
            scene.stop()
    print("passed")
    return 0


class Scene:
    """Content is published first, then stage() sets up the rest; stop()
    takes down whatever was started."""

    def __init__(self, args, scratch):
        """`args` as argument_parser() reads them."""
        self.args = args
        self.bin = args.bin
        self.publish_exe = args.publish
        self.scratch = scratch
        self.install = scratch / "install"
        self.cdn_root = scratch / "cdn"
        self.cdn_state = scratch / "cdn-state"
        self.prefix = scratch / "wine"
        self.log = scratch / "log"
        self.config = json.loads((args.brand / "launcher_config.json").read_text())["config"]
        self.launcher_version = json.loads((args.brand / "launcher_version.json").read_text())["update"]["version"]
        self.xvfb = None
        self.openbox = None
        self.cdn = None
        self.starts = 0

    # Setup.
    def stage(self, cdn_location):
        """The CDN, the installation fetching from the CDN's `cdn_location`
        (CDN_URL, CDN_SLOW_URL, ...), Wine and the display."""
        self.start_cdn()
        self.make_installation(self.cdn[cdn_location])
        self.start_wine()
        self.start_xvfb()

    def publish(self, name, version, content, extra=()):
        if name == "launcher":
            # The launcher stays at the version it was built with; its
            # package is a stand-in, never installed.
            extra = ["--replace", "--any-launcher-version", *extra]
        for path in manifest_paths(name, self.config["clientId"], self.config["arch"]):
            subprocess.run([str(self.publish_exe), "component", name, version, str(content), str(self.cdn_root),
                            "--manifest-path", path, *extra], check=True, stdout=subprocess.DEVNULL)

    def start_cdn(self):
        subprocess.run([str(CDN_SH), "start", str(self.cdn_root), str(self.cdn_state)], check=True,
                       stdout=subprocess.DEVNULL)
        self.cdn = dict(line.split("=", 1) for line in (self.cdn_state / "env").read_text().split()
                        if "=" in line)

    def make_installation(self, base_url):
        (self.install / "storage" / ".config").mkdir(parents=True)
        for name in ["launcher.exe", "expapply.dll", "favicon.ico", "Launcher_bg.bmp"]:
            shutil.copy(self.bin / name, self.install / name)
        subprocess.run([str(self.publish_exe), "urlconfig", str(self.install / "storage/.config/url_config.json"),
                        base_url.rstrip("/")], check=True, stdout=subprocess.DEVNULL)

    def start_wine(self):
        env = self.wine_env()
        env.pop("DISPLAY", None)
        subprocess.run([str(WINE_RUN), "wineboot", "--init"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=env, check=True)
        # One server for all the programs of the run: a start is fast then.
        subprocess.run([WINESERVER, "-p"], env=env, check=True)

    def start_xvfb(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                                      "-dpi", "96", "-nolisten", "tcp"], pass_fds=(write,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as stream:
            number = stream.readline().strip()
        expect(number, "Xvfb did not start")
        self.display = ":" + number
        self.openbox = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=self.display),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while self.x("xdotool", "get_num_desktops").returncode != 0:
            expect(time.monotonic() < deadline, "openbox did not start")
            time.sleep(0.1)

    def stop(self):
        if self.prefix.exists():
            subprocess.run([WINESERVER, "-k"], env=self.wine_env(), stderr=subprocess.DEVNULL)
        if self.openbox:
            self.openbox.terminate()
            self.openbox.wait()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
        if self.cdn:
            subprocess.run([str(CDN_SH), "stop", str(self.cdn_state)], stdout=subprocess.DEVNULL)

    # Wine.
    def wine_env(self):
        env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all")
        if self.xvfb:
            env["DISPLAY"] = self.display
        if self.cdn:
            env.update(CURL_CA_BUNDLE=windows_path(self.cdn["CDN_CA"]), VKS_LOG_LEVEL="debug",
                       VKS_LOG_PATH=windows_path(self.log))
        return env

    def wine(self, *argv):
        """A Windows program of the prefix run to its end; its output."""
        return subprocess.run([str(WINE_RUN), *argv], env=self.wine_env(), capture_output=True, text=True,
                              errors="replace", timeout=60)

    def start_launcher(self, display=True):
        """Without `display` the launcher runs off-screen, as without a desktop."""
        self.starts += 1
        out = open(self.scratch / f"launcher-{self.starts}.out", "wb")
        env = self.wine_env()
        if not display:
            env.pop("DISPLAY", None)
        return subprocess.Popen([str(WINE_RUN), str(self.install / "launcher.exe")], cwd=self.install,
                                env=env, stdout=out, stderr=subprocess.STDOUT)

    def output(self, number):
        return (self.scratch / f"launcher-{number}.out").read_text(errors="replace")

    def temp_folders(self):
        """The launcher's temporary folders in the prefix."""
        return list(self.prefix.glob("drive_c/users/*/AppData/Roaming/.qztmp"))

    # X clients.
    def x(self, *argv):
        return subprocess.run(list(argv), env=dict(os.environ, DISPLAY=self.display), capture_output=True,
                              text=True, timeout=30)
