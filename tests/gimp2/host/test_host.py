# SPDX-License-Identifier: GPL-3.0-or-later
"""The plug-in in a real headless GIMP 2.10.

GIMP loads each input PNG once; every case works on a duplicate, saves what
the drawable holds before the call (GIMP's own view of the input), calls
Prisel, saves the result and reports the status.  All cases run in one GIMP start.  Then each
result is checked: the engine's final pass over the saved input must give
exactly the saved output, or the drawable must be unchanged.

Environment: PRISEL_PLUGIN (the plug-in executable), PRISEL_TESTIMG (the
testimg tool), PRISEL_WORK (a folder for the profile, images and logs).
"""

import math
import os
import subprocess
import unittest
from dataclasses import dataclass, field
from pathlib import Path

from harness import gimphost
from harness.gimphost import Symbol, parse_rc, plugin_entries, scheme_bytes, scheme_number, scheme_string

PLUGIN = Path(os.environ["PRISEL_PLUGIN"])
PROBE = Path(os.environ["PRISEL_PROBE"])
TESTIMG = Path(os.environ["PRISEL_TESTIMG"])
WORK = Path(os.environ["PRISEL_WORK"]).resolve()

# Input images: name -> (width, height, bytes per pixel, seed).
INPUTS = {
    "rgb": (97, 61, 3, 1),
    "rgba": (97, 61, 4, 2),
    "tiles": (131, 75, 3, 3),     # crosses 64-pixel tile borders both ways
    "tiles_a": (131, 75, 4, 4),
    "layer": (70, 50, 4, 5),      # placed with offsets in a larger image
    "one": (1, 1, 3, 6),
    "one_a": (1, 1, 4, 7),
    "column": (1, 23, 3, 8),
    "row_a": (23, 1, 4, 9),
}

AMOUNTS = dict(blue=3.5, red=-2.25, x_blue=1.5, x_red=-0.75, y_blue=2.25, y_red=-1.5)
EXTREME = dict(blue=1000.0, red=-1000.0, x_blue=1000.0, x_red=-1000.0,
               y_blue=-1000.0, y_red=1000.0)
HUGE = dict(blue=1e300, red=-1e300, x_blue=1e300, x_red=-1e300, y_blue=-1e300, y_red=1e300)
ZERO = dict(blue=0.0, red=0.0, x_blue=0.0, x_red=0.0, y_blue=0.0, y_red=0.0)
FIELDS = ("blue", "red", "x_blue", "x_red", "y_blue", "y_red")

# A stored record that differs from the defaults in every field.
STORED = dict(blue=-1.75, red=2.5, update_preview=0, interpolation=2,
              saturation=50.0, x_blue=-0.5, x_red=1.25, y_blue=0.75, y_red=-2.0)
STORED_BYTES = gimphost.params_record(**STORED)


def record_with(**changes):
    return gimphost.params_record(**dict(STORED, **changes))


@dataclass
class Case:
    name: str
    image: str                   # an INPUTS key, or "offset:<key>" for a layer at (13, 21) in 120 x 90
    mode: str = "RUN-NONINTERACTIVE"
    amounts: dict = field(default_factory=lambda: dict(AMOUNTS))
    interpolation: object = 1    # an int, or Scheme text
    status: str = "success"
    # "engine": output == engine(input, `expect_params`) over `rect`; "same": unchanged
    expect: str = "engine"
    expect_params: dict = None   # default: the call's own amounts and interpolation
    rect: tuple = None           # (x1, x2, y1, y2) in drawable coordinates; None: all
    select: tuple = None         # rectangle (x, y, w, h) in image coordinates
    convert: str = None          # "grey", "indexed" or "mask" (call on the layer's mask)
    store: bytes = None          # procedure data put under "prisel" before the call
    stored_after: object = "unchecked"  # "none", bytes, or "unchecked"

    def call_args(self):
        a = self.amounts
        interp = self.interpolation
        interp = interp if isinstance(interp, str) else scheme_number(interp)
        nums = [a["blue"], a["red"]]
        rest = [a["x_blue"], a["x_red"], a["y_blue"], a["y_red"]]
        fmt = lambda v: v if isinstance(v, str) else scheme_number(v)
        return " ".join([fmt(v) for v in nums] + [interp] + [fmt(v) for v in rest])

    def engine_params(self):
        if self.expect_params is not None:
            return self.expect_params
        return dict(self.amounts, interpolation=self.interpolation)


