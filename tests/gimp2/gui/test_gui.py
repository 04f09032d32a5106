# SPDX-License-Identifier: GPL-3.0-or-later
"""The plug-in in a real GIMP 2.10 with its GUI, under Xvfb.

Each test class is one GIMP start on a fresh profile (the settings GIMP
keeps between calls start empty), run as its own ctest test:
    test_gui.py ClassName
Environment: PRISEL_PLUGIN, PRISEL_TESTIMG, PRISEL_WORK (artefacts: the
screenshots, pixel dumps and GIMP's log of each class stay there).
"""

import gettext
import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

from harness import gimpgui
from harness import gimphost
from harness.gimpgui import eventually, scheme_string

PLUGIN = Path(os.environ["PRISEL_PLUGIN"])
TESTIMG = Path(os.environ["PRISEL_TESTIMG"])
XCLOSE = Path(os.environ["PRISEL_XCLOSE"])
XTRANSIENT = Path(os.environ["PRISEL_XTRANSIENT"])
PROBE = Path(os.environ["PRISEL_PROBE"])
WORK = Path(os.environ["PRISEL_WORK"]).resolve()


def testimg(*args):
    return subprocess.run([str(TESTIMG)] + [str(a) for a in args],
                          capture_output=True, text=True)


class GuiCase(gimpgui.DialogKeys, unittest.TestCase):
    """One GIMP under Xvfb for the class.  open_image() shows the class's
    pattern image "<name>.png" in a display, bound to img / drw in Scheme."""

    size = (160, 120)
    extra_plugins = ()  # executables installed beside prisel
    xclose = XCLOSE
    language = None     # GIMP's LANGUAGE, or the environment's

    @classmethod
    def setUpClass(cls):
        cls.work = WORK / cls.__name__
        cls.work.mkdir(parents=True, exist_ok=True)
        cls.png = cls.work / (cls.__name__.lower() + ".png")
        made = testimg("pattern", cls.size[0], cls.size[1], 3, 11, cls.png)
        if made.returncode != 0:
            raise RuntimeError(made.stderr)
        cls.gui = gimpgui.Gui(cls.work / "gimp", [PLUGIN, *cls.extra_plugins],
                              language=cls.language)
        cls.gui.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.gui.__exit__(None, None, None)

    def open_image(self, png=None):
        png = png or self.png
        self.gui.eval("(begin (define img (host-load-png %s))"
                      " (define drw (car (gimp-image-get-active-drawable img)))"
                      " (gimp-display-new img) (gimp-displays-flush) img)" % scheme_string(png))
        return self.gui.find_window(r"^\*?\[?" + Path(png).stem + r"\b")

    def save(self, name):
        path = self.work / (name + ".px")
        self.gui.eval("(host-save-pixels drw %s)" % scheme_string(path))
        return path

    def assertSamePixels(self, a, b):
        done = testimg("same", a, b)
        self.assertEqual(done.returncode, 0, done.stderr)

    def same_pixels(self, a, b):
        return testimg("same", a, b).returncode == 0

    # --- the dialog, operated as a person would (gimpgui.DialogKeys) --------

    def open_dialog(self):
        """Calls Prisel interactively on img / drw; the call returns when
        the dialog is closed (finish())."""
        self.gui.send("(Prisel RUN-INTERACTIVE img drw 0.0 0.0 1 0.0 0.0 0.0 0.0)")
        return self.gui.find_window(self.DIALOG)

    def transient_for(self, window):
        """The window that window is kept above (its WM_TRANSIENT_FOR), or "0"."""
        return subprocess.run([str(XTRANSIENT), window], check=True, capture_output=True,
                              text=True, env=dict(os.environ, DISPLAY=self.gui.display)).stdout.strip()

    def run_from_menu(self, window, label, search_title="Search Actions"):
        """Starts a filter from the image window as a person does (Search
        Actions, "/", finds it by its menu label), so that GIMP runs it on
        that window's image, with the window as its progress."""
        self.gui.key(window, "slash")
        search = self.gui.find_window("^%s$" % search_title)
        self.gui.type(search, label)
        self.gui.key(search, "Return")

    def stored(self):
        return gimphost.parse_stored(self.gui.eval('(host-stored "prisel")'))

    def shows(self, window, image, shot):
        """True when the window's screenshot holds the image's pixels
        exactly (a PNG or a pixel dump)."""
        self.gui.screenshot(shot, window)
        return testimg("find", shot, image).returncode == 0

    def expected_preview(self, source, name, blue=0.0, red=0.0, interpolation=1,
                         saturation=0.0, x_blue=0.0, x_red=0.0, y_blue=0.0, y_red=0.0,
                         selection=()):
        """What the preview shows: the engine's preview pass over a pixel
        dump (with a selection rectangle: inside it), as PNG."""
        out = self.work / (name + ".png")
        done = testimg("preview", source, *[repr(float(v)) for v in (blue, red)],
                       interpolation, *[repr(float(v)) for v in
                                        (saturation, x_blue, x_red, y_blue, y_red)], out,
                       *selection)
        self.assertEqual(done.returncode, 0, done.stderr)
        return out


