# SPDX-License-Identifier: GPL-3.0-or-later
"""The GIMP 3 plug-in and the GEGL operation in a real headless GIMP 3.

Every case makes its image from a raw pattern (prisel-test-io fills the
layer exactly, at any precision), writes what the drawable holds before the
call, calls plug-in-prisel, writes the result (after merging the layer's
filters for the non-destructive cases) and reports the status and the
image's precision.  All cases run in one GIMP start.  Then each result is
checked against the engine's final pass over the written input, at the
input's own depth, or checked to be unchanged.

Environment: PRISEL_PLUGIN (the plug-in executable), PRISEL_TEST_IO (the
test plug-in), PRISEL_GEGL (the GEGL module), PRISEL_TESTRAW (the testraw
tool), PRISEL_WORK (a folder for the profile, images and logs).
"""

import os
import struct
import subprocess
import unittest
from dataclasses import dataclass, field
from pathlib import Path

from harness import gimp3host
from harness.gimp3host import scheme_number, scheme_string
from harness.gimphost import Symbol, parse_rc, plugin_entries

PLUGIN = Path(os.environ["PRISEL_PLUGIN"])
TEST_IO = Path(os.environ["PRISEL_TEST_IO"])
GEGL = Path(os.environ["PRISEL_GEGL"])
TESTRAW = Path(os.environ["PRISEL_TESTRAW"])
WORK = Path(os.environ["PRISEL_WORK"]).resolve()

# Input images: name -> (width, height, samples a pixel, raw type, precision, seed).
INPUTS = {
    "rgb": (97, 61, 3, "u8", "PRECISION-U8-NON-LINEAR", 1),
    "rgba": (97, 61, 4, "u8", "PRECISION-U8-NON-LINEAR", 2),
    "tiles": (131, 75, 3, "u8", "PRECISION-U8-NON-LINEAR", 3),    # crosses tile borders
    "tiles_a": (131, 75, 4, "u8", "PRECISION-U8-NON-LINEAR", 4),
    "layer": (70, 50, 4, "u8", "PRECISION-U8-NON-LINEAR", 5),     # offset in 120 x 90
    "one": (1, 1, 3, "u8", "PRECISION-U8-NON-LINEAR", 6),
    "column": (1, 23, 3, "u8", "PRECISION-U8-NON-LINEAR", 7),
    "row_a": (23, 1, 4, "u8", "PRECISION-U8-NON-LINEAR", 8),
    "u8_linear": (97, 61, 3, "u8", "PRECISION-U8-LINEAR", 9),
    "u16": (97, 61, 4, "u16", "PRECISION-U16-NON-LINEAR", 10),
    "u16_linear": (97, 61, 3, "u16", "PRECISION-U16-LINEAR", 11),
    "half": (97, 61, 4, "float", "PRECISION-HALF-LINEAR", 12),
    "float": (97, 61, 4, "float", "PRECISION-FLOAT-LINEAR", 13),
    "float_nl": (97, 61, 3, "float", "PRECISION-FLOAT-NON-LINEAR", 14),
    # u32: full-range values with random low bits (testraw's pattern), in
    # every layout.
    "u32": (97, 61, 3, "u32", "PRECISION-U32-LINEAR", 15),
    "u32_a": (97, 61, 4, "u32", "PRECISION-U32-LINEAR", 17),
    "u32_nl": (97, 61, 3, "u32", "PRECISION-U32-NON-LINEAR", 18),
    "u32_nl_a": (97, 61, 4, "u32", "PRECISION-U32-NON-LINEAR", 19),
    "u32_p_a": (97, 61, 4, "u32", "PRECISION-U32-PERCEPTUAL", 20),
    "double": (97, 61, 4, "double", "PRECISION-DOUBLE-LINEAR", 16),
}
U32_LAYOUTS = ("u32", "u32_a", "u32_nl", "u32_nl_a", "u32_p_a")

