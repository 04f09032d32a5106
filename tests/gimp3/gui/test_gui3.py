# SPDX-License-Identifier: GPL-3.0-or-later
"""The GIMP 3 plug-ins in a real GIMP 3 with its GUI, under Xvfb.

Each test class is one GIMP start on a fresh profile (no last values yet),
run as its own ctest test:
    test_gui3.py ClassName
Environment: PRISEL_PLUGIN, PRISEL_AUTO, PRISEL_TEST_IO, PRISEL_GEGL,
PRISEL_TESTRAW, PRISEL_XCLOSE, PRISEL_XTRANSIENT, PRISEL_WORK (artefacts: the
screenshots, raw images and GIMP's log of each class stay there).
"""

import os
import re
import subprocess
import unittest
from pathlib import Path

from harness import gimp3gui
from harness import gimpgui
from harness.gimp3host import scheme_string
from harness.gimpgui import eventually

PLUGIN = Path(os.environ["PRISEL_PLUGIN"])
AUTO = Path(os.environ["PRISEL_AUTO"])
TEST_IO = Path(os.environ["PRISEL_TEST_IO"])
GEGL = Path(os.environ["PRISEL_GEGL"])
TESTRAW = Path(os.environ["PRISEL_TESTRAW"])
XCLOSE = Path(os.environ["PRISEL_XCLOSE"])
XTRANSIENT = Path(os.environ["PRISEL_XTRANSIENT"])
WORK = Path(os.environ["PRISEL_WORK"]).resolve()

LAST_VALUES = "GimpProcedureConfigRun-plug-in-prisel"
FIELDS = ("blue", "red", "x_blue", "x_red", "y_blue", "y_red")
CURVE_FIELDS = ("r2_blue", "r2_red", "r3_blue", "r3_red")
MODES = {"none": 0, "linear": 1, "cubic": 2}


def testraw(*args):
    return subprocess.run([str(TESTRAW)] + [str(a) for a in args], capture_output=True,
                          text=True)


def parse_settings(text):
    """GimpConfig text "(name value)" lines as {name: value}: numbers as
    floats, yes/no as booleans, strings unquoted."""
    values = {}
    for line in text.splitlines():
        m = re.match(r'^\(([a-z0-9-]+) (.*)\)$', line.strip())
        if not m:
            continue
        name, value = m.group(1).replace("-", "_"), m.group(2)
        if value in ("yes", "no"):
            values[name] = value == "yes"
        elif value.startswith('"'):
            values[name] = value[1:-1]
        else:
            values[name] = float(value)
    return values


def settings_text(**values):
    """GimpConfig text for the given settings."""
    out = []
    for name, value in values.items():
        if isinstance(value, bool):
            value = "yes" if value else "no"
        elif isinstance(value, str):
            value = '"%s"' % value
        else:
            value = repr(float(value))
        out.append("(%s %s)" % (name.replace("_", "-"), value))
    return "\n".join(out) + "\n"


DEFAULTS = dict(blue=0.0, red=0.0, interpolation="linear", x_blue=0.0, x_red=0.0,
                y_blue=0.0, y_red=0.0, r2_blue=0.0, r2_red=0.0, r3_blue=0.0, r3_red=0.0)


