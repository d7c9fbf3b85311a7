"""Actions between callers, the action-list pages, and a title file that
fails its check."""

import os

from common import Pub, enter_pub, leave, test, window_row  # noqa: F401

# Three actions in the sysop's format: eight lines each, DOS line ends, and
# the last block without a final line end.
ACTIONS = [
    ["/HUG", "/H", "#1 hugs everybody in the pub", "#1 hugs #2", "#1 hugs #2 and #3", "Hugging", "13", "0"],
    ["/TOAST", "/T", "#1 raises a glass", "#1 toasts #2", "#1 toasts #2@ 's and #3@ 's health", "Cheers!", "14",
     "1"],
    ["/WAVE", "", "#1 waves", "#1 waves at #2", "#1 waves at #2 and #3", "Waving", "10", "0"],
    # A sysop's file may hold any byte; none reaches a terminal as a control.
    ["/ZAP", "", "#1 zaps \x1b[2J\x1b[31mthe\x07 lights\x1b]0;pwned\x07", "", "", "\x1b[5mZap\x0c", "12", "0"],
]


def write_actions(pub):
    text = "\r\n".join("\r\n".join(block) for block in ACTIONS)
    with open(os.path.join(pub.data, "ACTIONS.DAT"), "wb") as f:
        f.write(text.encode("cp437"))


def write_pages(pub, count):
    for p in range(1, count + 1):
        body = "\r\n".join(["Actions, page %d of %d" % (p, count), "", "/HUG /TOAST /WAVE", "",
                            "Any key: next page %d" % p]) + "\r\n"
        for ext in (".ANS", ".ASC"):
            with open(os.path.join(pub.data, "VACTION%d%s" % (p, ext)), "wb") as f:
                f.write(body.encode("cp437"))


def status_cell(node, row, text):
    """The first cell of text in a row, with its colours."""
    col = node.term.row(row).index(text)
    return node.term.screen.buffer[row - 1][col]


