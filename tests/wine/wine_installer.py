#!/usr/bin/env python3
"""The launcher's Windows Installer package under Wine, as a player meets it:
msiexec in a Wine prefix of its own, the installed launcher against content
published with launcher-publish on the local CDN (tests/wine/wine_scene.py). In
turn:

  - a silent install for the current user: the files, the Start menu and
    desktop shortcuts, the "Apps & features" entry, and the marker, which
    the installed launcher's first run hands on to the loader as
    QZ_ENV_IS_NEW_INSTALLED once it has installed every component;
  - the launcher updates itself to a release newer than the next package,
    then that package upgrades the installation in place: one entry of the
    new version, the newer launcher.exe kept, the patch library replaced,
    the downloaded components and the marker kept;
  - an uninstall leaves nothing but the player's data that a full update
    keeps (and the publisher's device identifier);
  - an interactive reinstall into the same folder, without a desktop
    shortcut, asks at its end whether to start the launcher (the answer is
    no); then an uninstall with REMOVEPLAYERDATA=1 leaves nothing at all;
  - ALLUSERS=1 installs into Program Files, with shortcuts, and its
    uninstall removes them.

  wine_installer.py WINDOWS_BIN PUBLISH_EXE BRAND_DIR HALVEX_EXE MSI ACTIONS_DLL [--png OUT.png]

WINDOWS_BIN is the x86_64 build's bin/ folder, PUBLISH_EXE the host build's
launcher-publish, BRAND_DIR the brand the build was made with, HALVEX_EXE its
stand-in loader, MSI the package the build made and ACTIONS_DLL the custom
actions' DLL it carries (for the next version's package, built here).
--png keeps the interactive install's question. Exit code 0 when every
check passes.

Where Wine differs from Windows: it registers every product in the
machine's Uninstall key (Windows puts a per-user product under the user's),
without the icon (checked where Windows Installer publishes it); it puts an
all-users install's shortcuts into the installing user's folders;
its major upgrade forgets the new version's upgrade code, so one upgrade is
played, not two; its shell folders start as links to the host's home, which
the stage replaces with folders of the prefix.
"""
import json
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

from wine_e2e import EndToEndScene
from wine_scene import SOURCE, WINE_RUN, argument_parser, expect, play, wait_exit, windows_path
from wine_splash import read_xwd

sys.path.insert(0, str(SOURCE / "installer"))
import build_msi  # noqa: E402

UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"
# What a full update of the game keeps, and the player's storage in the
# roaming profile.
KEPT_GAME_ENTRIES = ["AA.Storage", "windows", "Components", ".rum"]


def with_version(source, target, version):
    """A copy of a PE file whose version resource says `version`."""
    data = bytearray(Path(source).read_bytes())
    at = build_msi.fixed_file_info_offset(data)
    expect(at is not None, f"{source} has no version resource")
    a, b, c, d = (int(field) for field in (version.split(".") + ["0"] * 4)[:4])
    numbers = (a << 16 | b).to_bytes(4, "little") + (c << 16 | d).to_bytes(4, "little")
    data[at + 8:at + 16] = numbers  # file version
    data[at + 16:at + 24] = numbers  # product version
    Path(target).write_bytes(data)


