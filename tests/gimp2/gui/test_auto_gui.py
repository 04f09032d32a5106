# SPDX-License-Identifier: GPL-3.0-or-later
"""prisel-auto's interactive flow in a real GIMP 2.10 under Xvfb.

The estimate is written into the settings "Prisel" keeps, so its dialog opens
already set (the stored interpolation, saturation and preview toggle kept);
Cancel puts the stored settings back and leaves the image alone; OK corrects
with what the dialog shows; an uncertain estimate gets a box that says why,
then the dialog set to it; an image where nothing can be measured gets a
box and the dialog on the stored settings.

    test_auto_gui.py AutoFlow
Environment: as test_gui.py, and PRISEL_AUTO (the prisel-auto executable)
and PRISEL_CHART (the auto_chart tool).
"""

import os
import subprocess
import unittest
from pathlib import Path

from harness.gimpgui import scheme_string
from test_gui import GuiCase
from harness import gimphost
from harness.gimphost import scheme_bytes

AUTO = Path(os.environ["PRISEL_AUTO"])
CHART = Path(os.environ["PRISEL_CHART"])

FIELDS = ("blue", "red", "x_blue", "x_red", "y_blue", "y_red")
# The chart's fringes, as the amounts that correct them.
INJECTED = dict(blue=1.8, red=-1.2, x_blue=0.4, x_red=-0.6, y_blue=0.3, y_red=-0.5)
STORED = dict(blue=-0.5, red=0.7, update_preview=0, interpolation=2, saturation=30.0,
              x_blue=0.2, x_red=0.0, y_blue=-0.1, y_red=0.0)


class AutoFlow(GuiCase):
    BOX = r"^Chromatic Aberration \(Auto\)$"
    extra_plugins = (AUTO,)
    size = (320, 240)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.chart = cls.work / "chart.png"
        subprocess.run([str(CHART), "chart", str(cls.size[0]), str(cls.size[1]),
                        *(str(INJECTED[f]) for f in FIELDS), str(cls.chart)], check=True)
        cls.flat = cls.work / "flat.png"
        subprocess.run([str(CHART), "flat", "160", "120", str(cls.flat)], check=True)
        cls.radial = cls.work / "radial.png"
        out = subprocess.run([str(CHART), "radial", "480", "320", "4", str(cls.radial)], check=True,
                             capture_output=True, text=True).stdout.split()
        cls.radial_estimate = dict(zip(FIELDS, map(float, out[:6])))
        assert out[6:] == ["1", "0"], out  # measured, not reliable

    def store(self, record):
        self.gui.eval('(gimp-procedural-db-set-data "prisel" %d %s)' % (len(record), scheme_bytes(record)))

    def open_auto(self):
        self.gui.send("(plug-in-prisel-auto RUN-INTERACTIVE img drw)")
        return self.gui.find_window(self.DIALOG, timeout=60)

    def test_flow(self):
        stored = gimphost.params_record(**STORED)
        self.store(stored)
        self.open_image(self.chart)
        before = self.save("before")

        # Cancel: the stored settings come back, the image is untouched.
        dialog = self.open_auto()
        self.gui.screenshot(self.work / "auto-dialog.png", dialog)
        shown = self.spin_texts(dialog)
        self.assertTrue(self.finish(dialog, "cancel").startswith("(#f"))
        for name in FIELDS:
            self.assertAlmostEqual(float(shown[name]), INJECTED[name], delta=0.051, msg=name)
        self.assertEqual(float(shown["saturation"]), STORED["saturation"])
        self.assertEqual(self.stored(), stored)
        self.assertSamePixels(before, self.save("after-cancel"))

        # OK: the dialog's settings (the estimate, with the stored
        # interpolation, saturation and toggle) correct the image and are kept.
        dialog = self.open_auto()
        done = self.finish(dialog, "ok")
        values = [float(v) for v in done.strip("()\n").split()]
        self.assertEqual(len(values), 7, done)
        kept = gimphost.unpack_record(self.stored())
        for name in FIELDS:
            self.assertAlmostEqual(kept[name], INJECTED[name], delta=0.05, msg=name)
        for name in ("update_preview", "interpolation", "saturation"):
            self.assertEqual(kept[name], STORED[name], name)
        after = self.save("after-ok")
        self.gui.eval("(begin (define img2 (host-load-png %s))"
                      " (define drw2 (car (gimp-image-get-active-drawable img2)))"
                      " (Prisel RUN-WITH-LAST-VALS img2 drw2 0 0 1 0 0 0 0))" % scheme_string(self.chart))
        again = self.work / "last-values.px"
        self.gui.eval("(host-save-pixels drw2 %s)" % scheme_string(again))
        self.assertSamePixels(after, again)

        # Uncertain: a box that says why, then the dialog set to the
        # estimate; Cancel puts the stored settings back.
        stored = self.stored()
        self.open_image(self.radial)
        self.gui.send("(plug-in-prisel-auto RUN-INTERACTIVE img drw)")
        box = self.gui.find_window(self.BOX, timeout=60)
        self.gui.screenshot(self.work / "auto-uncertain.png", box)
        self.gui.key(box, "Return")
        dialog = self.gui.find_window(self.DIALOG, timeout=60)
        shown = self.spin_texts(dialog)
        self.assertTrue(self.finish(dialog, "cancel").startswith("(#f"))
        for name in FIELDS:
            self.assertAlmostEqual(float(shown[name]), self.radial_estimate[name], delta=0.051, msg=name)
        self.assertEqual(self.stored(), stored)

        # Nothing to measure, started from the image window: a box, then the
        # dialog on the stored settings, both kept above the window; Cancel
        # keeps the settings.
        window = self.open_image(self.flat)
        self.run_from_menu(window, "Chromatic Aberration (Auto)")
        message = self.gui.find_window(self.BOX, timeout=60)
        self.gui.screenshot(self.work / "auto-message.png", message)
        self.assertEqual(self.transient_for(message), window)
        self.gui.key(message, "Return")
        dialog = self.gui.find_window(self.DIALOG, timeout=60)
        self.assertEqual(self.transient_for(dialog), window)
        shown = self.spin_texts(dialog)
        self.gui.key(dialog, "alt+c")
        self.gui.wait_gone(dialog)
        self.assertAlmostEqual(float(shown["blue"]), kept["blue"], delta=0.0051)
        self.assertEqual(self.stored(), stored)


if __name__ == "__main__":
    unittest.main(verbosity=2)