DEFAULT_TEXTS = dict(saturation="0", blue="0.0", red="0.0", x_blue="0.0", x_red="0.0",
                     y_blue="0.0", y_red="0.0")


class DialogSettings(GuiCase):
    """First use, changing settings through the widgets, OK, and the next
    uses: the dialog opens on what was last confirmed, never on edits that
    were cancelled.  The steps build on each other, in order."""

    CONFIRMED = gimphost.params_record(blue=1.5, red=-0.8, update_preview=0, interpolation=2,
                                       saturation=40.0)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.window = None

    def setUp(self):
        if DialogSettings.window is None:
            DialogSettings.window = self.open_image()
            self.gui.eval("(define copy (car (gimp-image-duplicate img)))"
                          " (define copy-drw (car (gimp-image-get-active-drawable copy)))")

    def test_1_first_use_opens_on_defaults_and_cancel_changes_nothing(self):
        self.assertEqual(self.stored(), "none")
        before = self.save("first-before")
        dialog = self.open_dialog()
        self.gui.screenshot(self.work / "first-use.png", dialog)
        self.assertEqual(self.spin_texts(dialog), DEFAULT_TEXTS)
        self.assertEqual(self.finish(dialog, "cancel"), "(#f)")
        self.assertSamePixels(before, self.save("first-after"))
        self.assertEqual(self.stored(), "none")

    def test_2_changed_settings_and_ok_correct_the_image(self):
        dialog = self.open_dialog()
        self.assertEqual(self.spin_texts(dialog), DEFAULT_TEXTS)
        self.set_spin(dialog, "saturation", "40")
        self.set_spin(dialog, "blue", "1.5")
        self.set_spin(dialog, "red", "-0.8")
        self.gui.key(dialog, "alt+i", "Down")   # Linear -> Cubic (Best)
        self.gui.key(dialog, "alt+p")           # preview off
        self.gui.screenshot(self.work / "changed.png", dialog)
        self.assertEqual(self.finish(dialog, "ok"), "(#t)")
        # The same settings through the non-interactive call, on the copy.
        self.assertEqual(self.gui.eval("(Prisel RUN-NONINTERACTIVE copy copy-drw"
                                       " 1.5 -0.8 2 0.0 0.0 0.0 0.0)"), "(#t)")
        self.gui.eval("(host-save-pixels copy-drw %s)" % scheme_string(self.work / "copy.px"))
        self.assertSamePixels(self.work / "copy.px", self.save("confirmed"))
        self.assertEqual(self.stored(), self.CONFIRMED)

    def test_3_next_use_opens_on_confirmed_and_closing_changes_nothing(self):
        before = self.save("reopen-before")
        dialog = self.open_dialog()
        self.assertEqual(self.spin_texts(dialog),
                         dict(DEFAULT_TEXTS, saturation="40", blue="1.5", red="-0.8"))
        # The preview toggle is off: the preview shows the layer as it is,
        # not corrected and boosted.
        self.assertTrue(eventually(lambda: self.shows(dialog, before,
                                                      self.work / "reopened.png")),
                        "the preview does not show the layer unchanged")
        self.assertEqual(self.finish(dialog, "close"), "(#f)")
        self.assertSamePixels(before, self.save("reopen-after"))
        self.assertEqual(self.stored(), self.CONFIRMED)

    def test_4_cancelled_edits_are_forgotten(self):
        before = self.save("cancel-before")
        dialog = self.open_dialog()
        self.set_spin(dialog, "blue", "7.0")
        self.set_spin(dialog, "y_red", "-3.0")
        self.gui.key(dialog, "alt+i", "Up")     # Cubic -> Linear
        self.gui.key(dialog, "alt+p")           # preview on
        self.assertEqual(self.finish(dialog, "escape"), "(#f)")
        self.assertSamePixels(before, self.save("cancel-after"))
        self.assertEqual(self.stored(), self.CONFIRMED)

        dialog = self.open_dialog()
        self.assertEqual(self.spin_texts(dialog),
                         dict(DEFAULT_TEXTS, saturation="40", blue="1.5", red="-0.8"))
        # The toggle is off again, as confirmed (the cancelled dialog had it on).
        self.assertTrue(eventually(lambda: self.shows(dialog, before,
                                                      self.work / "reopened-after-cancel.png")),
                        "the preview toggle is not back off")
        # OK without a change: the combo box and the toggle were back on the
        # confirmed Cubic and off, or the record would say otherwise.
        self.assertEqual(self.finish(dialog, "ok"), "(#t)")
        self.assertEqual(self.stored(), self.CONFIRMED)
        self.gui.eval("(Prisel RUN-NONINTERACTIVE copy copy-drw 1.5 -0.8 2 0.0 0.0 0.0 0.0)")
        self.gui.eval("(host-save-pixels copy-drw %s)" % scheme_string(self.work / "copy2.px"))
        self.assertSamePixels(self.work / "copy2.px", self.save("confirmed2"))


