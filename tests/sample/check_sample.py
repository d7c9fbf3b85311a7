#!/usr/bin/env python3
"""Checks the shipped pub in sample/: the action file reads into complete,
reachable actions that read well for every number of names, the action-list
pages are what the generator makes of it, and the screens fit the door's
screen. Plain Python 3 standard library."""

import os
import contextlib
import io
import re
import shutil
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE = os.path.join(ROOT, "sample")
sys.path.insert(0, os.path.join(ROOT, "scripts"))

import make_action_pages as gen  # noqa: E402
import make_help_pages  # noqa: E402

# Every command word of every build, as callers type them.
COMMANDS = ["/V", "/VIEW", "/STATUS", "/ST", "/SCRIPT", "/AA", "/ASCII", "/ALPHA", "/R", "/REDRAW",
            "/C", "/CLEAR", "/Q", "/X", "/HELP", "/?", "/A", "/ACTIONS", "/W", "/WHO", "/O", "/M",
            "/CALL", "/INVITE", "/COL", "/COLOUR", "/COLOR", "/MEM", "/MEMORIZE", "/REM", "/REMEMBER"]
KEYS = ["Enter", "Backspace", "Escape", "Ctrl-Q", "Ctrl-X", "Ctrl-J", "Ctrl-L", "Ctrl-G", "Ctrl-W", "Ctrl-O",
        "Ctrl-S", "Ctrl-K", "Ctrl-C", "F1", "F2", "F7", "F8", "F10"]
# The keys and commands some builds lack, and the builds the help must name on their line.
RA_PCB, RA = "RemoteAccess, PCBoard", "RemoteAccess"
BUILD_ONLY = [("Ctrl-W", RA_PCB), ("/W", RA_PCB), ("Ctrl-O", RA), ("/O", RA), ("/CALL", RA),
              ("F2", "not veldon-ra-notice")]
# The longest display name the door makes.
LONG_NAME = b"ABCDEFGHIJKL"


def read(name):
    with open(os.path.join(SAMPLE, name), "rb") as f:
        return f.read()


def placeholders(text):
    return set(w.rstrip(b"@") for w in text.split(b" ") if re.match(rb"^#[123]@?$", w))


class ActionFile(unittest.TestCase):
    def setUp(self):
        self.data = read("ACTIONS.DAT")
        self.table = gen.read_actions(self.data)

    def test_lines_end_in_cr_lf_and_fields_fit_their_cuts(self):
        self.assertTrue(self.data.endswith(b"\r\n"))
        self.assertNotIn(b"\x1a", self.data)
        lines = self.data[:-2].split(b"\r\n")
        self.assertFalse(any(b"\r" in l or b"\n" in l for l in lines), "a line end other than CR LF")
        self.assertEqual(len(lines) % 8, 0, "eight lines per action, nothing else")
        cuts = [20, 10, 90, 90, 90, 40]
        for i, line in enumerate(lines):
            field = i % 8
            if field < 6:
                self.assertLessEqual(len(line), cuts[field], "line %d is cut by the door" % (i + 1))
                self.assertEqual(line, line.strip(b" "), "line %d has blanks at an end" % (i + 1))
            else:
                self.assertRegex(line, rb"^[0-9]+$", "line %d: a colour number" % (i + 1))
            self.assertFalse(any(b < 32 or b == 127 for b in line), "line %d holds a control byte" % (i + 1))

    def test_at_least_forty_complete_reachable_actions(self):
        self.assertGreaterEqual(len(self.table), 40)
        self.assertEqual(len(self.table) * 8, self.data.count(b"\r\n"), "every block is loaded")
        words = [w for a in self.table for w in (a.word, a.short)]
        self.assertEqual(len(words), len(set(words)), "words and short forms are distinct")
        for a in self.table:
            name = a.word.decode()
            self.assertRegex(a.word, rb"^/[A-Z0-9]+$", name)
            self.assertRegex(a.short, rb"^/[A-Z0-9]+$", name)
            self.assertLessEqual(len(a.short), len(a.word), name)
            self.assertNotIn(name, COMMANDS)
            self.assertNotIn(a.short.decode(), COMMANDS, name)
            for text in a.texts():
                self.assertTrue(text, name)
            self.assertRegex(a.status, rb"^`[^`']+'$", name + ": a framed status text")
            self.assertTrue(0 < a.fg < 32 and 0 <= a.bg < 8 and (a.fg & 15) != a.bg, name)
        shown, warnings = gen.reachable(self.table)
        self.assertEqual(warnings, [])
        self.assertEqual(len(shown), len(self.table))

    def test_each_text_uses_the_names_it_is_chosen_for(self):
        for a in self.table:
            name = a.word.decode()
            self.assertEqual(placeholders(a.none), {b"#1"}, name)
            self.assertEqual(placeholders(a.one), {b"#1", b"#2"}, name)
            self.assertEqual(placeholders(a.two), {b"#1", b"#2", b"#3"}, name)

    def test_texts_read_well_with_the_longest_names(self):
        for a in self.table:
            for text in a.texts():
                line = gen.expand(text, LONG_NAME, LONG_NAME, LONG_NAME)
                shown = gen.visible(line).rstrip(b" ")
                # The chat shows 79 columns of a line.
                self.assertLessEqual(len(shown), 79, shown)
                # A placeholder glued to a word is copied as written.
                self.assertNotIn(b"#", shown, shown)
                self.assertNotRegex(shown, rb" [.,!?:']", shown)
                self.assertNotRegex(shown, rb"^[-#/]", "the first word would make a private line")

    def test_expansion_of_a_possessive(self):
        laugh = [a for a in self.table if a.word == b"/LAUGH"][0]
        self.assertEqual(gen.expand(laugh.one, b"ANN", b"Bob"), b"`A* ANN laughs at Bob's joke. ")


