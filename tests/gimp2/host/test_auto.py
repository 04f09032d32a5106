# SPDX-License-Identifier: GPL-3.0-or-later
"""prisel-auto in a real headless GIMP 2.10, beside the prisel plug-in.

Non-interactive calls: a chart with known fringes is corrected with the
estimate exactly as "Prisel" corrects it with those amounts (linear), and the
amounts returned are the injected ones; an image without structure, and a
grey one, are refused and left as they were; stored settings are untouched.

Environment: PRISEL_PLUGIN, PRISEL_AUTO (the two executables), PRISEL_CHART
(the auto_chart tool), PRISEL_TESTIMG (testimg), PRISEL_WORK (a folder).
"""

import os
import subprocess
import unittest
from pathlib import Path

from harness import gimphost
from harness.gimphost import scheme_bytes, scheme_string

PLUGIN = Path(os.environ["PRISEL_PLUGIN"])
PROBE = Path(os.environ["PRISEL_PROBE"])
AUTO = Path(os.environ["PRISEL_AUTO"])
CHART = Path(os.environ["PRISEL_CHART"])
TESTIMG = Path(os.environ["PRISEL_TESTIMG"])
WORK = Path(os.environ["PRISEL_WORK"]).resolve()

FIELDS = ("blue", "red", "x_blue", "x_red", "y_blue", "y_red")
# The fringes put into the chart, as the amounts that correct them.
INJECTED = dict(blue=2.0, red=-1.5, x_blue=0.6, x_red=-0.4, y_blue=-0.3, y_red=0.5)
STORED = gimphost.params_record(blue=-1.0, red=0.5, update_preview=0, interpolation=2,
                                saturation=30.0, x_blue=0.25, x_red=0.0, y_blue=0.0, y_red=-0.75)