class WideAmounts(GuiCase):
    """Amounts beyond the sliders' -10 to 10 (stored, estimated or typed):
    the spin buttons show them as they are, and OK applies and stores
    exactly what they show."""

    def store(self, record):
        self.gui.eval('(gimp-procedural-db-set-data "prisel" %d %s)'
                      % (len(record), gimphost.scheme_bytes(record)))

    def test_amounts_beyond_the_sliders(self):
        self.open_image()
        self.gui.eval("(define copy (car (gimp-image-duplicate img)))"
                      " (define copy-drw (car (gimp-image-get-active-drawable copy)))")
        wide = dict(blue=-13.2, red=13.3, interpolation=2, x_blue=25.5, x_red=-0.5,
                    y_blue=-40.0, y_red=10.5)
        record = gimphost.params_record(**wide)
        self.store(record)
        dialog = self.open_dialog()
        self.assertEqual(self.spin_texts(dialog),
                         dict(saturation="0", blue="-13.2", red="13.3", x_blue="25.5",
                              x_red="-0.5", y_blue="-40.0", y_red="10.5"))
        self.gui.screenshot(self.work / "wide.png", dialog)
        self.assertEqual(self.finish(dialog, "ok"), "(#t)")
        self.assertEqual(self.stored(), record)
        self.gui.eval("(Prisel RUN-NONINTERACTIVE copy copy-drw -13.2 13.3 2 25.5 -0.5 -40.0 10.5)")
        self.gui.eval("(host-save-pixels copy-drw %s)" % scheme_string(self.work / "copy.px"))
        self.assertSamePixels(self.work / "copy.px", self.save("wide-result"))

        # Typed beyond the slider.
        dialog = self.open_dialog()
        self.set_spin(dialog, "red", "-17.5")
        self.assertEqual(self.finish(dialog, "ok"), "(#t)")
        self.assertEqual(self.stored(), gimphost.params_record(**dict(wide, red=-17.5)))

        # Beyond any image side, or a saturation beyond its range: shown,
        # applied and stored at the bound.
        self.store(gimphost.params_record(**dict(wide, blue=1e7, saturation=150.0)))
        dialog = self.open_dialog()
        texts = self.spin_texts(dialog)
        self.assertEqual((texts["blue"], texts["saturation"]), ("524288.0", "100"))
        self.assertEqual(self.finish(dialog, "ok"), "(#t)")
        self.assertEqual(self.stored(),
                         gimphost.params_record(**dict(wide, blue=524288.0, saturation=100.0)))