NAN = "(- (* 1e308 10.0) (* 1e308 10.0))"

CASES = [
    # Nothing is stored yet: this must come first.  (Interactive calls open
    # the dialog: tests/gimp2/gui.)
    Case("last_values_nothing_stored", "rgb", mode="RUN-WITH-LAST-VALS",
         expect="same", stored_after="none"),

    # The three modes on RGB and RGBA, against the engine in-process.
    *[Case("%s_%s" % (img, mode), img, interpolation=interp)
      for img in ("rgb", "rgba", "tiles", "tiles_a")
      for interp, mode in ((0, "nearest"), (1, "linear"), (2, "cubic"))],
    Case("zero_amounts_nearest", "rgba", amounts=ZERO, interpolation=0, expect="same"),
    Case("zero_amounts_linear", "rgba", amounts=ZERO, interpolation=1, expect="same"),
    Case("zero_amounts_cubic", "rgba", amounts=ZERO, interpolation=2, expect="same"),
    Case("unknown_run_mode_uses_defaults", "rgb", mode="7", interpolation=2,
         expect="same", stored_after="none"),

    # Selections: only the bounds change (rect in drawable coordinates).
    Case("selection", "rgb", select=(10, 7, 40, 30), rect=(10, 50, 7, 37), interpolation=2),
    Case("selection_rgba_nearest", "rgba", select=(60, 0, 37, 20), rect=(60, 97, 0, 20),
         interpolation=0),
    Case("offset_layer", "offset:layer", interpolation=1),
    Case("offset_layer_selection", "offset:layer", select=(20, 30, 40, 25),
         rect=(7, 47, 9, 34), interpolation=2),
    Case("offset_layer_selection_clipped", "offset:layer", select=(0, 0, 30, 30),
         rect=(0, 17, 0, 9), interpolation=0),

    # Degenerate sizes.
    Case("one_pixel_cubic", "one", interpolation=2),
    Case("one_pixel_rgba_nearest", "one_a", interpolation=0),
    Case("one_pixel_rgba_linear", "one_a", interpolation=1),
    Case("one_column_cubic", "column", interpolation=2),
    Case("one_column_nearest", "column", interpolation=0),
    Case("one_row_rgba_linear", "row_a", interpolation=1),
    Case("one_row_rgba_cubic", "row_a", interpolation=2),

    # Amounts far beyond the image complete with the defined result.
    Case("extreme_nearest", "rgb", amounts=EXTREME, interpolation=0),
    Case("extreme_linear", "rgb", amounts=EXTREME, interpolation=1),
    Case("extreme_cubic_rgba", "rgba", amounts=EXTREME, interpolation=2),
    Case("extreme_selection", "tiles", amounts=EXTREME, select=(3, 70, 100, 5),
         rect=(3, 103, 70, 75), interpolation=2),
    Case("huge_cubic", "tiles_a", amounts=HUGE, interpolation=2),
    # Lateral -48.5 on a 97-pixel-wide image: m + 2 * amount = 0.
    Case("infinite_scale_linear", "rgb", amounts=dict(ZERO, blue=-48.5, red=-48.5),
         interpolation=1),
    Case("infinite_scale_cubic", "rgba", amounts=dict(AMOUNTS, red=-48.5), interpolation=2),

    # Calling errors leave the drawable as it was.
    Case("interpolation_3", "rgb", interpolation=3, status="error", expect="same"),
    Case("interpolation_255", "rgba", interpolation=255, status="error", expect="same"),
    Case("grey_layer", "rgb", convert="grey", status="error", expect="same"),
    Case("grey_alpha_layer", "rgba", convert="grey", status="error", expect="same"),
    Case("indexed_image", "rgb", convert="indexed", status="error", expect="same"),
    Case("layer_mask", "rgb", convert="mask", status="error", expect="same"),
    Case("nan_amount", "rgb", amounts=dict(AMOUNTS, x_red=NAN), status="error", expect="same"),

    # Stored settings: only an exact, valid 64-byte record is used.
    Case("stored_63_bytes", "rgb", mode="RUN-WITH-LAST-VALS", store=STORED_BYTES[:63],
         expect="same"),
    Case("stored_65_bytes", "rgb", mode="RUN-WITH-LAST-VALS", store=STORED_BYTES + b"\x01",
         expect="same"),
    Case("stored_interpolation_3", "rgb", mode="RUN-WITH-LAST-VALS",
         store=record_with(interpolation=3), expect="same"),
    Case("stored_interpolation_negative", "rgb", mode="RUN-WITH-LAST-VALS",
         store=record_with(interpolation=-1), expect="same"),
    Case("stored_nan_amount", "rgb", mode="RUN-WITH-LAST-VALS",
         store=record_with(y_blue=math.nan), expect="same"),
    Case("stored_infinite_saturation", "rgb", mode="RUN-WITH-LAST-VALS",
         store=record_with(saturation=math.inf), expect="same"),
    Case("stored_record", "rgba", mode="RUN-WITH-LAST-VALS", store=STORED_BYTES,
         expect_params=STORED, stored_after=STORED_BYTES),
    # Runs that are not interactive never store.
    Case("non_interactive_keeps_stored", "rgb", interpolation=0, stored_after=STORED_BYTES),
    Case("stored_record_again", "tiles", mode="RUN-WITH-LAST-VALS", expect_params=STORED,
         stored_after=STORED_BYTES),
]


