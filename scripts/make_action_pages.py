#!/usr/bin/env python3
"""Makes the action-list pages VACTION1.ANS/.ASC, VACTION2.ANS/.ASC ... from
the ACTIONS.DAT of a data directory, the way the door reads that file.

    python3 scripts/make_action_pages.py /bbs/veldon/          # write the pages
    python3 scripts/make_action_pages.py --check /bbs/veldon/  # are they up to date?

Run it again after every change to ACTIONS.DAT. Pages left over from a longer
list are deleted, because the door shows every page it finds. Warnings about
entries that callers can never reach go to standard error.

Plain Python 3 standard library; the pages are CP437 text with CR LF line
ends, ANSI colours in the .ANS files and none in the .ASC files.
"""

import os
import re
import sys

CTRL_Z = 0x1A

# Cuts of the eight lines of one action block.
WORD_READ, WORD_KEEP = 100, 20
SHORT_KEEP = 10
TEXT_KEEP = 90
STATUS_KEEP = 40

# The commands of every build: an action with one of these words is never
# reached there, because commands are matched first.
COMMANDS = {
    "/V", "/VIEW", "/STATUS", "/ST", "/SCRIPT", "/AA", "/ASCII", "/ALPHA", "/R", "/REDRAW",
    "/C", "/CLEAR", "/Q", "/X", "/HELP", "/?", "/A", "/ACTIONS", "/W", "/WHO", "/O", "/M",
    "/CALL", "/INVITE", "/COL", "/COLOUR", "/COLOR", "/MEM", "/MEMORIZE", "/REM", "/REMEMBER",
}

# What the door can show: 24 rows, and a line that ends with CR LF on row 24
# would scroll the page, so at most 23 lines; 79 columns, so that no line
# makes a terminal wrap.
PAGE_ROWS = 23
WIDTH = 79
# Escape turns to page 9 (and leaves the list only when there is none).
ESCAPE_PAGE = 9

# The names of the example column.
ACTOR, TARGET_ONE, TARGET_TWO = "Ann", "Bob", "Cy"


class Action(object):
    def __init__(self, word, short, none, one, two, status, fg, bg):
        self.word, self.short = word, short
        self.none, self.one, self.two = none, one, two
        self.status, self.fg, self.bg = status, fg, bg

    def texts(self):
        return (self.none, self.one, self.two)


class _Reader(object):
    """A DOS text-file reader: CR LF, LF or CR end a line, Ctrl-Z ends the file."""

    def __init__(self, data):
        end = data.find(bytes([CTRL_Z]))
        self.b = data if end < 0 else data[:end]
        self.p = 0

    def at_eol(self):
        return self.p >= len(self.b) or self.b[self.p] in (10, 13)

    def skip_line(self):
        while not self.at_eol():
            self.p += 1
        if self.p < len(self.b) and self.b[self.p] == 13:
            self.p += 1
        if self.p < len(self.b) and self.b[self.p] == 10:
            self.p += 1

    def line(self, limit):
        start = self.p
        while not self.at_eol() and self.p - start < limit:
            self.p += 1
        text = self.b[start:self.p]
        self.skip_line()
        return text

    def number(self):
        """A whole number after blanks, tabs and line ends; None when the line holds none."""
        while self.p < len(self.b) and self.b[self.p] in (9, 10, 13, 32):
            self.p += 1
        start = self.p
        while self.p < len(self.b) and self.b[self.p] > 32:
            self.p += 1
        word = self.b[start:self.p].decode("ascii", "replace")
        self.skip_line()
        if word == "":
            return 0
        if not re.match(r"^[+-]?[0-9]+$", word):
            return None
        return int(word) & 0xFF


def read_actions(data):
    """The action table of an ACTIONS.DAT's bytes, in file order."""
    r = _Reader(data)
    table = []
    first = r.line(WORD_READ)
    while first:
        word = first[:WORD_KEEP]
        short = r.line(SHORT_KEEP)
        none, one, two = r.line(TEXT_KEEP), r.line(TEXT_KEEP), r.line(TEXT_KEEP)
        status = r.line(STATUS_KEEP)
        fg = r.number()
        bg = r.number() if fg is not None else None
        table.append(Action(word, short, none, one, two, status, fg or 0, bg or 0))
        if fg is None or bg is None:
            break  # a colour that is no number ends the file
        first = r.line(WORD_READ)
    return table


