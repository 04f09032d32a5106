#!/usr/bin/env python3
"""Times the "Chromatic Aberration" dialog's preview updates in a real
headless GIMP 2.10, on a 1-megapixel and a 24-megapixel layer, at 8 bits
(pixel regions) and 16 bits (GEGL buffers): a 200 x 200 preview at the
layer's centre, no selection, cubic, new amounts each update.

    bench/gimp2/preview.py [BUILD]      (default: build)

Prints the median update in ms, cold (the drawable's tiles fetched from
GIMP, as on the first update) and warm (tiles kept, as on later updates),
beside the floor (the same rows read through the same path), and the ratio
of the 24-megapixel update to the 1-megapixel one.
"""

import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "tests" / "gimp2"))
import gimphost  # noqa: E402

SIZES = {"1 MP": (1000, 1000), "24 MP": (6000, 4000)}
PRECISIONS = {"8-bit": None, "16-bit": "PRECISION-U16-LINEAR"}
PREVIEW = (200, 200)
REPEATS = 15


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
    plugins = [build / "bench" / "gimp2" / "prisel-bench-preview"]
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        profile = gimphost.Profile(work / "profile", plugins)
        script = gimphost.Script(work / "results.txt")
        for size, (w, h) in SIZES.items():
            for depth, precision in PRECISIONS.items():
                name = "%s %s" % (size, depth)
                x, y = (w - PREVIEW[0]) // 2, (h - PREVIEW[1]) // 2
                script.add(
                    "(let* ((img (car (gimp-image-new %d %d RGB)))"
                    " (drw (car (gimp-layer-new img %d %d RGB-IMAGE \"plasma\" 100 LAYER-MODE-NORMAL))))"
                    " (gimp-image-insert-layer img drw 0 0)"
                    " (plug-in-plasma RUN-NONINTERACTIVE img drw 7 3.0)"
                    " %s"
                    " (host-report %s (prisel-bench-preview RUN-NONINTERACTIVE drw %d %d %d %d %d))"
                    " (gimp-image-delete img))"
                    % (w, h, w, h,
                       "(gimp-image-convert-precision img %s)" % precision if precision else "",
                       gimphost.scheme_string(name), x, y, PREVIEW[0], PREVIEW[1], REPEATS))
        results = gimphost.run_batch(profile, script, work, timeout=1800)

    ms = {name: [1000.0 * float(v) for v in vals[0].strip("()").split()]
          for name, vals in results.items()}
    print("| layer | update cold ms | update warm ms | floor cold ms | floor warm ms |")
    print("|---|---|---|---|---|")
    for name, (cold, warm, fcold, fwarm) in ms.items():
        print("| %s | %.1f | %.1f | %.1f | %.1f |" % (name, cold, warm, fcold, fwarm))
    print()
    for depth in PRECISIONS:
        small, large = ms["1 MP %s" % depth], ms["24 MP %s" % depth]
        print("%s: 24 MP / 1 MP update: cold %.2f, warm %.2f" % (depth, large[0] / small[0], large[1] / small[1]))


if __name__ == "__main__":
    main()