# Calls made through prisel-probe (C callers can pass any number of
# arguments) and calls on drawables that cannot be corrected.  Statuses:
# 0 execution error, 1 calling error, 3 success.
@dataclass
class ProbeCase:
    name: str
    nparams: int = 10
    status: int = 1
    # "layer", "group", "locked", "locked_parent", "missed", "grey", "indexed",
    # "mask", "channel", "other_image" (the layer with another image)
    target: str = "layer"
    mode: str = "RUN-NONINTERACTIVE"
    message: str = ""            # expected in the message ("" when none)
    store: bytes = None
    stored_after: object = "unchecked"
    interpolation: int = 2       # passed as INT8: -1 arrives as 255


SHORT = "takes at least 3 arguments"
COUNT = "A non-interactive call takes 5 to 10 arguments"
INTERPOLATION = "The interpolation must be 0 (none), 1 (linear) or 2 (cubic)."

PROBE_CASES = [
    # Fewer than 3 arguments: the run mode and the drawable are not there.
    *[ProbeCase("short_call_%d" % n, nparams=n, message=SHORT) for n in (0, 1, 2)],
    *[ProbeCase("short_call_%d" % n, nparams=n, message=COUNT) for n in (3, 4)],
    ProbeCase("short_call_interactive_2", nparams=2, mode="RUN-INTERACTIVE", message=SHORT),
    ProbeCase("full_call", status=3),

    # Calling errors say what is wrong, and change nothing.
    *[ProbeCase("%s_says_why" % target, target=target, message=message, store=STORED_BYTES,
                stored_after=STORED_BYTES)
      for target, message in (("grey", '"Background" is in a grayscale image'),
                              ("indexed", '"Background" is in an indexed image'),
                              ("mask", "is a layer mask"),
                              ("channel", '"Channel" is a channel'),
                              ("other_image", '"Background" belongs to another image'))],
    *[ProbeCase("interpolation_%d_says_why" % v, interpolation=v, message=INTERPOLATION)
      for v in (-1, 3, 127)],
    # The dialog needs a display: without one (this headless GIMP) an
    # interactive call is a calling error, not a crash; nothing stored.
    ProbeCase("interactive_without_display", mode="RUN-INTERACTIVE",
              message="cannot open its dialog: there is no display", store=STORED_BYTES,
              stored_after=STORED_BYTES),

    # Drawables whose pixels cannot change: a clear error before any dialog
    # (an interactive run would need a display here), nothing stored.
    *[ProbeCase("%s_%s" % (target, mode.split("-")[1].lower()), status=0, target=target,
                mode=mode, message=message, store=STORED_BYTES, stored_after=STORED_BYTES)
      for target, message in (("group", '"Group" is a layer group'),
                              ("locked", "are locked: unlock them"),
                              ("locked_parent", 'locked by its layer group "Group"'))
      for mode in ("RUN-NONINTERACTIVE", "RUN-INTERACTIVE", "RUN-WITH-LAST-VALS")],
    # A selection beside the layer: nothing to do, quietly; no dialog.
    *[ProbeCase("missed_selection_%s" % mode.split("-")[1].lower(), status=3, target="missed",
                mode=mode, store=STORED_BYTES, stored_after=STORED_BYTES)
      for mode in ("RUN-NONINTERACTIVE", "RUN-INTERACTIVE", "RUN-WITH-LAST-VALS")],
    # Bad arguments are still a calling error there.
    ProbeCase("missed_selection_short_call", nparams=4, target="missed", message=COUNT),
]


