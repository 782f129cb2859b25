#!/usr/bin/env python3
"""A plugin's editor in one of the project's own hosts, on a display of its own.

    editor_check.py WORK [--size WxH] [--still] [--no-controls]
                    [--wine TITLE [--wine-prefix PREFIX]] -- HOST... editor PLUGIN... [OPTIONS]

Starts Xvfb on a free display and the host's editor command on it (with
--commands), then checks, as a musician would see it:
  - the editor shows in a window of the size it asked for (WxH, where given),
    and the picture is not blank: several colours, none covering nearly all;
  - while the test signal plays, the picture changes (the meters move);
  - with silence in, a drag over a control changes a parameter: the host
    prints it ("param ID VALUE"), and the control's area is drawn otherwise
    than before the drag, where it stood still at rest.
With --still the editor shows nothing that follows the audio (the float
scaler's Result depends on its settings alone): its picture must stay the
same while the signal plays. With --no-controls it has no control (the
rectifier's one setting is the host's bypass): no drag is tried.
The controls are found without knowing the layout: the pointer drags
diagonally from points of a grid over the window until the host sees a
change. Screenshots are left in WORK (PPM). Exits 77 (skipped) without Xvfb
or xdotool, or where the host says the plugin has no editor (its exit 77).

With --wine, the host is a Windows build under Wine (cmake/wine-run, which
is given the display): the commands go through a file (--command-file), and
the screenshots are ImageMagick's of the X window Wine shows titled TITLE;
the server of the Wine prefix PREFIX is ended afterwards (its desktop lives
on this check's display).
"""
import os
import queue
import shutil
import subprocess
import sys
import threading
import time

