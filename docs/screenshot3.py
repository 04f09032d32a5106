#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Makes the GIMP 3 pictures for the README in a real GIMP 3 under Xvfb:

  docs/gimp3-dialog.png  the "Chromatic Aberration" dialog on the sample
                         chart, set as scripts/demo.sh sets it, with the
                         preview on a corner of the chart;
  docs/gimp3-filter.png  the same correction added as a non-destructive
                         filter: the canvas and the layer with its filter.

    scripts/gimp3-root.sh docs/screenshot3.py [BUILD]   (default: build-gimp3/build)

Uses the GIMP 3 GUI test harness (tests/harness/gimp3gui.py).
"""

import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))
from harness import gimp3gui  # noqa: E402
from harness.gimp3host import scheme_string  # noqa: E402


def main():
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build-gimp3" / "build"
    plugins = [build / "src/gimp3/prisel"]
    modules = [build / "src/gegl/prisel.so"]
    with tempfile.TemporaryDirectory() as work, \
            gimp3gui.Gui3(Path(work) / "gimp", plugins, modules, screen="1280x800x24",
                          session=True) as gui:
        # GIMP's own session layout, docks included; the image at 100 %.
        gui.eval("(begin (define img (car (gimp-file-load RUN-NONINTERACTIVE %s)))"
                 " (define drw (vector-ref (car (gimp-image-get-layers img)) 0))"
                 " (gimp-display-new img) (gimp-displays-flush))"
                 % scheme_string(ROOT / "samples" / "chart.png"))
        window = gui.find_window(r"– GIMP$")
        gui.xdo("windowmove", window, 0, 0)
        gui.xdo("windowsize", window, 1280, 800)
        gui.key(window, "1")
        gui.send("(plug-in-prisel #:run-mode RUN-INTERACTIVE #:image img"
                 " #:drawables (vector drw))")
        dialog = gui.find_window("^Chromatic Aberration$", timeout=60)
        gui.xdo("windowmove", dialog, 0, 0)
        for keys, text in (("alt+b", "-2.5"), ("Tab Tab", "2.0")):
            gui.key(dialog, *keys.split())
            gui.type(dialog, text)
        gui.key(dialog, "Tab", "alt+i", "Down")   # Cubic (Best)
        # The preview on the top left corner, where the fringes are widest:
        # dragged down and right.
        _, _, w, _ = gui.geometry(dialog)
        gui.xdo("mousemove", "--window", dialog, w // 2, 80)
        gui.xdo("mousedown", "1")
        for step in range(1, 21):
            gui.xdo("mousemove", "--window", dialog, w // 2 + 40 * step, 80 + 30 * step)
            time.sleep(0.05)
        gui.xdo("mouseup", "1")
        gui.xdo("mousemove", 1279, 799)
        time.sleep(2)
        _, _, _, h = gui.geometry(dialog)
        shot = Path(work) / "screen.png"
        gui.screenshot(shot)
        subprocess.run(["convert", str(shot), "-crop", "1280x%d+0+0" % h, "+repage",
                        str(ROOT / "docs" / "gimp3-dialog.png")], check=True)

        gui.key(dialog, "alt+n")                  # as a non-destructive filter
        time.sleep(1)
        gui.key(dialog, "alt+o")
        print(gui.result())
        time.sleep(3)
        # The layer's filter list: its "fx" button in the Layers dock.
        gui.click(window, 1127, 631)
        time.sleep(2)
        gui.screenshot(shot)
        subprocess.run(["convert", str(shot), "-resize", "75%",
                        str(ROOT / "docs" / "gimp3-filter.png")], check=True)
    print(ROOT / "docs" / "gimp3-dialog.png")
    print(ROOT / "docs" / "gimp3-filter.png")


if __name__ == "__main__":
    main()
