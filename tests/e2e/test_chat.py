"""The chat between nodes: arrival and departure, typing, private lines,
views, help pages, the title, local logon and the sysop tool."""

import os
import re
import signal
import time

from common import Pub, Terminal, assert_same_rows, enter_pub, leave, test, window_row  # noqa: F401
from harness import SAMPLE


@test
def two_nodes_see_each_other_come_and_go(bindir, program):
    pub = Pub(bindir, program)
    try:
        a = pub.node(1, "Ann Smith", console=True)
        enter_pub(a, "ANN SMITH")
        r = pub.record(1)
        notice = program == "veldon-ra-notice"
        assert r["active"] == 1 and r["sequence"] >= 2, r
        assert r["name"] == "ANN SMITH" and r["time_left"] == "60" and r["current_line"] == 1, r
        assert r["status"] == ("`VeLDoN'" if notice else "`Chatting in the Pub'"), r
        assert (r["status_fg"], r["status_bg"], r["text_colour"]) == (11, 0, 11), r
        assert r["lines"] == [""] * 10, r
        b = pub.node(2, "Bob Jones", console=True)
        enter_pub(b, "BOB JONES")
        assert pub.record(2)["active"] == 1
        # Two windows of ten line rows: the other node's bar on row 12.
        a.wait_for(lambda: "( BOB JONES )" in a.term.row(window_row(1, 2)), what="Bob's window on Ann's screen")
        b.wait_for(lambda: "( ANN SMITH )" in b.term.row(window_row(1, 2)), what="Ann's window on Bob's screen")
        assert_same_rows(a)
        assert_same_rows(b)
        # A third caller: three windows of seven rows each.
        c = pub.node(3, "Cy Young")
        enter_pub(c, "CY YOUNG")
        for node in (a, b):
            node.wait_for(lambda node=node: "( CY YOUNG )" in node.term.row(window_row(2, 3)), what="Cy's window")
        assert "( BOB JONES )" in a.term.row(window_row(1, 3))
        assert_same_rows(a)
        assert_same_rows(b)
        # Bob leaves with Ctrl-Q: gone from the others' screens, record inactive.
        b.send("\x11")
        a.wait_for(lambda: "BOB JONES" not in a.term.text(), what="Bob gone from Ann's screen")
        a.wait_for(lambda: "( CY YOUNG )" in a.term.row(window_row(1, 2)), what="the two-window layout")
        assert_same_rows(a)
        assert b.wait_exit() == 0
        assert pub.record(2)["active"] == 0
        # Cy hangs up (SIGHUP).
        c.child.kill(signal.SIGHUP)
        a.wait_for(lambda: "CY YOUNG" not in a.term.text(), what="Cy gone")
        assert c.wait_exit() == 0
        assert pub.record(3)["active"] == 0
        # Dee's line drops: the pseudo-terminal is closed under the door.
        d = pub.node(4, "Dee Dee")
        enter_pub(d, "DEE DEE")
        a.wait_for(lambda: "( DEE DEE )" in a.term.row(window_row(1, 2)), what="Dee's window")
        status = d.hang_up()
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
        a.wait_for(lambda: "DEE DEE" not in a.term.text(), what="Dee gone")
        assert pub.record(4)["active"] == 0
        a.send("\x11")
        assert a.wait_exit() == 0
        assert pub.record(1)["active"] == 0
    finally:
        pub.close()


