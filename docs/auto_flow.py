#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Makes the pictures of the Auto flow in the README, in a real GIMP 2.10
under Xvfb: a photograph with known fringes put into it, Filters > Colors >
"Chromatic Aberration (Auto)...", the Prisel dialog it opens already set, and
a corner of the image before and after OK.

    docs/auto_flow.py PHOTO [BUILD]     (BUILD default: build)

PHOTO: any RGB picture ImageMagick reads.  Writes docs/auto-dialog.jpg and
docs/auto-before-after.png.  Uses the GUI test harness (tests/harness/gimpgui.py).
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

# The fringes put into the photograph, as the amounts that correct them.
FRINGES = ("3.0", "-2.0", "0.6", "-0.4", "-0.5", "0.3")
CROP = "240x160+0+0"  # the top-left corner, where lateral fringes are widest


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    photo = Path(sys.argv[1]).resolve()
    build = Path(sys.argv[2] if len(sys.argv) > 2 else ROOT / "build").resolve()
    plugins = [build / "src/gimp2/prisel", build / "src/gimp2/prisel-auto"]
    chart = build / "tests/gimp2/host/auto_chart"
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        plain, fringed = work / "photo.png", work / "fringed.png"
        subprocess.run(["convert", str(photo), "-resize", "1600x1600>", "-strip", "PNG24:" + str(plain)],
                       check=True)
        subprocess.run([str(chart), "inject", str(plain), *FRINGES, str(fringed)], check=True)
        after = work / "after.png"
        with gimpgui.Gui(work / "gimp", plugins, screen="1280x800x24") as gui:
            gui.eval("(begin (define img (host-load-png %s))"
                     " (define drw (car (gimp-image-get-active-drawable img)))"
                     " (gimp-display-new img) (gimp-displays-flush))" % scheme_string(fringed))
            window = gui.find_window(r"^\*?\[?fringed\b")
            gui.xdo("windowmove", window, 400, 0)
            gui.send("(plug-in-prisel-auto RUN-INTERACTIVE img drw)")
            dialog = gui.find_window("^Chromatic Aberration$", timeout=60)
            gui.xdo("windowmove", dialog, 0, 0)
            time.sleep(2)
            _, _, _, h = gui.geometry(dialog)
            shot = work / "screen.png"
            gui.screenshot(shot)
            subprocess.run(["convert", str(shot), "-crop", "1280x%d+0+0" % max(h, 600), "+repage",
                            "-quality", "85", str(ROOT / "docs/auto-dialog.jpg")], check=True)
            gui.key(dialog, "alt+o")
            print("prisel-auto returned", gui.result().strip())
            gui.eval("(host-save-png img drw %s)" % scheme_string(after))
        # Before and after, the corner enlarged three times without smoothing.
        subprocess.run(["convert",
                        "(", str(fringed), "-crop", CROP, "+repage", "-filter", "point", "-resize", "300%", ")",
                        "(", str(after), "-crop", CROP, "+repage", "-filter", "point", "-resize", "300%", ")",
                        "-bordercolor", "white", "-border", "4", "+append",
                        str(ROOT / "docs/auto-before-after.png")], check=True)
    print(ROOT / "docs/auto-dialog.jpg")
    print(ROOT / "docs/auto-before-after.png")


if __name__ == "__main__":
    main()
