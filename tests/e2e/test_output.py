"""The caller's screen equals the local screen, cell for cell and colour for
colour, with OUTPUT FULL and with OUTPUT LEAN, over a varied session; with
OUTPUT LEAN an idle caller receives nothing."""

from common import Pub, assert_same_rows, enter_pub, leave, test


def session(bindir, program, output):
    pub = Pub(bindir, program)
    ctl = "OUTPUT %s\r\n" % output
    try:
        ann = pub.node(1, "Ann Smith", console=True, extra_ctl=ctl)
        enter_pub(ann, "ANN SMITH")
        bob = pub.node(2, "Bob", console=True, extra_ctl=ctl)
        enter_pub(bob, "BOB")
        ann.wait_for(lambda: "( BOB )" in ann.term.row(12), what="Bob's window")

        def same(*nodes):
            for node in nodes or (ann, bob):
                assert_same_rows(node)

        same()
        # Typing with colour codes, a backspace and a line that wraps.
        ann.send("hi `4red`G back`")
        ann.send("x\b")
        bob.wait_for(lambda: bob.term.row(13).startswith("hi "), what="Ann typing")
        ann.send("\r")
        long_line = " ".join("word%d" % i for i in range(20))
        ann.send(long_line + "\r")
        bob.wait_for(lambda: "word19" in bob.term.text(), what="the wrapped line")
        bob.send("`Eyellow `9blue and `1dark\r")
        ann.wait_for(lambda: "dark" in ann.term.text(), what="Bob's colours")
        same()
        # A whisper and a backstab, a new text colour.
        bob.send("-1 psst\r#ann is here\r/COLOUR 13\r")
        ann.wait_for(lambda: "<Ssh> psst" in ann.term.text(), what="the whisper")
        bob.send("purple now\r")
        ann.wait_for(lambda: "purple now" in ann.term.text(), what="Bob's new colour")
        same()
        # A third window comes and goes.
        cy = pub.node(3, "Cy Young", console=True, extra_ctl=ctl)
        enter_pub(cy, "CY YOUNG")
        for node in (ann, bob):
            node.wait_for(lambda node=node: "( CY YOUNG )" in node.term.text(), what="Cy's window")
        cy.send("hello all")
        ann.wait_for(lambda: "hello all" in ann.term.text(), what="Cy typing")
        same(ann, bob, cy)
        cy.send("\r/Q\r")
        for node in (ann, bob):
            node.wait_for(lambda node=node: "CY YOUNG" not in node.term.text(), what="Cy gone")
        assert cy.wait_exit() == 0
        same()
        # A screen file and back; a status flash (Ctrl-J).
        ann.send("/help\r")
        ann.wait_text("Any key: next page")
        same(ann)
        ann.send("\x1b")
        ann.wait_for(lambda: "( ANN SMITH )" in ann.term.row(1), what="the chat again")
        ann.send("\n")
        ann.settle(3)
        same()
        if output == "LEAN":
            # Idle callers: not a byte.
            marks = [len(node.term.raw) for node in (ann, bob)]
            ann.settle(2)
            assert [len(node.term.raw) for node in (ann, bob)] == marks
            # One key typed elsewhere: a few bytes besides the key itself.
            mark = len(bob.term.raw)
            ann.send("z")
            bob.wait_for(lambda: bob.term.row(13 + 4).endswith("z") or "z" in bob.term.text(), what="the key")
            bob.settle(0.5)
            sent = len(bob.term.raw) - mark
            assert sent <= 17, (sent, bytes(bob.term.raw[mark:]))
            same()
        leave(ann, bob)
    finally:
        pub.close()


@test
def screens_match_with_full_output(bindir, program):
    session(bindir, program, "FULL")


@test
def screens_match_with_lean_output(bindir, program):
    session(bindir, program, "LEAN")
