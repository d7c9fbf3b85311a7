#!/usr/bin/env python3
"""Makes the help pages VHELP1.ANS/.ASC, VHELP2.ANS/.ASC ... of the shipped
pub from the text below, in the look of the action-list pages.

    python3 scripts/make_help_pages.py sample          # write the pages
    python3 scripts/make_help_pages.py --check sample  # are they up to date?

A sysop may as well draw help pages of their own with an ANSI editor: the
door shows whatever VHELP<n>.ANS/.ASC it finds. Pages left over from a longer
help are deleted here, because the door shows every page it finds.
"""

import sys

import make_action_pages as act

KEY_W = 20
# Where the builds that have a line are named, right-aligned.
BUILDS_END = 79

RA_PCB = "RemoteAccess, PCBoard"
RA = "RemoteAccess"
NOT_NOTICE = "not veldon-ra-notice"

# A page is a list of entries: ("head", text), ("row", key, text[, builds]),
# ("text", text) or ("gap",).
PAGES = [
    [
        ("head", "In the chat"),
        ("row", "Enter", "sends your line; a long line wraps at column 78"),
        ("row", "Backspace", "takes back a character"),
        ("row", "Escape", "erases the line; on an empty line: leave the pub"),
        ("row", "Ctrl-Q, Ctrl-X", "leave the pub"),
        ("row", "Ctrl-J", "flashes your status bar for two seconds"),
        ("row", "Ctrl-L, Ctrl-G", "type a blank"),
        ("row", "Ctrl-W", "who's online on the BBS", RA_PCB),
        ("row", "Ctrl-O", "your node messages", RA),
        ("head", "On the help pages and the list of actions"),
        ("row", "any key", "the next page"),
        ("row", "Escape", "back to the pub"),
        ("row", "Ctrl-S", "pauses a page while it comes in"),
        ("row", "Ctrl-K, Ctrl-C", "skips the rest of a page"),
        ("head", "On who's online and the node messages"),
        ("row", "any key", "back to the pub"),
    ],
    [
        ("head", "Commands (in capitals or small letters)"),
        ("row", "/V 3 7", "windows only for you and nodes 3 and 7"),
        ("row", "/V", "windows for everyone again"),
        ("row", "/STATUS text", "your status text, 38 characters at most"),
        ("row", "/COL 1..15", "the colour of your lines"),
        ("row", "/SCRIPT", "capitals as look-alike PC letters, on or off"),
        ("row", "/ASCII   /ALPHA", "look-alike letters on / off"),
        ("row", "/MEM text", "remembers a text for actions (MEM); /MEM shows it"),
        ("row", "/R   /C", "redraws the screen / empties your window"),
        ("row", "/HELP   /?   HELP", "these pages"),
        ("row", "/A", "the list of actions"),
        ("row", "/Q", "leave the pub"),
        ("row", "/W", "who's online on the BBS", RA_PCB),
        ("row", "/O", "your node messages", RA),
        ("row", "/CALL 3 5", "invites the callers on nodes 3 and 5", RA),
        ("head", "Other words for the same commands"),
        ("text", "/VIEW  /ST  /COLOUR  /COLOR  /AA  /MEMORIZE  /REM  /REMEMBER  /REDRAW"),
        ("text", "/CLEAR  /ACTIONS  /X  /WHO  /M  /INVITE"),
    ],
    [
        ("head", "Private lines"),
        ("row", "-bob psst", "a whisper: only Bob sees it"),
        ("row", "-3 psst", "a whisper to the caller on node 3"),
        ("row", "#bob is late", "a backstab: everyone but Bob sees it"),
        ("row", "/WORD", "no command or action: only you see the line"),
        ("text", "A name with a blank can only be whispered to by node number."),
        ("head", "Colours in a line"),
        ("row", "`1 .. `9  `A .. `F", "colours 1 to 15 for the rest of the line"),
        ("row", "`G", "back to your own colour"),
        ("head", "Actions (/A lists them and their short forms)"),
        ("row", "/HUG", "with no name"),
        ("row", "/HUG bob", "with one name"),
        ("row", "/HUG bob cy", "with two names"),
        ("row", "/HUG 3", "the caller on node 3 (a SHADOW if nobody is)"),
        ("row", "/HUG all", "Everyone"),
        ("row", "/HUG mem", "the text you remembered with /MEM"),
        ("row", "/HUG _Bob Jones_", "a name with a blank, between underscores"),
    ],
    [
        ("head", "The screen"),
        ("text", "Your window is at the top, the other callers' windows below it, each under"),
        ("text", "a bar with the caller's name, status, minutes left and node: you see every"),
        ("text", "line as it is typed. The minutes blink red below 5."),
        ("text", "\"Online Message - press <CTRL>-O to view\": a node message waits for you."),
        ("head", "At the sysop's keyboard"),
        ("row", "F1", "the help of the status line, on or off"),
        ("row", "F2", "chat with the caller; Esc ends it", NOT_NOTICE),
        ("row", "F7, F8", "five minutes more, five minutes less"),
        ("row", "F10", "returns the caller to the BBS"),
        ("head", "A local logon"),
        ("row", "B and Enter", "the node the BBS gave (Enter alone does the same)"),
        ("row", "D and Enter", "the special node 0"),
    ],
]

KEY, TEXT, BUILDS = 11, 7, 8


def _add(line, colour, text):
    # A line is cut at the last column; here that is a mistake in the text.
    if line.width + len(text) > act.WIDTH:
        raise ValueError("too long for the screen: %r" % text)
    return line.add(colour, text)


def render(entry):
    kind = entry[0]
    line = act._Line()
    if kind == "head":
        _add(line, act.HEAD, " " + entry[1])
    elif kind == "row":
        _add(_add(_add(line, TEXT, "  "), KEY, entry[1].ljust(KEY_W)), TEXT, entry[2])
        if len(entry) > 3:
            _add(_add(line, TEXT, " " * max(2, BUILDS_END - line.width - len(entry[3]))), BUILDS, entry[3])
    elif kind == "text":
        _add(line, TEXT, "  " + entry[1])
    return line


def make_pages(pages=PAGES):
    """The help pages: a list of (ANS bytes, ASC bytes)."""
    out = []
    for p, entries in enumerate(pages, 1):
        lines = act._framed_title("VeLDoN Pub Chat  -  Help, page %d of %d" % (p, len(pages)))
        lines += [render(e) for e in entries]
        lines.append(act._Line())
        lines.append(act._footer(p, len(pages)))
        if len(lines) > act.PAGE_ROWS or any(line.width > act.WIDTH for line in lines):
            raise ValueError("help page %d does not fit the screen" % p)
        ans = b"".join(line.ans() + b"\r\n" for line in lines[:-1]) + lines[-1].ans() + b"\x1b[0m\r\n"
        asc = b"".join(line.asc() + b"\r\n" for line in lines)
        out.append((ans, asc))
    return out


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    if len(args) != 1 or args[0].startswith("-"):
        sys.stderr.write("usage: make_help_pages.py [--check] DATA_DIR\n")
        return 2
    data_dir = args[0]
    pages = make_pages()
    out_of_date = act.sync_pages(data_dir, "VHELP", pages, check)
    if check:
        if out_of_date:
            sys.stderr.write("out of date in %s: %s\n" % (data_dir, " ".join(out_of_date)))
            sys.stderr.write("run: python3 scripts/make_help_pages.py %s\n" % data_dir)
            return 1
        return 0
    print("%d help pages in %s" % (len(pages), data_dir))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
