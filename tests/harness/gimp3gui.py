# SPDX-License-Identifier: GPL-3.0-or-later
"""A real GIMP 3 with its GUI, on its own Xvfb display, for tests: the GIMP
2.10 harness (gimpgui.py: Xvfb, Script-Fu's server, xdotool,
screenshots) with a GIMP 3 profile and command line.

    with gimp3gui.Gui3(work, [plugin, test_io], [gegl_module]) as gui:
        gui.eval('(define il (host-image ...))')     # gimp3host.scm is loaded
        gui.send('(plug-in-prisel #:run-mode RUN-INTERACTIVE ...)')
        dialog = gui.find_window("^Chromatic Aberration$")
        gui.key(dialog, "Return")
        status = gui.result()
"""

import subprocess

from . import gimpgui
from . import gimp3host
from .gimp3host import scheme_string  # noqa: F401


def gimprc(session):
    """No welcome dialog (GIMP shows it on a profile's first start unless the
    profile says it has run this version), no update check and, unless
    `session`, no session (no docks): the start is the same every time."""
    version = subprocess.run(["gimp-console-3.0", "--version"], capture_output=True,
                             text=True).stdout.split()[-1]
    text = '(config-version "%s")\n(show-welcome-dialog no)\n(check-updates no)\n' % version
    if not session:
        text += "(restore-session no)\n(save-session-info no)\n"
    return text


class Gui3(gimpgui.Gui):
    preludes = gimp3host.Script.preludes
    answer_timeout = 30

    def __init__(self, work, plugins=(), modules=(), screen="1280x1024x24", session=False,
                 language=None):
        super().__init__(work, plugins, screen, language)
        self.modules = list(modules)
        self.session = session

    def start(self, timeout=120, attempts=5):
        super().start(timeout, attempts)

    def _profile(self):
        profile = gimp3host.Profile(self.work / "profile", self.plugins, self.modules)
        (profile.path / "gimprc").write_text(gimprc(self.session))
        return profile

    def _command(self, port):
        server = ('(plug-in-script-fu-server #:run-mode RUN-NONINTERACTIVE'
                  ' #:ip "127.0.0.1" #:port %d #:logfile "")' % port)
        # GIMP 3 quits without a D-Bus session bus to own its name on.
        return ["dbus-run-session", "--", "gimp-3.0", "-n", "-s", "-d", "-f",
                "--batch-interpreter=plug-in-script-fu-eval", "-b", server]
