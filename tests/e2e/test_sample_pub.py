"""The shipped pub in sample/: every help and action-list page the door shows
is the page's file, whole, on one screen, and the pages turn in order."""

import os
import re
import shutil

from common import Pub, enter_pub, leave, test
from harness import SAMPLE


def page_count(stem):
    return len([n for n in os.listdir(SAMPLE) if re.match(r"^%s[0-9]+\.ANS$" % stem, n)])


def page_rows(stem, n):
    with open(os.path.join(SAMPLE, "%s%d.ASC" % (stem, n)), "rb") as f:
        lines = f.read().decode("cp437").split("\r\n")[:-1]
    return [line.rstrip() for line in lines] + [""] * (24 - len(lines))


def turn_pages(node, stem, count):
    for n in range(1, count + 1):
        want = page_rows(stem, n)
        node.wait_for(lambda: node.term.rows() == want, what="%s%d whole on the screen" % (stem, n))
        node.settle(0.2)
        node.send(" ")


@test(programs=["veldon", "veldon-ra-notice"])
def sample_pages_show_whole_and_turn(bindir, program):
    pub = Pub(bindir, program)
    shutil.copy(os.path.join(SAMPLE, "ACTIONS.DAT"), pub.data)
    back = "`VeLDoN'" if program == "veldon-ra-notice" else "`Chatting In the Pub'"
    try:
        ann = pub.node(1, "Ann Smith")
        enter_pub(ann, "ANN SMITH")
        bob = pub.node(2, "Bob")
        enter_pub(bob, "BOB")
        actions, helps = page_count("VACTION"), page_count("VHELP")
        assert actions >= 2 and helps >= 2
        ann.send("/a\r")
        bob.wait_for(lambda: "`Reading the Actions'" in bob.term.row(12), what="Ann reading the actions")
        turn_pages(ann, "VACTION", actions)
        ann.wait_for(lambda: back in ann.term.row(1), what="the chat after the last action page")
        ann.send("/help\r")
        turn_pages(ann, "VHELP", helps)
        ann.wait_for(lambda: back in ann.term.row(1), what="the chat after the last help page")
        # Escape on the first page of the list goes straight back.
        ann.send("/ACTIONS\r")
        ann.wait_for(lambda: ann.term.rows() == page_rows("VACTION", 1), what="the first action page")
        ann.settle(0.2)
        ann.send("\x1b")
        ann.wait_for(lambda: back in ann.term.row(1), what="the chat after Escape")
        leave(ann, bob)
    finally:
        pub.close()