class GuiCase3(gimpgui.DialogKeys, unittest.TestCase):
    """One GIMP 3 under Xvfb for the class.  open_image() shows a raw 8-bit
    image in a display, bound to img / drw in Scheme."""

    size = (160, 120)
    extra_plugins = ()
    xclose = XCLOSE
    SATURATION_KEY = "alt+t"
    # The Curve frame's fields follow the Y axis frame's.
    SPINS = gimpgui.DialogKeys.SPINS + CURVE_FIELDS
    language = None     # GIMP's LANGUAGE, or the environment's

    @classmethod
    def setUpClass(cls):
        cls.work = WORK / cls.__name__
        cls.work.mkdir(parents=True, exist_ok=True)
        cls.raw = cls.work / "pattern.raw"
        made = testraw("pattern", cls.size[0], cls.size[1], 3, "u8", 11, cls.raw)
        if made.returncode != 0:
            raise RuntimeError(made.stderr)
        cls.gui = gimp3gui.Gui3(cls.work / "gimp", [PLUGIN, TEST_IO, *cls.extra_plugins],
                                [GEGL], language=cls.language)
        cls.gui.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.gui.__exit__(None, None, None)

    def define_image(self, name, raw=None, display=False):
        """Scheme `name` (image) and `name-drw` (its layer) from a raw file."""
        raw = raw or self.raw
        w, h = self.size if raw == self.raw else self.raw_size(raw)
        self.gui.eval("(begin (define il (host-image %d %d 0 0 %d %d PRECISION-U8-NON-LINEAR"
                      " RGB-IMAGE %s)) (define %s (car il)) (define %s-drw (cadr il)) %s #t)"
                      % (w, h, w, h, scheme_string(raw), name, name,
                         "(gimp-display-new %s) (gimp-displays-flush)" % name if display else ""))

    @staticmethod
    def raw_size(raw):
        head = Path(raw).read_bytes()[:64].split(b"\n")[0].split()
        return int(head[1]), int(head[2])

    def open_image(self, raw=None):
        self.define_image("img", raw, display=True)
        self.gui.eval("(define drw img-drw)")
        return self.gui.find_window(r"– GIMP$")

    def save(self, name, drawable="drw"):
        path = self.work / (name + ".raw")
        self.gui.eval("(host-write %s %s)" % (drawable, scheme_string(path)))
        return path

    def assertSamePixels(self, a, b):
        done = testraw("same", a, b)
        self.assertEqual(done.returncode, 0, done.stderr)

    def same_pixels(self, a, b):
        return testraw("same", a, b).returncode == 0

    def assertEngine(self, before, after, settings, rect=()):
        s = dict(DEFAULTS, **settings)
        args = [repr(float(s["blue"])), repr(float(s["red"])), MODES[s["interpolation"]]]
        args += [repr(float(s[f])) for f in FIELDS[2:] + CURVE_FIELDS]
        done = testraw("engine+curve", before, after, *args, *rect)
        self.assertEqual(done.returncode, 0, done.stderr)

    def noninteractive(self, image, **settings):
        """plug-in-prisel on image's layer with the given settings."""
        s = dict(DEFAULTS, **settings)
        args = " ".join("#:%s %s" % (f.replace("_", "-"), repr(float(s[f])))
                        for f in FIELDS + CURVE_FIELDS)
        return self.gui.eval("(plug-in-prisel #:run-mode RUN-NONINTERACTIVE #:image %s"
                             " #:drawables (vector %s-drw) #:interpolation %s %s)"
                             % (image, image, scheme_string(s["interpolation"]), args))

    # --- last values ------------------------------------------------------

    def last_values(self):
        """The profile's last values of plug-in-prisel, or None."""
        path = self.gui.profile.path / "plug-in-settings" / (LAST_VALUES + ".last")
        return parse_settings(path.read_text()) if path.exists() else None

    def image_last_values(self, image="img"):
        """The image's last values (its parasite), as text, or None."""
        text = self.gui.eval('(catch "none" (gimp-image-get-parasite %s "%s-last"))'
                             % (image, LAST_VALUES))
        if text.strip() == '"none"':
            return None
        m = re.search(r'"%s-last" \d+ "(.*)"\)\)' % LAST_VALUES, text, re.S)
        return m.group(1).encode().decode("unicode_escape") if m else None

    # --- the dialog, operated as a person would (gimpgui.DialogKeys) --------

    def open_dialog(self, image="img"):
        """Calls plug-in-prisel interactively; the call returns when the
        dialog is closed (finish())."""
        self.gui.send("(plug-in-prisel #:run-mode RUN-INTERACTIVE #:image %s"
                      " #:drawables (vector %s-drw))" % (image, image))
        return self.gui.find_window(self.DIALOG, timeout=60)

    def shows(self, window, raw, shot):
        """True when the window's screenshot holds the 8-bit raw image's
        pixels exactly."""
        self.gui.screenshot(shot, window)
        return testraw("find", shot, raw).returncode == 0

    def expected_preview(self, source, name, saturation=0.0, **settings):
        """What the preview shows: the engine's preview pass over a raw image."""
        s = dict(DEFAULTS, **settings)
        out = self.work / (name + ".raw")
        done = testraw("preview", source, repr(float(s["blue"])), repr(float(s["red"])),
                       MODES[s["interpolation"]], repr(float(saturation)),
                       *[repr(float(s[f])) for f in FIELDS[2:]], out)
        self.assertEqual(done.returncode, 0, done.stderr)
        return out