@test
def three_callers_chat(bindir, program):
    pub = Pub(bindir, program)
    try:
        ann = pub.node(1, "Ann Smith", console=True)
        enter_pub(ann, "ANN SMITH")
        bob = pub.node(2, "Bob", console=True)
        enter_pub(bob, "BOB")
        cy = pub.node(3, "Cy Young", console=True)
        enter_pub(cy, "CY YOUNG")
        # Three windows of seven rows: own at row 1, the others at 9 and 17.
        for node, first, second in ((ann, "BOB", "CY YOUNG"), (bob, "ANN SMITH", "CY YOUNG"),
                                    (cy, "ANN SMITH", "BOB")):
            node.wait_for(lambda node=node, first=first: ("( %s )" % first) in node.term.row(9),
                          what="window 1 of node %d" % node.n)
            node.wait_for(lambda node=node, second=second: ("( %s )" % second) in node.term.row(17),
                          what="window 2 of node %d" % node.n)
        # Ann's line grows on the other screens key by key, in her window.
        typed = ""
        for ch in "hello pub":
            ann.send(ch)
            typed += ch
            for node in (bob, cy):
                node.wait_for(lambda node=node, typed=typed: node.term.row(10) == typed.rstrip(),
                              what="%r in Ann's window" % typed)
        assert ann.term.row(2) == "hello pub"
        ann.send("\r")
        ann.send("second")
        for node in (bob, cy):
            node.wait_for(lambda node=node: node.term.row(11) == "second", what="Ann's second line")
            assert node.term.row(10) == "hello pub"
        ann.send("\r")
        # A whisper reaches only Bob; a backstab everyone but Bob.
        ann.send("-bob psst\r")
        bob.wait_for(lambda: bob.term.row(12) == "<Ssh> psst", what="the whisper on Bob's screen")
        cy.settle(0.5)
        assert cy.term.row(12) == "", cy.term.text()
        assert ann.term.row(4) == "-bob psst"
        ann.send("#Bob is late\r")
        cy.wait_for(lambda: cy.term.row(13) == "<BackStab Bob> is late", what="the backstab on Cy's screen")
        bob.settle(0.5)
        assert bob.term.row(13) == "", bob.term.text()
        # A whisper by node number.
        cy.send("-1 just you\r")
        ann.wait_for(lambda: ann.term.row(18) == "<Ssh> just you", what="the whisper to node 1")
        bob.settle(0.5)
        assert bob.term.row(18) == ""
        for node in (ann, bob, cy):
            assert_same_rows(node)
        # Bob views only node 3: two windows of ten rows.
        bob.send("/V 3\r")
        bob.wait_for(lambda: "( CY YOUNG )" in bob.term.row(12), what="Cy in Bob's only other window")
        assert "ANN SMITH" not in bob.term.text()
        assert_same_rows(bob)
        bob.send("/V\r")
        bob.wait_for(lambda: "( ANN SMITH )" in bob.term.row(9), what="every node again")
        # Cy leaves: the others redraw in the two-window layout.
        cy.send("/Q\r")
        for node, other in ((ann, "BOB"), (bob, "ANN SMITH")):
            node.wait_for(lambda node=node, other=other: ("( %s )" % other) in node.term.row(12),
                          what="the two-window layout on node %d" % node.n)
            assert "CY YOUNG" not in node.term.text()
            assert_same_rows(node)
        assert cy.wait_exit() == 0
        leave(ann, bob)
    finally:
        pub.close()


@test(programs=["veldon", "veldon-ra-notice"])
def a_whisper_that_reaches_nobody_tells_its_sender(bindir, program):
    """A whisper by the first word of a two-word name finds nobody: its sender
    is told who was not found and the node number that reaches that caller;
    the caller named sees nothing of it, and whispers that do reach someone
    (by node number, by a one-word name) tell the sender nothing."""
    pub = Pub(bindir, program)
    try:
        ann = pub.node(1, "Ann Smith")
        enter_pub(ann, "ANN SMITH")
        bo = pub.node(2, "Bo", console=True)
        enter_pub(bo, "BO")
        bo.wait_for(lambda: "( ANN SMITH )" in bo.term.row(window_row(1, 2)), what="Ann's window")
        cases = [
            ("-ann psst", "Nobody here is called ann: whisper to ANN SMITH by node number, -1 hi"),
            ("-zed psst", "Nobody here is called zed (whisper a name with a blank by its node number)"),
            ("-1 psst", None),
        ]
        row = 2
        for line, notice in cases:
            bo.send(line + "\r")
            bo.wait_for(lambda: bo.term.row(row) == line, what=line + " in Bo's window")
            if notice:
                # A notice's first byte, 0xFF, shows as a blank.
                bo.wait_for(lambda: bo.term.row(row + 1) in (" " + notice, "\xa0" + notice),
                            what="the notice under " + line)
                row += 2
            else:
                row += 1
        ann.wait_for(lambda: "<Ssh> psst" in ann.term.text(), what="the whisper by node number")
        bo.settle(0.5)
        assert bo.term.row(row) == "", bo.term.text()
        # Ann's screen holds the one whisper that reached her, no notice.
        assert "Nobody" not in ann.term.text() and ann.term.text().count("psst") == 1, ann.term.text()
        # A whisper that reaches its one-word name: no notice.
        ann.send("-bo hi\r")
        bo.wait_for(lambda: "<Ssh> hi" in bo.term.text(), what="Ann's whisper")
        ann.settle(0.5)
        assert "Nobody" not in ann.term.text(), ann.term.text()
        assert_same_rows(bo)
        leave(ann, bo)
    finally:
        pub.close()