AMOUNTS = dict(blue=3.5, red=-2.25, x_blue=1.5, x_red=-0.75, y_blue=2.25, y_red=-1.5)
EXTREME = dict(blue=1000.0, red=-1000.0, x_blue=1000.0, x_red=-1000.0,
               y_blue=-1000.0, y_red=1000.0)
HUGE = dict(blue=1e300, red=-1e300, x_blue=1e300, x_red=-1e300, y_blue=-1e300, y_red=1e300)
ZERO = dict(blue=0.0, red=0.0, x_blue=0.0, x_red=0.0, y_blue=0.0, y_red=0.0)
FIELDS = ("blue", "red", "x_blue", "x_red", "y_blue", "y_red")
# The curve's arguments come after the others and default to 0: a case whose
# amounts leave them out calls the plug-in as earlier versions were called.
CURVE_FIELDS = ("r2_blue", "r2_red", "r3_blue", "r3_red")
CURVE = dict(AMOUNTS, r2_blue=2.5, r2_red=-1.75, r3_blue=-1.25, r3_red=3.0)
# Only the curve; beyond the image at the corners.
CURVE_ONLY = dict(ZERO, r2_blue=-4.5, r2_red=60.0, r3_blue=35.0, r3_red=-2.0)
CURVE_ZERO = dict(ZERO, r2_blue=0.0, r2_red=0.0, r3_blue=0.0, r3_red=0.0)
# An image's last values as GIMP 3 kept them before the curve existed.
OLD_SETTINGS = ("(blue 3.5)\n(red -2.25)\n(interpolation \"cubic\")\n(x-blue 1.5)\n"
                "(x-red -0.75)\n(y-blue 2.25)\n(y-red -1.5)\n(non-destructive no)\n"
                "(preview-saturation 0.0)\n(preview yes)\n")
MODES = {"none": 0, "linear": 1, "cubic": 2}


@dataclass
class Case:
    name: str
    image: str                  # an INPUTS key; "offset:<key>": at (13, 21) in 120 x 90
    amounts: dict = field(default_factory=lambda: dict(AMOUNTS))
    interpolation: str = "linear"
    mode: str = "RUN-NONINTERACTIVE"
    status: str = "success"
    message: str = None         # in the error's message (status "error")
    # "engine": output == engine (input) over `rect`, bit for bit; "near:TOL":
    # within TOL of it (the image stores fewer bits than the engine's type);
    # "same": unchanged; "kept": green and alpha unchanged, and all outside `rect`
    expect: str = "engine"
    rect: tuple = None          # (x1, x2, y1, y2) in drawable coordinates; None: all
    select: tuple = None        # rectangle (x, y, w, h) in image coordinates
    feather: bool = False       # the selection an ellipse in `select`, feathered by 12
    fine: bool = False          # ... or set to fine_mask (a double image's): kept exactly
    setup: str = None           # see case_scheme
    convert: str = None         # a precision the image is converted to first
    nde: bool = False           # as a non-destructive filter, merged before writing
    xcf: bool = False           # ... and saved as XCF and opened again first
    levels: bool = False        # red and blue keep more than 256 values
    given: dict = None          # the amounts the call gives, when not `amounts`

    def input_raw(self):
        """What the drawable held before the call: the input as GIMP holds it
        (written once per input), or, after a setup that changes it, written
        by the case."""
        if self.setup or self.convert:
            return raw(self.name + "-in")
        return raw(self.image.split(":", 1)[-1] + "-gimp")

    def call(self):
        a = self.amounts if self.given is None else self.given
        args = ["#:run-mode %s" % self.mode, "#:image call-img", "#:drawables drawables",
                "#:interpolation %s" % scheme_string(self.interpolation)]
        args += ["#:%s %s" % (f.replace("_", "-"), scheme_number(a[f]))
                 for f in FIELDS + CURVE_FIELDS if f in a]
        if self.nde:
            args.append("#:non-destructive TRUE")
        return "(plug-in-prisel %s)" % " ".join(args)


ALL_MODES = ("none", "linear", "cubic")

