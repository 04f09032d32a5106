# SPDX-License-Identifier: GPL-3.0-or-later
"""prisel-auto for GIMP 3 in a real headless GIMP 3, beside plug-in-prisel.

Non-interactive calls: a chart with known fringes is measured and corrected
with the estimate (linear), and the amounts come back; an image without
structure to measure fails and stays as it was; a grey layer is a calling
error.  (The interactive flow: test_gui3.py.)

Environment: as test_host3.py, and PRISEL_AUTO (the prisel-auto executable).
"""

import os
import subprocess
import unittest
from pathlib import Path

from harness import gimp3host
from harness.gimp3host import scheme_string
from harness.gimphost import Symbol, plugin_entries

PLUGIN = Path(os.environ["PRISEL_PLUGIN"])
AUTO = Path(os.environ["PRISEL_AUTO"])
TEST_IO = Path(os.environ["PRISEL_TEST_IO"])
TESTRAW = Path(os.environ["PRISEL_TESTRAW"])
WORK = Path(os.environ["PRISEL_WORK"]).resolve()

FIELDS = ("blue", "red", "x_blue", "x_red", "y_blue", "y_red")
# The chart's fringes, as the amounts that correct them.
INJECTED = dict(blue=1.8, red=-1.2, x_blue=0.4, x_red=-0.6, y_blue=0.3, y_red=-0.5)

# name -> (width, height, how it is made, setup)
CASES = {
    "chart": (320, 240, ["chart", 320, 240, *(INJECTED[f] for f in FIELDS)], None),
    "flat": (160, 120, ["flat", 160, 120], None),
    "grey": (320, 240, ["chart", 320, 240, *(INJECTED[f] for f in FIELDS)],
             "(gimp-image-convert-grayscale img)"),
}


def testraw(*args):
    return subprocess.run([str(TESTRAW)] + [str(a) for a in args], capture_output=True,
                          text=True)


def raw(name):
    return WORK / (name + ".raw")


RESULTS = {}


def setUpModule():
    WORK.mkdir(parents=True, exist_ok=True)
    profile = gimp3host.Profile(WORK / "profile", [PLUGIN, AUTO, TEST_IO])
    script = gimp3host.Script(WORK / "results.txt")
    for name, (w, h, make, setup) in CASES.items():
        done = testraw(*make[:1], *make[1:], raw(name))
        if done.returncode != 0:
            raise RuntimeError(done.stderr)
        q = scheme_string(name)
        script.add(
            "(let* ((il (host-image %d %d 0 0 %d %d PRECISION-U8-NON-LINEAR RGB-IMAGE %s))"
            " (img (car il)) (drw (cadr il)))"
            " %s"
            " (host-write drw %s)"
            " (host-report %s (catch \"ERR\" (plug-in-prisel-auto #:run-mode RUN-NONINTERACTIVE"
            " #:image img #:drawables (vector drw))))"
            " (host-report %s (car (gimp-image-get-parasite-list img)))"
            " (host-write drw %s)"
            " (gimp-image-delete img))"
            % (w, h, w, h, scheme_string(raw(name)), setup or "",
               scheme_string(raw(name + "-in")), q, scheme_string(name + ":parasites"),
               scheme_string(raw(name + "-out"))))
    # Repeat: plug-in-prisel on its last values for the image (cubic, as a
    # non-destructive filter) with the new estimate.
    script.add(
        "(let* ((il (host-image 320 240 0 0 320 240 PRECISION-U8-NON-LINEAR RGB-IMAGE %s))"
        " (img (car il)) (drw (cadr il)))"
        " (gimp-image-attach-parasite img (list \"GimpProcedureConfigRun-plug-in-prisel-last\" 1"
        " \"(interpolation \\\"cubic\\\")\\n(non-destructive yes)\\n\"))"
        " (host-report \"repeat\" (catch \"ERR\" (plug-in-prisel-auto #:run-mode RUN-WITH-LAST-VALS"
        " #:image img #:drawables (vector drw))))"
        " (host-report \"repeat:filters\" (vector-length (car (gimp-drawable-get-filters drw))))"
        " (host-report \"repeat:last\" (caddr (car (gimp-image-get-parasite img"
        " \"GimpProcedureConfigRun-plug-in-prisel-last\"))))"
        " (gimp-image-delete img))" % scheme_string(raw("chart")))
    RESULTS.update(gimp3host.run_batch(profile, script, WORK / "batch"))


def returned(text):
    """The seven numbers of a successful call's printed result."""
    return [float(v) for v in text.strip("()").split()]


class AutoInGimp3(unittest.TestCase):
    def test_chart_is_measured_and_corrected(self):
        values = returned(RESULTS["chart"][0])
        self.assertEqual(len(values), 7, RESULTS["chart"])
        done = testraw("auto", raw("chart-in"), raw("chart-out"))
        self.assertEqual(done.returncode, 0, done.stderr)
        estimate = [float(v) for v in done.stdout.split()[:7]]
        for got, want in zip(values, estimate):
            self.assertAlmostEqual(got, want, delta=1e-6)
        for name, got in zip(FIELDS, values):
            self.assertAlmostEqual(got, INJECTED[name], delta=0.05, msg=name)
        self.assertGreater(values[6], 0.3)
        # Non-interactive calls leave the last values alone.
        self.assertEqual(RESULTS["chart:parasites"], ["()"])

    def test_flat_image_fails_and_stays(self):
        self.assertEqual(RESULTS["flat"], ['"ERR"'])
        done = testraw("same", raw("flat-in"), raw("flat-out"))
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_grey_layer_is_a_calling_error(self):
        self.assertEqual(RESULTS["grey"], ['"ERR"'])
        done = testraw("same", raw("grey-in"), raw("grey-out"))
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_registration(self):
        entries = plugin_entries(WORK / "profile" / "pluginrc", "prisel-auto/prisel-auto")
        procedures = [e for e in entries if e[0] == Symbol("proc-def")]
        self.assertEqual(len(procedures), 1, "not exactly one procedure")
        proc = procedures[0]
        self.assertEqual(proc[1:4], ["plug-in-prisel-auto", Symbol("1"),
                                     "Measure and correct chromatic aberration"])
        self.assertIn("Chromatic Aberration (Auto)...", proc)
        self.assertIn([Symbol("menu-path"), "<Image>/Filters/Colors"], proc)
        # Image types, sensitivity (one drawable), 3 arguments, 7 values.
        at = proc.index("RGB*")
        self.assertEqual(proc[at + 1:at + 4], [Symbol(n) for n in ("1", "3", "7")])
        args = [e for e in proc if isinstance(e, list) and e[0] == Symbol("proc-arg")]
        for name in ("blue", "red", "x-blue", "x-red", "y-blue", "y-red", "confidence"):
            self.assertIn(["gdouble", name], [a[3:5] for a in args], name)
        others = [e[0] for e in entries if e[0] != Symbol("proc-def")]
        self.assertLessEqual(set(others), {Symbol("locale-def")}, others)


if __name__ == "__main__":
    unittest.main(verbosity=2)


class RepeatInGimp3(unittest.TestCase):
    def test_repeat_keeps_the_last_interpolation_and_the_filter_switch(self):
        self.assertNotEqual(RESULTS["repeat"][0], '"ERR"', RESULTS["repeat"])
        # Added as a filter, as last confirmed, not corrected in place.
        self.assertEqual(RESULTS["repeat:filters"], ["1"])
        last = RESULTS["repeat:last"][0]
        self.assertIn("cubic", last)
        self.assertIn("non-destructive yes", last)
