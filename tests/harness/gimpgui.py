# SPDX-License-Identifier: GPL-3.0-or-later
"""A real GIMP 2.10 with its GUI, on its own Xvfb display, for tests.

GIMP runs Script-Fu's server on a free local port; each request is one
Scheme expression, so a test can load images, open displays and call
procedures, and meanwhile operate windows with xdotool as a person would
(a request that opens a dialog returns only when the dialog is closed: use
send(), work the dialog, then result()).

    with gimpgui.Gui(work, [plugin_exe]) as gui:
        gui.eval('(host-load-png "a.png")')            # gimphost.scm is loaded
        gui.send('(Prisel RUN-INTERACTIVE img drw 0 0 1 0 0 0 0)')
        dialog = gui.find_window("^Chromatic Aberration$")
        gui.key(dialog, "alt+o")
        status = gui.result()

Every start uses a fresh profile: GIMP stopped by a signal counts as a
crash and the next start on that profile waits in a recovery dialog.
"""

import os
import random
import re
import select
import socket
import struct
import subprocess
import time
from pathlib import Path

from . import gimphost
from .gimphost import scheme_string  # noqa: F401


class SchemeError(Exception):
    pass


class _PortTaken(Exception):
    pass


def _free_port():
    """A local port that is free now, outside the ephemeral range."""
    while True:
        port = random.randrange(20000, 32000)
        probe = socket.socket()
        try:
            probe.bind(("127.0.0.1", port))
            return port
        except OSError:
            continue
        finally:
            probe.close()


def _locale_of(language):
    """A UTF-8 locale of the language, where the system has one, else
    C.UTF-8 (Debian 12's reads catalogs in LANGUAGE; Debian 13's does not)."""
    names = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    for name in names:
        low = name.lower()
        if low.startswith(language.lower() + "_") and low.endswith((".utf8", ".utf-8")):
            return name
    return "C.UTF-8"