CASES = [
    # Nothing stored yet: GIMP 3 runs with the arguments given.
    Case("last_values_nothing_stored", "rgb", mode="RUN-WITH-LAST-VALS"),

    # 8-bit: the engine's bytes, hence the 2.10 plug-in's.
    *[Case("%s_%s" % (img, m), img, interpolation=m)
      for img in ("rgb", "rgba", "tiles", "tiles_a") for m in ALL_MODES],
    *[Case("zero_amounts_%s" % m, "rgba", amounts=ZERO, interpolation=m, expect="same")
      for m in ALL_MODES],

    # Selections: only their bounds change (rect in drawable coordinates).
    Case("selection", "rgb", select=(10, 7, 40, 30), rect=(10, 50, 7, 37), interpolation="cubic"),
    Case("selection_rgba_nearest", "rgba", select=(60, 0, 37, 20), rect=(60, 97, 0, 20),
         interpolation="none"),
    Case("offset_layer", "offset:layer"),
    Case("offset_layer_selection", "offset:layer", select=(20, 30, 40, 25),
         rect=(7, 47, 9, 34), interpolation="cubic"),
    Case("offset_layer_selection_clipped", "offset:layer", select=(0, 0, 30, 30),
         rect=(0, 17, 0, 9), interpolation="none"),
    Case("selection_misses_the_layer", "offset:layer", select=(95, 0, 25, 15), expect="same"),

    # Degenerate sizes and amounts far beyond the image.
    Case("one_pixel_cubic", "one", interpolation="cubic"),
    Case("one_column_nearest", "column", interpolation="none"),
    Case("one_row_rgba_linear", "row_a"),
    Case("extreme_nearest", "rgb", amounts=EXTREME, interpolation="none"),
    Case("extreme_cubic_rgba", "rgba", amounts=EXTREME, interpolation="cubic"),
    Case("huge_cubic", "tiles_a", amounts=HUGE, interpolation="cubic"),
    Case("infinite_scale_linear", "rgb", amounts=dict(ZERO, blue=-48.5, red=-48.5)),

    # Calling errors leave the image as it was.
    Case("grey_layer", "rgb", setup="grey", status="error", expect="same"),
    Case("indexed_image", "rgb", setup="indexed", status="error", expect="same"),
    Case("layer_mask", "rgb", setup="mask", status="error", expect="same"),
    Case("layer_group", "rgba", setup="group", status="error", expect="same"),
    Case("pixels_locked", "rgba", setup="locked", status="error", expect="same"),
    Case("pixels_locked_by_group", "rgba", setup="locked-group", status="error", expect="same"),
    Case("two_drawables", "rgb", setup="two", status="error", expect="same"),
    # A layer of another image than the one the call names.
    Case("other_image", "rgb", setup="other-image", status="error", expect="same",
         message="The drawable belongs to another image than the one the call names"),
    Case("non_destructive_group", "rgba", setup="group", nde=True, status="error", expect="same"),

    # Other precisions: the drawable's own values through the engine at the
    # depth that holds them; zero amounts change no bit.
    Case("u8_linear_cubic", "u8_linear", interpolation="cubic"),
    *[Case("%s_%s" % (img, m), img, interpolation=m, levels=True)
      for img in ("u16", "float", "double") for m in ALL_MODES],
    Case("u16_linear_selection", "u16_linear", select=(10, 7, 40, 30), rect=(10, 50, 7, 37),
         levels=True),
    Case("float_non_linear_cubic", "float_nl", interpolation="cubic", levels=True),
    # Through a selection GIMP's merge would blend in float and so change
    # float and double samples the correction does not move: inside a
    # rectangle the engine's pass, and where a feathered selection blends,
    # green and alpha keep every bit, as all does outside its bounds.
    *[Case("%s_selection" % img, img, select=(10, 7, 40, 30), rect=(10, 50, 7, 37),
           interpolation="cubic", expect=expect)
      for img, expect in (("float", "engine"), ("float_nl", "engine"), ("double", "engine"),
                          ("half", "near:0.001"), ("u32", "engine"), ("u32_nl_a", "engine"))],
    *[Case("%s_feathered" % img, img, select=(20, 12, 50, 36), feather=True,
           rect=(4, 86, 0, 61), expect="kept")
      for img in ("float", "float_nl", "half", "u32", "double")],
    # A selection finer than a float is kept as it is, bit for bit.
    Case("double_fine", "double", select=(20, 12, 50, 36), fine=True, rect=(4, 86, 0, 61),
         expect="kept"),
    *[Case("%s_feathered_zero" % img, img, amounts=ZERO, select=(20, 12, 50, 36), feather=True,
           expect="same")
      for img in ("float_nl", "half", "u32", "double")],
    # Half stores fewer bits than the float the engine works in: within half
    # a step of it.
    Case("half_cubic", "half", interpolation="cubic", expect="near:0.001", levels=True),
    # u32 is read as it is stored and widened to double exactly (v /
    # 4294967295), then rounded back to nearest and clamped: the engine's
    # double pass exactly, in every layout.
    *[Case("%s_%s" % (img, m), img, interpolation=m, levels=True)
      for img, m in (("u32", "cubic"), ("u32_a", "linear"), ("u32_nl", "none"),
                     ("u32_nl_a", "cubic"), ("u32_p_a", "linear"))],
    *[Case("zero_amounts_%s" % img, img, amounts=ZERO, interpolation="cubic", expect="same")
      for img in ("u8_linear", "u16", "half", "float", "float_nl", "u32", "double")],
    *[Case("zero_amounts_%s_%s" % (img, m), img, amounts=ZERO, interpolation=m, expect="same")
      for img in U32_LAYOUTS for m in ALL_MODES if (img, m) != ("u32", "cubic")],
    # A 16-bit image converted to u32: every value a widened 16-bit one.
    Case("zero_amounts_u16_to_u32", "u16", amounts=ZERO, convert="PRECISION-U32-NON-LINEAR",
         expect="same"),

    # The non-destructive filter gives the destructive run's pixels.
    *[Case("filter_%s_%s" % (img, m), img, interpolation=m, nde=True)
      for img in ("rgb", "rgba") for m in ALL_MODES],
    Case("filter_tiles_cubic", "tiles_a", interpolation="cubic", nde=True),
    # GIMP gives a filter on a selection only the selected rectangle, as if
    # it were the layer: refused, so that no correction centres on it.
    Case("filter_selection", "rgba", select=(10, 7, 40, 30), nde=True, status="error",
         expect="same", message="A non-destructive filter corrects the whole layer"),
    Case("filter_offset_layer", "offset:layer", nde=True),
    Case("filter_extreme", "rgb", amounts=EXTREME, interpolation="cubic", nde=True),
    Case("filter_u16", "u16", interpolation="cubic", nde=True),
    Case("filter_float", "float", interpolation="cubic", nde=True),
    # The operation reads and writes u32 as it is stored, too.
    *[Case("filter_%s" % img, img, interpolation="cubic", nde=True) for img in U32_LAYOUTS],
    *[Case("filter_zero_%s" % img, img, amounts=ZERO, interpolation="linear", nde=True,
           expect="same")
      for img in U32_LAYOUTS],
    Case("filter_zero_u16_to_u32", "u16", amounts=ZERO, convert="PRECISION-U32-NON-LINEAR",
         nde=True, expect="same"),
    # ... and so it does after an XCF save and reload, with its settings.
    Case("filter_xcf", "rgba", interpolation="cubic", nde=True, xcf=True),
    Case("filter_xcf_float", "float", interpolation="none", nde=True, xcf=True),

    # The curve: the engine's pass at every depth, destructive (through a
    # selection too) and as the filter, whose settings keep it through XCF.
    *[Case("curve_%s_%s" % (img, m), img, amounts=CURVE, interpolation=m)
      for img in ("rgb", "rgba") for m in ALL_MODES],
    *[Case("curve_%s" % img, img, amounts=CURVE, interpolation="cubic", levels=True)
      for img in ("u16", "float", "double", "u32", "u32_nl_a")],
    Case("curve_only_tiles", "tiles_a", amounts=CURVE_ONLY, interpolation="cubic"),
    Case("curve_offset_layer", "offset:layer", amounts=CURVE),
    *[Case("curve_%s_selection" % img, img, amounts=CURVE, select=(10, 7, 40, 30),
           rect=(10, 50, 7, 37), interpolation="cubic")
      for img in ("rgb", "u16", "float", "u32")],
    Case("curve_float_feathered", "float", amounts=CURVE, select=(20, 12, 50, 36),
         feather=True, rect=(4, 86, 0, 61), expect="kept"),
    *[Case("curve_zero_%s" % img, img, amounts=CURVE_ZERO, interpolation="cubic",
           expect="same")
      for img in ("rgba", "u16", "float", "u32")],
    *[Case("filter_curve_%s" % img, img, amounts=CURVE, interpolation="cubic", nde=True)
      for img in ("rgba", "tiles", "u16", "float", "u32", "u32_nl_a")],
    Case("filter_curve_offset_layer", "offset:layer", amounts=CURVE_ONLY, nde=True),
    Case("filter_curve_xcf", "rgba", amounts=CURVE, interpolation="cubic", nde=True,
         xcf=True),
    Case("filter_curve_xcf_u16", "u16", amounts=CURVE_ONLY, interpolation="none", nde=True,
         xcf=True),
    # An image's last values kept before the curve existed: they apply, the
    # curve at 0, whatever the call gives.
    Case("last_values_without_curve", "rgb", setup="old-settings", mode="RUN-WITH-LAST-VALS",
         interpolation="cubic", given=ZERO),
]