class PreviewSaturation(GuiCase):
    """The preview shows the engine's preview pass of the visible area; at
    saturation -100 it is grey, while OK corrects the image in colour."""

    def test_preview_follows_settings_and_saturation_stays_out_of_the_image(self):
        self.open_image()
        self.gui.eval("(define copy (car (gimp-image-duplicate img)))"
                      " (define copy-drw (car (gimp-image-get-active-drawable copy)))")
        source = self.save("source")
        dialog = self.open_dialog()
        plain = self.expected_preview(source, "expected-plain")
        self.assertTrue(eventually(lambda: self.shows(dialog, plain, self.work / "plain.png")),
                        "the preview does not show the layer")

        self.set_spin(dialog, "blue", "3.0")
        self.set_spin(dialog, "x_red", "-2.5")
        corrected = self.expected_preview(source, "expected-corrected", blue=3.0, x_red=-2.5)
        self.assertTrue(eventually(lambda: self.shows(dialog, corrected,
                                                      self.work / "corrected.png")),
                        "the preview does not show the correction")

        self.set_spin(dialog, "saturation", "-100")
        grey = self.expected_preview(source, "expected-grey", blue=3.0, x_red=-2.5,
                                     saturation=-100.0)
        self.assertTrue(eventually(lambda: self.shows(dialog, grey, self.work / "grey.png")),
                        "the preview does not show the correction in grey")
        self.assertEqual(testimg("fringe", grey).stdout.strip(), "0.000")

        self.assertEqual(self.finish(dialog, "ok"), "(#t)")
        self.gui.eval("(Prisel RUN-NONINTERACTIVE copy copy-drw 3.0 0.0 1 0.0 -2.5 0.0 0.0)")
        self.gui.eval("(host-save-pixels copy-drw %s)" % scheme_string(self.work / "copy.px"))
        result = self.save("result")
        self.assertSamePixels(self.work / "copy.px", result)
        self.assertNotEqual(testimg("fringe", result).stdout.strip(), "0.000")


class PreviewSelection(GuiCase):
    """With a selection the preview shows its surroundings too: corrected
    inside the selection, as the layer is outside, the correction centred
    on the layer's centre as in the final pass."""

    size = (200, 150)

    def test_preview_of_a_selection(self):
        self.open_image()
        selection = (110, 30, 70, 90)   # off-centre, below the top: the rows matter
        self.gui.eval("(gimp-image-select-rectangle img CHANNEL-OP-REPLACE %d %d %d %d)"
                      % selection)
        self.gui.eval("(define copy (car (gimp-image-duplicate img)))"
                      " (define copy-drw (car (gimp-image-get-active-drawable copy)))")
        source = self.save("source")
        dialog = self.open_dialog()
        plain = self.expected_preview(source, "expected-plain", selection=selection)
        self.assertTrue(eventually(lambda: self.shows(dialog, plain, self.work / "plain.png")),
                        "the preview does not show the selection's area")
        self.set_spin(dialog, "blue", "8.0")
        self.set_spin(dialog, "red", "-6.5")
        self.gui.key(dialog, "alt+i", "Up")     # None (Fastest)
        corrected = self.expected_preview(source, "expected-corrected", blue=8.0, red=-6.5,
                                          interpolation=0, selection=selection)
        self.assertTrue(eventually(lambda: self.shows(dialog, corrected,
                                                      self.work / "corrected.png")),
                        "the preview does not show the corrected selection")
        self.assertEqual(self.finish(dialog, "ok"), "(#t)")
        self.gui.eval("(Prisel RUN-NONINTERACTIVE copy copy-drw 8.0 -6.5 0 0.0 0.0 0.0 0.0)")
        self.gui.eval("(host-save-pixels copy-drw %s)" % scheme_string(self.work / "copy.px"))
        self.assertSamePixels(self.work / "copy.px", self.save("result"))


class PreviewFeather(GuiCase):
    """With a feathered selection the preview is the final result: GIMP
    merges the correction through the mask in linear light, and so does the
    preview (a direct blend of the bytes is up to 65 levels off).  At each
    precision the preview must show what OK then gives, within one level."""

    # The selection's feathered bounds, grown by 8, cover the image, so the
    # preview shows all of it.
    SELECT = ("(gimp-image-select-ellipse img CHANNEL-OP-REPLACE 20 15 120 90)"
              " (gimp-selection-feather img 50)")

    def check(self, name, precision):
        self.open_image()
        if precision:
            self.gui.eval("(gimp-image-convert-precision img %s)" % precision)
        self.gui.eval(self.SELECT)
        dialog = self.open_dialog()
        self.set_spin(dialog, "blue", "6.0")
        self.set_spin(dialog, "red", "-5.0")
        self.set_spin(dialog, "y_red", "4.0")
        self.gui.key(dialog, "alt+i", "Down")   # Cubic (Best)
        time.sleep(1.0)
        shot = self.work / (name + "-preview.png")
        self.gui.screenshot(shot, dialog)
        self.assertEqual(self.finish(dialog, "ok"), "(#t)")
        # The result as the preview renders it: 8-bit, perceptual.
        result = self.work / (name + "-result.raw")
        self.gui.eval("(prisel-probe-get RUN-NONINTERACTIVE drw \"R'G'B' u8\" %s)"
                      % scheme_string(result))
        found = testimg("near", shot, result, 1)
        self.assertEqual(found.returncode, 0, "the preview is not the result within one level")
        print("%s: largest difference %s" % (name, found.stdout.split()[2]), file=sys.stderr)

    extra_plugins = (PROBE,)

    def test_8_bit(self):
        self.check("u8", None)

    def test_16_bit_linear(self):
        self.check("u16", "PRECISION-U16-LINEAR")

    def test_float_linear(self):
        self.check("float", "PRECISION-FLOAT-LINEAR")