class Gui:
    # What start() loads (gimphost.scm and what it needs), and how long
    # GIMP may take to answer its first request.
    preludes = gimphost.Script.preludes
    answer_timeout = 20

    def __init__(self, work, plugins=(), screen="1280x1024x24", language=None):
        self.work = Path(work).resolve()
        self.plugins = list(plugins)
        self.screen = screen
        # GIMP's and the plug-ins' language (LANGUAGE), or the one the
        # environment gives.
        self.language = language
        self.xvfb = self.gimp = self.sock = None
        self.display = None

    # --- life cycle ---------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self, timeout=90, attempts=5):
        self.work.mkdir(parents=True, exist_ok=True)
        self._start_xvfb()
        for attempt in range(attempts):
            try:
                self._start_gimp(timeout)
                break
            except _PortTaken:
                self._stop_gimp()
                if attempt == attempts - 1:
                    raise RuntimeError("no free port for Script-Fu's server")
        for prelude in self.preludes:
            self.eval("(load %s)" % scheme_string(prelude))

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen,
             "-nolisten", "tcp"], pass_fds=(write_fd,),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.time() + 30
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_fd], [], [], max(deadline - time.time(), 0))
            chunk = os.read(read_fd, 16) if ready else b""
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read_fd)
        self.display = ":" + number.decode().strip()

    def _profile(self):
        return gimphost.Profile(self.work / "profile", self.plugins)

    def _command(self, port):
        """GIMP's command line, its Script-Fu server on port."""
        return ["gimp-2.10", "-n", "-s", "-d", "-f", "-b",
                '(plug-in-script-fu-server RUN-NONINTERACTIVE "127.0.0.1" %d "")' % port]

    def _start_gimp(self, timeout):
        # A fresh profile each time (see the module's note).  The port lies
        # below the kernel's range for outgoing connections, and the server
        # that answers must be this GIMP's: other tests run theirs too.
        self.profile = self._profile()
        port = _free_port()
        self.log = self.work / "gimp.log"
        env = self.profile.env(self.display)
        if self.language:
            env.update(LANGUAGE=self.language, LANG=_locale_of(self.language))
            env.pop("LC_ALL", None)
            env.pop("LC_MESSAGES", None)
        self.env = env
        with open(self.log, "w") as log:
            self.gimp = subprocess.Popen(
                self._command(port), env=env,
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.time() + timeout
        while True:
            if self.gimp.poll() is not None:
                raise RuntimeError("GIMP exited; log %s" % self.log)
            if "Address already in use" in self.log.read_text(errors="replace"):
                raise _PortTaken()
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=1)
                break
            except OSError:
                if time.time() > deadline:
                    raise RuntimeError("GIMP's Script-Fu server did not start; log %s" % self.log)
                time.sleep(0.2)
        try:
            mine = self.eval("gimp-directory", timeout=self.answer_timeout).strip() == '"%s"' % self.profile.path
        except (OSError, RuntimeError, SchemeError):
            mine = False
        if not mine:
            self.sock.close()
            self.sock = None
            raise _PortTaken()

    def _stop_gimp(self):
        if self.gimp is not None:
            self.gimp.kill()
            self.gimp.wait()
            self.gimp = None

    def stop(self):
        if self.sock is not None:
            try:
                self.send("(gimp-quit 1)")
            except OSError:
                pass
        if self.gimp is not None:
            try:
                self.gimp.wait(30)
            except subprocess.TimeoutExpired:
                self.gimp.kill()
                self.gimp.wait()
        if self.sock is not None:
            self.sock.close()
            self.sock = None
        if self.xvfb is not None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()

    # --- Script-Fu ----------------------------------------------------------

    def send(self, expr):
        data = expr.encode()
        if len(data) > 65535:
            raise ValueError("request too long for the server")
        self.sock.sendall(b"G" + struct.pack(">H", len(data)) + data)

    def _read(self, n, deadline):
        data = b""
        while len(data) < n:
            self.sock.settimeout(max(deadline - time.time(), 0.01))
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("GIMP closed the connection; log %s" % self.log)
            data += chunk
        return data

    def result(self, timeout=120):
        """The printed value of the request sent last; SchemeError when it
        raised an error."""
        deadline = time.time() + timeout
        head = self._read(4, deadline)
        text = self._read(struct.unpack(">H", head[2:4])[0], deadline).decode()
        if head[1] != 0:
            raise SchemeError(text.strip())
        return text

    def eval(self, expr, timeout=120):
        self.send(expr)
        return self.result(timeout)

    # --- windows --------------------------------------------------------------

    def xdo(self, *args, check=True):
        done = subprocess.run(["xdotool"] + [str(a) for a in args],
                              env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True)
        if check and done.returncode != 0:
            raise RuntimeError("xdotool %s: %s" % (" ".join(map(str, args)), done.stderr))
        return done.stdout.strip()

    def windows(self, name):
        """Visible windows whose title matches the (Python) regular expression."""
        out = self.xdo("search", "--onlyvisible", "--name", ".", check=False)
        return [w for w in out.split() if re.search(name, self.title(w) or "")]

    def title(self, wid):
        return self.xdo("getwindowname", wid, check=False)

    def find_window(self, name, timeout=30):
        deadline = time.time() + timeout
        while True:
            found = self.windows(name)
            if found:
                return found[-1]
            if time.time() > deadline:
                raise RuntimeError("no window %r; visible: %s" % (name, self.titles()))
            time.sleep(0.2)

    def wait_gone(self, wid, timeout=30):
        deadline = time.time() + timeout
        while wid in self.xdo("search", "--onlyvisible", "--name", ".", check=False).split():
            if time.time() > deadline:
                raise RuntimeError("window %s still open" % wid)
            time.sleep(0.2)

    def titles(self):
        out = self.xdo("search", "--onlyvisible", "--name", ".", check=False)
        return [self.title(w) for w in out.split()]

    def geometry(self, wid):
        """(x, y, width, height) of a window on the screen."""
        out = self.xdo("getwindowgeometry", "--shell", wid)
        v = dict(line.split("=", 1) for line in out.splitlines())
        return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])

    def focus(self, wid):
        self.xdo("windowraise", wid)
        self.xdo("windowfocus", "--sync", wid)

    def key(self, wid, *keys, settle=0.3):
        """Presses keys in the focused window wid, one after the other."""
        self.focus(wid)
        for k in keys:
            self.xdo("key", "--delay", "60", k)
            time.sleep(settle)

    def type(self, wid, text, settle=0.3):
        self.focus(wid)
        self.xdo("type", "--delay", "60", "--", text)
        time.sleep(settle)

    def click(self, wid, x, y):
        """A left click at (x, y) inside window wid."""
        self.focus(wid)
        self.xdo("mousemove", "--window", wid, x, y)
        self.xdo("click", "1")

    def screenshot(self, path, wid=None):
        """The screen, or one window's rectangle of it, as PNG."""
        cmd = ["import", "-window", "root"]
        if wid is not None:
            x, y, w, h = self.geometry(wid)
            cmd += ["-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage"]
        subprocess.run(cmd + [str(path)], env=dict(os.environ, DISPLAY=self.display),
                       check=True, capture_output=True)
        return Path(path)