@test
def actions_reach_the_other_callers(bindir, program):
    pub = Pub(bindir, program)
    try:
        write_actions(pub)
        ann = pub.node(1, "Ann Smith")
        enter_pub(ann, "ANN SMITH")
        bob = pub.node(2, "Bob", console=True)
        enter_pub(bob, "BOB")
        cy = pub.node(3, "Cy Young")
        enter_pub(cy, "CY YOUNG")
        # Three windows of seven rows; on Bob's screen Ann's window is the first below his own.
        bar = window_row(1, 3)
        bob.wait_for(lambda: "( ANN SMITH )" in bob.term.row(bar) and "( CY YOUNG )" in bob.term.row(window_row(2, 3)),
                     what="three windows on Bob's screen")
        # No name, then a node number and a quoted name, then the short form with ALL and MEM.
        ann.send("/hug\r")
        bob.wait_for(lambda: bob.term.row(bar + 1) == "ANN SMITH hugs everybody in the pub", what="the no-name text")
        bob.wait_for(lambda: "(Hugging)" in bob.term.row(bar), what="Ann's status from the action")
        cell = status_cell(bob, bar, "Hugging")
        assert (cell.fg, cell.bold, cell.bg) == ("magenta", True, "default"), cell
        ann.send("/HUG 2\r")
        bob.wait_for(lambda: bob.term.row(bar + 2) == "ANN SMITH hugs BOB", what="the one-name text by node number")
        ann.send("/hug 3 _the whole pub_\r")
        bob.wait_for(lambda: bob.term.row(bar + 3) == "ANN SMITH hugs CY YOUNG and the whole pub",
                     what="the two-name text with a quoted name")
        ann.send("/mem Dee\r")
        ann.send("/t all mem\r")
        # Line 4 is Ann's "/mem" notice, which the others do not see.
        bob.wait_for(lambda: bob.term.row(bar + 5) == "ANN SMITH toasts Everyone's and Dee's health",
                     what="ALL and MEM with the short form")
        assert bob.term.row(bar + 4) == ""
        bob.wait_for(lambda: "(Cheers!)" in bob.term.row(bar), what="the second action's status")
        cell = status_cell(bob, bar, "Cheers!")
        assert (cell.fg, cell.bold, cell.bg) == ("brown", True, "blue")  # pyte calls colour 33 brown, cell
        # Cy sees the same lines; the "/mem" notice stays on Ann's screen.
        cy.wait_for(lambda: cy.term.row(bar + 5) == "ANN SMITH toasts Everyone's and Dee's health", what="Cy's view")
        assert [cy.term.row(bar + i) for i in (1, 2, 3)] == [bob.term.row(bar + i) for i in (1, 2, 3)]
        # The actor's own window shows the expanded lines, the notice between them.
        ann.wait_for(lambda: ann.term.row(6) == "ANN SMITH toasts Everyone's and Dee's health", what="Ann's own window")
        assert ann.term.row(2) == "ANN SMITH hugs everybody in the pub"
        assert ann.term.row(5).endswith("Stored: Dee")
        r = pub.record(1)
        assert (r["status"], r["status_fg"], r["status_bg"]) == ("Cheers!", 14, 1), r
        # Each expansion ends with a blank, as stored and published.
        assert r["lines"][:3] == ["ANN SMITH hugs everybody in the pub ", "ANN SMITH hugs BOB ",
                                  "ANN SMITH hugs CY YOUNG and the whole pub "], r["lines"]
        # Control bytes of an action show as dots on every screen, the actor's included.
        ann.send("/zap\r")
        zapped = "ANN SMITH zaps .[2J.[31mthe. lights.]0;pwned."
        bob.wait_for(lambda: bob.term.row(bar + 6) == zapped, what="the zap with its control bytes as dots")
        bob.wait_for(lambda: "(.[5mZap.)" in bob.term.row(bar), what="the zap's status as dots")
        for node in (ann, cy):
            node.wait_for(lambda: zapped in node.term.text(), what="the zap on node %d" % node.n)
        for node in (ann, bob, cy):
            assert "ANN SMITH hugs everybody in the pub" in node.term.text(), node.term.text()  # nothing cleared
            assert b"\x1b[2J\x1b[31m" not in node.term.raw and b"\x07" not in node.term.raw
        zaps, the = status_cell(bob, bar + 6, "zaps"), status_cell(bob, bar + 6, "the")
        assert (the.fg, the.bold) == (zaps.fg, zaps.bold), (the, zaps)  # no colour came through
        # A slash word that is no action stays with its sender.
        ann.send("/nosuch thing\r")
        ann.wait_for(lambda: ann.term.row(7) == "/nosuch thing", what="the unknown word in Ann's window")
        # Ann's window has scrolled by one line: the zap one row up, the unknown word not shown.
        bob.wait_for(lambda: bob.term.row(bar + 5) == zapped, what="Ann's window scrolled on Bob's screen")
        bob.settle(0.5)
        assert bob.term.row(bar + 6) == "", bob.term.text()
        leave(ann, bob, cy)
    finally:
        pub.close()


