# SPDX-License-Identifier: GPL-3.0-or-later
"""The plug-in at every GIMP 2.10 precision, in a real headless GIMP.

Each case makes a layer at one precision, puts pixels into it in its own
format through prisel-probe (integers over their whole range; half, float
and double also above 1.0, below 0, infinite and not a number), calls
Prisel, and reads the layer back in its own format.  All cases run in one
GIMP start.

Environment: PRISEL_PLUGIN, PRISEL_PROBE, PRISEL_TESTIMG, PRISEL_WORK.
"""

import math
import os
import random
import struct
import subprocess
import unittest
from pathlib import Path

from harness import gimphost
from harness.gimphost import scheme_number, scheme_string

PLUGIN = Path(os.environ["PRISEL_PLUGIN"]).resolve()
PROBE = Path(os.environ["PRISEL_PROBE"]).resolve()
TESTIMG = Path(os.environ["PRISEL_TESTIMG"]).resolve()
WORK = Path(os.environ["PRISEL_WORK"]).resolve()

# name: (GIMP precision, model without alpha, babl type)
PRECISIONS = {
    "u8_linear": ("PRECISION-U8-LINEAR", "RGB", "u8"),
    "u8_gamma": ("PRECISION-U8-GAMMA", "R'G'B'", "u8"),
    "u16_linear": ("PRECISION-U16-LINEAR", "RGB", "u16"),
    "u16_gamma": ("PRECISION-U16-GAMMA", "R'G'B'", "u16"),
    "u32_linear": ("PRECISION-U32-LINEAR", "RGB", "u32"),
    "u32_gamma": ("PRECISION-U32-GAMMA", "R'G'B'", "u32"),
    "half_linear": ("PRECISION-HALF-LINEAR", "RGB", "half"),
    "half_gamma": ("PRECISION-HALF-GAMMA", "R'G'B'", "half"),
    "float_linear": ("PRECISION-FLOAT-LINEAR", "RGB", "float"),
    "float_gamma": ("PRECISION-FLOAT-GAMMA", "R'G'B'", "float"),
    "double_linear": ("PRECISION-DOUBLE-LINEAR", "RGB", "double"),
    "double_gamma": ("PRECISION-DOUBLE-GAMMA", "R'G'B'", "double"),
}
SAMPLE = {"u8": ("B", 1), "u16": ("H", 2), "u32": ("I", 4),
          "half": ("e", 2), "float": ("f", 4), "double": ("d", 8)}

SIZE = (71, 67)                  # crosses a 64-pixel tile border both ways
AMOUNTS = dict(blue=3.5, red=-2.25, x_blue=1.5, x_red=-0.75, y_blue=2.25, y_red=-1.5)
ZERO = dict.fromkeys(AMOUNTS, 0.0)
FIELDS = ("blue", "red", "x_blue", "x_red", "y_blue", "y_red")
BOX = (9, 7, 40, 30)             # x, y, w, h of the selections' bounds
SPECIAL = (1.5, 37.25, -0.25, -3.0, math.inf, -math.inf, math.nan, 1e-30, 65504.0)


def format_name(precision, alpha):
    _, model, type_ = PRECISIONS[precision]
    return "%s%s %s" % (model, "A" if alpha else "", type_)


def raw_bytes(width, height, bpp, data):
    return b"prisel-raw %d %d %d\n" % (width, height, bpp) + data


def read_raw(path):
    blob = Path(path).read_bytes()
    head, data = blob.split(b"\n", 1)
    _, w, h, bpp = head.split()
    return int(w), int(h), int(bpp), data