class Help(GuiCase):
    """The Help button shows the help text in a box kept above the dialog
    and changes no setting."""

    HELP = "^Chromatic Aberration Help$"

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

        # The same again with a setting changed first, and OK after.
        dialog = self.open_dialog()
        self.set_spin(dialog, "blue", "2.0")
        self.gui.key(dialog, "alt+h")
        box = self.gui.find_window(self.HELP)
        self.gui.key(box, "Return")
        self.gui.wait_gone(box)
        self.assertEqual(self.finish(dialog, "ok"), "(#t)")
        self.assertEqual(self.stored(), gimphost.params_record(blue=2.0))
        self.assertFalse(self.same_pixels(before, self.save("after")))


class Refused(GuiCase):
    """Started from the image window on a layer whose pixels are locked:
    GIMP shows why, no dialog opens, nothing is stored."""

    def test_locked_layer(self):
        window = self.open_image()
        self.gui.eval("(begin (gimp-item-set-lock-content drw TRUE)"
                      " (gimp-message-set-handler CONSOLE))")
        before = self.save("before")
        self.run_from_menu(window, "Chromatic Aberration...")
        marker = 'The pixels of "Background" are locked: unlock them in the Layers dialog first.'
        self.assertTrue(eventually(lambda: marker in self.gui.log.read_text(errors="replace")),
                        "GIMP did not show why")
        self.assertFalse(self.gui.windows(self.DIALOG), "the dialog opened")
        self.assertSamePixels(before, self.save("after"))
        self.assertEqual(self.stored(), "none")


class Transient(GuiCase):
    """Started from an image window, the dialog is kept above that window
    (a click on the canvas does not hide it behind GIMP), and its Help box
    above the dialog."""

    def test_dialog_and_help_are_transient(self):
        window = self.open_image()
        self.run_from_menu(window, "Chromatic Aberration...")
        dialog = self.gui.find_window(self.DIALOG)
        self.assertEqual(self.transient_for(dialog), window)
        self.gui.key(dialog, "alt+h")
        box = self.gui.find_window(Help.HELP)
        self.assertEqual(self.transient_for(box), dialog)
        self.gui.key(box, "Return")
        self.gui.wait_gone(box)
        self.gui.key(dialog, "alt+c")
        self.gui.wait_gone(dialog)


