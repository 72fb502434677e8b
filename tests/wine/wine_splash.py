#!/usr/bin/env python3
"""The Windows launcher's splash window as a player sees it, under Wine.

Publishes content with launcher-publish on the local CDN (scripts/cdn.sh),
serves it from the throttled location so a run is caught in the middle of the
game's download, and runs launcher.exe under wine64 on a private Xvfb with a
window manager (openbox), in a Wine prefix of its own (fresh application
data, its own instance mutex). Runs, one after the other:

  - mid-download: the window's size and place and every pixel of a capture
    (the background picture, the bar in its two colours up to its head, the
    percentage label in its colour above the head, the white cross); a second
    launcher exits at once with code 1; a click on the cross takes the splash
    away and ends the run with exit code 2, keeping the ".part";
  - a drag anywhere but the cross moves the window, the run goes on;
  - Alt+F4 ends the run with exit code 2;
  - a broken manifest: the error box is owned by the splash, its OK ends the
    run with exit code 2.

  wine_splash.py WINDOWS_BIN PUBLISH_EXE BRAND_DIR [--png OUT.png]

WINDOWS_BIN is the x86_64 build's bin/ folder, PUBLISH_EXE the host build's
launcher-publish, BRAND_DIR the brand the Windows build was made with.
--png keeps the mid-download capture. Exit code 0 when every check passes.
"""
import os
import struct
import subprocess
import sys
import time
import zlib
from pathlib import Path

from wine_scene import argument_parser, SCREEN, Scene, expect, manifest_paths, play, wait_exit

LARGE_GAME_BYTES = 16 << 20
# More than any other package weighs, so a ".part" this large is the game's.
INSIDE_THE_GAME = 1 << 20

BAR = (255, 67, 67)
BAR_BACKGROUND = (65, 65, 65)
LABEL = (255, 96, 96)
CROSS = (255, 255, 255)


# Pictures ------------------------------------------------------------------