DEFAULT_TEXTS = dict(saturation="0", blue="0.00", red="0.00", x_blue="0.00", x_red="0.00",
                     y_blue="0.00", y_red="0.00", r2_blue="0.00", r2_red="0.00",
                     r3_blue="0.00", r3_red="0.00")
CONFIRMED = dict(blue=1.5, red=-0.8, interpolation="cubic", preview_saturation=40.0,
                 preview=False)
CONFIRMED_TEXTS = dict(DEFAULT_TEXTS, saturation="40", blue="1.50", red="-0.80")


class DialogSettings(GuiCase3):
    """First use, changing settings through the widgets, OK, and the next
    uses: the dialog opens on what was last confirmed, never on edits that
    were cancelled.  The steps build on each other, in order."""

    def setUp(self):
        if not hasattr(DialogSettings, "window"):
            DialogSettings.window = self.open_image()

    def check_confirmed(self, values):
        for name, want in CONFIRMED.items():
            self.assertEqual(values[name], want, name)
        for name in ("x_blue", "x_red", "y_blue", "y_red") + CURVE_FIELDS:
            self.assertEqual(values[name], 0.0, name)
        self.assertFalse(values["non_destructive"])

    def test_1_first_use_opens_on_defaults_and_cancel_changes_nothing(self):
        self.assertIsNone(self.last_values())
        before = self.save("first-before")
        dialog = self.open_dialog()
        self.gui.screenshot(self.work / "first-use.png", dialog)
        self.assertEqual(self.spin_texts(dialog), DEFAULT_TEXTS)
        self.assertEqual(self.finish(dialog, "cancel"), "(#f)")
        self.assertSamePixels(before, self.save("first-after"))
        self.assertIsNone(self.last_values())
        self.assertIsNone(self.image_last_values())

    def test_2_changed_settings_and_ok_correct_the_image(self):
        before = self.save("before")
        dialog = self.open_dialog()
        self.set_spin(dialog, "saturation", "40")
        self.set_spin(dialog, "blue", "1.5")
        self.set_spin(dialog, "red", "-0.8")
        self.gui.key(dialog, "alt+i", "Down")   # Linear -> Cubic (Best)
        self.gui.key(dialog, "alt+p")           # preview off
        self.gui.screenshot(self.work / "changed.png", dialog)
        self.assertEqual(self.finish(dialog, "ok"), "(#t)")
        self.assertEngine(before, self.save("confirmed"), CONFIRMED)
        self.check_confirmed(self.last_values())
        self.check_confirmed(parse_settings(self.image_last_values()))

    def test_3_next_use_opens_on_confirmed_and_closing_changes_nothing(self):
        # Another image: the profile's last values.
        self.define_image("img2", display=True)
        before = self.save("reopen-before", "img2-drw")
        dialog = self.open_dialog("img2")
        self.assertEqual(self.spin_texts(dialog), CONFIRMED_TEXTS)
        # The preview toggle is off: the preview shows the layer as it is.
        self.assertTrue(eventually(lambda: self.shows(dialog, before,
                                                      self.work / "reopened.png")),
                        "the preview does not show the layer unchanged")
        self.assertEqual(self.finish(dialog, "close"), "(#f)")
        self.assertSamePixels(before, self.save("reopen-after", "img2-drw"))
        self.check_confirmed(self.last_values())

    def test_4_cancelled_edits_are_forgotten(self):
        before = self.save("cancel-before", "img2-drw")
        dialog = self.open_dialog("img2")
        self.set_spin(dialog, "blue", "7.0")
        self.set_spin(dialog, "y_red", "-3.0")
        self.gui.key(dialog, "alt+i", "Up")     # Cubic -> Linear
        self.gui.key(dialog, "alt+p")           # preview on
        self.assertEqual(self.finish(dialog, "escape"), "(#f)")
        self.assertSamePixels(before, self.save("cancel-after", "img2-drw"))
        self.check_confirmed(self.last_values())

        dialog = self.open_dialog("img2")
        self.assertEqual(self.spin_texts(dialog), CONFIRMED_TEXTS)
        self.assertTrue(eventually(lambda: self.shows(dialog, before,
                                                      self.work / "reopened-after-cancel.png")),
                        "the preview toggle is not back off")
        # OK without a change: what was confirmed, Cubic and all.
        self.assertEqual(self.finish(dialog, "ok"), "(#t)")
        self.assertEngine(before, self.save("confirmed2", "img2-drw"), CONFIRMED)
        self.check_confirmed(self.last_values())

    def test_5_beyond_the_sliders(self):
        # The spin buttons take what the sliders do not reach, and OK applies it.
        before = self.save("beyond-before", "img2-drw")
        dialog = self.open_dialog("img2")
        self.set_spin(dialog, "blue", "25.5")
        self.set_spin(dialog, "x_red", "-12.25")
        self.set_spin(dialog, "saturation", "250")   # the saturation stops at 100
        self.assertEqual(self.finish(dialog, "ok"), "(#t)")
        values = self.last_values()
        self.assertEqual((values["blue"], values["x_red"], values["preview_saturation"]),
                         (25.5, -12.25, 100.0))
        self.assertEngine(before, self.save("beyond", "img2-drw"),
                          dict(CONFIRMED, blue=25.5, x_red=-12.25))

    def test_6_every_field_has_a_mnemonic_of_its_own(self):
        # The X and Y axis fields are reached by their own keys, and GIMP
        # finds no field without one, nor two that share one.
        before = self.save("keys-before", "img2-drw")
        dialog = self.open_dialog("img2")
        # The Curve frame's fields too, and beyond their sliders.
        for key, text in (("alt+x", "1.25"), ("alt+d", "-0.5"), ("alt+u", "0.75"),
                          ("alt+y", "-1"), ("alt+q", "2.5"), ("alt+a", "-1.75"),
                          ("alt+g", "-0.25"), ("alt+w", "14.5")):
            self.gui.key(dialog, key)
            self.gui.type(dialog, text)
            self.gui.key(dialog, "Tab")
        self.assertEqual(self.finish(dialog, "ok"), "(#t)")
        values = self.last_values()
        self.assertEqual([values[f] for f in FIELDS[2:] + CURVE_FIELDS],
                         [1.25, -0.5, 0.75, -1.0, 2.5, -1.75, -0.25, 14.5])
        self.assertEngine(before, self.save("keys", "img2-drw"),
                          dict(CONFIRMED, blue=25.5, x_blue=1.25, x_red=-0.5, y_blue=0.75,
                               y_red=-1.0, r2_blue=2.5, r2_red=-1.75, r3_blue=-0.25,
                               r3_red=14.5))
        log = self.gui.log.read_text(errors="replace")
        self.assertNotIn("mnemonic", log)