def _words(text):
    return [w for w in text.split(b" ") if w]


def expand(text, actor, one=b"", two=b""):
    """An action text with its names filled in, as the chat line it becomes."""
    out = b""
    for w in _words(text):
        add = {b"#1": actor + b" ", b"#2": one + b" ", b"#3": two + b" ",
               b"#2@": one, b"#3@": two}.get(w, w + b" ")
        out = (out + add)[:100]
    return out


def visible(line):
    """A chat line as a caller reads it: the colour codes take no column."""
    return re.sub(rb"`[1-9A-Ga-g]", b"", line)


def _sgr(colour):
    """ANSI for a PC colour 0 to 15 on black."""
    code = (30, 34, 32, 36, 31, 35, 33, 37)[colour & 7]
    return ("\x1b[0;1;%dm" if colour & 8 else "\x1b[0;%dm") % code


PLAIN, GREY, HEAD, WORD, SHORT, FRAME, NOTE = 7, 7, 14, 11, 3, 9, 3


class _Line(object):
    """One line of a page, kept as pieces of (colour, CP437 bytes)."""

    def __init__(self):
        self.pieces = []
        self.width = 0

    def add(self, colour, text, limit=WIDTH):
        if isinstance(text, str):
            text = text.encode("cp437")
        text = bytes(b if 32 <= b != 127 else 46 for b in text)[:max(0, limit - self.width)]
        self.pieces.append((colour, text))
        self.width += len(text)
        return self

    def coloured(self, line, base, limit=WIDTH):
        """A chat line with its colour codes, clipped at the limit."""
        colour, i = base, 0
        while i < len(line):
            c = line[i:i + 1]
            if c == b"`" and i + 1 < len(line) and chr(line[i + 1]).upper() in "123456789ABCDEFG":
                code = chr(line[i + 1]).upper()
                colour = base if code == "G" else int(code, 16)
                i += 2
                continue
            self.add(colour, c, limit)
            i += 1
        return self

    def ans(self):
        out, current = b"", None
        for colour, text in self.pieces:
            if text and colour != current:
                out += _sgr(colour).encode("ascii")
                current = colour
            out += text
        return out

    def asc(self):
        return b"".join(t for _, t in self.pieces)