class InstallerScene(EndToEndScene):
    def __init__(self, args, scratch):
        super().__init__(args, scratch)
        self.name = self.config["name"]
        self.runs = 0

    def wine_env(self):
        # No menu entries or desktop files on the host for the shortcuts.
        return dict(super().wine_env(), WINEDLLOVERRIDES="winemenubuilder.exe=d")

    def start_wine(self):
        super().start_wine()
        for link in self.prefix.glob("drive_c/users/*/Desktop"):
            if link.is_symlink():
                link.unlink()
                link.mkdir()

    # Places in the prefix.
    def user(self):
        return next(p for p in (self.prefix / "drive_c/users").iterdir() if p.name != "Public")

    def user_folder(self):
        return self.user() / "AppData/Local/Programs" / self.name

    def machine_folder(self):
        return self.prefix / "drive_c/Program Files" / self.name

    def roaming(self, *parts):
        return self.user().joinpath("AppData/Roaming", *parts)

    def start_menu_link(self, machine=False):
        base = self.prefix / "drive_c/ProgramData" if machine else self.user() / "AppData/Roaming"
        return base / "Microsoft/Windows/Start Menu/Programs" / f"{self.name}.lnk"

    def desktop_link(self, machine=False):
        return (self.prefix / "drive_c/users/Public" if machine else self.user()) / "Desktop" / f"{self.name}.lnk"

    def prefix_path(self, path):
        """The path as the prefix's programs name it (drive C:)."""
        return "C:\\" + str(path.relative_to(self.prefix / "drive_c")).replace("/", "\\")

    def brand_key(self):
        return rf"HKCU\Software\Ostrel\{self.config['clientId']}\{self.config['pathId']}"

    # msiexec.
    def msiexec(self, *argv):
        """A silent msiexec run to its end. Its output goes nowhere: the
        services Wine starts with it would hold a pipe open long after."""
        self.runs += 1
        log = self.scratch / f"msiexec-{self.runs}.log"
        command = [str(WINE_RUN), "msiexec", *argv, "/qn", "/l*v", windows_path(log)]
        try:
            code = subprocess.run(command, env=self.wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=120).returncode
        except subprocess.TimeoutExpired:
            code = "nothing within 120 s"
        tail = "\n".join(log.read_text(errors="replace").splitlines()[-30:]) if log.exists() else ""
        expect(code == 0, f"msiexec {' '.join(argv)} exited with {code}:\n{tail}")

    def package(self, version, launcher_version):
        """The package of `version` from a copy of bin/ whose programs carry
        `launcher_version`."""
        folder = self.scratch / f"bin-{version}"
        shutil.copytree(self.bin, folder, ignore=shutil.ignore_patterns("demo"))
        for name in ["launcher.exe", "expapply.dll"]:
            with_version(self.bin / name, folder / name, launcher_version)
        msi = self.scratch / f"{self.name}-{version}.msi"
        subprocess.run([sys.executable, str(SOURCE / "installer/build_msi.py"), "--bin", str(folder),
                        "--brand", str(self.args.brand), "--arch", "x86_64", "--name", self.name,
                        "--version", version, "--actions", str(self.args.actions), "--output", str(msi)],
                       check=True, stdout=subprocess.DEVNULL)
        return folder, msi

    def uninstall_entries(self):
        """The "Apps & features" entries of the brand: {key: {value: data}}."""
        entries = {}
        for root in ["HKCU", "HKLM"]:
            listing = self.wine("reg", "query", rf"{root}\{UNINSTALL}", "/s").stdout
            for block in listing.split("\n\n"):
                lines = block.strip().splitlines()
                if not lines:
                    continue
                values = dict(re.findall(r"^[ \t]+(\S+)[ \t]+REG_\w+[ \t]*(.*)$", "\n".join(lines[1:]), re.M))
                if values.get("DisplayName") == self.name:
                    entries[lines[0].strip()] = values
        return entries

    def product_icon(self):
        """The icon file Windows Installer published for the product (where
        "Apps & features" takes it from), as a path of the prefix."""
        listing = self.wine("reg", "query", r"HKCU\Software\Microsoft\Installer\Products", "/s").stdout
        for block in listing.split("\n\n"):
            if re.search(rf"^[ \t]+ProductName[ \t]+REG_SZ[ \t]+{re.escape(self.name)}$", block, re.M):
                found = re.search(r"^[ \t]+ProductIcon[ \t]+REG_SZ[ \t]+C:\\(.+)$", block, re.M)
                return self.prefix / "drive_c" / found.group(1).replace("\\", "/") if found else None
        return None

    def registry(self, key):
        done = self.wine("reg", "query", key, "/s")
        return done.stdout if done.returncode == 0 else None


def package_version(msi):
    properties = subprocess.run(["msiinfo", "export", str(msi), "Property"], check=True, capture_output=True,
                                text=True).stdout
    return re.search(r"^ProductVersion\t(.*)$", properties, re.M).group(1)


def tree(folder):
    """The entries under `folder`, relative, with "/" separators."""
    return sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*")) if folder.exists() else []


def check_install(scene):
    scene.msiexec("/i", windows_path(scene.args.msi))
    folder = scene.install = scene.user_folder()
    for name in ["launcher.exe", "expapply.dll", "favicon.ico", "Launcher_bg.bmp"]:
        expect((folder / name).read_bytes() == (scene.bin / name).read_bytes(), f"{name} is not the build's")
    expect(scene.start_menu_link().exists(), "no Start menu shortcut")
    expect(scene.desktop_link().exists(), "no desktop shortcut")
    entries = scene.uninstall_entries()
    expect(len(entries) == 1, f"not one uninstall entry: {entries}")
    (key, entry), = entries.items()
    publisher = json.loads((scene.args.brand / "installer.json").read_text())["publisher"]
    for value, data in [("Publisher", publisher), ("DisplayVersion", package_version(scene.args.msi)),
                        ("InstallLocation", scene.prefix_path(folder) + "\\")]:
        expect(entry.get(value) == data, f"the uninstall entry's {value} is {entry.get(value)!r}, not {data!r}")
    icon = scene.product_icon()
    expect(icon and icon.read_bytes() == (scene.bin / "favicon.ico").read_bytes(), f"the product's icon is {icon}")
    marker = scene.registry(scene.brand_key()) or ""
    expect(re.search(r"new_installed\s+REG_SZ\s+ok", marker), f"no installation marker:\n{marker}")
    print(f"install: {len(tree(folder))} files in {scene.prefix_path(folder)}, two shortcuts, {key}")