class ReaderRules(unittest.TestCase):
    """The generator reads the file the way the door does."""

    BLOCK = b"/HUG\r\n/HG\r\nnone\r\none #2\r\ntwo #2 #3\r\n`Hugging'\r\n13\r\n0\r\n"

    def test_cases(self):
        cases = [
            (b"", []),
            (b"\r\n" + self.BLOCK, []),
            (self.BLOCK, [(b"/HUG", b"/HG", b"none", 13, 0)]),
            # A blank line between blocks ends the file.
            (self.BLOCK + b"\r\n" + self.BLOCK, [(b"/HUG", b"/HG", b"none", 13, 0)]),
            # LF and lone CR line ends, Ctrl-Z ends the file.
            (self.BLOCK.replace(b"\r\n", b"\n") + b"\x1a" + self.BLOCK, [(b"/HUG", b"/HG", b"none", 13, 0)]),
            (self.BLOCK.replace(b"\r\n", b"\r"), [(b"/HUG", b"/HG", b"none", 13, 0)]),
            # Long fields are cut and the rest of their line is skipped.
            (b"/" + b"W" * 30 + b"\r\n/" + b"S" * 15 + b"\r\n" + b"x" * 120 + b"\r\n1\r\n2\r\ns\r\n7 8\r\n264\r\n",
             [(b"/" + b"W" * 19, b"/" + b"S" * 9, b"x" * 90, 7, 8)]),
            # A number comes after blank lines; a colour that is no number ends the file.
            (b"/A1\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n14\r\n3\r\n", [(b"/A1", b"", b"", 14, 3)]),
            (b"/A1\r\n/B\r\nn\r\no\r\nt\r\ns\r\nten\r\n0\r\n" + self.BLOCK, [(b"/A1", b"/B", b"n", 0, 0)]),
            # A short last block.
            (b"/A1\r\n/B\r\nn", [(b"/A1", b"/B", b"n", 0, 0)]),
        ]
        for data, want in cases:
            got = [(a.word, a.short, a.none, a.fg, a.bg) for a in gen.read_actions(data)]
            self.assertEqual(got, want, data)
        self.assertEqual(gen.read_actions(cases[6][0])[0].bg, 8, "264 is stored in one byte")


def page_names(stem):
    names = sorted(n for n in os.listdir(SAMPLE) if re.match(r"^%s[0-9]+\.(ANS|ASC)$" % stem, n))
    pages = len(names) // 2
    return pages, names