def _framed_title(text):
    inner = WIDTH - 2
    pad = inner - len(text)
    return [
        _Line().add(FRAME, "\u250c" + "\u2500" * inner + "\u2510"),
        _Line().add(FRAME, "\u2502").add(15, " " * (pad // 2) + text + " " * (pad - pad // 2)).add(FRAME, "\u2502"),
        _Line().add(FRAME, "\u2514" + "\u2500" * inner + "\u2518"),
    ]


USAGE = [
    "  With no name, one or two:  /HUG   /HUG Bob   /HUG Bob Cy",
    "  A name may be a node number, ALL, MEM (your /MEM text) or _Two Words_",
]


def _footer(page, pages):
    keys = "  Any key: back to the pub" if page == pages else "  Any key: next page"
    if page != pages:
        if pages < ESCAPE_PAGE:
            keys += "      Esc: back to the pub"
        elif page != ESCAPE_PAGE:
            keys += "      Esc: page %d" % ESCAPE_PAGE
    return _Line().add(NOTE, keys)


def reachable(table):
    """The entries a caller can reach, with warnings for the others."""
    seen, shown, warnings = set(), [], []
    for a in table:
        word = a.word.decode("cp437")
        keys = [k for k in (a.word, a.short) if k]
        if not keys[0].startswith(b"/") or keys[0] != keys[0].upper():
            warnings.append("%s: the word must be a slash and capitals, or no caller can type it" % word)
        if a.short and (not a.short.startswith(b"/") or a.short != a.short.upper()):
            warnings.append("%s: the short form must be a slash and capitals" % word)
        for k in keys:
            if k.decode("cp437") in COMMANDS:
                warnings.append("%s: %s is a command of the door" % (word, k.decode("cp437")))
            elif k in seen:
                warnings.append("%s: %s already belongs to an earlier action" % (word, k.decode("cp437")))
        if all(k in seen or k.decode("cp437") in COMMANDS for k in keys):
            continue
        seen.update(keys)
        shown.append(a)
    return shown, warnings


def make_pages(table):
    """The pages for an action table: a list of (ANS bytes, ASC bytes)."""
    shown, _ = reachable(table)
    word_w = max([len(a.word) for a in shown] + [6])
    short_w = max([len(a.short) for a in shown] + [5])
    per_page = PAGE_ROWS - 3 - 1 - 1 - len(USAGE) - 1 - 1
    pages = max(1, (len(shown) + per_page - 1) // per_page)
    out = []
    for p in range(pages):
        # Spread the actions evenly over the pages, the first pages one longer.
        start = p * (len(shown) // pages) + min(p, len(shown) % pages)
        count = len(shown) // pages + (1 if p < len(shown) % pages else 0)
        lines = _framed_title("VeLDoN Pub Chat  -  Actions, page %d of %d" % (p + 1, pages))
        if shown:
            lines.append(_Line().add(HEAD, "  %-*s  %-*s  Example: %s types the action and the name %s"
                                     % (word_w, "Action", short_w, "Short", ACTOR, TARGET_ONE)))
        else:
            lines.append(_Line().add(HEAD, "  The sysop has set up no actions yet."))
        for a in shown[start:start + count]:
            line = _Line().add(PLAIN, "  ").add(WORD, a.word.ljust(word_w)).add(PLAIN, "  ")
            line.add(SHORT, a.short.ljust(short_w)).add(PLAIN, "  ")
            text = a.one or a.none
            line.coloured(expand(text, ACTOR.encode(), TARGET_ONE.encode(), TARGET_TWO.encode()).rstrip(b" "),
                          GREY)
            lines.append(line)
        lines.append(_Line())
        lines.extend(_Line().add(GREY, u) for u in USAGE)
        lines.append(_footer(p + 1, pages))
        assert len(lines) <= PAGE_ROWS
        ans = b"".join(line.ans() + b"\r\n" for line in lines[:-1]) + lines[-1].ans() + b"\x1b[0m\r\n"
        asc = b"".join(line.asc() + b"\r\n" for line in lines)
        out.append((ans, asc))
    return out


def sync_pages(data_dir, stem, pages, check):
    """Writes STEM<n>.ANS/.ASC for pages into data_dir and removes stale
    ones; with check, only compares. Returns the names out of date."""
    wanted = {}
    for n, (ans, asc) in enumerate(pages, 1):
        wanted["%s%d.ANS" % (stem, n)] = ans
        wanted["%s%d.ASC" % (stem, n)] = asc
    page_name = re.compile(r"^%s([0-9]+)\.(ANS|ASC)$" % stem, re.IGNORECASE)
    stale = [name for name in os.listdir(data_dir)
             if page_name.match(name) and name not in wanted]
    differ = []
    for name, content in sorted(wanted.items()):
        path = os.path.join(data_dir, name)
        try:
            with open(path, "rb") as f:
                same = f.read() == content
        except IOError:
            same = False
        if not same:
            differ.append(name)
            if not check:
                with open(path, "wb") as f:
                    f.write(content)
    if not check:
        for name in stale:
            os.remove(os.path.join(data_dir, name))
    return sorted(differ + stale)


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    if len(args) > 1 or any(a.startswith("-") for a in args):
        sys.stderr.write("usage: make_action_pages.py [--check] [DATA_DIR]\n")
        return 2
    data_dir = args[0] if args else "."
    source = os.path.join(data_dir, "ACTIONS.DAT")
    try:
        with open(source, "rb") as f:
            table = read_actions(f.read())
    except IOError as e:
        sys.stderr.write("%s: %s\n" % (source, e.strerror))
        return 1
    for w in reachable(table)[1]:
        sys.stderr.write("warning: %s\n" % w)
    pages = make_pages(table)
    out_of_date = sync_pages(data_dir, "VACTION", pages, check)
    if check:
        if out_of_date:
            sys.stderr.write("out of date in %s: %s\n" % (data_dir, " ".join(out_of_date)))
            sys.stderr.write("run: python3 %s %s\n" % (sys.argv[0] or "make_action_pages.py", data_dir))
            return 1
        print("%d actions, %d pages up to date" % (len(table), len(pages)))
        return 0
    print("%d actions on %d pages in %s" % (len(table), len(pages), data_dir))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