def make_pixels(precision, alpha, seed):
    """Raw pixels in the layer's own format: integers over their whole
    range, floating point with values outside 0 to 1 and specials."""
    type_ = PRECISIONS[precision][2]
    code, size = SAMPLE[type_]
    n = 4 if alpha else 3
    rng = random.Random(seed)
    w, h = SIZE
    values = []
    for y in range(h):
        for x in range(w):
            for k in range(n):
                if type_ in ("u8", "u16", "u32"):
                    top = (1 << (8 * size)) - 1
                    v = rng.choice((0, top, rng.randrange(top + 1), (x * 997 + y * 7919 + k * 131) % (top + 1)))
                else:
                    v = rng.random() if (x + 3 * y + k) % 5 else rng.choice(SPECIAL)
                    if type_ == "half" and abs(v) not in (math.inf,) and abs(v) > 65504.0:
                        v = 65504.0
                values.append(v)
    data = struct.pack("<%d%s" % (len(values), code), *values)
    return raw_bytes(w, h, n * size, data)


def modest(precision, alpha, seed):
    """Raw pixels with floating-point samples from -0.25 to 1.5 (beyond
    that babl's conversions between TRCs are approximate, and differ from
    one process's choice of conversion to another's)."""
    type_ = PRECISIONS[precision][2]
    code, size = SAMPLE[type_]
    n = 4 if alpha else 3
    rng = random.Random(seed)
    count = SIZE[0] * SIZE[1] * n
    if type_ in ("u8", "u16", "u32"):
        values = [rng.randrange(1 << (8 * size)) for _ in range(count)]
    else:
        values = [rng.uniform(-0.25, 1.5) for _ in range(count)]
    return raw_bytes(SIZE[0], SIZE[1], n * size, struct.pack("<%d%s" % (count, code), *values))


def gradient16(width, height):
    """A smooth 16-bit gradient, 64 levels a pixel, across the layer."""
    values = []
    for _ in range(height):
        for x in range(width):
            values += [x * 64, x * 64, 65535 - x * 64]
    return raw_bytes(width, height, 6, struct.pack("<%dH" % len(values), *values))


def bytes8(seed):
    """8-bit RGB samples for the widening cases."""
    rng = random.Random(seed)
    return [rng.randrange(256) for _ in range(SIZE[0] * SIZE[1] * 3)]


def widened(scale, seed):
    """The 8-bit samples as R'G'B' u8 (scale 1) or times 257 as R'G'B' u16."""
    values = [v * scale for v in bytes8(seed)]
    code, size = ("B", 1) if scale == 1 else ("H", 2)
    return raw_bytes(SIZE[0], SIZE[1], 3 * size, struct.pack("<%d%s" % (len(values), code), *values))


def fine_mask(precision):
    """The selection finer than a float at a double or u32 precision."""
    return gimphost.fine_mask(SIZE, BOX, SAMPLE[PRECISIONS[precision][2]][0])


class Case:
    def __init__(self, name, precision, alpha=False, amounts=None, modes=(1,),
                 select=None, expect="engine", size=SIZE, pixels=None, preview=False):
        self.preview = preview      # also: the preview rendered before equals the result
        self.size = size
        self.pixels = pixels        # the raw file's bytes; default: make_pixels
        self.name = name
        self.precision = precision
        self.alpha = alpha
        self.amounts = dict(amounts if amounts is not None else AMOUNTS)
        self.modes = modes          # interpolations, called one after the other
        self.select = select        # None, "box" (rectangle BOX), "ellipse" (feathered, in
                                    # BOX) or "fine" (fine_mask)
        self.expect = expect        # "engine", "same", or "outside" (only outside the bounds)

    @property
    def format(self):
        return format_name(self.precision, self.alpha)