def raw(name):
    return WORK / (name + ".raw")


def case_scheme(case):
    key = case.image.split(":", 1)[-1]
    w, h, bpp, _, precision, _ = INPUTS[key]
    if case.image.startswith("offset:"):
        frame = (120, 90, 13, 21)
    else:
        frame = (w, h, 0, 0)
    kind = "RGBA-IMAGE" if bpp == 4 else "RGB-IMAGE"
    steps = ["(set! il (host-image %d %d %d %d %d %d %s %s %s))"
             % (frame + (w, h, precision, kind, scheme_string(raw(key)))),
             "(set! img (car il))", "(set! drw (cadr il))", "(set! target drw)",
             "(set! drawables (vector drw))", "(set! call-img img)"]
    setup = case.setup
    if setup == "grey":
        steps.append("(gimp-image-convert-grayscale img)")
    elif setup == "indexed":
        steps.append('(gimp-image-convert-indexed img CONVERT-DITHER-NONE '
                     'CONVERT-PALETTE-GENERATE 255 FALSE FALSE "")')
    elif setup == "mask":
        steps.append("(set! drw (car (gimp-layer-create-mask drw ADD-MASK-COPY)))"
                     " (gimp-layer-add-mask target drw) (set! target drw)"
                     " (set! drawables (vector drw))")
    elif setup in ("group", "locked-group"):
        steps.append("(let ((g (car (gimp-group-layer-new img \"group\"))))"
                     " (gimp-image-insert-layer img g 0 0)"
                     " (gimp-image-reorder-item img drw g 0)"
                     " %s)"
                     % ("(set! drawables (vector g))" if setup == "group"
                        else "(gimp-item-set-lock-content g TRUE)"))
    elif setup == "old-settings":
        steps.append('(gimp-image-attach-parasite img (list "GimpProcedureConfigRun-'
                     'plug-in-prisel-last" 1 %s))' % scheme_string(OLD_SETTINGS))
    elif setup == "locked":
        steps.append("(gimp-item-set-lock-content drw TRUE)")
    elif setup == "other-image":
        steps.append("(set! call-img (car (gimp-image-new 20 20 RGB)))")
    elif setup == "two":
        steps.append("(let ((second (car (gimp-layer-copy drw))))"
                     " (gimp-image-insert-layer img second 0 0)"
                     " (set! drawables (vector drw second)))")
    if case.convert:
        steps.append("(gimp-image-convert-precision img %s)" % case.convert)
    if case.select and case.feather:
        steps.append("(gimp-image-select-ellipse img CHANNEL-OP-REPLACE %d %d %d %d)"
                     " (gimp-selection-feather img 12)" % case.select)
    elif case.select:
        steps.append("(gimp-image-select-rectangle img CHANNEL-OP-REPLACE %d %d %d %d)"
                     % case.select)
    selection = "(car (gimp-image-get-selection img))"
    if case.fine:
        steps.append("(prisel-test-read #:drawable %s #:path %s)"
                     % (selection, scheme_string(raw(case.name + "-mask-set"))))
    name = scheme_string(case.name)
    if case.select:
        steps.append("(host-write %s %s)" % (selection, scheme_string(raw(case.name + "-mask-in"))))
    if case.setup or case.convert:
        steps.append("(host-write target %s)" % scheme_string(case.input_raw()))
    steps += [
        '(set! host-error "")',
        "(host-report %s (host-status (catch \"ERR\" %s)))" % (name, case.call()),
        "(host-report %s host-error)" % scheme_string(case.name + ":message"),
        *(["(host-write %s %s)" % (selection, scheme_string(raw(case.name + "-mask-out")))]
          if case.select else []),
        "(host-report %s (car (gimp-image-get-precision img)))"
        % scheme_string(case.name + ":precision"),
    ]
    if case.xcf:
        xcf = scheme_string(WORK / (case.name + ".xcf"))
        steps += ["(gimp-xcf-save 0 img %s)" % xcf, "(gimp-image-delete img)",
                  "(set! img (car (gimp-file-load RUN-NONINTERACTIVE %s)))" % xcf,
                  "(set! target (vector-ref (car (gimp-image-get-layers img)) 0))"]
    if case.nde:
        steps += ["(host-filters target %s)" % scheme_string(WORK / (case.name + "-filters.txt")),
                  "(gimp-drawable-merge-filters target)"]
    steps += ["(host-write target %s)" % scheme_string(raw(case.name + "-out")),
              "(gimp-image-delete img)"]
    if setup == "other-image":
        steps.append("(gimp-image-delete call-img)")
    return ("(let ((il #f) (img #f) (drw #f) (target #f) (drawables #f) (call-img #f)) %s)"
            % " ".join(steps))