class Preview(GuiCase3):
    """The preview shows the engine's preview pass of the visible area; at
    saturation -100 it is grey, while OK corrects the image in colour."""

    def test_preview_follows_settings_and_saturation_stays_out_of_the_image(self):
        self.open_image()
        source = self.save("source")
        dialog = self.open_dialog()
        self.assertTrue(eventually(lambda: self.shows(dialog, source, self.work / "plain.png")),
                        "the preview does not show the layer")
        self.set_spin(dialog, "blue", "3.0")
        self.set_spin(dialog, "x_red", "-2.5")
        corrected = self.expected_preview(source, "expected-corrected", blue=3.0, x_red=-2.5)
        self.assertTrue(eventually(lambda: self.shows(dialog, corrected,
                                                      self.work / "corrected.png")),
                        "the preview does not show the correction")
        self.set_spin(dialog, "saturation", "-100")
        grey = self.expected_preview(source, "expected-grey", saturation=-100.0, blue=3.0,
                                     x_red=-2.5)
        self.assertTrue(eventually(lambda: self.shows(dialog, grey, self.work / "grey.png")),
                        "the preview does not show the correction in grey")
        self.assertEqual(self.finish(dialog, "ok"), "(#t)")
        result = self.save("result")
        self.assertEngine(source, result, dict(blue=3.0, x_red=-2.5))
        self.assertFalse(self.same_pixels(source, result))