CASES = [
    # Zero amounts are the identity at every precision, with alpha and
    # without, in each mode (one after the other on the same layer).
    *[Case("zero_%s_%s" % (p, "rgba" if alpha else "rgb"), p, alpha, ZERO, (0, 1, 2),
           expect="same")
      for p in PRECISIONS for alpha in (False, True)],
    # A correction is the engine's pass at the plug-in's depth, bit for bit.
    *[Case("engine_%s_%d" % (p, mode), p, (i + mode) % 2 == 1, AMOUNTS, (mode,))
      for i, p in enumerate(PRECISIONS) for mode in (0, 1, 2)],
    # Selections: inside a rectangle the engine's pass, bit for bit; nothing
    # changes outside the selection's bounds, nor where a feathered
    # selection's mask is 0.
    *[Case("box_%s" % p, p, i % 2 == 0, AMOUNTS, (2,), select="box")
      for i, p in enumerate(PRECISIONS)],
    *[Case("ellipse_%s" % p, p, i % 2 == 1, AMOUNTS, (1,), select="ellipse", expect="outside")
      for i, p in enumerate(PRECISIONS)],
    # A mask finer than a float is kept as it is, bit for bit.
    *[Case("fine_%s" % p, p, p == "double_gamma", AMOUNTS, (1,), select="fine",
           expect="outside", preview=p == "double_gamma",
           pixels=modest(p, True, 7) if p == "double_gamma" else None)
      for p in ("u32_linear", "double_linear", "double_gamma")],
    *[Case("zero_box_%s" % p, p, i % 2 == 1, ZERO, (1,), select="box", expect="same")
      for i, p in enumerate(PRECISIONS)],
    # The preview is the result, as 8-bit rendering: through a feathered
    # selection and without one, transparent pixels included.
    *[Case("preview_%s_%s" % (p, select or "all"), p, True, AMOUNTS, (2,), select=select,
           expect="outside" if select else "engine", preview=True,
           pixels=modest(p, True, i))
      for i, p in enumerate(PRECISIONS) for select in ("ellipse", None)],
    # A smooth 16-bit gradient keeps its levels.
    Case("gradient16", "u16_linear", size=(1024, 9), pixels=gradient16(1024, 9)),
    # 8-bit samples widened to 16 bits (times 257) against 8 bits.
    *[Case("widen%d_%d" % (bits, mode), "u8_gamma" if bits == 8 else "u16_gamma", False,
           AMOUNTS, (mode,), pixels=widened(1 if bits == 8 else 257, 99))
      for bits in (8, 16) for mode in (0, 1, 2)],
]


def case_scheme(case):
    w, h = case.size
    layer_type = "RGBA-IMAGE" if case.alpha else "RGB-IMAGE"
    precision = PRECISIONS[case.precision][0]
    src = scheme_string(WORK / (case.name + "-set.raw"))
    after = scheme_string(WORK / (case.name + "-out.raw"))
    steps = ["(gimp-image-insert-layer img drw 0 0)"]
    if precision != "PRECISION-U8-GAMMA":
        steps.append("(gimp-image-convert-precision img %s)" % precision)
    steps.append("(host-report %s (prisel-probe-set RUN-NONINTERACTIVE drw %s %s))"
                 % (scheme_string(case.name + ":set"), scheme_string(case.format), src))
    x, y, bw, bh = BOX
    if case.select in ("box", "fine"):
        steps.append("(gimp-image-select-rectangle img CHANNEL-OP-REPLACE %d %d %d %d)"
                     % (x, y, bw, bh))
    if case.select == "fine":
        steps.append("(host-report %s (prisel-probe-set RUN-NONINTERACTIVE"
                     " (car (gimp-image-get-selection img)) \"\" %s))"
                     % (scheme_string(case.name + ":mask"),
                        scheme_string(WORK / (case.name + "-mask-set.raw"))))
    elif case.select == "ellipse":
        steps.append("(gimp-image-select-ellipse img CHANNEL-OP-REPLACE %d %d %d %d)"
                     " (gimp-selection-feather img 12)" % (x + 6, y + 6, bw - 12, bh - 12))
    a = case.amounts
    mask = lambda when: ("(prisel-probe-get RUN-NONINTERACTIVE (car (gimp-image-get-selection img))"
                         " \"\" %s)" % scheme_string(WORK / ("%s-mask-%s.raw" % (case.name, when))))
    steps += [
        "(host-report %s (cdr (gimp-selection-bounds img)))" % scheme_string(case.name + ":bounds"),
    ]
    if case.select:
        steps.append(mask("before"))
    if case.preview:
        args = " ".join([scheme_number(a["blue"]), scheme_number(a["red"]), str(case.modes[0])]
                        + [scheme_number(a[f]) for f in FIELDS[2:]])
        steps.append("(prisel-probe-preview RUN-NONINTERACTIVE drw %s %s)"
                     % (args, scheme_string(WORK / (case.name + "-preview.raw"))))
    for mode in case.modes:
        args = " ".join([scheme_number(a["blue"]), scheme_number(a["red"]), str(mode)]
                        + [scheme_number(a[f]) for f in FIELDS[2:]])
        steps.append("(host-report %s (host-status (catch \"ERR\" (Prisel RUN-NONINTERACTIVE img drw %s))))"
                     % (scheme_string("%s:%d" % (case.name, mode)), args))
    if case.preview:
        steps.append("(prisel-probe-get RUN-NONINTERACTIVE drw %s %s)"
                     % (scheme_string("R'G'B'A u8" if case.alpha else "R'G'B' u8"),
                        scheme_string(WORK / (case.name + "-shown.raw"))))
    if case.select:
        steps += [mask("after"),
                  "(host-report %s (car (gimp-image-get-channels img)))"
                  % scheme_string(case.name + ":channels")]
    steps += [
        "(host-report %s (prisel-probe-get RUN-NONINTERACTIVE drw \"\" %s))"
        % (scheme_string(case.name + ":format"), after),
        "(gimp-image-delete img)",
    ]
    return ("(let* ((img (car (gimp-image-new %d %d RGB)))"
            " (drw (car (gimp-layer-new img %d %d %s \"layer\" 100 LAYER-MODE-NORMAL)))) %s)"
            % (w, h, w, h, layer_type, " ".join(steps)))