def fine_mask(case):
    """A feathered ellipse inscribed in the case's selection rectangle, as a
    double image's selection holds it: nearly none of its values is a
    float."""
    w, h = INPUTS[case.image][:2]
    x, y, sw, sh = case.select
    values = []
    for row in range(h):
        for col in range(w):
            dx = (col + 0.5 - x - sw / 2) / (sw / 2)
            dy = (row + 0.5 - y - sh / 2) / (sh / 2)
            values.append(max(0.0, 1.0 - dx * dx - dy * dy) ** (1 / 3))
    return b"PRISEL-RAW %d %d 1 double\n" % (w, h) + struct.pack("<%dd" % len(values), *values)


def testraw(*args):
    return subprocess.run([str(TESTRAW)] + [str(a) for a in args], capture_output=True,
                          text=True)


RESULTS = {}
PROFILE = None


def setUpModule():
    WORK.mkdir(parents=True, exist_ok=True)
    for name, (w, h, bpp, kind, _, seed) in INPUTS.items():
        made = testraw("pattern", w, h, bpp, kind, seed, raw(name))
        if made.returncode != 0:
            raise RuntimeError(made.stderr)
    for case in CASES:
        if case.fine:
            (WORK / (case.name + "-mask-set.raw")).write_bytes(fine_mask(case))
    global PROFILE
    profile = PROFILE = gimp3host.Profile(WORK / "profile", [PLUGIN, TEST_IO], [GEGL])
    script = gimp3host.Script(WORK / "results.txt")
    # The precision each input's image is made with, to compare after calls.
    for name, (_, _, _, _, precision, _) in INPUTS.items():
        script.add("(host-report %s %s)" % (scheme_string("precision:" + name), precision))
    for precision in sorted({case.convert for case in CASES if case.convert}):
        script.add("(host-report %s %s)" % (scheme_string("precision:" + precision), precision))
    for name, (w, h, bpp, _, precision, _) in INPUTS.items():
        script.add("(let ((il (host-image %d %d 0 0 %d %d %s %s %s)))"
                   " (host-write (cadr il) %s) (gimp-image-delete (car il)))"
                   % (w, h, w, h, precision, "RGBA-IMAGE" if bpp == 4 else "RGB-IMAGE",
                      scheme_string(raw(name)), scheme_string(raw(name + "-gimp"))))
    for case in CASES:
        script.add(case_scheme(case))
    RESULTS.update(gimp3host.run_batch(profile, script, WORK / "batch"))

    # Without the GEGL module the filter is a clear error, and nothing changes.
    bare = gimp3host.Profile(WORK / "profile-bare", [PLUGIN, TEST_IO])
    script = gimp3host.Script(WORK / "results-bare.txt")
    script.add(case_scheme(Case("filter_without_module", "rgb", nde=True)))
    RESULTS.update(gimp3host.run_batch(bare, script, WORK / "batch-bare"))


