#!/usr/bin/env python3
"""Makes the README pictures from the real programs: callers on pseudo-
terminals in a pub with the sample data, their screens read through the pyte
terminal emulator, written out as CP437 ANSI files and drawn as PNG by
ansilove.

    /usr/bin/python3 scripts/screenshots.py --bin build docs/

Writes title.png (the title screen) and chat.png (three callers, an action
and a line being typed) into the directory given. Needs python3-pexpect,
python3-pyte and ansilove (scripts/deps.sh installs them).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from common import enter_pub  # noqa: E402
from harness import SAMPLE, Pub  # noqa: E402

COLOURS = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]


def sgr(cell):
    fg = COLOURS.index(cell.fg) if cell.fg in COLOURS else 7
    bg = COLOURS.index(cell.bg) if cell.bg in COLOURS else 0
    if cell.reverse:
        fg, bg = bg, fg
    codes = ["0"] + (["1"] if cell.bold else []) + (["5"] if getattr(cell, "blink", False) else []) + \
        [str(30 + fg), str(40 + bg)]
    return "\x1b[" + ";".join(codes) + "m"


def screen_as_ansi(screen):
    """The emulator's screen as a CP437 ANSI file: each row placed with a
    cursor move and written whole, so that the picture has every row."""
    out = bytearray()
    for y in range(screen.lines):
        out += b"\x1b[%d;1H" % (y + 1)
        current = None
        row = screen.buffer[y]
        for x in range(screen.columns):
            cell = row[x]
            attrs = sgr(cell)
            if attrs != current:
                out += attrs.encode("ascii")
                current = attrs
            out += (cell.data or " ").encode("cp437", "replace")
    out += b"\x1b[0m"
    return bytes(out)


def to_png(screen, work, name, out_dir):
    ans = os.path.join(work, name + ".ans")
    with open(ans, "wb") as f:
        f.write(screen_as_ansi(screen))
    png = os.path.join(out_dir, name + ".png")
    subprocess.run(["ansilove", "-q", "-c", "80", "-o", png, ans], check=True, stdout=subprocess.DEVNULL)
    return png


def title_picture(bindir, work, out_dir):
    pub = Pub(bindir)
    try:
        ann = pub.node(1, "Ann Smith", minutes=45)
        ann.wait_text("p   r   e   s   s")
        ann.settle(0.5)
        return to_png(ann.term.screen, work, "title", out_dir)
    finally:
        pub.close()


def chat_picture(bindir, work, out_dir):
    pub = Pub(bindir)
    shutil.copy(os.path.join(SAMPLE, "ACTIONS.DAT"), pub.data)
    try:
        ann = pub.node(1, "Ann Smith", minutes=45)
        enter_pub(ann, "ANN SMITH")
        bob = pub.node(2, "Bob Jones", minutes=38)
        enter_pub(bob, "BOB JONES")
        cy = pub.node(3, "Cy Young", minutes=52)
        enter_pub(cy, "CY YOUNG")
        for node in (ann, bob, cy):
            node.wait_for(lambda node=node: node.term.text().count("( ") >= 3, what="three windows")

        def say(node, line, shown):
            node.send(line + "\r")
            ann.wait_text(shown)

        say(bob, "evening all! the first round is on me", "the first round is on me")
        say(cy, "/CHEERS Bob", "clinks glasses with Bob")
        say(ann, "/HUG 2 3", "into a group hug")
        say(bob, "`Bwho's up for a game of darts?", "game of darts?")
        say(cy, "count me in, Bob", "count me in")
        # Ann is still typing her answer: the others watch it key by key.
        ann.send("me too, just let me fin")
        bob.wait_text("just let me fin")
        ann.settle(0.8)
        return to_png(ann.term.screen, work, "chat", out_dir)
    finally:
        pub.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", required=True, help="directory of the built programs")
    ap.add_argument("out_dir", help="where the PNG files go")
    args = ap.parse_args()
    if shutil.which("ansilove") is None:
        sys.exit("screenshots.py: ansilove is missing (bash scripts/deps.sh as root installs it)")
    os.makedirs(args.out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="veldon-shots-")
    try:
        for make in (title_picture, chat_picture):
            print(make(args.bin, work, args.out_dir))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