RESULTS = {}


def testimg(*args):
    return subprocess.run([str(TESTIMG)] + [str(a) for a in args], capture_output=True, text=True)


def setUpModule():
    WORK.mkdir(parents=True, exist_ok=True)
    for i, case in enumerate(CASES):
        (WORK / (case.name + "-set.raw")).write_bytes(
            case.pixels or make_pixels(case.precision, case.alpha, i))
        if case.select == "fine":
            (WORK / (case.name + "-mask-set.raw")).write_bytes(fine_mask(case.precision))
    profile = gimphost.Profile(WORK / "profile", [PLUGIN, PROBE])
    script = gimphost.Script(WORK / "results.txt")
    for case in CASES:
        script.add(case_scheme(case))
    RESULTS.update(gimphost.run_batch(profile, script, WORK))


class Precisions(unittest.TestCase):
    pass


def differing(a, b, where=lambda col, row: True):
    """Pixels (col, row) where raw dumps a and b differ, among those where
    says; both must be the same size."""
    w, h, bpp, old = read_raw(a)
    w2, h2, bpp2, new = read_raw(b)
    assert (w, h, bpp) == (w2, h2, bpp2), "sizes differ"
    return [(col, row) for row in range(h) for col in range(w)
            if where(col, row) and old[(row * w + col) * bpp:(row * w + col + 1) * bpp]
            != new[(row * w + col) * bpp:(row * w + col + 1) * bpp]]


