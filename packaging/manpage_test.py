#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""prisel-cli's manual page as man shows it, and its generator on help
texts of other shapes.

    manpage_test.py PRISEL-CLI PAGE MANPAGE.PY
"""

import importlib.util
import os
import re
import subprocess
import sys
import unittest

PROGRAM, PAGE, GENERATOR = sys.argv[1:4]
del sys.argv[1:4]

loader_info = importlib.util.spec_from_file_location("manpage", GENERATOR)
manpage = importlib.util.module_from_spec(loader_info)
loader_info.loader.exec_module(manpage)

MAN_ENV = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MANROFFSEQ="", MAN_KEEP_FORMATTING="")


def man(*args):
    return subprocess.run(["man", *args], env=MAN_ENV, capture_output=True, text=True)


class InstalledPage(unittest.TestCase):
    """The page built from the real --help."""

    longMessage = False

    @classmethod
    def setUpClass(cls):
        cls.help = subprocess.run([PROGRAM, "--help"], check=True, capture_output=True, text=True).stdout
        shown = man("-l", "-Tutf8", "-P", "cat", PAGE)
        # Bold and underline as overstrikes (groff 1.22) or SGR sequences (1.23).
        cls.text = re.sub(r"\x1b\[[0-9;]*m", "", re.sub(r".\x08", "", shown.stdout))

    def test_man_reports_no_warnings(self):
        # As lintian runs it.
        r = man("--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", PAGE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")

    def test_every_option_of_the_help_is_listed(self):
        options = self.text.split("\nOPTIONS\n", 1)[1].split("\nFILES AND LIMITS\n", 1)[0]
        names = set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", "\n".join(
            line for line in self.help.split("\n") if re.match(r"^ {1,8}-", line))))
        self.assertGreater(len(names), 20)
        for name in sorted(names):
            with self.subTest(option=name):
                self.assertRegex(options, r"(?m)^ {7}(.*, )?%s\b" % re.escape(name), name + " is not listed")

    def test_sections(self):
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES AND LIMITS", "EXIT STATUS",
                        "EXAMPLES", "SEE ALSO"):
            with self.subTest(section=section):
                self.assertRegex(self.text, r"(?m)^%s$" % section, "no section " + section)
        self.assertRegex(self.text, r"prisel-cli\s+-\s+correct lateral chromatic aberration", "no name line")
        self.assertRegex(self.text, r"prisel-cli \[options\] INPUT\.\.\.", "no synopsis")

    def test_whatis_entry(self):
        r = subprocess.run(["lexgrog", PAGE], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn(': "prisel-cli - correct lateral chromatic aberration', r.stdout)

    def test_options_are_ascii_minus_signs(self):
        # Copied from the page, an option must still be one.
        self.assertIn("--max-pixels N", self.text, "no --max-pixels N")
        commands = re.findall(r"(?m)^ +prisel-cli .*$", self.text.split("\nEXAMPLES\n", 1)[1])
        self.assertIn("prisel-cli --blue 1.5 --red -0.8 --interpolation cubic -o fixed/ shots/*.jpg",
                      [c.strip() for c in commands])
        for command in commands:
            self.assertRegex(command, r"^[ -~]+$")


TEMPLATE = """.TH T 1 "@DATE@" "t @VERSION@"
.SH SYNOPSIS
@SYNOPSIS@
.SH DESCRIPTION
@DESCRIPTION@
.SH OPTIONS
@OPTIONS@
.SH NOTES
@NOTES@
"""

HELP = """Usage: t [options] INPUT...
Does a thing.

  -o, --output PATH         where it goes
      --level N             how much, -100 to 100;
                            more lines of it
  -q, --quiet               no output