class PreviewSelection(GuiCase3):
    """With a selection the preview shows the selected area corrected, the
    correction centred on the layer's centre as in the final pass."""

    size = (200, 150)

    def test_preview_of_a_selection(self):
        self.open_image()
        selection = (110, 30, 70, 90)   # off-centre, below the top: the rows matter
        self.gui.eval("(gimp-image-select-rectangle img CHANNEL-OP-REPLACE %d %d %d %d)"
                      % selection)
        source = self.save("source")
        dialog = self.open_dialog()
        self.set_spin(dialog, "blue", "8.0")
        self.set_spin(dialog, "red", "-6.5")
        self.gui.key(dialog, "alt+i", "Up")     # None (Fastest)
        whole = self.expected_preview(source, "expected-whole", blue=8.0, red=-6.5,
                                      interpolation="none")
        inside = self.work / "expected-inside.raw"
        done = testraw("crop", whole, *selection, inside)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(eventually(lambda: self.shows(dialog, inside,
                                                      self.work / "corrected.png")),
                        "the preview does not show the corrected selection")
        self.assertEqual(self.finish(dialog, "ok"), "(#t)")
        x, y, w, h = selection
        self.assertEngine(source, self.save("result"),
                          dict(blue=8.0, red=-6.5, interpolation="none"), (x, x + w, y, y + h))


class Help(GuiCase3):
    """The Help button shows the help text in an information box of its own
    (not GIMP's warning box), kept above the dialog, and changes no
    setting."""

    HELP = "^Chromatic Aberration Help$"

    def transient_for(self, window):
        """The window that window is kept above (its WM_TRANSIENT_FOR), or "0"."""
        return subprocess.run([str(XTRANSIENT), window], check=True, capture_output=True,
                              text=True, env=dict(os.environ, DISPLAY=self.gui.display)).stdout.strip()

    def test_help_button_shows_the_text(self):
        self.open_image()
        before = self.save("before")
        dialog = self.open_dialog()
        self.gui.key(dialog, "alt+h")
        box = self.gui.find_window(self.HELP)
        self.gui.screenshot(self.work / "help.png", box)
        self.assertEqual(self.transient_for(box), dialog)
        # The text is selectable: focusing it selects it all.
        self.gui.key(box, "Tab")
        self.assertEqual(self.selected_text(), gimpgui.HELP_TEXT)
        self.gui.key(box, "Escape")
        self.gui.wait_gone(box)
        self.assertEqual(self.finish(dialog, "cancel"), "(#f)")

        # Again with a setting changed first, and OK after.
        dialog = self.open_dialog()
        self.set_spin(dialog, "blue", "2.0")
        self.gui.key(dialog, "alt+h")
        box = self.gui.find_window(self.HELP)
        self.gui.key(box, "Return")
        self.gui.wait_gone(box)
        self.assertEqual(self.finish(dialog, "ok"), "(#t)")
        self.assertEqual(self.last_values()["blue"], 2.0)
        self.assertEngine(before, self.save("after"), dict(blue=2.0))


