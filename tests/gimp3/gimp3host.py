# SPDX-License-Identifier: GPL-3.0-or-later
"""The real GIMP 3 for tests.

A throwaway profile with plug-ins installed where GIMP 3 looks for them
(plug-ins/<name>/<name>), GEGL modules in a throwaway data folder
(XDG_DATA_HOME/gegl-0.4/plug-ins), and Script-Fu to drive GIMP:

  headless   gimp-console-3.0 runs one batch script (run many cases in one
             script: the first start of a new profile queries every plug-in
             and takes seconds);
  GUI        gimp-3.0 on its own Xvfb display runs Script-Fu's server
             (gimp3gui.py).

    import gimp3host
    profile = gimp3host.Profile(work / "profile", [prisel, test_io], [module])
    script = gimp3host.Script(work / "results.txt")
    script.add('(host-report "answer" (host-status (catch "ERR" (...))))')
    results = gimp3host.run_batch(profile, script, work)   # {name: [values]}

Scheme helpers (gimp3host.scm) are loaded before the script: host-report,
host-status, host-image, host-write, host-filters.  Build every string that
goes into Scheme with scheme_string() and every number with scheme_number()
(tests/gimp2/gimphost.py, shared).
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "gimp2"))
from gimphost import read_results, scheme_number, scheme_string  # noqa: E402,F401

PRELUDE = HERE / "gimp3host.scm"


class Profile:
    """A fresh GIMP 3 profile holding the given plug-in executables, and a
    data folder holding the given GEGL modules."""

    def __init__(self, path, plugins=(), modules=()):
        self.path = Path(path).resolve()
        if self.path.exists():
            shutil.rmtree(self.path)
        self.data = self.path / "xdg-data"
        self.cache = self.path / "xdg-cache"
        self.config = self.path / "xdg-config"
        (self.path / "plug-ins").mkdir(parents=True)
        for folder in (self.cache, self.config):
            folder.mkdir()
        modules_dir = self.data / "gegl-0.4" / "plug-ins"
        modules_dir.mkdir(parents=True)
        for exe in plugins:
            exe = Path(exe)
            target = self.path / "plug-ins" / exe.name
            target.mkdir()
            shutil.copy2(exe, target / exe.name)
        for module in modules:
            shutil.copy2(module, modules_dir / Path(module).name)

    def env(self, display=None):
        env = dict(os.environ, GIMP3_DIRECTORY=str(self.path),
                   XDG_DATA_HOME=str(self.data), XDG_CACHE_HOME=str(self.cache),
                   XDG_CONFIG_HOME=str(self.config))
        env.pop("DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        return env

    def settings(self, procedure):
        """The file in which libgimp keeps a procedure's last values (and,
        as a parasite named the same with "-last", on each image)."""
        return self.path / "plug-in-settings" / ("GimpProcedureConfigRun-%s.last" % procedure)


class Script:
    """A batch script: the prelude, then the added expressions, with every
    report going to results."""

    def __init__(self, results):
        self.results = Path(results).resolve()
        self.lines = ["(load %s)" % scheme_string(PRELUDE),
                      "(host-open %s)" % scheme_string(self.results)]

    def add(self, *expressions):
        self.lines.extend(expressions)

    def text(self):
        return "\n".join(self.lines + ["(host-close)", ""])


def run_batch(profile, script, work, timeout=600):
    """Runs script in a headless GIMP 3 on profile; returns its results.
    The script and GIMP's log are kept in work for a failing test."""
    work = Path(work)
    work.mkdir(parents=True, exist_ok=True)
    scm = work / "script.scm"
    scm.write_text(script.text())
    if script.results.exists():
        script.results.unlink()
    cmd = ["gimp-console-3.0", "-i", "-d", "-f",
           "--batch-interpreter=plug-in-script-fu-eval",
           "-b", "(load %s)" % scheme_string(scm), "--quit"]
    log = work / "gimp.log"
    with open(log, "w") as out:
        proc = subprocess.run(cmd, env=profile.env(), stdout=out,
                              stderr=subprocess.STDOUT, timeout=timeout,
                              stdin=subprocess.DEVNULL)
    text = log.read_text(errors="replace")
    if proc.returncode != 0 or "execution error" in text:
        raise RuntimeError("GIMP failed (status %d); log %s:\n%s"
                           % (proc.returncode, log, text[-20000:]))
    return read_results(script.results)
