# SPDX-License-Identifier: GPL-3.0-or-later
"""The real GIMP 2.10 for tests.

A throwaway profile with plug-ins installed as `gimptool-2.0 --install-bin`
does (plug-ins/<name>/<name>), and Script-Fu to drive GIMP:

  headless   gimp-console-2.10 runs one batch script (run many cases in one
             script: the first start of a new profile queries every plug-in
             and takes seconds);
  GUI        gimp-2.10 on its own Xvfb display runs Script-Fu's server, and
             each request is one expression (see gimpgui.py).

Use from another test:

    from harness import gimphost   # PYTHONPATH holds tests/
    profile = gimphost.Profile(work / "profile", [build / "src/gimp2/prisel"])
    script = gimphost.Script(work / "results.txt")
    script.add('(host-report "answer" (host-status (catch "ERR" (...))))')
    results = gimphost.run_batch(profile, script, work)   # {name: [values]}

Scheme helpers (host_report.scm, then gimphost.scm) are loaded before the
script: host-report, host-status, host-load-png, host-save-png, host-stored.
Build every string that goes into Scheme with scheme_string() and every
number with scheme_number().
"""

import math
import os
import shutil
import struct
import subprocess
from pathlib import Path

HERE = Path(__file__).resolve().parent
# The Scheme loaded first: the results file (shared with GIMP 3's
# harness), then this GIMP's helpers.
REPORT = HERE / "host_report.scm"
PRELUDE = HERE / "gimphost.scm"

DATA_FOLDERS = ("brushes", "dynamics", "fonts", "gradients", "mypaint-brushes",
                "palettes", "patterns", "tool-presets")


class Symbol(str):
    """A bare word of a GIMP rc file (proc-def, 1, icon-name), unlike a
    string, which reads back as a plain str."""

    def __eq__(self, other):
        return isinstance(other, Symbol) and str.__eq__(self, other)

    def __ne__(self, other):
        return not self == other

    __hash__ = str.__hash__

    def __repr__(self):
        return "Symbol(%s)" % str.__repr__(self)


RC_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "b": "\b", "f": "\f"}


def parse_rc(text):
    """The s-expressions of a GIMP rc file (pluginrc, ...) as nested lists
    of str and Symbol; # starts a comment.  Raises ValueError on text that
    is not well formed."""
    stack, top, i = [], [], 0
    while i < len(text):
        c = text[i]
        if c.isspace():
            i += 1
        elif c == "#":
            end = text.find("\n", i)
            i = len(text) if end < 0 else end
        elif c == "(":
            stack.append(top)
            top = []
            i += 1
        elif c == ")":
            if not stack:
                raise ValueError("unbalanced ) at %d" % i)
            done, top = top, stack.pop()
            top.append(done)
            i += 1
        elif c == '"':
            out, i = [], i + 1
            while i < len(text) and text[i] != '"':
                if text[i] == "\\" and i + 1 < len(text):
                    e = text[i + 1]
                    if e in "01234567":
                        j = i + 1
                        while j < min(i + 4, len(text)) and text[j] in "01234567":
                            j += 1
                        out.append(chr(int(text[i + 1:j], 8)))
                        i = j
                        continue
                    out.append(RC_ESCAPES.get(e, e))
                    i += 2
                else:
                    out.append(text[i])
                    i += 1
            if i >= len(text):
                raise ValueError("unterminated string")
            top.append("".join(out))
            i += 1
        else:
            j = i
            while j < len(text) and not text[j].isspace() and text[j] not in '()"':
                j += 1
            top.append(Symbol(text[i:j]))
            i = j
    if stack:
        raise ValueError("unbalanced (")
    return top


def plugin_entries(pluginrc, plugin):
    """What the pluginrc at path pluginrc holds for the plug-in installed as
    plug-ins/<plugin> (e.g. "prisel/prisel"): the entries of its one
    plug-in-def after the file's time (proc-def, locale-def, ...)."""
    text = Path(pluginrc).read_bytes().decode("utf-8", errors="surrogateescape")
    path = "${gimp_dir}/plug-ins/" + plugin
    defs = [e for e in parse_rc(text)
            if isinstance(e, list) and e[:1] == [Symbol("plug-in-def")] and e[1:2] == [path]]
    if len(defs) != 1:
        raise ValueError("%d plug-in-def entries for %s" % (len(defs), path))
    return defs[0][3:]


def fine_mask(size, box, code):
    """A selection of size (w, h) for prisel-probe-set: a feathered ellipse
    inscribed in box (x, y, w, h), in "Y double" (code "d") or "Y u32"
    ("I"); nearly none of its values is a float."""
    x, y, bw, bh = box
    values = []
    for row in range(size[1]):
        for col in range(size[0]):
            dx = (col + 0.5 - x - bw / 2) / (bw / 2)
            dy = (row + 0.5 - y - bh / 2) / (bh / 2)
            v = max(0.0, 1.0 - dx * dx - dy * dy) ** (1 / 3)
            values.append(v if code == "d" else round(v * 0xFFFFFFFF))
    head = b"prisel-raw %d %d %d\n" % (size[0], size[1], struct.calcsize(code))
    return head + struct.pack("<%d%s" % (len(values), code), *values)