def probe_scheme(case):
    """Builds img, drw (what the call gets) and pix (whose pixels are
    compared), calls through the probe and reports (status message)."""
    bindings = ("(img (car (gimp-image-duplicate %s)))"
                "(pix (car (gimp-image-get-active-drawable img)))"
                "(drw pix) (call-img img)" % input_var("tiles"))
    steps = []
    if case.target == "grey":
        steps.append("(gimp-image-convert-grayscale img)")
    elif case.target == "indexed":
        steps.append('(gimp-image-convert-indexed img CONVERT-DITHER-NONE '
                     'CONVERT-PALETTE-GENERATE 255 FALSE FALSE "")')
    elif case.target == "mask":
        steps.append("(set! pix (let ((m (car (gimp-layer-create-mask pix ADD-MASK-COPY))))"
                     " (gimp-layer-add-mask pix m) m)) (set! drw pix)")
    elif case.target == "channel":
        steps.append("(set! pix (car (gimp-channel-new img 131 75 \"Channel\" 50 '(0 0 0))))"
                     " (gimp-image-insert-channel img pix 0 0) (set! drw pix)")
    elif case.target == "other_image":
        steps.append("(set! call-img (car (gimp-image-new 20 20 RGB)))")
    elif case.target == "group":
        steps.append("(set! drw (car (gimp-layer-group-new img)))"
                     " (gimp-item-set-name drw \"Group\")"
                     " (gimp-image-insert-layer img drw 0 0)"
                     " (gimp-image-reorder-item img pix drw 0)")
    elif case.target == "locked":
        steps.append("(gimp-item-set-lock-content pix TRUE)")
    elif case.target == "locked_parent":
        steps.append("(let ((g (car (gimp-layer-group-new img))))"
                     " (gimp-item-set-name g \"Group\")"
                     " (gimp-image-insert-layer img g 0 0)"
                     " (gimp-image-reorder-item img pix g 0)"
                     " (gimp-item-set-lock-content g TRUE))")
    elif case.target == "missed":
        # The layer lies at (13, 21) in a larger canvas; the selection beside it.
        steps.append("(gimp-image-resize img 300 200 13 21)"
                     " (gimp-image-select-rectangle img CHANNEL-OP-REPLACE 200 120 50 40)")
    if case.store is not None:
        steps.append('(gimp-procedural-db-set-data "prisel" %d %s)'
                     % (len(case.store), scheme_bytes(case.store)))
    a = AMOUNTS
    steps += [
        "(host-save-pixels pix %s)" % scheme_string(WORK / (case.name + "-in.px")),
        "(host-report %s (prisel-probe-call RUN-NONINTERACTIVE %s \"Prisel\" %d call-img drw"
        " %s %d %s))"
        % (scheme_string(case.name), case.mode, case.nparams,
           " ".join(scheme_number(a[f]) for f in FIELDS[:2]), case.interpolation,
           " ".join(scheme_number(a[f]) for f in FIELDS[2:])),
        "(host-save-pixels pix %s)" % scheme_string(WORK / (case.name + "-out.px")),
        "(host-report %s (host-stored \"prisel\"))" % scheme_string(case.name + ":stored"),
        "(gimp-image-delete img)",
    ]
    if case.target == "other_image":
        steps.append("(gimp-image-delete call-img)")
    return "(let* (%s) %s)" % (bindings, " ".join(steps))