class AutoHeadless(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        WORK.mkdir(parents=True, exist_ok=True)
        chart, flat = WORK / "chart.png", WORK / "flat.png"
        subprocess.run([str(CHART), "chart", "480", "320", *(str(INJECTED[f]) for f in FIELDS), str(chart)],
                       check=True)
        subprocess.run([str(CHART), "flat", "160", "120", str(flat)], check=True)
        px = lambda name: scheme_string(WORK / name)
        script = gimphost.Script(WORK / "results.txt")
        script.add(
            "(gimp-procedural-db-set-data \"prisel\" 64 %s)" % scheme_bytes(STORED),
            "(define chart (host-load-png %s))" % scheme_string(chart),
            "(define flat (host-load-png %s))" % scheme_string(flat),
            # The estimate applied by prisel-auto ...
            "(define a (car (gimp-image-duplicate chart)))",
            "(define a-drw (car (gimp-image-get-active-drawable a)))",
            "(define est (catch \"ERR\" (plug-in-prisel-auto RUN-NONINTERACTIVE a a-drw)))",
            "(host-report \"estimate\" est)",
            "(host-save-pixels a-drw %s)" % px("auto.px"),
            # ... and the same amounts given to Prisel, linear.
            "(define b (car (gimp-image-duplicate chart)))",
            "(define b-drw (car (gimp-image-get-active-drawable b)))",
            "(host-report \"prisel\" (host-status (catch \"ERR\" (Prisel RUN-NONINTERACTIVE b b-drw"
            " (list-ref est 0) (list-ref est 1) 1 (list-ref est 2) (list-ref est 3)"
            " (list-ref est 4) (list-ref est 5)))))",
            "(host-save-pixels b-drw %s)" % px("prisel.px"),
            "(host-report \"stored\" (host-stored \"prisel\"))",
            # Repeat measures again and resamples as stored (cubic).
            "(define r (car (gimp-image-duplicate chart)))",
            "(define r-drw (car (gimp-image-get-active-drawable r)))",
            "(host-report \"repeat\" (catch \"ERR\" (plug-in-prisel-auto RUN-WITH-LAST-VALS r r-drw)))",
            "(host-save-pixels r-drw %s)" % px("repeat.px"),
            "(define c (car (gimp-image-duplicate chart)))",
            "(define c-drw (car (gimp-image-get-active-drawable c)))",
            "(Prisel RUN-NONINTERACTIVE c c-drw (list-ref est 0) (list-ref est 1) 2"
            " (list-ref est 2) (list-ref est 3) (list-ref est 4) (list-ref est 5))",
            "(host-save-pixels c-drw %s)" % px("cubic.px"),
            "(host-report \"stored-after-repeat\" (host-stored \"prisel\"))",
            # Nothing to measure: an error, the image untouched.
            "(define f (car (gimp-image-duplicate flat)))",
            "(define f-drw (car (gimp-image-get-active-drawable f)))",
            "(host-save-pixels f-drw %s)" % px("flat-in.px"),
            "(host-report \"flat\" (host-status (catch \"ERR\" (plug-in-prisel-auto RUN-NONINTERACTIVE f f-drw))))",
            "(host-save-pixels f-drw %s)" % px("flat-out.px"),
            # The failure says why, as the estimator does: a flat image and
            # one of 1 x 1 pixels (status and message through the probe).
            "(host-report \"flat-why\" (prisel-probe-call RUN-NONINTERACTIVE RUN-NONINTERACTIVE"
            " \"plug-in-prisel-auto\" 3 f f-drw 0 0 0 0 0 0 0))",
            "(define one (car (gimp-image-new 1 1 RGB)))",
            "(define one-drw (car (gimp-layer-new one 1 1 RGB-IMAGE \"One\" 100 LAYER-MODE-NORMAL)))",
            "(gimp-image-insert-layer one one-drw 0 0)",
            "(host-report \"one-why\" (prisel-probe-call RUN-NONINTERACTIVE RUN-NONINTERACTIVE"
            " \"plug-in-prisel-auto\" 3 one one-drw 0 0 0 0 0 0 0))",
            # A grey drawable is a calling error.
            "(define g (car (gimp-image-duplicate chart)))",
            "(gimp-image-convert-grayscale g)",
            "(host-report \"grey\" (host-status (catch \"ERR\" (plug-in-prisel-auto RUN-NONINTERACTIVE g"
            " (car (gimp-image-get-active-drawable g))))))",
        )
        # High precision: measured from an 8-bit rendering, corrected by
        # "Prisel" at the drawable's own precision.
        for precision in ("PRECISION-U16-LINEAR", "PRECISION-FLOAT-GAMMA"):
            name = precision.split("-", 1)[1].lower()
            script.add(
                "(let* ((img (car (gimp-image-duplicate chart)))"
                " (drw (car (gimp-image-get-active-drawable img)))"
                " (copy 0) (copy-drw 0) (est 0))"
                " (gimp-image-convert-precision img %s)"
                " (set! copy (car (gimp-image-duplicate img)))"
                " (set! copy-drw (car (gimp-image-get-active-drawable copy)))"
                " (set! est (catch \"ERR\" (plug-in-prisel-auto RUN-NONINTERACTIVE img drw)))"
                " (host-report %s est)"
                " (Prisel RUN-NONINTERACTIVE copy copy-drw (list-ref est 0) (list-ref est 1) 1"
                " (list-ref est 2) (list-ref est 3) (list-ref est 4) (list-ref est 5))"
                " (prisel-probe-get RUN-NONINTERACTIVE drw \"\" %s)"
                " (prisel-probe-get RUN-NONINTERACTIVE copy-drw \"\" %s)"
                " (gimp-image-delete img) (gimp-image-delete copy))"
                % (precision, scheme_string("estimate-" + name), px(name + "-auto.raw"),
                   px(name + "-prisel.raw")))
        # Calls through the probe, reported as (status "message").
        for name, mode, nparams in (("short_0", "RUN-NONINTERACTIVE", 0),
                                    ("short_1", "RUN-NONINTERACTIVE", 1),
                                    ("short_2", "RUN-INTERACTIVE", 2)):
            script.add("(host-report %s (prisel-probe-call RUN-NONINTERACTIVE %s"
                       " \"plug-in-prisel-auto\" %d a a-drw 0 0 0 0 0 0 0))"
                       % (scheme_string(name), mode, nparams))
        # A layer group, locked pixels, a selection beside the layer: an
        # error before anything is measured, or nothing done.
        setups = {
            "group": "(set! drw (car (gimp-layer-group-new img)))"
                     " (gimp-item-set-name drw \"Group\")"
                     " (gimp-image-insert-layer img drw 0 0)"
                     " (gimp-image-reorder-item img pix drw 0)",
            "locked": "(gimp-item-set-lock-content pix TRUE)",
            "missed": "(gimp-image-resize img 700 500 0 0)"
                      " (gimp-image-select-rectangle img CHANNEL-OP-REPLACE 600 400 50 40)",
        }
        for target, setup in setups.items():
            for mode in ("RUN-NONINTERACTIVE", "RUN-INTERACTIVE", "RUN-WITH-LAST-VALS"):
                name = "%s_%s" % (target, mode.split("-")[1].lower())
                script.add(
                    "(let* ((img (car (gimp-image-duplicate chart)))"
                    " (pix (car (gimp-image-get-active-drawable img))) (drw pix))"
                    " %s (host-save-pixels pix %s)"
                    " (host-report %s (prisel-probe-call RUN-NONINTERACTIVE %s"
                    " \"plug-in-prisel-auto\" 3 img drw 0 0 0 0 0 0 0))"
                    " (host-save-pixels pix %s)"
                    " (host-report %s (host-stored \"prisel\"))"
                    " (gimp-image-delete img))"
                    % (setup, px(name + "-in.px"), scheme_string(name), mode,
                       px(name + "-out.px"), scheme_string(name + ":stored")))
        profile = gimphost.Profile(WORK / "profile", [PLUGIN, AUTO, PROBE])
        cls.results = gimphost.run_batch(profile, script, WORK)

    def same(self, a, b):
        return subprocess.run([str(TESTIMG), "same", str(WORK / a), str(WORK / b)]).returncode == 0

    def test_estimate_recovers_the_injected_amounts(self):
        text = self.results["estimate"][0]
        self.assertNotEqual(text, '"ERR"', "prisel-auto refused the chart")
        values = [float(v) for v in text.strip("()").split()]
        self.assertEqual(len(values), 7)
        for name, got in zip(FIELDS, values):
            self.assertAlmostEqual(got, INJECTED[name], delta=0.05, msg=name)
        self.assertGreater(values[6], 0.0)
        self.assertLessEqual(values[6], 1.0)

    def test_correction_is_prisels_linear_pass_with_the_estimate(self):
        self.assertEqual(self.results["prisel"], ['"success"'])
        self.assertTrue(self.same("auto.px", "prisel.px"))

    def test_repeat_resamples_with_the_stored_interpolation(self):
        self.assertEqual(self.results["repeat"], self.results["estimate"])
        self.assertTrue(self.same("repeat.px", "cubic.px"))
        self.assertFalse(self.same("repeat.px", "auto.px"), "cubic and linear alike")
        self.assertIn(scheme_bytes(STORED)[2:-1], self.results["stored-after-repeat"][0])

    def test_non_interactive_use_keeps_the_stored_settings(self):
        stored = self.results["stored"][0]
        self.assertIn(scheme_bytes(STORED)[2:-1], stored)

    def test_images_it_cannot_measure_are_refused_untouched(self):
        self.assertEqual(self.results["flat"], ['"error"'])
        self.assertTrue(self.same("flat-in.px", "flat-out.px"))
        self.assertEqual(self.results["grey"], ['"error"'])

    def test_a_failure_gives_the_estimators_reason(self):
        for name, reason in (("flat-why", "too little sharp detail"),
                             ("one-why", "too small to measure")):
            got = self.results[name][0]
            self.assertTrue(got.startswith('(0 "The colour fringes cannot be measured reliably'), got)
            self.assertIn(reason, got)

    def test_high_precision(self):
        for name in ("u16-linear", "float-gamma"):
            text = self.results["estimate-" + name][0]
            self.assertNotEqual(text, '"ERR"', name)
            for field, got in zip(FIELDS, (float(v) for v in text.strip("()").split())):
                self.assertAlmostEqual(got, INJECTED[field], delta=0.05, msg=(name, field))
            auto = (WORK / (name + "-auto.raw")).read_bytes()
            self.assertEqual(auto, (WORK / (name + "-prisel.raw")).read_bytes(), name)
            self.assertTrue(auto.startswith(b"prisel-raw 480 320 %d\n" % (6 if name == "u16-linear" else 12)))

    def test_drawables_it_cannot_correct(self):
        expected = {"group": '(0 "\\"Group\\" is a layer group',
                    "locked": '(0 "The pixels of \\"Background\\" are locked',
                    "missed": '(3 "")'}
        for target, start in expected.items():
            for mode in ("noninteractive", "interactive", "with"):
                name = "%s_%s" % (target, mode)
                self.assertTrue(self.results[name][0].startswith(start), self.results[name])
                self.assertTrue(self.same(name + "-in.px", name + "-out.px"), name)
                self.assertIn(scheme_bytes(STORED)[2:-1], self.results[name + ":stored"][0], name)

    def test_fewer_than_3_arguments_are_a_calling_error(self):
        for name in ("short_0", "short_1", "short_2"):
            self.assertEqual(self.results[name], ['(1 "")'], name)


if __name__ == "__main__":
    unittest.main()
