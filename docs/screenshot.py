#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Makes docs/dialog.png: the "Chromatic Aberration" dialog on the sample
chart in a real GIMP 2.10 under Xvfb, set as scripts/demo.sh sets it, with
the preview on a corner of the chart where the fringes are widest.

    docs/screenshot.py [PLUGIN]      (default: build/src/gimp2/prisel)

Uses the GUI test harness (tests/harness/gimpgui.py); needs Xvfb, xdotool and
ImageMagick (scripts/deps.sh installs them).
"""

import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))
from harness import gimpgui  # noqa: E402
from harness.gimpgui import scheme_string  # noqa: E402


def main():
    plugin = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build/src/gimp2/prisel"
    out = ROOT / "docs" / "dialog.png"
    with tempfile.TemporaryDirectory() as work, \
            gimpgui.Gui(Path(work) / "gimp", [plugin], screen="1280x760x24") as gui:
        # The preview opens on the selection: a corner of the chart.
        gui.eval("(begin (define img (host-load-png %s))"
                 " (define drw (car (gimp-image-get-active-drawable img)))"
                 " (gimp-image-select-rectangle img CHANNEL-OP-REPLACE 0 0 400 300)"
                 " (gimp-display-new img) (gimp-displays-flush))"
                 % scheme_string(ROOT / "samples" / "chart.png"))
        window = gui.find_window(r"^\*?\[?chart\b")
        gui.xdo("windowmove", window, 400, 0)
        gui.send("(Prisel RUN-INTERACTIVE img drw 0.0 0.0 1 0.0 0.0 0.0 0.0)")
        dialog = gui.find_window("^Chromatic Aberration$")
        gui.xdo("windowmove", dialog, 0, 0)
        for keys, text in (("alt+b", "-2.5"), ("Tab Tab", "2.0")):
            gui.key(dialog, *keys.split())
            gui.type(dialog, text)
        gui.key(dialog, "Tab", "alt+i", "Down")   # Cubic (Best)
        time.sleep(2)
        _, _, w, h = gui.geometry(dialog)
        shot = Path(work) / "screen.png"
        gui.screenshot(shot)
        subprocess.run(["convert", str(shot), "-crop", "1280x%d+0+0" % max(h, 600),
                        "+repage", str(out)], check=True)
        gui.key(dialog, "alt+c")
        gui.result()
    print(out)


if __name__ == "__main__":
    main()
