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

    from harness import gimp3host
    profile = gimp3host.Profile(work / "profile", [prisel, test_io], [module])
    script = gimp3host.Script(work / "results.txt")
    script.add('(host-report "answer" (host-status (catch "ERR" (...))))')
    results = gimp3host.run_batch(profile, script, work)   # {name: [values]}

Scheme helpers (host_report.scm, then gimp3host.scm) are loaded
before the script: host-report, host-status, host-error (the message of the
last error caught), host-image, host-write, host-filters.  Build every string that goes into Scheme with scheme_string()
and every number with scheme_number() (gimphost.py, shared, as
are its Script and the way it runs a batch).
"""

import os
import shutil
from pathlib import Path

HERE = Path(__file__).resolve().parent
from . import gimphost
from .gimphost import scheme_number, scheme_string  # noqa: F401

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
        gimphost.install_plugins(self.path / "plug-ins", plugins)
        for module in modules:
            module = Path(module)
            shutil.copy2(module, modules_dir / module.name)
            # Its catalogs beside it, as an install carries them.
            catalogs = module.parent / module.stem / "locale"
            if catalogs.is_dir():
                shutil.copytree(catalogs, modules_dir / module.stem / "locale")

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


class Script(gimphost.Script):
    """gimphost's batch script, with this GIMP's helpers."""

    preludes = (gimphost.REPORT, PRELUDE)


def run_batch(profile, script, work, timeout=600):
    """Runs script in a headless GIMP 3 on profile; returns its results.
    The script and GIMP's log are kept in work for a failing test."""
    return gimphost.run_console(lambda load: ["gimp-console-3.0", "-i", "-d", "-f",
                                              "--batch-interpreter=plug-in-script-fu-eval",
                                              "-b", load, "--quit"],
                                profile, script, work, timeout, log_tail=20000)