@test
def action_list_pages_turn_and_escape_leaves(bindir, program):
    pub = Pub(bindir, program)
    try:
        write_actions(pub)
        write_pages(pub, 10)
        ann = pub.node(1, "Ann Smith", console=True)
        enter_pub(ann, "ANN SMITH")
        bob = pub.node(2, "Bob")
        enter_pub(bob, "BOB")
        back = "`VeLDoN'" if program == "veldon-ra-notice" else "`Chatting In the Pub'"

        def page(n):
            ann.wait_text("Any key: next page %d" % n)
            assert ann.term.row(1) == "Actions, page %d of 10" % n, ann.term.text()
            ann.settle(0.2)

        ann.send("/a\r")
        page(1)
        bob.wait_for(lambda: "`Reading the Actions'" in bob.term.row(12), what="Ann reading the actions")
        ann.send(" ")
        page(2)
        # Escape jumps to page 9, then the keys turn on to the end.
        ann.send("\x1b")
        page(9)
        ann.send(" ")
        page(10)
        ann.send(" ")
        ann.wait_for(lambda: back in ann.term.row(1), what="the chat screen after the last page")
        bob.wait_for(lambda: back in bob.term.row(12), what="Ann back in the pub")
        # With three pages, Escape on the first leaves at once.
        for p in range(4, 11):
            for ext in (".ANS", ".ASC"):
                os.remove(os.path.join(pub.data, "VACTION%d%s" % (p, ext)))
        ann.send("/actions\r")
        ann.wait_text("Any key: next page 1")
        ann.settle(0.2)
        ann.send("\x1b")
        ann.wait_for(lambda: back in ann.term.row(1), what="the chat screen after Escape")
        assert "Actions, page" not in ann.term.text()
        # Without a first page the list ends at once, without a word.
        for ext in (".ANS", ".ASC"):
            os.remove(os.path.join(pub.data, "VACTION1%s" % ext))
        ann.send("/a\r")
        ann.settle(1.0)
        assert back in ann.term.row(1), ann.term.text()
        assert "missing" not in ann.term.text()
        leave(ann, bob)
    finally:
        pub.close()


@test
def tampered_title_file_shows_the_warning_and_ends(bindir, program):
    pub = Pub(bindir, program)
    try:
        title = os.path.join(pub.data, "VTITLE.ANS")
        with open(title, "rb") as f:
            data = bytearray(f.read())
        data[len(data) // 2] ^= 0x01  # one bit of one byte
        with open(title, "wb") as f:
            f.write(data)
        a = pub.node(4, "Ann Smith")
        a.wait_text("p   r   e   s   s")
        text = a.term.text()
        for line in ("W A R N I N G !", "The Files VTITLE.ANS & VTITLE.ASC may be corrupt", "or tampered with!",
                     "the directory containing these files (usual cause)", " " * 35 + "V E L D O N"):
            assert line in text, (line, text)
        a.send(" ")
        assert a.wait_exit() == 0
        r = pub.record(4)
        assert r["active"] == 0 and r["sequence"] == 0, r  # the pub was never opened
    finally:
        pub.close()


@test
def callers_below_ansi_are_told_that_ansi_is_required(bindir, program):
    pub = Pub(bindir, program)
    try:
        notice = ["ANSI is required to use this door program.", "The ASCII version may be un viewable, if so,",
                  "press <ENTER> then the ESCape key or /Q <enter>"]
        callers = [pub.node(1, "Ann Smith", graphics="NG"), pub.node(2, "Bob", graphics="7E"),
                   pub.node(3, "Cy Young", graphics="GR")]
        for c, told in zip(callers, (True, True, False)):
            c.wait_text(notice[2] if told else "p   r   e   s   s")
        callers[2].settle(0.5)  # time for lines that must not come
        for c, told in zip(callers, (True, True, False)):
            rows = c.term.rows()
            at = next(i for i, r in enumerate(rows) if "p   r   e   s   s" in r)
            assert (rows[at + 1: at + 4] == notice) == told, (c.n, rows)
        # Mode 2 gets the .ASC title, mode 0 the kit's line for the bare name.
        with open(os.path.join(pub.data, "VTITLE.ASC"), "rb") as f:
            first = next(l.strip() for l in f.read().decode("cp437").splitlines() if l.strip())
        assert first and first in callers[0].term.text(), callers[0].term.text()
        assert "File %sVTitle missing - please inform sysop" % pub.data in callers[1].term.text()
        for c, name in zip(callers, ("ANN SMITH", "BOB", "CY YOUNG")):
            c.send(" ")
            c.wait_for(lambda: ("( %s )" % name) in c.term.row(1), what="own window of " + name)
        leave(*callers)
    finally:
        pub.close()