# What GIMP recorded of the plug-in's query (the profile's pluginrc): the
# 1 after "RGB*" is the sensitivity, one drawable.
REGISTRATION = """\
    (proc-def "plug-in-prisel" 1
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
         1
         15 0
        (proc-arg 3 "GParamEnum" "GimpRunMode" "run-mode" "Run mode" "The run mode" 3 1)
        (proc-arg 9 "GimpParamImage" "GimpImage" "image" "Image" "The input image" 3 0)
        (proc-arg 10 "GimpParamCoreObjectArray" "GimpCoreObjectArray" "drawables" "Drawables" "The input drawables" 259 "GimpDrawable")
        (proc-arg 6 "GParamDouble" "gdouble" "blue" "_Blue" "Blue amount (lateral)" 3 -1.7976931348623157e+308 1.7976931348623157e+308 0)
        (proc-arg 6 "GParamDouble" "gdouble" "red" "R_ed" "Red amount (lateral)" 3 -1.7976931348623157e+308 1.7976931348623157e+308 0)
        (proc-arg 4 "GimpParamChoice" "gchararray" "interpolation" "_Interpolation" "Interpolation" 3 "linear" 3 "none" 0 "None (Fastest)" "" "linear" 1 "Linear" "" "cubic" 2 "Cubic (Best)" "")
        (proc-arg 6 "GParamDouble" "gdouble" "x-blue" "_X blue" "Blue amount (x axis)" 3 -1.7976931348623157e+308 1.7976931348623157e+308 0)
        (proc-arg 6 "GParamDouble" "gdouble" "x-red" "X re_d" "Red amount (x axis)" 3 -1.7976931348623157e+308 1.7976931348623157e+308 0)
        (proc-arg 6 "GParamDouble" "gdouble" "y-blue" "Y bl_ue" "Blue amount (y axis)" 3 -1.7976931348623157e+308 1.7976931348623157e+308 0)
        (proc-arg 6 "GParamDouble" "gdouble" "y-red" "_Y red" "Red amount (y axis)" 3 -1.7976931348623157e+308 1.7976931348623157e+308 0)
        (proc-arg 5 "GParamBoolean" "gboolean" "non-destructive" "_Non-destructive filter" "Add the correction as a filter that stays editable in the layer's filter list (needs the GEGL operation prisel:chromatic-aberration)" 3 0)
        (proc-arg 6 "GParamDouble" "gdouble" "r2-blue" "_Quadratic growth blue" "Blue amount (curve, r squared)" 3 -1.7976931348623157e+308 1.7976931348623157e+308 0)
        (proc-arg 6 "GParamDouble" "gdouble" "r2-red" "Qu_adratic growth red" "Red amount (curve, r squared)" 3 -1.7976931348623157e+308 1.7976931348623157e+308 0)
        (proc-arg 6 "GParamDouble" "gdouble" "r3-blue" "Cubic _growth blue" "Blue amount (curve, r cubed)" 3 -1.7976931348623157e+308 1.7976931348623157e+308 0)
        (proc-arg 6 "GParamDouble" "gdouble" "r3-red" "Cubic gro_wth red" "Red amount (curve, r cubed)" 3 -1.7976931348623157e+308 1.7976931348623157e+308 0))
"""


