#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes prisel-cli's manual page from its --help and a template.

    manpage.py PROGRAM TEMPLATE OUTPUT --date YYYY-MM-DD

The help gives the synopsis (its "Usage:" line), the first paragraph of the
description (the lines after it), the options (every line of the blocks
that follow whose text starts with "-" at an indent of at most 8 columns,
with the more deeply indented lines after it as its description; a line
ending in ":" above such a block is its heading) and the notes (the
paragraphs after the options).  The template is roff with the lines
@SYNOPSIS@, @DESCRIPTION@, @OPTIONS@ and @NOTES@ where those go, and
@VERSION@ and @DATE@ anywhere.  Every option that the template names
(\\-\\-name or \\-x) must be one of the help's, so that an example or a
reference cannot outlive a renamed option.  Anything in the help that does
not fit this shape is an error: an option is never dropped quietly.
"""

import argparse
import re
import subprocess
import sys


class HelpError(Exception):
    pass


OPTION_HEAD = re.compile(r"^( {1,8})(-\S.*?)(?: {2,}(\S.*))?$")
# One spelling of an option: -x, --name, each with an optional argument
# (--name ARG, --name=ARG, --name[=ARG]).
OPTION_FORM = re.compile(r"^(--?[A-Za-z0-9][A-Za-z0-9-]*)(\[?=| )?(.*)$")


def paragraphs(lines):
    block = []
    for line in lines:
        if line.strip():
            block.append(line)
        elif block:
            yield block
            block = []
    if block:
        yield block


def escape_text(text):
    """Roff for a run of plain text: backslashes, and minus signs in option
    names and negative numbers."""
    text = text.replace("\\", "\\e")
    # Option names (--name, -x) and negative numbers take minus signs.
    return re.sub(r"(?<![\w\\-])(--?)(?=[A-Za-z0-9.])", lambda m: "\\-" * len(m.group(1)), text)


def fill(text):
    """Roff for a paragraph: one sentence a line, as roff wants them."""
    lines = re.split(r"(?<=[.!?]) +(?=[A-Z])", escape_text(text))
    return "\n".join("\\&" + line if line[:1] in (".", "'") else line for line in lines)


def parse_option_head(head):
    """The spellings of an option and the roff of its head line."""
    names, parts = [], []
    for form in head.split(", "):
        m = OPTION_FORM.match(form.strip())
        if not m:
            raise HelpError("cannot read the option %r" % head)
        name, sep, arg = m.group(1), m.group(2) or "", m.group(3)
        names.append(name)
        part = "\\fB%s\\fR" % name.replace("-", "\\-")
        if arg:
            closing = "]" if sep.startswith("[") and arg.endswith("]") else ""
            if closing:
                arg = arg[:-1]
            part += "%s\\fI%s\\fR%s" % (sep, escape_text(arg), closing)
        elif sep.strip():
            raise HelpError("the option %r has a separator and no argument" % head)
        parts.append(part)
    return names, ", ".join(parts)


def parse_help(text):
    lines = text.rstrip("\n").split("\n")
    if not lines or not lines[0].startswith("Usage: "):
        raise HelpError("the help does not start with a Usage: line")
    usage = lines[0][len("Usage: "):].split()
    blocks = list(paragraphs(lines[1:]))
    if not blocks:
        raise HelpError("the help has no description")
    description = " ".join(line.strip() for line in blocks[0])
    options, names, notes = [], [], []
    for block in blocks[1:]:
        heading = None
        if block[0].rstrip().endswith(":") and not block[0].startswith(" ") \
                and len(block) > 1 and OPTION_HEAD.match(block[1]):
            heading, block = block[0].strip()[:-1], block[1:]
        if not OPTION_HEAD.match(block[0]):
            notes.append(" ".join(line.strip() for line in block))
            continue
        if notes:
            raise HelpError("options after the notes: %r" % block[0])
        if heading:
            options.append((heading, None, None))
        for line in block:
            m = OPTION_HEAD.match(line)
            if m:
                spellings, head = parse_option_head(m.group(2))
                names.extend(spellings)
                options.append((None, head, [m.group(3)] if m.group(3) else []))
            elif len(line) - len(line.lstrip()) > 8 and options and options[-1][1]:
                options[-1][2].append(line.strip())
            else:
                raise HelpError("a line of the options is neither an option nor its description: %r" % line)
    if not names:
        raise HelpError("the help lists no options")
    for heading, head, desc in options:
        if head and not desc:
            raise HelpError("an option has no description: %s" % head)
    return usage, description, options, names, notes


def synopsis_roff(usage):
    words = []
    for i, w in enumerate(usage):
        if i == 0:
            words.append("\\fB%s\\fR" % w.replace("-", "\\-"))
            continue
        m = re.match(r"^(\[?)([^\].]*)(\]?)(\.\.\.)?$", w)
        if not m or not m.group(2):
            raise HelpError("cannot read the synopsis word %r" % w)
        words.append("%s\\fI%s\\fR%s%s" % (m.group(1), escape_text(m.group(2)), m.group(3), m.group(4) or ""))
    return " ".join(words)


def options_roff(options):
    out = []
    for heading, head, desc in options:
        if heading:
            out.append(".SS " + escape_text(heading))
            continue
        out += [".TP", head, fill(" ".join(desc))]
    return "\n".join(out)


def named_options(template):
    """The option names that the template's roff mentions."""
    longs = [n.replace("\\-", "-")
             for n in re.findall(r"\\-\\-([A-Za-z0-9](?:[A-Za-z0-9]|\\-)*)", template)]
    shorts = re.findall(r"(?<![\w\\-])\\-([A-Za-z])(?![\w\\])", template)
    return ["--" + n for n in longs] + ["-" + n for n in shorts]


def render(help_text, version, template, date):
    usage, description, options, names, notes = parse_help(help_text)
    unknown = sorted(set(n for n in named_options(template) if n not in names))
    if unknown:
        raise HelpError("the template names options that --help does not list: " + ", ".join(unknown))
    parts = {
        "@SYNOPSIS@": synopsis_roff(usage),
        "@DESCRIPTION@": fill(description),
        "@OPTIONS@": options_roff(options),
        "@NOTES@": "\n.PP\n".join(fill(p) for p in notes),
    }
    out = []
    for line in template.split("\n"):
        if line in parts:
            if not parts[line]:
                raise HelpError("the help has nothing for " + line)
            out.append(parts[line])
        else:
            out.append(line.replace("@VERSION@", version).replace("@DATE@", date))
    text = "\n".join(out)
    left = re.findall(r"@[A-Z]+@", text)
    if left:
        raise HelpError("the template has unknown markers: " + ", ".join(sorted(set(left))))
    return text


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("program")
    ap.add_argument("template")
    ap.add_argument("output")
    ap.add_argument("--date", required=True)
    a = ap.parse_args()
    run = lambda arg: subprocess.run([a.program, arg], check=True, capture_output=True, text=True).stdout
    version = run("--version").split()[-1]
    with open(a.template, encoding="utf-8") as f:
        template = f.read()
    try:
        page = render(run("--help"), version, template, a.date)
    except HelpError as e:
        sys.exit("manpage.py: %s" % e)
    with open(a.output, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