def make_test(case):
    def test(self):
        self.assertEqual(RESULTS[case.name + ":set"], ['("%s")' % case.format])
        self.assertEqual(RESULTS[case.name + ":format"], ['("%s")' % case.format])
        for mode in case.modes:
            self.assertEqual(RESULTS["%s:%d" % (case.name, mode)], ['"success"'])
        # The layer held exactly what was put in (the probe checks).
        before = WORK / (case.name + "-set.raw")
        after = WORK / (case.name + "-out.raw")
        # Green and alpha, which the correction keeps, keep every bit,
        # through a selection's mask too.
        code, size = SAMPLE[PRECISIONS[case.precision][2]]
        n = 4 if case.alpha else 3
        old, new = read_raw(before)[3], read_raw(after)[3]
        kept = [k for k in (1, 3) if k < n]
        moved = [i // (n * size) for i in range(0, len(old), n * size)
                 if any(old[i + k * size:i + (k + 1) * size] != new[i + k * size:i + (k + 1) * size]
                        for k in kept)]
        self.assertEqual(len(moved), 0, "green or alpha changed in pixels %s" % moved[:4])
        if case.select == "fine":
            self.assertIn(case.name + ":mask", RESULTS, "the fine mask was not set")
        if case.select:
            # The selection is as it was, and no channel is left behind.
            self.assertEqual(read_raw(WORK / (case.name + "-mask-before.raw")),
                             read_raw(WORK / (case.name + "-mask-after.raw")))
            self.assertEqual(RESULTS[case.name + ":channels"], ["0"])
        if case.preview:
            shown = read_raw(WORK / (case.name + "-shown.raw"))
            preview = read_raw(WORK / (case.name + "-preview.raw"))
            self.assertEqual(shown[:3], preview[:3])
            worst = max(abs(a - b) for a, b in zip(shown[3], preview[3]))
            self.assertLessEqual(worst, 1, "the preview is not the result")
        if case.expect == "same":
            changed = differing(before, after)
            self.assertEqual(len(changed), 0, "pixels changed, first %s" % changed[:4])
        elif case.expect == "engine":
            a = case.amounts
            x, y, bw, bh = BOX
            rect = (x, x + bw, y, y + bh) if case.select == "box" else ()
            done = testimg("engine-raw", before, after, case.format,
                           *[repr(a[f]) for f in FIELDS[:2]], case.modes[0],
                           *[repr(a[f]) for f in FIELDS[2:]], *rect)
            self.assertEqual(done.returncode, 0, done.stderr)
        else:
            x1, y1, x2, y2 = map(int, RESULTS[case.name + ":bounds"][0].strip("()").split())
            inside = lambda col, row: x1 <= col < x2 and y1 <= row < y2
            outside = differing(before, after, lambda col, row: not inside(col, row))
            self.assertEqual(len(outside), 0, "pixels outside the selection's bounds changed,"
                             " first %s" % outside[:4])
            w, _, mbpp, mask = read_raw(WORK / (case.name + "-mask-before.raw"))
            unselected = lambda col, row: not any(mask[(row * w + col) * mbpp:(row * w + col + 1) * mbpp])
            changed = differing(before, after, unselected)
            self.assertEqual(len(changed), 0, "unselected pixels changed, first %s" % changed[:4])
            self.assertTrue(differing(before, after, inside), "nothing changed inside")
    return test


for _case in CASES:
    setattr(Precisions, "test_" + _case.name, make_test(_case))


def samples(path, code):
    data = read_raw(path)[3]
    return struct.unpack("<%d%s" % (len(data) // struct.calcsize(code), code), data)


class Depth(unittest.TestCase):
    def test_a_16_bit_gradient_keeps_its_levels(self):
        red = samples(WORK / "gradient16-out.raw", "H")[0::3]
        self.assertGreater(len(set(red)), 900)     # 1024 in, 256 at most in 8 bits

    def test_8_bit_samples_widened_to_16_bits(self):
        for mode in (0, 1, 2):
            eight = samples(WORK / ("widen8_%d-out.raw" % mode), "B")
            sixteen = samples(WORK / ("widen16_%d-out.raw" % mode), "H")
            worst = max(abs(b - a * 257) for a, b in zip(eight, sixteen))
            if mode == 0:
                self.assertEqual(worst, 0, "nearest")        # the same samples, widened
                continue
            self.assertGreater(worst, 0, mode)               # 16 bits are not rounded to 8
            if mode == 1:
                # Both round the same value: within half an 8-bit step.
                self.assertLessEqual(worst, 129, "linear")
            else:
                # 8 bits truncate the horizontal pass to whole levels, which
                # the vertical kernel carries at most 1.25 times (the sum of
                # its weights' sizes), then round: under 1.75 8-bit steps
                # (and the 16-bit pass's own, under 2 of its levels).
                self.assertLess(worst, 1.75 * 257 + 2, "cubic")


if __name__ == "__main__":
    unittest.main(verbosity=2)