def check_first_run(scene):
    (scene.install / "storage/.config").mkdir(parents=True)
    subprocess.run([str(scene.publish_exe), "urlconfig", str(scene.install / "storage/.config/url_config.json"),
                    scene.cdn["CDN_URL"].rstrip("/")], check=True, stdout=subprocess.DEVNULL)
    record = scene.run_launcher()
    for name in ["app_loader", "app_components", "app_modules"]:
        expect(scene.version(f"storage/{name}_version.json") == "1.0", f"{name} is not at 1.0")
    expect(scene.version("Game/app_game_version.json") == "1.0", "the game is not at 1.0")
    expect("env QZ_ENV_IS_NEW_INSTALLED=yes" in record.splitlines(),
           f"the loader was not told of the new installation:\n{record}")
    print("first run: every component installed, QZ_ENV_IS_NEW_INSTALLED=yes reached the loader")


def add_player_data(scene):
    """What the game and a killed launcher run leave beside the downloads."""
    for name in KEPT_GAME_ENTRIES:
        (scene.install / "Game" / name).mkdir(parents=True, exist_ok=True)
        (scene.install / "Game" / name / "player.dat").write_text(name)
    storage = scene.roaming(scene.config["pathId"], "AA.Storage")
    storage.mkdir(parents=True, exist_ok=True)
    (storage / ".storage").write_text("{}")
    leftover = scene.roaming(".qztmp", scene.config["pathId"], "app_game")
    leftover.mkdir(parents=True, exist_ok=True)
    (leftover / "full.zip.part").write_bytes(b"x" * 100)


def check_upgrade(scene, version, self_updated):
    """The launcher updated itself past `version`, whose package then
    upgrades the installation."""
    launcher = scene.install / "launcher.exe"
    with_version(launcher, launcher, self_updated)
    newer_launcher = launcher.read_bytes()
    downloads = {path: path.read_bytes() for path in (scene.install / "Loader").rglob("*") if path.is_file()}
    bin_next, msi = scene.package(version, version)
    scene.msiexec("/i", windows_path(msi))
    entries = scene.uninstall_entries()
    expect([e.get("DisplayVersion") for e in entries.values()] == [version],
           f"not one uninstall entry of {version}: {entries}")
    expect(launcher.read_bytes() == newer_launcher, f"the launcher that updated itself to {self_updated} was replaced")
    expect((scene.install / "expapply.dll").read_bytes() == (bin_next / "expapply.dll").read_bytes(),
           "the patch library was not upgraded")
    expect(all(path.exists() and path.read_bytes() == data for path, data in downloads.items()),
           "the upgrade changed the downloaded loader")
    expect(scene.version("Game/app_game_version.json") == "1.0", "the upgrade lost the game")
    expect("new_installed" in (scene.registry(scene.brand_key()) or ""), "the upgrade lost the marker")
    expect(scene.start_menu_link().exists() and scene.desktop_link().exists(), "the upgrade lost a shortcut")
    print(f"upgrade to {version}: one entry, launcher.exe stays at {self_updated}, downloads kept")
    return msi


def check_uninstall_keeps_player_data(scene, msi):
    scene.msiexec("/x", windows_path(msi))
    kept = [f"Game/{name}/player.dat" for name in KEPT_GAME_ENTRIES]
    left = [entry for entry in tree(scene.install) if scene.install.joinpath(entry).is_file()]
    expect(left == sorted(kept), f"the uninstall left {left}, not the player's data {sorted(kept)}")
    path_id = scene.config["pathId"]
    expect(tree(scene.roaming(path_id)) == ["AA.Storage", "AA.Storage/.storage"],
           f"the roaming folder holds {tree(scene.roaming(path_id))}")
    expect(not scene.roaming(".qztmp").exists(), "the temporary folder is left")
    expect(not scene.start_menu_link().exists() and not scene.desktop_link().exists(), "a shortcut is left")
    expect(not scene.uninstall_entries(), "the uninstall entry is left")
    ostrel = scene.registry(r"HKCU\Software\Ostrel") or ""
    expect(scene.config["clientId"] not in ostrel, f"the brand's registry key is left:\n{ostrel}")
    expect(re.search(r"ticket\s+REG_SZ", ostrel), f"the device identifier went:\n{ostrel}")
    print(f"uninstall: {len(kept)} kept entries of the game and the player's storage stay")