class Picture:
    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    def at(self, x, y):
        return self.pixels[y * self.width + x]

    def png(self):
        rows = b"".join(b"\0" + bytes(c for rgb in self.pixels[y * self.width:(y + 1) * self.width] for c in rgb)
                        for y in range(self.height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def read_bmp(path):
    """An uncompressed 24-bit BMP, as the brands ship their picture."""
    data = Path(path).read_bytes()
    expect(data[:2] == b"BM", f"{path} is no BMP")
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    expect(bits == 24 and compression == 0, f"{path} is no uncompressed 24-bit BMP")
    stride = (width * 3 + 3) & ~3
    pixels = []
    for y in range(abs(height)):
        row = offset + (abs(height) - 1 - y if height > 0 else y) * stride
        pixels += [(data[row + 3 * x + 2], data[row + 3 * x + 1], data[row + 3 * x]) for x in range(width)]
    return Picture(width, abs(height), pixels)


def read_xwd(data, region=None):
    """A ZPixmap dump of a 24-bit screen with colour masks, in pixels of 3 or
    4 bytes; only `region` (left, top, width, height) when given."""
    fields = struct.unpack_from(">25I", data, 0)
    header_size, pixmap_format, width, height = fields[0], fields[2], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks, colours = fields[14:17], fields[19]
    expect(pixmap_format == 2 and bits_per_pixel in (24, 32), f"the capture is no ZPixmap of 24 or 32 bits: {fields}")
    left, top, width, height = region or (0, 0, width, height)
    shifts = [(mask & -mask).bit_length() - 1 for mask in masks]
    size = bits_per_pixel // 8
    start = header_size + colours * 12
    order = "little" if byte_order == 0 else "big"
    pixels = []
    for y in range(top, top + height):
        row = start + y * bytes_per_line
        for x in range(left, left + width):
            value = int.from_bytes(data[row + x * size:row + (x + 1) * size], order)
            pixels.append(tuple((value & mask) >> shift for mask, shift in zip(masks, shifts)))
    return Picture(width, height, pixels)


def ink_cover(seen, background, ink):
    """How much of `ink` over `background` explains `seen` (0..1), or None
    when `seen` is no such mix (antialiased text blends the two)."""
    along = sum((s - q) * (t - q) for s, q, t in zip(seen, background, ink))
    length = sum((t - q) ** 2 for q, t in zip(background, ink))
    if length == 0:
        return None
    cover = along / length
    if cover < -0.02 or cover > 1.02:
        return None
    if any(abs(s - (q + cover * (t - q))) > 4 for s, q, t in zip(seen, background, ink)):
        return None
    return cover


# The run -------------------------------------------------------------------

class SplashScene(Scene):
    def publish_all(self):
        for name, version in [("launcher", self.launcher_version), ("app_loader", "1.0"), ("app_components", "1.0"),
                              ("app_modules", "1.0"), ("app_game", "1.0")]:
            content = self.scratch / "content" / name
            (content / "data").mkdir(parents=True)
            if name == "app_loader":
                # The run is cut short before the loader would start.
                (content / "Halvex.exe").write_bytes(b"stand-in loader, never started\n")
            (content / "version.txt").write_text(f"{name} {version}\n")
            if name == "app_game":
                # Random bytes: the zip cannot make them smaller.
                (content / "data" / "large.bin").write_bytes(os.urandom(LARGE_GAME_BYTES))
            self.publish(name, version, content)

    def part_size(self):
        """The largest ".part" in the launcher's temporary folder."""
        largest = 0
        for temp in self.temp_folders():
            for part in temp.rglob("*.part"):
                try:
                    largest = max(largest, part.stat().st_size)
                except FileNotFoundError:
                    pass
        return largest

    def splash(self, timeout):
        """(id, x, y, width, height) of the launcher's mapped top-level window."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.x("xdotool", "search", "--onlyvisible", "--classname", "launcher.exe")
            for window in found.stdout.split():
                # A box of the launcher has a title; the splash has none.
                if self.x("xdotool", "getwindowname", window).stdout.strip():
                    continue
                geometry = self.x("xdotool", "getwindowgeometry", "--shell", window)
                values = dict(line.split("=", 1) for line in geometry.stdout.split() if "=" in line)
                if int(values.get("WIDTH", 0)) > 1:
                    return (window, int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.2)

    def capture(self, region):
        """What the screen shows in `region`, as the player sees it."""
        dump = subprocess.run(["xwd", "-silent", "-root", "-display", self.display], capture_output=True,
                              check=True).stdout
        return read_xwd(dump, region)

    def capture_window(self, window):
        """What the screen shows inside `window`. Not cut from a dump of the
        root: there xwd shows a Wine window black where it lies over another
        Wine window, though the screen shows it drawn (both use Wine's own
        colormap, not the screen's default)."""
        dump = subprocess.run(["xwd", "-silent", "-id", str(window), "-display", self.display],
                              capture_output=True, check=True).stdout
        return read_xwd(dump)


def wait_for_part(scene, launcher, size, timeout=120):
    deadline = time.monotonic() + timeout
    while launcher.poll() is None and time.monotonic() < deadline:
        if scene.part_size() >= size:
            return True
        time.sleep(0.05)
    return False


def check_picture(shot, picture, label_box):
    """Every pixel of the window is the picture's, the bar's, the label's or
    the cross's. Returns the bar's head."""
    width, height = picture.width, picture.height
    bar_left, bar_right, bar_top, bar_bottom = 24, width - 24, height - 18, height - 13
    # The control keeps a rim of 1 pixel in its background colour around the bar.
    head = bar_left + 1
    while head < bar_right - 1 and shot.at(head, bar_top + 2) == BAR:
        head += 1
    expect(bar_left + 1 < head < bar_right - 1, f"the bar's head is at {head}, not inside {bar_left}..{bar_right}")

    def bar_colour(x, y):
        rim = x in (bar_left, bar_right - 1) or y in (bar_top, bar_bottom - 1)
        return BAR if x < head and not rim else BAR_BACKGROUND

    label_top = bar_top - 24
    # The diagonals of (width - 25, 10) to (width - 15, 20) with a pen 2 pixels wide.
    cross = (width - 26, 9, width - 13, 22)
    others, first, ink = 0, "", []
    for y in range(height):
        for x in range(width):
            seen, background = shot.at(x, y), picture.at(x, y)
            fine = seen == background
            if bar_top <= y < bar_bottom and bar_left <= x < bar_right:
                fine = seen == bar_colour(x, y)
            elif label_top <= y < bar_top and not fine:
                cover = ink_cover(seen, background, LABEL)
                fine = cover is not None
                if cover is not None and cover >= 0.75:
                    ink.append((x, y))
            elif cross[0] <= x < cross[2] and cross[1] <= y < cross[3] and not fine:
                fine = seen == CROSS
            if not fine:
                if others == 0:
                    first = f"({x}, {y}) is {seen} over {background}"
                others += 1
    expect(others == 0, f"{others} pixels are none of picture, bar, label or cross; first: {first}")
    expect(shot.at(width - 20, 15) == CROSS, f"the cross's middle is {shot.at(width - 20, 15)}")

    expect(len(ink) >= 10, f"the label has {len(ink)} solid pixels")
    xs, ys = [p[0] for p in ink], [p[1] for p in ink]
    middle = (min(xs) + max(xs)) / 2
    expect(abs(middle - head) <= 5, f"the label's middle {middle} is not over the bar's head {head}")
    # The text box is 8 pixels high, 16 above the bar; GDI centres text
    # vertically only on a single line, so the text hangs from the box's top.
    expect(min(ys) >= bar_top - 16 and max(ys) < bar_top, f"the label spans rows {min(ys)}..{max(ys)}, "
           f"not inside {bar_top - 16}..{bar_top - 1}")
    label_box.extend([min(xs), min(ys), max(xs), max(ys)])
    return head


def started_splash(scene):
    """A launcher started now and its splash window."""
    launcher = scene.start_launcher()
    window = scene.splash(90)
    expect(window, "no splash window showed up:\n" + scene.output(scene.starts))
    return launcher, scene.starts, window


def check_mid_download(scene):
    """The window mid-download, a second launcher, the cross."""
    picture = read_bmp(scene.install / "Launcher_bg.bmp")
    launcher, number, (_, x, y, width, height) = started_splash(scene)
    expect((width, height) == (picture.width, picture.height),
           f"the window is {width} x {height}, the picture {picture.width} x {picture.height}")
    expect((x, y) == ((SCREEN[0] - width) // 2, (SCREEN[1] - height) // 2), f"the window is at {x}, {y}: not centred")
    expect(wait_for_part(scene, launcher, INSIDE_THE_GAME), "the run never got into the game's download:\n"
           + scene.output(number))

    shot = scene.capture((x, y, width, height))
    if scene.args.png:
        scene.args.png.write_bytes(shot.png())
    label = []
    head = check_picture(shot, picture, label)
    print(f"window {width} x {height} at {x}, {y}; bar head at x {head}; label ink {label}")

    second = scene.start_launcher()
    code = wait_exit(second, 30, "a second launcher")
    expect(code == 1, f"a second launcher exited with {code}, not 1:\n" + scene.output(scene.starts))
    expect(launcher.poll() is None, "the run ended before the cross was clicked:\n" + scene.output(number))

    started = time.monotonic()
    scene.x("xdotool", "mousemove", str(x + width - 20), str(y + 15), "click", "1")
    while scene.splash(0) and time.monotonic() - started < 10:
        pass
    gone = time.monotonic() - started
    expect(gone < 10, "the splash stayed after the click on the cross")
    code = wait_exit(launcher, 60, "the click on the cross")
    print(f"the click on the cross: the splash went after {gone:.2f} s, the process after "
          f"{time.monotonic() - started:.2f} s")
    expect(code == 2, f"the run exited with {code}, not 2:\n" + scene.output(number))
    kept = scene.part_size()
    package = max(p.stat().st_size for p in scene.cdn_root.rglob("app/game/1.0/full.zip"))
    expect(INSIDE_THE_GAME <= kept < package, f"the kept .part holds {kept} of {package} bytes")
    expect(not (scene.install / "Game" / "app_game_version.json").exists(), "the game was installed")
    print(f"exit code 2; the .part keeps {kept} of {package} bytes")


def check_drag(scene):
    """Anywhere but the cross the window follows the pointer; the run goes on."""
    launcher, number, (_, x, y, width, height) = started_splash(scene)
    scene.x("xdotool", "mousemove", str(x + 100), str(y + 100), "mousedown", "1")
    # The system's move loop takes the pointer's place when it starts.
    time.sleep(0.5)
    for step in range(1, 13):
        scene.x("xdotool", "mousemove", str(x + 100 + 10 * step), str(y + 100 + 5 * step))
        time.sleep(0.05)
    scene.x("xdotool", "mouseup", "1")
    moved = None
    for _ in range(50):
        moved = scene.splash(10)
        if moved and moved[1] != x:
            break
        time.sleep(0.1)
    expect(moved and (moved[1] - x, moved[2] - y) == (120, 60), f"the drag moved the window from {x}, {y} to "
           f"{moved[1:3] if moved else None}, not by 120, 60")
    expect(launcher.poll() is None, "the drag ended the run:\n" + scene.output(number))
    scene.x("xdotool", "mousemove", str(moved[1] + width - 20), str(moved[2] + 15), "click", "1")
    expect(wait_exit(launcher, 60, "the cross, after the drag") == 2, "the run did not exit with 2")
    print(f"the drag moved the window by 120, 60; the cross still cancels there")


def check_alt_f4(scene):
    """Alt+F4 cancels like the cross."""
    launcher, number, (window, _, _, _, _) = started_splash(scene)
    scene.x("xdotool", "windowfocus", "--sync", window)
    scene.x("xdotool", "key", "alt+F4")
    code = wait_exit(launcher, 60, "Alt+F4")
    expect(code == 2, f"the run exited with {code}, not 2:\n" + scene.output(number))
    expect("Fatal error" not in scene.output(number), "Alt+F4 ended in an error:\n" + scene.output(number))
    print("Alt+F4 ended the run with exit code 2")


def check_box_drawn(scene, box):
    """The box's client area shows its text and button: not one colour all
    over, as a box that was mapped but never put on the screen is."""
    deadline = time.monotonic() + 5
    while True:
        colours = set(scene.capture_window(box).pixels)
        if len(colours) > 1 or time.monotonic() >= deadline:
            break
        time.sleep(0.2)
    expect(len(colours) > 1, f"the box's client area is all {colours}")


def check_fatal_box(scene):
    """A failure's box belongs to the splash, which stays until the player answers."""
    manifest = scene.cdn_root / manifest_paths("app_components", "", "")[0].lstrip("/")
    manifest.write_text("<html>maintenance</html>")
    launcher, number, (window, _, _, _, _) = started_splash(scene)
    box = None
    deadline = time.monotonic() + 120
    while not box and time.monotonic() < deadline:
        box = scene.x("xdotool", "search", "--onlyvisible", "--name", "^Error$").stdout.split()
        time.sleep(0.2)
    expect(box, "no box showed up:\n" + scene.output(number))
    owner = scene.x("xprop", "-id", box[0], "WM_TRANSIENT_FOR").stdout
    expect(owner.split()[-1:] == [hex(int(window))], f"the box is not owned by the splash {hex(int(window))}: {owner}")
    expect(scene.splash(0), "the splash went before the box was answered")
    check_box_drawn(scene, box[0])
    scene.x("xdotool", "windowfocus", "--sync", box[0])
    scene.x("xdotool", "key", "Return")
    expect(wait_exit(launcher, 60, "the box's OK") == 2, "the run did not exit with 2")
    expect("Error: Fatal error FAIL_TO_PARSE_JSON" in scene.output(number), scene.output(number))
    print("the fatal box is owned by the splash; its OK ends the run with exit code 2")


def run(scene):
    scene.publish_all()
    scene.stage("CDN_SLOW_URL")
    check_mid_download(scene)
    check_drag(scene)
    check_alt_f4(scene)
    check_fatal_box(scene)


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("--png", type=Path)
    return play("wine_splash.py", SplashScene, parser.parse_args(), run)


if __name__ == "__main__":
    sys.exit(main())