def scheme_string(text):
    """A Scheme string literal holding text exactly."""
    text = str(text)
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def scheme_number(value):
    """A Scheme literal for an int or a finite float (TinyScheme reads
    plain decimals; repr keeps every bit of a double)."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(value)
    if isinstance(value, int):
        return str(value)
    if not math.isfinite(value):
        raise ValueError("Script-Fu has no literal for %r" % value)
    text = repr(value)
    return text if any(c in text for c in ".e") else text + ".0"


def scheme_bytes(data):
    """An INT8ARRAY argument: a vector of the byte values."""
    return "#(" + " ".join(str(b) for b in data) + ")"


def params_record(blue=0.0, red=0.0, update_preview=1, interpolation=1,
                  saturation=0.0, x_blue=0.0, x_red=0.0, y_blue=0.0, y_red=0.0):
    """The 64-byte settings record as the plug-in stores it (host order)."""
    return struct.pack("=ddiiddddd", blue, red, update_preview, interpolation,
                       saturation, x_blue, x_red, y_blue, y_red)


def unpack_record(data):
    names = ("blue", "red", "update_preview", "interpolation", "saturation",
             "x_blue", "x_red", "y_blue", "y_red")
    return dict(zip(names, struct.unpack("=ddiiddddd", bytes(data))))


def parse_stored(text):
    """host-stored's printed value: "none", or the bytes of (size #(b ...))."""
    if text.strip() == '"none"':
        return "none"
    inner = text[text.index("#(") + 2:text.rindex(")", 0, text.rindex(")"))]
    return bytes(int(b) & 255 for b in inner.split())


def install_plugins(folder, plugins):
    """Each plug-in executable in a folder of its name in folder, as GIMP
    looks for it (plug-ins/<name>/<name>), with the catalogs built beside
    it (locale) as an install carries them."""
    for exe in plugins:
        exe = Path(exe)
        target = folder / exe.name
        target.mkdir()
        shutil.copy2(exe, target / exe.name)
        if (exe.parent / "locale").is_dir():
            shutil.copytree(exe.parent / "locale", target / "locale")


class Profile:
    """A fresh GIMP profile folder holding the given plug-in executables."""

    def __init__(self, path, plugins=()):
        self.path = Path(path).resolve()
        if self.path.exists():
            shutil.rmtree(self.path)
        for folder in DATA_FOLDERS + ("plug-ins",):
            (self.path / folder).mkdir(parents=True)
        install_plugins(self.path / "plug-ins", plugins)

    def env(self, display=None):
        env = dict(os.environ, GIMP2_DIRECTORY=str(self.path))
        env.pop("DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        return env


class Script:
    """A batch script: the preludes, then the added expressions, with every
    report going to results."""

    preludes = (REPORT, PRELUDE)

    def __init__(self, results):
        self.results = Path(results).resolve()
        self.lines = ["(load %s)" % scheme_string(p) for p in self.preludes]
        self.lines.append("(host-open %s)" % scheme_string(self.results))

    def add(self, *expressions):
        self.lines.extend(expressions)

    def text(self):
        return "\n".join(self.lines + ["(host-close)", ""])


def read_results(path):
    """{name: [value text, ...]} from a results file; raises when the END
    line is missing (the script stopped early)."""
    results = {}
    complete = False
    for line in Path(path).read_text().splitlines():
        if line == "END":
            complete = True
            continue
        name, *vals = line.split("\t")
        results[name] = vals
    if not complete:
        raise RuntimeError("%s: the script did not run to its end" % path)
    return results


def run_console(command, profile, script, work, timeout, log_tail=None):
    """Runs script in a headless GIMP on profile, started as command(load)
    with load the expression that loads the script; returns its results.
    The script and GIMP's log are kept in work for a failing test (the
    error quotes the log, or its last log_tail characters)."""
    work = Path(work)
    work.mkdir(parents=True, exist_ok=True)
    scm = work / "script.scm"
    scm.write_text(script.text())
    if script.results.exists():
        script.results.unlink()
    log = work / "gimp.log"
    with open(log, "w") as out:
        proc = subprocess.run(command("(load %s)" % scheme_string(scm)), env=profile.env(),
                              stdout=out, stderr=subprocess.STDOUT, timeout=timeout,
                              stdin=subprocess.DEVNULL)
    text = log.read_text(errors="replace")
    if proc.returncode != 0 or "execution error" in text:
        raise RuntimeError("GIMP failed (status %d); log %s:\n%s"
                           % (proc.returncode, log, text[-log_tail:] if log_tail else text))
    return read_results(script.results)


def run_batch(profile, script, work, timeout=600):
    """Runs script in a headless GIMP on profile; returns its results.
    The script and GIMP's log are kept in work for a failing test."""
    return run_console(lambda load: ["gimp-console-2.10", "-i", "-d", "-f",
                                     "-b", load, "-b", "(gimp-quit 0)"],
                       profile, script, work, timeout)
