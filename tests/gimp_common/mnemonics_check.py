#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Each dialog's mnemonics unique in every language: the `_` letters of the
labels that share a dialog, in English and in each catalog, and those of
GIMP's own buttons there in the same language, as GIMP's and GTK's
catalogs installed on this system give them (a GIMP whose catalogs are not
installed has its labels checked among themselves only).

    mnemonics_check.py PO_DIR LOCALE_DIR LANG...
"""
import ast
import gettext
import re
import sys
from pathlib import Path

# The labels of each dialog, and GIMP's own buttons in it: (text domain,
# context, text).
DIALOGS = {
    "GIMP 2.10": {
        "labels": ["Preview _saturation:", "_Interpolation:", "_Blue:", "_Red:"],
        # gimp_dialog_new's stock buttons, the drawable preview's toggle.
        "gimp": [("gtk20", "Stock label", "_Cancel"), ("gtk20", "Stock label", "_OK"),
                 ("gtk20", "Stock label", "_Help"), ("gimp20-libgimp", None, "_Preview")],
    },
    "GIMP 3": {
        "labels": ["_Blue", "R_ed", "_X blue", "X re_d", "Y bl_ue", "_Y red",
                   "_Quadratic growth blue", "Qu_adratic growth red",
                   "Cubic _growth blue", "Cubic gro_wth red", "_Interpolation",
                   "Preview sa_turation", "_Preview", "_Non-destructive filter",
                   "_From lens profile"],
        "gimp": [("gimp30-libgimp", None, "_Help"), ("gimp30-libgimp", None, "_Reset"),
                 ("gimp30-libgimp", None, "_Cancel"), ("gimp30-libgimp", None, "_OK")],
    },
}


def read_po(path):
    """The catalog's translations, msgid to msgstr (contexts and plurals
    are not used by these labels)."""
    entries = {}
    text = path.read_text(encoding="utf-8")
    for block in text.split("\n\n"):
        fields = {}
        key = None
        for line in block.splitlines():
            m = re.match(r'^(msgid|msgstr) (".*")$', line)
            if m:
                key = m.group(1)
                fields[key] = ast.literal_eval(m.group(2))
            elif line.startswith('"') and key:
                fields[key] += ast.literal_eval(line)
            elif line.startswith("#~"):
                key = None
                break
        if fields.get("msgid"):
            entries[fields["msgid"]] = fields.get("msgstr", "")
    return entries


def mnemonic(label):
    at = label.find("_")
    if at < 0 or at + 1 >= len(label):
        return None
    return label[at + 1].lower()


def main():
    po_dir, locale_dir, languages = Path(sys.argv[1]), sys.argv[2], sys.argv[3:]
    failed = []
    for lang in ["en"] + languages:
        catalog = {} if lang == "en" else read_po(po_dir / ("%s.po" % lang))
        for dialog, parts in DIALOGS.items():
            owners = {}
            for msgid in parts["labels"]:
                label = catalog.get(msgid) or msgid
                owners.setdefault(mnemonic(label), []).append(label)
            for domain, context, text in parts["gimp"]:
                if lang == "en":
                    label = text
                else:
                    try:
                        t = gettext.translation(domain, locale_dir, [lang])
                    except OSError:
                        continue
                    label = t.pgettext(context, text) if context else t.gettext(text)
                owners.setdefault(mnemonic(label), []).append("%s (GIMP's)" % label)
            for letter, labels in sorted(owners.items(), key=lambda kv: str(kv[0])):
                if letter is None:
                    failed.append("%s, %s: no mnemonic in %s" % (lang, dialog, ", ".join(labels)))
                elif len(labels) > 1:
                    failed.append("%s, %s: \"%s\" taken by %s"
                                  % (lang, dialog, letter, ", ".join(labels)))
    for line in failed:
        print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