class Pages(unittest.TestCase):
    def test_action_pages_are_what_the_generator_makes(self):
        pages = gen.make_pages(gen.read_actions(read("ACTIONS.DAT")))
        count, names = page_names("VACTION")
        self.assertEqual(count, len(pages))
        self.assertEqual(names, sorted("VACTION%d.%s" % (n, e) for n in range(1, count + 1) for e in ("ANS", "ASC")))
        for n, (ans, asc) in enumerate(pages, 1):
            self.assertEqual(read("VACTION%d.ANS" % n), ans, "run scripts/make_action_pages.py sample")
            self.assertEqual(read("VACTION%d.ASC" % n), asc, "run scripts/make_action_pages.py sample")

    def test_every_action_is_listed_once(self):
        table = gen.read_actions(read("ACTIONS.DAT"))
        listed = b"".join(read(n) for n in page_names("VACTION")[1] if n.endswith(".ASC"))
        for a in table:
            row = rb"\r\n  " + re.escape(a.word) + rb" +" + re.escape(a.short) + rb" "
            self.assertEqual(len(re.findall(row, listed)), 1, a.word)

    def test_screens_fit_the_door_screen_and_ans_and_asc_say_the_same(self):
        for stem in ("VHELP", "VACTION"):
            count, _ = page_names(stem)
            self.assertGreaterEqual(count, 1)
            # Escape turns to page 9: a list of more pages cannot be left with it.
            self.assertLessEqual(count, 8)
            for n in range(1, count + 1):
                ans, asc = read("%s%d.ANS" % (stem, n)), read("%s%d.ASC" % (stem, n))
                self.assertNotIn(b"\x1b", asc)
                self.assertEqual(re.sub(rb"\x1b\[[0-9;]*m", b"", ans), asc)
                self.assertFalse(re.search(rb"\x1b(?!\[[0-9;]*m)", ans), "only colours in the .ANS")
                lines = asc.split(b"\r\n")
                self.assertEqual(lines[-1], b"", "the last line ends with CR LF")
                # 24 rows: a 24th line end would scroll the page.
                self.assertLessEqual(len(lines) - 1, 23, "%s%d" % (stem, n))
                for line in lines:
                    self.assertLessEqual(len(line), 79)
                    self.assertFalse(any(b < 32 for b in line))
                last = "Any key: back to the pub" if n == count else "Any key: next page      Esc: back to the pub"
                self.assertIn(last.encode(), lines[-2])
                self.assertIn(("page %d of %d" % (n, count)).encode(), lines[1])

    def test_help_names_every_command_and_key(self):
        count, names = page_names("VHELP")
        text = b"".join(read(n) for n in names if n.endswith(".ASC")).decode("cp437")
        for word in COMMANDS + KEYS:
            self.assertRegex(text, r"(^|[ ,])%s($|[ ,\r])" % re.escape(word), word)
        lines = text.split("\r\n")
        for word, builds in BUILD_ONLY:
            rows = [l for l in lines if re.match(r"^  %s[ ,]" % re.escape(word), l)]
            self.assertEqual(len(rows), 1, word)
            self.assertTrue(rows[0].endswith("  " + builds), rows[0])

    def test_help_pages_are_what_their_script_makes(self):
        pages = make_help_pages.make_pages()
        count, _ = page_names("VHELP")
        self.assertEqual(count, len(pages))
        for n, (ans, asc) in enumerate(pages, 1):
            self.assertEqual(read("VHELP%d.ANS" % n), ans, "run scripts/make_help_pages.py sample")
            self.assertEqual(read("VHELP%d.ASC" % n), asc, "run scripts/make_help_pages.py sample")


class Generator(unittest.TestCase):
    """What a sysop runs: pages made anew, old ones gone, --check tells."""

    def run_main(self, *args):
        err = io.StringIO()
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(err):
            return gen.main(list(args)), err.getvalue()

    def test_pages_made_anew_and_leftovers_removed(self):
        d = tempfile.mkdtemp()
        try:
            shutil.copy(os.path.join(SAMPLE, "ACTIONS.DAT"), d)
            for name in ("VACTION9.ANS", "vaction7.asc", "VACTION1.ASC", "VHELP5.ANS"):
                with open(os.path.join(d, name), "wb") as f:
                    f.write(b"old\r\n")
            self.assertEqual(self.run_main("--check", d)[0], 1)
            self.assertEqual(self.run_main(d), (0, ""))
            count = len(gen.make_pages(gen.read_actions(read("ACTIONS.DAT"))))
            want = ["ACTIONS.DAT", "VHELP5.ANS"] + ["VACTION%d.%s" % (n, e) for n in range(1, count + 1)
                                                    for e in ("ANS", "ASC")]
            self.assertEqual(sorted(os.listdir(d)), sorted(want))
            self.assertEqual(self.run_main("--check", d)[0], 0)
            # An action list of one entry with a lower-case word: one page, and a warning.
            with open(os.path.join(d, "ACTIONS.DAT"), "wb") as f:
                f.write(b"/hug\r\n/HG\r\na\r\nb #2\r\nc #2 #3\r\ns\r\n1\r\n0\r\n")
            code, err = self.run_main(d)
            self.assertEqual(code, 0)
            self.assertIn("/hug: the word must be a slash and capitals", err)
            self.assertEqual(sorted(os.listdir(d)), ["ACTIONS.DAT", "VACTION1.ANS", "VACTION1.ASC", "VHELP5.ANS"])
            # No action file: an error, nothing touched.
            os.remove(os.path.join(d, "ACTIONS.DAT"))
            self.assertEqual(self.run_main(d)[0], 1)
            self.assertIn("VACTION1.ANS", os.listdir(d))
        finally:
            shutil.rmtree(d)

    def test_an_empty_file_gives_one_page_that_says_so(self):
        pages = gen.make_pages(gen.read_actions(b""))
        self.assertEqual(len(pages), 1)
        self.assertIn(b"no actions yet", pages[0][1])

    def test_escape_note_with_more_than_eight_pages(self):
        block = b"/A%d\r\n\r\nx\r\nx #2\r\nx #2 #3\r\ns\r\n1\r\n0\r\n"
        pages = gen.make_pages(gen.read_actions(b"".join(block % n for n in range(200))))
        self.assertGreater(len(pages), 9)
        self.assertIn(b"Esc: page 9", pages[0][1])
        self.assertNotIn(b"Esc", pages[8][1])
        self.assertIn(b"Any key: back to the pub", pages[-1][1])


if __name__ == "__main__":
    unittest.main(verbosity=1)