class NonDestructive(GuiCase3):
    """"Non-destructive filter" adds the correction to the layer's filters
    instead of changing its pixels; one undo removes it.  With a selection
    the option is off and cannot be switched on."""

    def filters(self):
        path = self.work / "filters.txt"
        self.gui.eval("(host-filters drw %s)" % scheme_string(path))
        return path.read_text().splitlines()

    def test_filter_from_the_dialog(self):
        window = self.open_image()
        before = self.save("before")
        dialog = self.open_dialog()
        self.set_spin(dialog, "blue", "2.0")
        self.set_spin(dialog, "r3_red", "1.5")
        self.gui.key(dialog, "alt+i", "Down")   # Cubic (Best)
        self.gui.key(dialog, "alt+n")           # as a filter
        self.gui.screenshot(self.work / "non-destructive.png", dialog)
        self.assertEqual(self.finish(dialog, "ok"), "(#t)")
        self.assertTrue(self.last_values()["non_destructive"])
        self.assertEqual(self.filters(), [
            "prisel:chromatic-aberration\tvisible\tblue=2\tred=0\tinterpolation=cubic"
            "\tx-blue=0\tx-red=0\ty-blue=0\ty-red=0\tr2-blue=0\tr2-red=0\tr3-blue=0"
            "\tr3-red=1.5"])
        # The layer's own pixels are as they were; with the filter merged they
        # are the correction's.
        self.assertSamePixels(before, self.save("own"))
        self.gui.screenshot(self.work / "canvas-with-filter.png", window)

        self.gui.key(window, "ctrl+z")
        self.assertTrue(eventually(lambda: self.filters() == []),
                        "one undo did not remove the filter")
        self.gui.key(window, "ctrl+y")
        self.assertTrue(eventually(lambda: len(self.filters()) == 1),
                        "redo did not bring the filter back")
        self.gui.eval("(gimp-drawable-merge-filters drw)")
        self.assertEngine(before, self.save("merged"),
                          dict(blue=2.0, r3_red=1.5, interpolation="cubic"))

    def test_with_a_selection_the_correction_is_destructive(self):
        self.open_image()
        self.gui.eval("(gimp-image-select-rectangle img CHANNEL-OP-REPLACE 20 10 90 70)")
        before = self.save("sel-before")
        dialog = self.open_dialog()
        self.gui.key(dialog, "alt+n")           # insensitive: nothing happens
        self.gui.screenshot(self.work / "non-destructive-selection.png", dialog)
        self.assertEqual(self.finish(dialog, "ok"), "(#t)")
        self.assertEqual(self.filters(), [])
        self.assertFalse(self.last_values()["non_destructive"])
        settings = {k: v for k, v in self.last_values().items() if k in DEFAULTS}
        self.assertEngine(before, self.save("sel-after"), settings, (20, 110, 10, 80))


class OneUndoStep(GuiCase3):
    """A correction of a selection is exactly one step in the undo history:
    one Edit > Undo (Ctrl+Z) restores every pixel and keeps the selection,
    whose own step is the next one back."""

    def test_one_undo_step(self):
        window = self.open_image()
        self.gui.eval("(gimp-image-select-rectangle img CHANNEL-OP-REPLACE 20 10 90 70)")
        before = self.save("before")
        self.assertEqual(self.noninteractive("img", blue=4.5, red=-3.0, interpolation="cubic",
                                             x_blue=1.5, x_red=-0.5, y_blue=2.0, y_red=-1.0),
                         "(#t)")
        after = self.save("after")
        self.assertFalse(self.same_pixels(before, after), "the correction changed nothing")
        selection = "(1 20 10 110 80)"
        bounds = lambda: self.gui.eval("(gimp-selection-bounds img)").strip()
        self.assertEqual(bounds(), selection)

        self.gui.key(window, "ctrl+z")
        self.assertTrue(eventually(lambda: self.same_pixels(before, self.save("undo1"))),
                        "one undo did not restore the pixels")
        self.assertEqual(bounds(), selection, "one undo also removed the selection")

        self.gui.key(window, "ctrl+y")
        self.assertTrue(eventually(lambda: self.same_pixels(after, self.save("redo"))),
                        "redo did not bring the correction back")

        self.gui.key(window, "ctrl+z", "ctrl+z")
        self.assertTrue(eventually(lambda: bounds().startswith("(0 ")),
                        "the second undo did not reach the selection's step")
        self.assertSamePixels(before, self.save("undo2"))