@test
def help_pages_and_back(bindir, program):
    pub = Pub(bindir, program)
    try:
        ann = pub.node(1, "Ann Smith", console=True)
        enter_pub(ann, "ANN SMITH")
        bob = pub.node(2, "Bob")
        enter_pub(bob, "BOB")
        # A key typed while a page is still being sent is thrown away, so
        # each key waits for the page's last line.
        pages = len([n for n in os.listdir(SAMPLE) if re.match(r"^VHELP[0-9]+\.ANS$", n)])
        assert pages >= 2
        ann.send("hi\r/help\r")
        ann.wait_text("Any key: next page")
        assert "Help, page 1 of %d" % pages in ann.term.text()
        assert_same_rows(ann)
        bob.wait_for(lambda: "`Reading the help'" in bob.term.row(12), what="Ann reading the help")
        for n in range(2, pages + 1):
            ann.send(" ")
            ann.wait_text("Help, page %d of %d" % (n, pages))
            ann.wait_text("Any key: back to the pub" if n == pages else "Any key: next page")
            ann.settle(0.2)
        ann.send(" ")
        back = "`VeLDoN'" if program == "veldon-ra-notice" else "`Chatting In the Pub'"
        ann.wait_for(lambda: back in ann.term.row(1), what="the chat screen again")
        assert ann.term.row(2) == "hi"
        bob.wait_for(lambda: back in bob.term.row(12), what="Ann back in the pub")
        # Escape on the first page goes straight back.
        ann.send("/?\r")
        ann.wait_text("Any key: next page")
        ann.settle(0.2)
        ann.send("\x1b")
        ann.wait_for(lambda: back in ann.term.row(1), what="the chat screen after Escape")
        leave(ann, bob)
    finally:
        pub.close()


@test
def title_and_chat_screen_match_the_local_screen(bindir, program):
    pub = Pub(bindir, program)
    try:
        a = pub.node(5, "Ann Smith", console=True)
        a.wait_text("p   r   e   s   s")
        assert_same_rows(a)
        assert "P \u00b7 U \u00b7 B \u00b7 C \u00b7 H \u00b7 A \u00b7 T" in a.term.text()
        a.send(" ")
        a.wait_for(lambda: "( ANN SMITH )" in a.term.row(1))
        assert_same_rows(a)
        # The status line of the local screen (row 25 of the console).
        a.wait_for(lambda: "VeLDoN Pub Chat - Node 5" in a.console.row(25), what="status line")
        assert "ANN SMITH" in a.console.row(25)
        a.send("\x1b")  # Escape on an empty line ends the door
        assert a.wait_exit() == 0
        assert "Tries" in a.console.text()
    finally:
        pub.close()