def eventually(check, timeout=10.0):
    """check() until it returns a true value (GIMP handles key presses and
    Script-Fu requests in its own order)."""
    deadline = time.time() + timeout
    while True:
        value = check()
        if value or time.time() > deadline:
            return value
        time.sleep(0.2)


# What the dialog's Help button shows, in either GIMP.
HELP_TEXT = (
    "Select the amount in pixels to shift for blue and red components of image.  "
    "Lateral chromatic aberration means there is no aberration at the image center "
    "but it increases gradually toward the edge of image.  X axis and Y axis "
    "aberrations mean the amount of aberration is the same throughout the image.\n\n"
    "For lateral aberration, the number of pixel is the amount shifted at the extreme "
    "edge of the image (width or height whatever is the larger), and positive number "
    "means moving in outward direction.\n\n"
    "For X axis and Y axis, the number of pixel is the actual shift, and positive "
    "number means moving rightward or downward.")


class DialogKeys:
    """The plug-in's dialog operated as a person would, for a test case
    whose `gui` is a running Gui and `xclose` the xclose tool."""

    DIALOG = "^Chromatic Aberration$"
    # Spin buttons in keyboard order: each is two Tab presses after the one
    # before (the slider between them takes focus too).
    SPINS = ("saturation", "blue", "red", "x_blue", "x_red", "y_blue", "y_red")
    SATURATION_KEY = "alt+s"    # the saturation's mnemonic
    xclose = None

    def finish(self, dialog, how):
        """Closes the dialog: "ok" or "cancel" (their buttons' mnemonics),
        "escape", or "close" (the window manager's close request); returns
        the call's result."""
        if how == "close":
            subprocess.run([str(self.xclose), dialog], check=True,
                           env=dict(os.environ, DISPLAY=self.gui.display))
        else:
            self.gui.key(dialog, {"ok": "alt+o", "cancel": "alt+c", "escape": "Escape"}[how])
        status = self.gui.result()
        self.gui.wait_gone(dialog)
        return status

    def focus_spin(self, dialog, name):
        """Focuses a spin button, which selects its text (the X selection)."""
        if name == "saturation":
            self.gui.key(dialog, self.SATURATION_KEY)
        else:
            steps = self.SPINS.index(name) - 1
            self.gui.key(dialog, "alt+b", *(["Tab"] * (2 * steps)))

    def set_spin(self, dialog, name, text):
        self.focus_spin(dialog, name)
        self.gui.type(dialog, text)
        self.gui.key(dialog, "Tab")

    def spin_texts(self, dialog):
        """What each spin button shows, read as selected text."""
        texts = {}
        for name in self.SPINS:
            if name in ("saturation", "blue"):
                self.focus_spin(dialog, name)
            else:
                self.gui.key(dialog, "Tab", "Tab")
            texts[name] = self.selected_text()
        return texts

    def selected_text(self):
        return subprocess.run(["xclip", "-o", "-selection", "primary"], capture_output=True,
                              text=True, env=dict(os.environ, DISPLAY=self.gui.display)).stdout
