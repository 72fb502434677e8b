#!/usr/bin/env python3
"""The Windows launcher on the networks players have, under Wine: the proxy
of the current user's Internet Settings (the registry values ProxyEnable,
ProxyServer, ProxyOverride under HKCU\\Software\\Microsoft\\Windows\\
CurrentVersion\\Internet Settings, as a school or office sets them), a CDN
host that stalls before a good one, and a game package over the ranges
threshold fetched over several connections, killed half-way and run again.
Runs, one after the other, in one Wine prefix, off-screen:

  - the proxy wants a login: the run ends with PROXY_AUTH_REQUIRED and says
    so; the proxy's log shows the CONNECTs it refused;
  - the proxy lets it through: a fresh install of all five components, every
    request through the proxy's tunnels (its log), the log names the proxy;
  - the host is on the bypass list: the next update goes direct;
  - no proxy, a stalled host first in the server list (launcher.ini shortens
    the limit to 3 s): the update ends on the good host;
  - the game's package of more than 32 MiB over the throttled location,
    killed once its record shows whole pieces; the next run asks nginx only
    for the pieces that were missing.

  wine_network.py WINDOWS_BIN PUBLISH_EXE BRAND_DIR HALVEX_EXE

Arguments as for wine_e2e.py. Exit code 0 when every check passes.
"""
import json
import random
import re
import struct
import subprocess
import sys
import time
from pathlib import Path

from wine_e2e import EndToEndScene, check_game
from wine_scene import SOURCE, WINE_RUN, argument_parser, expect, play, wait_exit

FAULT_SERVER = SOURCE / "tests" / "support" / "fault_server.py"
SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
RUN_SECONDS = 180
LARGE_GAME_BYTES = 40 << 20


class NetworkScene(EndToEndScene):
    large_game_seed = None
    fault = None

    def content(self, name, version):
        folder = super().content(name, version)
        if name == "app_game" and self.large_game_seed is not None:
            # Random bytes: neither the zip nor a patch makes them smaller.
            data = random.Random(self.large_game_seed).randbytes(LARGE_GAME_BYTES)
            (folder / "data" / "large.bin").write_bytes(data)
        return folder

    def stage_offscreen(self):
        """The CDN, the fault server with its proxies, the installation and
        Wine, without a display: error texts go to the output."""
        self.start_cdn()
        state = self.scratch / "fault-state"
        subprocess.run([sys.executable, str(FAULT_SERVER), "start", str(state), "--cert", self.cdn["CDN_CERT"],
                        "--key", self.cdn["CDN_KEY"], "--root", str(self.cdn_root)], check=True,
                       stdout=subprocess.DEVNULL)
        self.fault = dict(line.split("=", 1) for line in (state / "env").read_text().split() if "=" in line)
        self.fault_state = state
        self.make_installation(self.cdn["CDN_URL"])
        self.start_wine()
        # Wine's services start with the first program and keep its output
        # open; on /dev/null they hold up no later program's capture.
        subprocess.run([str(WINE_RUN), "reg", "query", SETTINGS], env=self.wine_env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)

    def stop(self):
        if self.fault:
            subprocess.run([sys.executable, str(FAULT_SERVER), "stop", str(self.fault_state)],
                           stdout=subprocess.DEVNULL)
        super().stop()

    # The player's settings.
    def set_proxy(self, enabled, server="", override=None):
        values = [("ProxyEnable", "REG_DWORD", "1" if enabled else "0"), ("ProxyServer", "REG_SZ", server)]
        for name, kind, data in values:
            done = self.wine("reg", "add", SETTINGS, "/v", name, "/t", kind, "/d", data, "/f")
            expect(done.returncode == 0, f"reg add {name} failed:\n{done.stdout}{done.stderr}")
        if override is None:
            self.wine("reg", "delete", SETTINGS, "/v", "ProxyOverride", "/f")
        else:
            self.wine("reg", "add", SETTINGS, "/v", "ProxyOverride", "/t", "REG_SZ", "/d", override, "/f")

    def serve_from(self, bases):
        path = self.install / "storage" / ".config" / "url_config.json"
        document = json.loads(path.read_text())
        document["urls"]["cdn"] = bases
        path.write_text(json.dumps(document, indent=2))

    # What happened.
    def run_once(self):
        """A run to its end; its output. Off-screen it exits with 2."""
        launcher = self.start_launcher()
        code = wait_exit(launcher, RUN_SECONDS, "the launcher")
        output = self.output(self.starts)
        expect(code == 2, f"the launcher exited with {code}, not 2:\n{output}")
        return output

    def launcher_log(self):
        return (self.log / "Output.launcher.log").read_text(errors="replace")

    def proxy_lines(self):
        path = Path(self.fault["PROXY_LOG"])
        return path.read_text().splitlines() if path.exists() else []

    def requests_since(self, mark, fragment):
        """(status, range, bytes) of nginx's requests for targets ending in
        `fragment`, after `mark` lines of its log."""
        found = []
        for line in self.access_log_lines()[mark:]:
            match = re.match(r'^\S+ "\S+ (\S+) [^"]*" (\d+) (\d+) "[^"]*" "([^"]*)"', line)
            if match and match.group(1).endswith(fragment):
                found.append((int(match.group(2)), match.group(4), int(match.group(3))))
        return found