@test
def local_logon_demo(bindir, program):
    pub = Pub(bindir, program)
    try:
        import pexpect
        node_dir = os.path.join(pub.root, "local")
        os.makedirs(node_dir)
        with open(os.path.join(node_dir, "VELDON.CTL"), "w") as f:
            f.write("SYSOPFIRST The\r\nSYSOPLAST Sysop\r\nBBSTYPE LOCAL\r\n")
        env = dict(os.environ, VELDON=pub.data)
        child = pexpect.spawn(os.path.join(pub.bindir, program), ["/N3"], cwd=node_dir, env=env,
                              dimensions=(25, 80), echo=False)
        term = Terminal(25, "utf-8")

        def wait(text, timeout=10):
            end = time.time() + timeout
            while time.time() < end:
                try:
                    term.feed(child.read_nonblocking(65536, timeout=0.05))
                except (pexpect.TIMEOUT, pexpect.EOF):
                    pass
                if text in term.text():
                    return
            raise AssertionError("timed out waiting for %r:\n%s" % (text, term.text()))

        wait("Local Logon")
        wait("leave blank for The Sysop")
        child.send(b"\r")
        wait("(B/D)?")
        assert "You have logged on LOCALLY on NODE 3" in term.text()
        child.send(b"B\r")
        wait("p   r   e   s   s")
        child.send(b" ")
        wait("( THE SYSOP )")
        assert "VeLDoN Pub Chat - Node 3" in term.row(25)
        assert pub.record(3)["active"] == 1
        child.send(b"\x11")
        wait("Tries      Hits         Writes")
        child.expect(pexpect.EOF, timeout=20)
        child.close()
        assert child.exitstatus == 0
        assert pub.record(3)["active"] == 0
    finally:
        pub.close()


@test
def refused_node_and_missing_database(bindir, program):
    pub = Pub(bindir, program)
    try:
        bad = pub.node(12, "Ann Smith")
        line = b"VeLDoN Pub Chat runs on nodes 0 to 9 only, not on node 12."
        bad.wait_text(line.decode())
        assert bad.wait_exit() == 3
        # Once, on one row: standard error is this caller's terminal too, so
        # the copy that would go there is left out.
        assert bad.term.raw.count(line) == 1, bad.term.raw
        os.unlink(pub.db_path())
        lost = pub.node(2, "Bob Jones")
        lost.wait_text("p   r   e   s   s")
        lost.send(" ")
        lost.wait_text("Whoops! Can't Find the VELDONDB.ASE file in")
        lost.wait_text("your DATA Directry: " + pub.data)
        assert lost.wait_exit() == 0
        assert not os.path.exists(pub.db_path())
    finally:
        pub.close()


@test
def sysop_tool(bindir, program):
    pub = Pub(bindir, program)
    try:
        r = pub.tool(["create", pub.data], check=False)
        assert r.returncode == 1 and "already exists" in r.stderr, r
        r = pub.tool(["check", pub.data])
        assert "ten %d-byte records" % (1085 if program == "veldon-ra-notice" else 1084) in r.stdout, r.stdout
        assert "nobody is in the pub" in pub.tool(["show", pub.data]).stdout
        a = pub.node(6, "Ann Smith")
        enter_pub(a, "ANN SMITH")
        shown = pub.tool(["show", pub.data]).stdout
        assert "node 6" in shown and "ANN SMITH" in shown and ("Chatting" in shown or "VeLDoN" in shown), shown
        a.child.kill(signal.SIGKILL)  # a crashed door leaves its record active
        a.wait_exit()
        assert pub.record(6)["active"] == 1
        assert "no longer in the pub" in pub.tool(["clear", "6", pub.data]).stdout
        assert pub.record(6)["active"] == 0
        assert pub.record(6)["name"] == "ANN SMITH"
        for args, code, text in ((["clear", "10", pub.data], 2, "0 to 9"), (["frob"], 2, "unknown command"),
                                 (["show", "/nonexistent/x"], 1, "cannot open"), (["show", ""], 1, "cannot open"),
                                 # A path ending in "/" is a directory, made or not.
                                 (["create", pub.root + "/none/"], 1,
                                  pub.root + "/none/VELDONDB.ASE: cannot create: No such file or directory")):
            r = pub.tool(args, check=False)
            assert r.returncode == code and text in r.stderr, (args, r)
        with open(os.path.join(pub.root, "short.ase"), "wb") as f:
            f.write(b"\0" * 100)
        r = pub.tool(["check", os.path.join(pub.root, "short.ase")], check=False)
        assert r.returncode == 1 and "100 bytes is not a pub database" in r.stderr, r.stderr
    finally:
        pub.close()