class PluginInGimp3(unittest.TestCase):
    def test_registration(self):
        # Exactly one procedure, as registered; beside it only the plug-in's
        # text domain.
        entries = plugin_entries(WORK / "profile" / "pluginrc", "prisel/prisel")
        procedures = [e for e in entries if e[0] == Symbol("proc-def")]
        self.assertEqual(procedures, parse_rc(REGISTRATION))
        others = [e[0] for e in entries if e[0] != Symbol("proc-def")]
        self.assertLessEqual(set(others), {Symbol("locale-def")}, others)

    def test_no_settings_kept(self):
        # Only interactive runs keep their settings.
        self.assertFalse(PROFILE.settings("plug-in-prisel").exists())

    def test_filter_without_the_module_is_an_error(self):
        self.assertEqual(RESULTS["filter_without_module"], ['"error"'])
        done = testraw("same", raw("rgb-gimp"), raw("filter_without_module-out"))
        self.assertEqual(done.returncode, 0, done.stderr)


def filter_line(case):
    """The filter report a non-destructive case must give."""
    a = case.amounts
    values = "\t".join("%s=%s" % (f.replace("_", "-"), "%.17g" % a[f])
                       for f in ("blue", "red"))
    rest = "\t".join("%s=%s" % (f.replace("_", "-"), "%.17g" % a.get(f, 0.0))
                     for f in FIELDS[2:] + CURVE_FIELDS)
    return "prisel:chromatic-aberration\tvisible\t%s\tinterpolation=%s\t%s" % (
        values, case.interpolation, rest)