# The chart's fringes, as the amounts that correct them.
INJECTED = dict(blue=1.8, red=-1.2, x_blue=0.4, x_red=-0.6, y_blue=0.3, y_red=-0.5)
STORED = dict(blue=-0.5, red=0.7, interpolation="cubic", x_blue=0.2, x_red=0.0,
              y_blue=-0.1, y_red=0.0, non_destructive=False, preview_saturation=30.0,
              preview=False)


class AutoFlow(GuiCase3):
    """prisel-auto writes the estimate into the image's last values of
    plug-in-prisel, whose dialog opens on them (the stored interpolation,
    saturation and toggle kept); Cancel puts the last values back and leaves
    the image alone; OK corrects with what the dialog shows; an image that
    cannot be measured gets a message and the dialog on the last values; one
    measured only roughly gets a message that says why, with the
    estimator's notes, and the dialog set to the estimate."""

    extra_plugins = (AUTO,)
    size = (320, 240)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.chart = cls.work / "chart.raw"
        done = testraw("chart", *cls.size, *(INJECTED[f] for f in FIELDS), cls.chart)
        assert done.returncode == 0, done.stderr
        cls.flat = cls.work / "flat.raw"
        done = testraw("flat", 160, 120, cls.flat)
        assert done.returncode == 0, done.stderr
        cls.radial = cls.work / "radial.raw"
        done = testraw("radial", 480, 320, 4, cls.radial)
        assert done.returncode == 0, done.stderr
        amounts, cls.radial_note = done.stdout.split("\n")[:2]
        out = amounts.split()
        cls.radial_estimate = dict(zip(FIELDS, map(float, out[:6])))
        assert out[6:] == ["1", "0"] and cls.radial_note, done.stdout  # measured, not reliable

    def open_auto(self):
        self.gui.send("(plug-in-prisel-auto #:run-mode RUN-INTERACTIVE #:image img"
                      " #:drawables (vector drw))")
        return self.gui.find_window(self.DIALOG, timeout=90)

    def test_flow(self):
        self.open_image(self.chart)
        stored = settings_text(**STORED)
        self.gui.eval('(gimp-image-attach-parasite img (list "%s-last" 1 %s))'
                      % (LAST_VALUES, scheme_string(stored)))
        before = self.save("before")

        # Cancel: the last values come back, the image is untouched.
        dialog = self.open_auto()
        self.gui.screenshot(self.work / "auto-dialog.png", dialog)
        shown = self.spin_texts(dialog)
        self.assertEqual(self.finish(dialog, "cancel"), "(#f)")
        for name in FIELDS:
            self.assertAlmostEqual(float(shown[name]), INJECTED[name], delta=0.051, msg=name)
        self.assertEqual(shown["saturation"], "30")
        self.assertEqual(parse_settings(self.image_last_values()), parse_settings(stored))
        self.assertSamePixels(before, self.save("after-cancel"))
        self.assertIsNone(self.last_values())

        # OK: the estimate, with the stored interpolation, saturation and
        # toggle, corrects the image and is kept.
        dialog = self.open_auto()
        done = self.finish(dialog, "ok")
        values = [float(v) for v in done.strip("()\n").split()]
        self.assertEqual(len(values), 7, done)
        kept = parse_settings(self.image_last_values())
        for name, value in zip(FIELDS, values):
            self.assertAlmostEqual(kept[name], value, delta=1e-6, msg=name)
            self.assertAlmostEqual(kept[name], INJECTED[name], delta=0.05, msg=name)
        for name in ("interpolation", "preview_saturation", "preview", "non_destructive"):
            self.assertEqual(kept[name], STORED[name], name)
        self.assertEqual(self.last_values(), kept)
        self.assertEngine(before, self.save("after-ok"), {k: kept[k] for k in DEFAULTS})

        # Nothing to measure: a message, then the dialog on the last values.
        self.open_image(self.flat)
        flat = self.save("flat-before")
        self.gui.send("(plug-in-prisel-auto #:run-mode RUN-INTERACTIVE #:image img"
                      " #:drawables (vector drw))")
        message = self.gui.find_window("^GIMP Message$", timeout=90)
        self.gui.screenshot(self.work / "auto-message.png", message)
        self.gui.key(message, "Return")
        dialog = self.gui.find_window(self.DIALOG, timeout=60)
        shown = self.spin_texts(dialog)
        self.assertEqual(float(shown["blue"]), round(kept["blue"], 2))
        self.assertEqual(self.finish(dialog, "cancel"), "(#f)")
        self.assertSamePixels(flat, self.save("flat-after"))

        # Measured only roughly: the message says so and gives the
        # estimator's note (GIMP's messages go to its log here, which gives
        # the text), and the dialog opens set to the estimate; Cancel leaves
        # the image without last values, as it was.
        self.open_image(self.radial)
        radial = self.save("radial-before")
        self.gui.eval("(gimp-message-set-handler CONSOLE)")
        dialog = self.open_auto()
        log = lambda: self.gui.log.read_text(errors="replace")
        self.assertTrue(eventually(lambda: "measured only roughly" in log()),
                        "no message about the rough estimate in GIMP's log")
        self.assertIn("Note: " + self.radial_note, log())
        shown = self.spin_texts(dialog)
        self.assertEqual(self.finish(dialog, "cancel"), "(#f)")
        for name in FIELDS:
            self.assertAlmostEqual(float(shown[name]), self.radial_estimate[name], delta=0.051,
                                   msg=name)
        self.assertIsNone(self.image_last_values())
        self.assertSamePixels(radial, self.save("radial-after"))