class OneUndoStep(GuiCase):
    """A correction of a selection is exactly one step in the undo history:
    one Edit > Undo (Ctrl+Z) restores every pixel and keeps the selection,
    whose own step is the next one back.  At 8 bits, and in float and
    double, where the plug-in merges the selection's blend itself; in double
    through a mask finer than a float, which undo and redo keep exactly."""

    extra_plugins = (PROBE,)

    def save_raw(self, name):
        """The layer's samples in its own format, and the selection's."""
        path = self.work / (name + ".raw")
        self.gui.eval("(prisel-probe-get RUN-NONINTERACTIVE drw \"\" %s)" % scheme_string(path))
        mask = self.work / (name + "-mask.raw")
        self.gui.eval("(prisel-probe-get RUN-NONINTERACTIVE (car (gimp-image-get-selection img))"
                      " \"\" %s)" % scheme_string(mask))
        return path.read_bytes() + mask.read_bytes()

    def select(self, fine):
        """The rectangle, or a mask finer than a float inscribed in it."""
        self.gui.eval("(gimp-image-select-rectangle img CHANNEL-OP-REPLACE 20 10 90 70)")
        if fine:
            mask = self.work / "fine-mask.raw"
            mask.write_bytes(gimphost.fine_mask(self.size, (20, 10, 90, 70), "d"))
            done = self.gui.eval("(prisel-probe-set RUN-NONINTERACTIVE"
                                 " (car (gimp-image-get-selection img)) \"\" %s)"
                                 % scheme_string(mask))
            self.assertEqual(done, '("Y double")')

    def check(self, precision, fine=False):
        window = self.open_image()
        if precision:
            self.gui.eval("(gimp-image-convert-precision img %s)" % precision)
        self.select(fine)
        before = self.save_raw("before")
        status = self.gui.eval("(Prisel RUN-NONINTERACTIVE img drw 4.5 -3.0 2 1.5 -0.5 2.0 -1.0)")
        self.assertEqual(status, "(#t)")
        after = self.save_raw("after")
        self.assertNotEqual(before, after, "the correction changed nothing")
        self.assertEqual((self.work / "after-mask.raw").read_bytes(),
                         (self.work / "before-mask.raw").read_bytes(), "the selection changed")
        selection = "(20 10 110 80)"  # x1 y1 x2 y2 of the selection's bounds
        bounds = lambda: self.gui.eval("(cdr (gimp-selection-bounds img))")
        self.assertEqual(bounds(), selection)

        self.gui.key(window, "ctrl+z")
        self.assertTrue(eventually(lambda: self.save_raw("undo1") == before),
                        "one undo did not restore the pixels and the selection")

        self.gui.key(window, "ctrl+y")
        self.assertTrue(eventually(lambda: self.save_raw("redo") == after),
                        "redo did not bring the correction back")

        self.gui.key(window, "ctrl+z", "ctrl+z")
        self.assertTrue(eventually(lambda: bounds() == "(0 0 160 120)"),
                        "the second undo did not reach the selection's step")
        self.select(fine)
        self.assertEqual(self.save_raw("undo2"), before)

    def test_8_bit(self):
        self.check(None)

    def test_float(self):
        self.check("PRECISION-FLOAT-LINEAR")

    def test_double_fine_mask(self):
        self.check("PRECISION-DOUBLE-LINEAR", fine=True)


class Translated(GuiCase):
    """GIMP and the plug-in in German: found from the image window by its
    translated menu label, the dialog and its Help box titled in German and
    the help text the catalog's."""

    language = "de"

    def test_menu_dialog_and_help_in_german(self):
        german = gettext.translation("prisel", PLUGIN.parent / "locale", languages=["de"])
        title = german.gettext("Chromatic Aberration")
        self.assertEqual(title, "Chromatische Aberration")
        window = self.open_image()
        self.run_from_menu(window, german.gettext("Chromatic Aberration..."),
                           search_title="Aktionen suchen")
        dialog = self.gui.find_window("^%s$" % title)
        self.gui.key(dialog, "alt+h")
        box = self.gui.find_window("^%s$" % german.gettext("Chromatic Aberration Help"))
        self.gui.key(box, "Tab")
        self.assertEqual(self.selected_text(), german.gettext(gimpgui.HELP_TEXT))
        self.assertNotEqual(german.gettext(gimpgui.HELP_TEXT), gimpgui.HELP_TEXT)
        self.gui.key(box, "Escape")
        self.gui.wait_gone(box)
        # GIMP's own Cancel: "_Abbrechen".
        self.gui.key(dialog, "alt+a")
        self.gui.wait_gone(dialog)
        self.assertEqual(self.stored(), "none")


class TranslatedLabels(GuiCase):
    """In Spanish the dialog's labels carry their own mnemonics: "A_zul:"
    reaches the lateral blue amount, and GIMP's "_Aceptar" applies it."""

    language = "es"
    DIALOG = "^Aberración cromática$"

    def test_spanish_mnemonics_reach_their_fields(self):
        self.open_image()
        dialog = self.open_dialog()
        self.gui.key(dialog, "alt+z")
        self.gui.type(dialog, "1.5")
        self.gui.key(dialog, "Tab")
        self.gui.key(dialog, "alt+a")
        self.assertEqual(self.gui.result(), "(#t)")
        self.gui.wait_gone(dialog)
        self.assertEqual(self.stored(), gimphost.params_record(blue=1.5))


if __name__ == "__main__":
    unittest.main(verbosity=2)