SKIP = 77


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def read_ppm(path):
    """(width, height, rows of pixels as bytes): a binary PPM of 8 bits."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    if fields[0] != b"P6" or fields[3] != b"255":
        fail(path + ": not a binary PPM of 8 bits")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos:pos + width * height * 3]
    if len(pixels) != width * height * 3:
        fail(path + ": shorter than its size")
    return width, height, pixels


def colours(pixels):
    counts = {}
    for i in range(0, len(pixels), 3):
        key = pixels[i:i + 3]
        counts[key] = counts.get(key, 0) + 1
    return counts


def region(image, x, y, half_w, half_h):
    width, height, pixels = image
    x0, x1 = max(0, x - half_w), min(width, x + half_w)
    y0, y1 = max(0, y - half_h), min(height, y + half_h)
    return b"".join(pixels[(row * width + x0) * 3:(row * width + x1) * 3] for row in range(y0, y1))


class Display:
    """Xvfb on a display it picks itself (-displayfd)."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            self.close()
            fail("Xvfb did not start")
        self.name = ":" + number.decode().strip()

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Host:
    def __init__(self, command, env, command_file=None):
        self.command_file = command_file
        if command_file is not None:
            open(command_file, "w").close()
            command = command + ["--command-file", command_file]
        else:
            command = command + ["--commands"]
        self.process = subprocess.Popen(command + ["--seconds", "120"], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.errors = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_errors, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def _read_errors(self):
        for line in self.process.stderr:
            self.errors.append(line.rstrip("\n"))

    def send(self, line):
        if self.command_file is not None:
            with open(self.command_file, "a") as f:
                f.write(line + "\n")
            return
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def expect(self, start, seconds=20, seen=None):
        """The next line that starts with `start`; the others go to `seen`."""
        deadline = time.monotonic() + seconds
        while True:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                fail("the host did not say '%s' within %g s" % (start, seconds))
            if line is None:
                code = self.process.wait()
                if code == SKIP:
                    print("skipped: the plugin has no editor here")
                    sys.exit(SKIP)
                fail("the host ended (exit %d) before saying '%s'%s" %
                     (code, start, "".join("\n  " + e for e in self.errors[-20:])))
            if line.startswith(start):
                return line
            if seen is not None:
                seen.append(line)

    def pending(self):
        lines = []
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return lines
            if line is None:
                self.lines.put(None)
                return lines
            lines.append(line)


def main():
    args = sys.argv[1:]
    if "--" not in args:
        sys.exit(__doc__)
    split = args.index("--")
    own, command = args[:split], args[split + 1:]
    work = own[0]
    size = own[own.index("--size") + 1] if "--size" in own else None
    wine_title = own[own.index("--wine") + 1] if "--wine" in own else None
    wine_prefix = own[own.index("--wine-prefix") + 1] if "--wine-prefix" in own else None
    facts = {"still": "--still" in own, "controls": "--no-controls" not in own}
    for tool in ("Xvfb", "xdotool") + (("import",) if wine_title else ()):
        if shutil.which(tool) is None:
            print("skipped: no %s (Debian: xvfb, xdotool, imagemagick)" % tool)
            return SKIP
    os.makedirs(work, exist_ok=True)
    display = Display()
    env = dict(os.environ, DISPLAY=display.name)
    if wine_title:
        env.update(VEXLOW_WINE_DISPLAY=display.name, VEXLOW_WINE_STREAM="1")
    host = Host(command, env, os.path.join(work, "commands") if wine_title else None)
    try:
        result = check(host, env, work, size, wine_title, facts)
    finally:
        try:
            host.send("quit")
        except (BrokenPipeError, OSError):
            pass
        try:
            code = host.process.wait(20)
        except subprocess.TimeoutExpired:
            host.process.kill()
            host.process.wait()
            code = None
        if wine_prefix:
            wine_env = dict(os.environ, WINEPREFIX=os.path.abspath(wine_prefix))
            subprocess.run(["wineserver", "-k"], env=wine_env, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=wine_env, stderr=subprocess.DEVNULL)
        display.close()
    # The host closes the editor cleanly: what it finds wrong on the way out
    # (a misuse of the host, handlers left registered) fails the check.
    if code is None:
        fail("the host did not close the editor within 20 s")
    if code != 0:
        fail("the host exited %d on closing the editor%s" %
             (code, "".join("\n  " + e for e in host.errors[-20:])))
    return result


def check(host, env, work, size, wine_title, facts):
    shots = [0]

    def xdotool(*words, capture=False):
        done = subprocess.run(["xdotool"] + [str(w) for w in words], env=env, check=not capture,
                              stdout=subprocess.PIPE if capture else None, text=True)
        return done.stdout if capture else None

    def shot(name):
        shots[0] += 1
        path = os.path.join(work, "%02d_%s.ppm" % (shots[0], name))
        if wine_title:
            subprocess.run(["import", "-window", window_id, "-depth", "8", path], env=env,
                           check=True)
        else:
            host.send("shot " + path)
            host.expect("shot " + path)
        return read_ppm(path)

    window = host.expect("window ", seconds=60).split()
    window_id, (width, height) = window[1], map(int, window[2].split("x"))
    if wine_title:
        # The X window Wine shows for the editor (the host's, or the editor's
        # own where it floats).
        deadline = time.monotonic() + 20
        found = ""
        while not found and time.monotonic() < deadline:
            found = xdotool("search", "--onlyvisible", "--name", "^%s$" % wine_title,
                            capture=True).split()
            time.sleep(0.1)
        if not found:
            fail("no visible window titled '%s'" % wine_title)
        window_id = found[0]
    if size is not None and window[2] != size:
        fail("the editor's window is %s, not %s" % (window[2], size))
    time.sleep(1.0)  # the first frames drawn

    # The picture: the window's size, and not blank.
    first = shot("open")
    if (first[0], first[1]) != (width, height):
        fail("the screenshot is %dx%d, the window %dx%d" % (first[0], first[1], width, height))
    counts = colours(first[2])
    most = max(counts.values()) / (width * height)
    print("open: %dx%d, %d colours, the commonest on %.0f%% of it" %
          (width, height, len(counts), 100 * most))
    if len(counts) < 4 or most > 0.97:
        fail("the editor looks blank: %d colours, one on %.1f%% of the window" %
             (len(counts), 100 * most))

    # The meters move while the signal plays (it is loud and quiet by turns
    # of 0.3 s).
    playing = [first[2]] + [shot("playing")[2] for _ in range(5) if time.sleep(0.17) is None]
    different = len(set(playing))
    print("playing: %d different pictures in 6" % different)
    if facts["still"] and different != 1:
        fail("the picture changes while the signal plays, which it does not show")
    if not facts["still"] and different < 2:
        fail("the picture stays the same while the signal plays: no meter moves")

    # At rest: silence in, the meters fallen.
    host.send("signal off")
    host.expect("signal off")
    time.sleep(1.5)
    rest = shot("rest")
    host.pending()
    if not facts["controls"]:
        print("ok: no control to drag")
        return 0

    # A drag over a control changes a parameter the host sees. On a busy
    # machine the change may come in while the next point is dragged: the
    # point before is a candidate too.
    columns, rows = 8, 6
    points = [(int((column + 0.5) * width / columns), int((row + 0.5) * height / rows))
              for row in range(rows) for column in range(columns)]
    found = None
    for at, (x, y) in enumerate(points):
        xdotool("mousemove", "--window", window_id, x, y, "mousedown", 1)
        for step in range(1, 5):
            xdotool("mousemove", "--window", window_id, x + 8 * step, y - 8 * step)
            time.sleep(0.02)
        xdotool("mouseup", 1)
        time.sleep(0.15)
        changes = [line for line in host.pending() if line.startswith("param ")]
        if changes:
            found = (points[max(0, at - 1):at + 1], changes)
            break
    if found is None:
        fail("no drag over a grid of %dx%d points changed a parameter" % (columns, rows))
    candidates, changes = found
    x, y = candidates[-1]
    print("drag at %d,%d: %s" % (x, y, "; ".join(changes[:3])))
    # The pointer away, so that no hover drawing stays.
    xdotool("mousemove", "--window", window_id, width + 50, height + 50)
    time.sleep(0.5)
    after = shot("dragged")
    still = shot("rest_again")
    # The control's area stands still at rest and differs from before the
    # drag.
    half_w, half_h = max(40, width // 8), max(30, height // 8)
    drawn = [(cx, cy) for cx, cy in candidates
             if region(still, cx, cy, half_w, half_h) == region(after, cx, cy, half_w, half_h)
             and region(rest, cx, cy, half_w, half_h) != region(after, cx, cy, half_w, half_h)]
    if not drawn:
        fail("the control dragged at %s is not drawn otherwise after the drag changed %s, "
             "or its area changes at rest" % (" or ".join("%d,%d" % c for c in candidates),
                                              changes[0]))
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