def make_test(case):
    def test(self):
        self.assertIn(case.name, RESULTS, "no status reported")
        self.assertEqual(RESULTS[case.name], ['"%s"' % case.status])
        if case.message:
            self.assertIn(case.message, RESULTS[case.name + ":message"][0])
        key = case.image.split(":", 1)[-1]
        self.assertEqual(RESULTS[case.name + ":precision"],
                         RESULTS["precision:" + (case.convert or key)],
                         "the image's precision changed")
        inp, out = case.input_raw(), raw(case.name + "-out")
        if case.expect == "same":
            done = testraw("same", inp, out)
        elif case.expect == "kept":
            done = testraw("kept", inp, out, *case.rect)
        else:
            a = case.amounts
            args = [repr(a["blue"]), repr(a["red"]), MODES[case.interpolation]]
            args += [repr(a[f]) for f in FIELDS[2:]]
            args += [repr(a.get(f, 0.0)) for f in CURVE_FIELDS]
            if case.expect.startswith("near"):
                kind, tol = case.expect.split(":")
                done = testraw("engine-%s+curve" % kind, tol, inp, out, *args,
                               *(case.rect or ()))
            else:
                done = testraw("engine+curve", inp, out, *args, *(case.rect or ()))
        self.assertEqual(done.returncode, 0, done.stderr)
        if case.select and case.status == "success":
            self.assertEqual(raw(case.name + "-mask-in").read_bytes(),
                             raw(case.name + "-mask-out").read_bytes(),
                             "the selection changed")
        if case.levels:
            counts = [int(n) for n in testraw("levels", out).stdout.split()]
            self.assertGreater(min(counts[0], counts[2]), 256,
                               "red or blue kept 256 values or fewer")
        if case.nde and case.status == "success":
            filters = (WORK / (case.name + "-filters.txt")).read_text().splitlines()
            self.assertEqual(filters, [filter_line(case)])
    return test


for _case in CASES:
    setattr(PluginInGimp3, "test_" + _case.name, make_test(_case))


if __name__ == "__main__":
    unittest.main(verbosity=2)