def check_interactive_install(scene, msi, png):
    """With its window, an install asks at its end whether to start the
    launcher; "No" ends it without starting one."""
    installer = subprocess.Popen([str(WINE_RUN), "msiexec", "/i", windows_path(msi), "NODESKTOPSHORTCUT=1"],
                                 env=scene.wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while not (box := scene.x("xdotool", "search", "--onlyvisible", "--name", "^Windows Installer$").stdout.split()):
        expect(time.monotonic() < deadline and installer.poll() is None, "the install asked nothing at its end")
        time.sleep(0.2)
    expect(scene.start_menu_link().exists() and not scene.desktop_link().exists(),
           "NODESKTOPSHORTCUT=1 did not leave out the desktop shortcut alone")
    if png:
        save_box(scene, box[0], png)
    # A key that arrives while Wine still sets the box up is lost: pressed
    # again until the box goes.
    deadline = time.monotonic() + 60
    while installer.poll() is None and time.monotonic() < deadline:
        scene.x("xdotool", "windowactivate", "--sync", box[0], "key", "n")
        try:
            installer.wait(2)
        except subprocess.TimeoutExpired:
            pass
    expect(wait_exit(installer, 1, "the interactive install") == 0, "the interactive install failed")
    expect("launcher.exe" not in scene.wine("tasklist").stdout, "the launcher started after a no")
    print("interactive install: asked whether to start the launcher; no desktop shortcut")


def save_box(scene, window, png):
    """The box with its frame, as a PNG."""
    info = scene.x("xwininfo", "-id", window).stdout
    value = {key: int(number) for key, number in re.findall(r"^\s*(Absolute upper-left [XY]|Relative upper-left [XY]"
                                                            r"|Width|Height):\s*(-?\d+)", info, re.M)}
    border, title = value["Relative upper-left X"], value["Relative upper-left Y"]
    region = (value["Absolute upper-left X"] - border, value["Absolute upper-left Y"] - title,
              value["Width"] + 2 * border, value["Height"] + title + border)
    dump = subprocess.run(["xwd", "-silent", "-root", "-display", scene.display], capture_output=True,
                          check=True).stdout
    png.write_bytes(read_xwd(dump, region).png())


def check_remove_everything(scene, msi):
    scene.msiexec("/x", windows_path(msi), "REMOVEPLAYERDATA=1")
    for path in [scene.install, scene.roaming(scene.config["pathId"]), scene.roaming(".qztmp"),
                 scene.start_menu_link()]:
        expect(not path.exists(), f"{path} is left")
    expect(scene.registry(r"HKCU\Software\Ostrel") is None, "the publisher's registry key is left")
    print("REMOVEPLAYERDATA=1: nothing left")


def check_per_machine(scene, msi):
    scene.msiexec("/i", windows_path(msi), "ALLUSERS=1")
    folder = scene.machine_folder()
    expect((folder / "launcher.exe").exists(), f"ALLUSERS=1 did not install into {scene.prefix_path(folder)}")
    expect(not scene.user_folder().exists(), "ALLUSERS=1 installed for the user too")
    # Wine puts them into the installing user's folders.
    start_menu = [scene.start_menu_link(machine=True), scene.start_menu_link()]
    desktop = [scene.desktop_link(machine=True), scene.desktop_link()]
    expect(any(link.exists() for link in start_menu) and any(link.exists() for link in desktop),
           "ALLUSERS=1 made no shortcuts")
    where = "all users" if start_menu[0].exists() else "the installing user"
    scene.msiexec("/x", windows_path(msi))
    expect(not folder.exists() and not any(link.exists() for link in start_menu + desktop),
           "the uninstall left the installation for all users")
    print(f"ALLUSERS=1: installed into and removed from {scene.prefix_path(folder)}, shortcuts for {where}")


def run(scene):
    scene.publish_version("launcher", scene.launcher_version)
    for name in ["app_loader", "app_components", "app_modules", "app_game"]:
        scene.publish_version(name, "1.0")
    scene.start_cdn()
    scene.start_wine()
    # Before any program of the prefix: Wine's desktop takes the display it
    # first meets, and a desktop made without one leaves later windows none.
    scene.start_xvfb()
    check_install(scene)
    check_first_run(scene)
    add_player_data(scene)
    a, b, c = (int(field) for field in (package_version(scene.args.msi).split(".") + ["0"] * 3)[:3])
    msi = check_upgrade(scene, f"{a}.{b}.{c + 1}", f"{a}.{b}.{c + 2}")
    check_uninstall_keeps_player_data(scene, msi)
    check_interactive_install(scene, msi, scene.args.png)
    check_remove_everything(scene, msi)
    check_per_machine(scene, msi)


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("halvex", type=Path)
    parser.add_argument("msi", type=Path)
    parser.add_argument("actions", type=Path)
    parser.add_argument("--png", type=Path)
    args = parser.parse_args()
    return play("wine_installer.py", InstallerScene, args, run, [args.halvex, args.msi, args.actions])


if __name__ == "__main__":
    sys.exit(main())