Reads files.  Exit status: 0 done.
"""


class Generator(unittest.TestCase):
    def render(self, help_text, template=TEMPLATE):
        return manpage.render(help_text, "1.0", template, "2026-01-02")

    def test_the_parts_of_the_help(self):
        page = self.render(HELP)
        self.assertIn('.TH T 1 "2026-01-02" "t 1.0"', page)
        self.assertIn("\\fBt\\fR [\\fIoptions\\fR] \\fIINPUT\\fR...", page)
        self.assertIn(".TP\n\\fB\\-o\\fR, \\fB\\-\\-output\\fR \\fIPATH\\fR\nwhere it goes\n", page)
        self.assertIn(".TP\n\\fB\\-\\-level\\fR \\fIN\\fR\nhow much, \\-100 to 100; more lines of it\n", page)
        self.assertIn(".SH NOTES\nReads files.\nExit status: 0 done.\n", page)

    def test_help_of_other_shapes(self):
        # (name, the options block, what the page must then hold)
        cases = [
            ("an option added later",
             "  -o, --output PATH         where it goes\n      --new-thing[=MODE]    new\n",
             ".TP\n\\fB\\-\\-new\\-thing\\fR[=\\fIMODE\\fR]\nnew\n"),
            ("a description on the next line",
             "  -o, --output PATH         where it goes\n      --a-very-long-option-name VALUE\n"
             "                            its text\n",
             ".TP\n\\fB\\-\\-a\\-very\\-long\\-option\\-name\\fR \\fIVALUE\\fR\nits text\n"),
            ("a heading over a block",
             "Output:\n  -o, --output PATH         where it goes\n",
             ".SS Output\n.TP\n\\fB\\-o\\fR"),
            ("a short option alone",
             "  -o, --output PATH         where it goes\n  -v                        verbose\n",
             ".TP\n\\fB\\-v\\fR\nverbose\n"),
            ("text that starts with a dot",
             "  -o, --output PATH         where it goes\n      --ext E               .png or .jpg\n",
             ".TP\n\\fB\\-\\-ext\\fR \\fIE\\fR\n\\&.png or .jpg\n"),
        ]
        for name, block, want in cases:
            with self.subTest(name):
                page = self.render("Usage: t [options] INPUT...\nDoes a thing.\n\n" + block + "\nNotes.\n")
                self.assertIn(want, page)
                self.assertIn("\\fB\\-\\-output\\fR", page)

    def test_help_it_cannot_read_is_an_error(self):
        cases = [
            ("no usage line", "Does a thing.\n\n  -q, --quiet   quiet\n"),
            ("no options", "Usage: t INPUT\nDoes a thing.\n\nJust text.\n"),
            ("a stray line among the options",
             "Usage: t INPUT\nDoes a thing.\n\n  -q, --quiet               quiet\n  stray\n"),
            ("an option without a description",
             "Usage: t INPUT\nDoes a thing.\n\n  -q, --quiet\n\nNotes.\n"),
            ("an option that is no option",
             "Usage: t INPUT\nDoes a thing.\n\n  -- odd thing              text\n"),
            ("options after the notes",
             "Usage: t INPUT\nDoes a thing.\n\n  -q, --quiet               quiet\n\nNotes.\n\n"
             "  -v, --verbose             more\n"),
            ("a heading with options after the notes",
             "Usage: t INPUT\nDoes a thing.\n\n  -q, --quiet               quiet\n\nNotes.\n\n"
             "More:\n  -v, --verbose             more\n"),
        ]
        for name, text in cases:
            with self.subTest(name):
                with self.assertRaises(manpage.HelpError):
                    self.render(text)

    def test_template_naming_an_unknown_option_is_an_error(self):
        for named in ("\\-\\-outptu", "\\-x"):
            with self.subTest(named):
                with self.assertRaisesRegex(manpage.HelpError, "does not list"):
                    self.render(HELP, TEMPLATE + ".SH EXAMPLES\nt %s 1 in.png\n" % named)
        self.render(HELP, TEMPLATE + ".SH EXAMPLES\nt \\-\\-level \\-5 \\-q \\-o out/ in.png\n")

    def test_unknown_marker_is_an_error(self):
        with self.assertRaisesRegex(manpage.HelpError, "unknown markers"):
            self.render(HELP, TEMPLATE + "@EXIT@\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