def pieces_record(scene):
    """(file size, piece size, whole bytes, whole flags) of the game package's
    record in the prefix's temporary folder, or None."""
    for record in scene.prefix.glob("drive_c/users/*/AppData/Roaming/.qztmp/*/app_game/*.ranges"):
        data = record.read_bytes()
        if len(data) < 24 or struct.unpack_from("<HH", data) != (0xCFDB, 1):
            continue
        size, piece = struct.unpack_from("<QQ", data, 8)
        count = (size + piece - 1) // piece
        whole = [bool(data[24 + i // 8] >> (i % 8) & 1) for i in range(count) if 24 + i // 8 < len(data)]
        done = sum(min(piece, size - i * piece) for i, flag in enumerate(whole) if flag)
        return size, piece, done, whole
    return None


def check_login_wanted(scene, tunnel):
    scene.set_proxy(True, "127.0.0.1:" + scene.fault["LOGIN_PROXY_URL"].rsplit(":", 1)[1])
    mark = len(scene.proxy_lines())
    output = scene.run_once()
    expect("Error code: PROXY_AUTH_REQUIRED" in output and "asks for a user name and password" in output,
           f"the run did not say that the proxy wants a login:\n{output}")
    expect("the proxy asks for a login (407 to the tunnel)" in scene.launcher_log(), "no 407 line in the log")
    refused = scene.proxy_lines()[mark:]
    expect(refused and all(line == "407 " + tunnel for line in refused), f"the proxy's log:\n{refused}")
    expect(not (scene.install / "Game").exists(), "a game was installed without the proxy")
    print(f"login wanted: PROXY_AUTH_REQUIRED, the proxy refused {len(refused)} tunnels")


def check_through_proxy(scene, tunnel):
    proxy = scene.fault["PROXY_URL"]
    scene.set_proxy(True, proxy.removeprefix("http://"))
    mark = len(scene.proxy_lines())
    scene.run_once()
    check_game(scene, "1.0")
    tunnels = scene.proxy_lines()[mark:]
    expect(len(tunnels) >= 5 and all(line == tunnel for line in tunnels), f"the proxy's log:\n{tunnels}")
    named = f"proxy for https://127.0.0.1:{scene.cdn['CDN_PORT']} : {proxy} (Internet Settings)"
    expect(named in scene.launcher_log(), f"the log does not say: {named}")
    print(f"through the proxy: installed, {len(tunnels)} tunnels in the proxy's log")


def check_bypass(scene):
    scene.set_proxy(True, scene.fault["PROXY_URL"].removeprefix("http://"), "intranet;127.0.0.1;<local>")
    scene.publish_version("app_game", "1.1")
    mark = len(scene.proxy_lines())
    scene.run_once()
    check_game(scene, "1.1")
    expect(scene.proxy_lines()[mark:] == [], "a bypassed host went through the proxy")
    print("bypass list: the update to 1.1 went direct")


def check_stalled_host(scene):
    scene.set_proxy(False)
    stalled = scene.fault["FAULT_URL"] + "drip/0/500"
    scene.serve_from([stalled, scene.cdn["CDN_URL"].rstrip("/")])
    (scene.install / "launcher.ini").write_text("[config]\nlow_speed_time=3\n")
    scene.publish_version("app_game", "1.2")
    started = time.monotonic()
    scene.run_once()
    check_game(scene, "1.2")
    log = scene.launcher_log()
    expect("try to download url : " + stalled in log and "fail to download config(28, 200) " + stalled in log,
           "the stalled host was not tried and given up")
    print(f"a stalled host first: the update to 1.2 ended on the good host in {time.monotonic() - started:.0f} s")


def check_killed_ranges(scene):
    scene.large_game_seed = 13
    scene.publish_version("app_game", "1.3")
    scene.serve_from([scene.cdn["CDN_SLOW_URL"].rstrip("/")])
    launcher = scene.start_launcher()
    deadline = time.monotonic() + RUN_SECONDS
    record = None
    while time.monotonic() < deadline:
        record = pieces_record(scene)
        if record and record[2] >= 8 << 20:
            break
        time.sleep(0.1)
    launcher.kill()
    launcher.wait()
    expect(record and record[2] >= 8 << 20, f"no whole pieces before the kill:\n{scene.output(scene.starts)}")
    size, piece, done, whole = pieces_record(scene)
    expect(not all(whole), "the package was whole before the kill")

    scene.serve_from([scene.cdn["CDN_URL"].rstrip("/")])
    mark = len(scene.access_log_lines())
    log_mark = len(scene.launcher_log())
    scene.run_once()
    check_game(scene, "1.3")
    joined = "connections from now on" in scene.launcher_log()[log_mark:]
    fetched = [(status, asked, sent) for status, asked, sent in scene.requests_since(mark, "")
               if asked.startswith("bytes=") and status == 206]
    expect(fetched, "no ranges were asked for")
    starts = [int(asked[6:].split("-")[0]) for _, asked, _ in fetched]
    expect(not any(whole[start // piece] for start in starts), f"a whole piece was asked for again: {fetched}")
    # When other connections join (a slow first one), the range they take is
    # cut from the first request, and what the host had already sent past
    # the cut is in its log but not written.
    sent = sum(sent for _, _, sent in fetched)
    expect(sent == size - done or (joined and size - done < sent < size),
           f"{sent} bytes fetched, {size - done} were missing (other connections joined: {joined})")
    print(f"killed with {done >> 20} of {size >> 20} MiB whole; the next run fetched the other "
          f"{(size - done) >> 20} MiB in {len(fetched)} ranges")


def run(scene):
    scene.publish_version("launcher", scene.launcher_version)
    for name in ["app_loader", "app_components", "app_modules", "app_game"]:
        scene.publish_version(name, "1.0")
    scene.stage_offscreen()
    tunnel = "CONNECT 127.0.0.1:" + scene.cdn["CDN_PORT"]
    check_login_wanted(scene, tunnel)
    check_through_proxy(scene, tunnel)
    check_bypass(scene)
    check_stalled_host(scene)
    check_killed_ranges(scene)


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("halvex", type=Path)
    args = parser.parse_args()
    return play("wine_network.py", NetworkScene, args, run, [args.halvex])


if __name__ == "__main__":
    sys.exit(main())