def input_var(name):
    return "input-" + name.replace("_", "-")


def inputs_scheme():
    """Loads every input once; each case works on a duplicate."""
    return ["(define %s (host-load-png %s))" % (input_var(name), scheme_string(WORK / (name + ".png")))
            for name in INPUTS]


def case_scheme(case):
    if case.image.startswith("offset:"):
        source = input_var(case.image.split(":", 1)[1])
        bindings = ("(img (car (gimp-image-new 120 90 RGB)))"
                    "(drw (car (gimp-layer-new-from-drawable"
                    " (car (gimp-image-get-active-drawable %s)) img)))" % source)
        steps = ["(gimp-image-insert-layer img drw 0 0)", "(gimp-layer-set-offsets drw 13 21)"]
    else:
        bindings = ("(img (car (gimp-image-duplicate %s)))"
                    "(drw (car (gimp-image-get-active-drawable img)))" % input_var(case.image))
        steps = []
    inp = scheme_string(WORK / (case.name + "-in.px"))
    out = scheme_string(WORK / (case.name + "-out.px"))
    name = scheme_string(case.name)
    if case.convert == "grey":
        steps.append("(gimp-image-convert-grayscale img)")
    elif case.convert == "indexed":
        steps.append('(gimp-image-convert-indexed img CONVERT-DITHER-NONE '
                     'CONVERT-PALETTE-GENERATE 255 FALSE FALSE "")')
    elif case.convert == "mask":
        steps.append("(set! drw (let ((m (car (gimp-layer-create-mask drw ADD-MASK-COPY))))"
                     " (gimp-layer-add-mask drw m) m))")
    if case.select:
        x, y, w, h = case.select
        steps.append("(gimp-image-select-rectangle img CHANNEL-OP-REPLACE %d %d %d %d)"
                     % (x, y, w, h))
    if case.store is not None:
        steps.append('(gimp-procedural-db-set-data "prisel" %d %s)'
                     % (len(case.store), scheme_bytes(case.store)))
    steps += [
        "(host-save-pixels drw %s)" % inp,
        "(host-report %s (host-status (catch \"ERR\" (Prisel %s img drw %s))))"
        % (name, case.mode, case.call_args()),
        "(host-save-pixels drw %s)" % out,
        "(host-report %s (host-stored \"prisel\"))" % scheme_string(case.name + ":stored"),
        "(gimp-image-delete img)",
    ]
    return "(let* (%s) %s)" % (bindings, " ".join(steps))


def testimg(*args):
    return subprocess.run([str(TESTIMG)] + [str(a) for a in args],
                          capture_output=True, text=True)


RESULTS = {}


def setUpModule():
    WORK.mkdir(parents=True, exist_ok=True)
    for name, (w, h, bpp, seed) in INPUTS.items():
        made = testimg("pattern", w, h, bpp, seed, WORK / (name + ".png"))
        if made.returncode != 0:
            raise RuntimeError(made.stderr)
    profile = gimphost.Profile(WORK / "profile", [PLUGIN, PROBE])
    script = gimphost.Script(WORK / "results.txt")
    script.add(*inputs_scheme())
    for case in CASES:
        script.add(case_scheme(case))
    for case in PROBE_CASES:
        script.add(probe_scheme(case))
    script.add(*["(gimp-image-delete %s)" % input_var(name) for name in INPUTS])
    RESULTS.update(gimphost.run_batch(profile, script, WORK))


