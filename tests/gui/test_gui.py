"""The plug-in in a real GIMP 2.10 with its GUI, under Xvfb.

Each test class is one GIMP start on a fresh profile (the settings GIMP
keeps between calls start empty), run as its own ctest test:
    test_gui.py ClassName
Environment: PRISEL_PLUGIN, PRISEL_TESTIMG, PRISEL_WORK (artefacts: the
screenshots, pixel dumps and GIMP's log of each class stay there).
"""

import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

import gimpgui
from gimpgui import scheme_string

PLUGIN = Path(os.environ["PRISEL_PLUGIN"])
TESTIMG = Path(os.environ["PRISEL_TESTIMG"])
WORK = Path(os.environ["PRISEL_WORK"]).resolve()


def testimg(*args):
    return subprocess.run([str(TESTIMG)] + [str(a) for a in args],
                          capture_output=True, text=True)


def eventually(check, timeout=10.0):
    """check() until it returns a true value (GIMP handles key presses and
    Script-Fu requests in its own order)."""
    deadline = time.time() + timeout
    while True:
        value = check()
        if value or time.time() > deadline:
            return value
        time.sleep(0.2)


class GuiCase(unittest.TestCase):
    """One GIMP under Xvfb for the class; an image "<name>.png" of the
    class's pattern is open in a display as img / drw."""

    size = (160, 120)

    @classmethod
    def setUpClass(cls):
        cls.work = WORK / cls.__name__
        cls.work.mkdir(parents=True, exist_ok=True)
        cls.png = cls.work / (cls.__name__.lower() + ".png")
        made = testimg("pattern", cls.size[0], cls.size[1], 3, 11, cls.png)
        if made.returncode != 0:
            raise RuntimeError(made.stderr)
        cls.gui = gimpgui.Gui(cls.work / "gimp", [PLUGIN])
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


class OneUndoStep(GuiCase):
    """A correction of a selection is exactly one step in the undo history:
    one Edit > Undo (Ctrl+Z) restores every pixel and keeps the selection,
    whose own step is the next one back."""

    def test_one_undo_step(self):
        window = self.open_image()
        self.gui.eval("(gimp-image-select-rectangle img CHANNEL-OP-REPLACE 20 10 90 70)")
        before = self.save("before")
        status = self.gui.eval("(Prisel RUN-NONINTERACTIVE img drw 4.5 -3.0 2 1.5 -0.5 2.0 -1.0)")
        self.assertEqual(status, "(#t)")
        after = self.save("after")
        self.assertFalse(self.same_pixels(before, after), "the correction changed nothing")
        selection = "(20 10 110 80)"  # x1 y1 x2 y2 of the selection's bounds
        bounds = lambda: self.gui.eval("(cdr (gimp-selection-bounds img))")
        self.assertEqual(bounds(), selection)

        self.gui.key(window, "ctrl+z")
        self.assertTrue(eventually(lambda: self.same_pixels(before, self.save("undo1"))),
                        "one undo did not restore the pixels")
        self.assertEqual(bounds(), selection, "one undo also removed the selection")

        self.gui.key(window, "ctrl+y")
        self.assertTrue(eventually(lambda: self.same_pixels(after, self.save("redo"))),
                        "redo did not bring the correction back")

        self.gui.key(window, "ctrl+z", "ctrl+z")
        self.assertTrue(eventually(lambda: bounds() == "(0 0 160 120)"),
                        "the second undo did not reach the selection's step")
        self.assertSamePixels(before, self.save("undo2"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
