"""The action example of the sysop's guide to actions and screens, played as
written: its eight lines added to the sample ACTIONS.DAT, the lines of its
table typed by Ann, and what the table says everyone reads checked on the
screens of Ann and Bob."""

import os
import re

from common import Pub, enter_pub, leave, test
from harness import ROOT, SAMPLE

GUIDE = os.path.join(ROOT, "docs", "sysop-actions-and-screens.md")


def example():
    """The guide's example block and its table of (typed, read) pairs."""
    with open(GUIDE) as f:
        text = f.read()
    section = text.split("### An example", 1)[1].split("\n### ", 1)[0]
    block = re.findall(r"^```\n(.*?)^```$", section, re.S | re.M)[0]
    rows = re.findall(r"^\| `([^`]+)` \| `([^`]+)` \|$", section, re.M)
    return block, rows


@test(programs=["veldon", "veldon-ra-notice"])
def action_example_of_the_guide(bindir, program):
    block, rows = example()
    assert block.count("\n") == 8 and len(rows) >= 6
    pub = Pub(bindir, program)
    with open(os.path.join(SAMPLE, "ACTIONS.DAT"), "rb") as f:
        actions = f.read()
    with open(os.path.join(pub.data, "ACTIONS.DAT"), "wb") as f:
        f.write(actions + block.replace("\n", "\r\n").encode("cp437"))
    try:
        ann = pub.node(1, "Ann Smith")
        enter_pub(ann, "ANN SMITH")
        bob = pub.node(2, "Bob")
        enter_pub(bob, "BOB")
        ann.send("/MEM the barman\r")
        ann.wait_text("Stored: the barman")
        seen = {}
        for typed, read in rows:
            seen[read] = seen.get(read, 0) + 1
            ann.send(typed + "\r")
            for node in (ann, bob):
                node.wait_for(lambda node=node, read=read: node.term.rows().count(read) == seen[read],
                              what="%r read as %r" % (typed, read))
        # Ann's bar on Bob's screen: the status text in light magenta on black.
        bar = bob.term.row(12)
        assert bar.startswith("( ANN SMITH )") and "`Nudging'" in bar, bar
        at = bar.index("`Nudging'")
        cell = bob.term.screen.buffer[11][at + 1]
        assert (cell.fg, cell.bold, cell.bg) == ("magenta", True, "default"), cell
        leave(ann, bob)
    finally:
        pub.close()