# What GIMP recorded of the plug-in's query (the profile's pluginrc; GIMP
# writes argument names with dashes).  Types: 0 INT32, 13 IMAGE, 16 DRAWABLE,
# 3 FLOAT, 2 INT8; the 1 after the menu label is GIMP_PLUGIN.
REGISTRATION = """\
    (proc-def "Prisel" 1
         "Prisel Version 3.0.2"
         "Fix chromatic aberration caused by imperfect lens.  It works by shifting red and blue components of image pixels in the specified amounts."
         "Prisel developers"
         "Prisel developers"
         "2026"
         "Chromatic Aberration..."
         1
        (menu-path "<Image>/Filters/Colors")
        (icon icon-name -1 "")
         "RGB*"
         10 0
        (proc-arg 0 "run-mode" "Interactive, non-interactive")
        (proc-arg 13 "image" "Input image")
        (proc-arg 16 "drawable" "Input drawable")
        (proc-arg 3 "blue" "Blue amount (lateral)")
        (proc-arg 3 "red" "Red amount (lateral)")
        (proc-arg 2 "interpolation" "Interpolation 0=None/1=Linear/2=Cubic")
        (proc-arg 3 "x-blue" "Blue amount (x axis)")
        (proc-arg 3 "x-red" "Red amount (x axis)")
        (proc-arg 3 "y-blue" "Blue amount (y axis)")
        (proc-arg 3 "y-red" "Red amount (y axis)"))
"""
# Then the text domain the plug-in registers for its menu label and blurb:
# its catalogs beside it.
DOMAIN = """\
    (locale-def "prisel" "${gimp_dir}/plug-ins/prisel/locale")
"""


class PluginInGimp(unittest.TestCase):
    def test_registration(self):
        # Exactly one procedure, as registered, and beside it only the
        # plug-in's text domain.
        entries = plugin_entries(WORK / "profile" / "pluginrc", "prisel/prisel")
        procedures = [e for e in entries if e[0] == Symbol("proc-def")]
        self.assertEqual(procedures, parse_rc(REGISTRATION))
        others = [e for e in entries if e[0] != Symbol("proc-def")]
        self.assertEqual(others, parse_rc(DOMAIN))


def make_test(case):
    def test(self):
        self.assertIn(case.name, RESULTS, "no status reported")
        self.assertEqual(RESULTS[case.name], ['"%s"' % case.status])
        inp = WORK / (case.name + "-in.px")
        out = WORK / (case.name + "-out.px")
        if case.expect == "same":
            done = testimg("same", inp, out)
        else:
            p = case.engine_params()
            args = [p[f] for f in FIELDS[:2]] + [p["interpolation"]] + [p[f] for f in FIELDS[2:]]
            done = testimg("engine", inp, out, *[repr(v) for v in args],
                           *(case.rect or ()))
        self.assertEqual(done.returncode, 0, done.stderr)
        if case.stored_after != "unchecked":
            stored = gimphost.parse_stored(RESULTS[case.name + ":stored"][0])
            self.assertEqual(stored, case.stored_after)
    return test


for _case in CASES:
    setattr(PluginInGimp, "test_" + _case.name, make_test(_case))


def parse_probe(text):
    """(status "message") as the probe returns it."""
    inner = text.strip()[1:-1]
    status, _, message = inner.partition(" ")
    return int(status), message.strip()[1:-1].replace('\\"', '"')


def make_probe_test(case):
    def test(self):
        self.assertIn(case.name, RESULTS, "no status reported")
        status, message = parse_probe(RESULTS[case.name][0])
        self.assertEqual(status, case.status, message)
        if case.message:
            self.assertIn(case.message, message)
        else:
            self.assertEqual(message, "")
        if case.status != 3 or case.target == "missed":
            done = testimg("same", WORK / (case.name + "-in.px"), WORK / (case.name + "-out.px"))
            self.assertEqual(done.returncode, 0, done.stderr)
        if case.stored_after != "unchecked":
            stored = gimphost.parse_stored(RESULTS[case.name + ":stored"][0])
            self.assertEqual(stored, case.stored_after)
    return test


for _case in PROBE_CASES:
    setattr(PluginInGimp, "test_" + _case.name, make_probe_test(_case))


if __name__ == "__main__":
    unittest.main(verbosity=2)
