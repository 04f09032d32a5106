#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Times the "Chromatic Aberration" dialog's preview updates in a real
headless GIMP 2.10: a 1-megapixel (1000 x 1000) and a 24-megapixel
(6000 x 4000) layer, at 8 bits (pixel regions), 16 bits and float (GEGL
buffers); a 200 x 200 preview at the layer's centre, no selection, cubic,
new amounts each update.  The two layers take turns, so that a busy machine
slows both alike.

    bench/gimp2/preview.py [BUILD]      (default: build)

Prints the median update in ms, cold (the layer's tiles fetched from GIMP,
as on the dialog's first update) and warm (tiles kept, as on the later
ones), each beside its floor (the same rows read through the same path),
and the ratio of the 24-megapixel update to the 1-megapixel one.
"""

import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "tests"))
from harness import gimphost  # noqa: E402

SIZES = ((1000, 1000), (6000, 4000))
PRECISIONS = {"8-bit": None, "16-bit": "PRECISION-U16-LINEAR", "float": "PRECISION-FLOAT-LINEAR"}
PREVIEW = (200, 200)
REPEATS = 101


def layer(w, h, precision):
    """Scheme for a plasma layer of w x h at the precision, bound to its name."""
    convert = "(gimp-image-convert-precision img %s)" % precision if precision else ""
    return ("(let* ((img (car (gimp-image-new %d %d RGB)))"
            " (drw (car (gimp-layer-new img %d %d RGB-IMAGE \"plasma\" 100 LAYER-MODE-NORMAL))))"
            " (gimp-image-insert-layer img drw 0 0)"
            " (plug-in-plasma RUN-NONINTERACTIVE img drw 7 3.0) %s drw)" % (w, h, w, h, convert))


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
    plugins = [build / "bench" / "gimp2" / "prisel-bench-preview"]
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        profile = gimphost.Profile(work / "profile", plugins)
        script = gimphost.Script(work / "results.txt")
        for depth, precision in PRECISIONS.items():
            script.add("(host-report %s (prisel-bench-preview RUN-NONINTERACTIVE %s %s %d %d %d))"
                       % (gimphost.scheme_string(depth), layer(*SIZES[0], precision),
                          layer(*SIZES[1], precision), PREVIEW[0], PREVIEW[1], REPEATS))
        results = gimphost.run_batch(profile, script, work, timeout=1800)

    print("| layer | update cold ms | x floor | update warm ms | x floor |")
    print("|---|---|---|---|---|")
    ratios = []
    for depth in PRECISIONS:
        ms = [1000.0 * float(v) for v in results[depth][0].strip("()").split()]
        for size, (cold, warm, fcold, fwarm) in zip(("1 MP", "24 MP"), (ms[:4], ms[4:])):
            print("| %s %s | %.2f | %.2f | %.2f | %.2f |"
                  % (size, depth, cold, cold / fcold, warm, warm / fwarm))
        ratios.append("%s: cold %.2f, warm %.2f" % (depth, ms[4] / ms[0], ms[5] / ms[1]))
    print()
    print("24 MP / 1 MP update:", "; ".join(ratios))


if __name__ == "__main__":
    main()