class Translated(GuiCase3):
    """GIMP 3 and the plug-in in Spanish: the menu label as registered, the
    dialog's title and its labels' own mnemonics ("A_zul" reaches the
    lateral blue amount), the Help box's title."""

    language = "es"
    DIALOG = "^Aberración cromática$"

    def test_menu_dialog_and_labels_in_spanish(self):
        # What GIMP recorded of the plug-in's query at this start.
        rc = (self.gui.profile.path / "pluginrc").read_text(errors="replace")
        self.assertIn('"Aberración cromática..."', rc[rc.index("plug-ins/prisel/prisel"):])
        self.open_image()
        dialog = self.open_dialog()
        # GIMP's own Help button: "A_yuda".
        self.gui.key(dialog, "alt+y")
        box = self.gui.find_window("^Ayuda de la aberración cromática$")
        self.gui.key(box, "Escape")
        self.gui.wait_gone(box)
        self.gui.key(dialog, "alt+z")
        # In the Spanish locale (where the system has it) with its decimal comma.
        self.gui.type(dialog, "1,5" if self.gui.env["LANG"].startswith("es_") else "1.5")
        self.gui.key(dialog, "Tab")
        # GIMP's own OK button: "_Aceptar".
        self.gui.key(dialog, "alt+a")
        self.assertEqual(self.gui.result().strip(), "(#t)")
        self.assertEqual(self.last_values()["blue"], 1.5)


if __name__ == "__main__":
    unittest.main(verbosity=2)
