"""The BBS builds on a BBS of files made byte by byte from the layouts:
invitations into a RemoteAccess node's message file, the node-message
screen, the exit semaphore, the notice edition's message notice, PCBoard's
who's-online list, and the plain build without any of them."""

import os
import re
import sys
import time

from common import Pub, enter_pub, leave, test

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "scripts"))
import bbs_fixtures as bbs  # noqa: E402

NOTICE = "Online Message - press <CTRL>-O to view"


def bbs_pub(bindir, program, useron=None, usernet=None, name_option=False):
    """A pub whose VELDON.CFG names a node-file directory (line 2) and a BBS
    directory (line 3), with the BBS files given."""
    pub = Pub(bindir, program)
    pub.bbs = os.path.join(pub.root, "bbs") + "/"
    pub.nodefiles = os.path.join(pub.root, "nodes") + "/"
    os.makedirs(pub.bbs)
    os.makedirs(pub.nodefiles)
    cfg = os.path.join(pub.data, "VELDON.CFG")
    with open(cfg, "rb") as f:
        lines = f.read().split(b"\r\n")
    lines[1] = pub.nodefiles.encode()
    lines[2] = pub.bbs.encode()
    lines[5] = b"ON" if name_option else b"OFF"
    with open(cfg, "wb") as f:
        f.write(b"\r\n".join(lines))
    if useron is not None:
        bbs.write(pub.bbs + "USERON.BBS", b"".join(useron))
    if usernet is not None:
        bbs.write(pub.bbs + "USERNET.XXX", b"".join(usernet))
    return pub


def node_files(pub):
    return sorted(os.listdir(pub.nodefiles))


def rows_with(node, text):
    return [r for r in node.term.rows() if text in r]


@test(programs=["veldon-ra", "veldon-ra-notice"])
def invitation_reaches_a_caller_elsewhere_on_the_bbs(bindir, program):
    pub = bbs_pub(bindir, program, useron=[
        bbs.useron_entry("ANNIE SMITH", "Annie", status=2),
        bbs.useron_entry("BOB JONES", "Bobby", status=2),
        bbs.nobody(),
    ])
    try:
        # The display name comes from USERON.BBS, not from the drop file.
        ann = pub.node(1, "Ann Smith", console=True)
        enter_pub(ann, "ANNIE SMITH")
        # Who's online: Bob reads messages elsewhere on the BBS.
        ann.send("\x17")
        ann.wait_text("Reading/posting messages")
        row = rows_with(ann, "Node: 2")[0]
        assert row[15:22] == "Node: 2" and row[25:34] == "BOB JONES", row
        assert row[48:72] == "Reading/posting messages", row
        row = rows_with(ann, "Node: 1")[0]
        assert row[25:36] == "ANNIE SMITH" and row[48:63] == "VeLDoN Pub Chat", row
        assert not rows_with(ann, "Node: 3")
        ann.send(" ")
        ann.wait_for(lambda: "( ANNIE SMITH )" in ann.term.row(1), what="back in the chat")
        # Node 2 has a caller elsewhere, node 3 nobody: one invitation.
        ann.send("/INVITE 2 3\r")
        ann.wait_text("ANNIE SMITH is inviting BOB JONES into the PUB")
        assert node_files(pub) == ["NODE2.RA"], node_files(pub)
        with open(pub.nodefiles + "NODE2.RA", "rb") as f:
            assert f.read() == bbs.invitation("ANNIE SMITH")
        assert pub.record(1)["lines"][0] == "ANNIE SMITH is inviting BOB JONES into the PUB"
        # Bob comes into the door and reads it: in colour, then it is gone.
        bob = pub.node(2, "Bob Jones", console=True)
        enter_pub(bob, "BOB JONES")
        bob.send("\x0f")
        bob.wait_text("ANNIE SMITH is inviting you into the VeLDoN Pub for a CHAT")
        r = [i for i, line in enumerate(bob.term.rows()) if "inviting you" in line][0]
        line = bob.term.screen.buffer[r]
        assert (line[0].fg, line[0].bold) == ("brown", True), line[0]    # the name in yellow
        assert (line[12].fg, line[12].bold) == ("green", True), line[12]  # the words in light green
        assert (line[37].fg, line[37].bold) == ("blue", False), line[37]  # VeLDoN in blinking blue
        assert re.search(rb"\x1b\[[0-9;]*5;34mVeLDoN", bytes(bob.term.raw)), "VeLDoN does not blink"
        assert (line[54].fg, line[54].bold) == ("brown", True), line[54]  # CHAT in yellow
        assert b"\x0b" not in bytes(bob.term.raw)
        assert node_files(pub) == []
        bob.send(" ")
        bob.wait_for(lambda: "( BOB JONES )" in bob.term.row(1), what="Bob back in the chat")
        bob.send("/M\r")
        bob.wait_text("No Internode Messages")
        row = rows_with(bob, "No Internode Messages")[0]
        assert row.index("No Internode Messages") == 27, row
        bob.send(" ")
        bob.wait_for(lambda: "( BOB JONES )" in bob.term.row(1), what="Bob back again")
        leave(ann, bob)
    finally:
        pub.close()


@test(programs=["veldon-ra"])
def exit_semaphore_ends_the_door(bindir, program):
    pub = bbs_pub(bindir, program, useron=[bbs.useron_entry("ANN SMITH")])
    try:
        ann = pub.node(1, "Ann Smith")
        enter_pub(ann, "ANN SMITH")
        # One for another node does nothing.
        bbs.write(pub.nodefiles + "RAXit2.1", b"")
        bbs.write(pub.nodefiles + "raxit1.255", b"")
        start = time.time()
        assert ann.wait_exit(timeout=25) == 0
        # The check runs every ten seconds; the door then pauses 5 seconds.
        assert time.time() - start < 10 + 5 + 3, time.time() - start
        assert pub.record(1)["active"] == 0
        assert node_files(pub) == ["RAXit2.1", "raxit1.255"]  # RemoteAccess removes them
    finally:
        pub.close()


@test(programs=["veldon-ra-notice"])
def notice_flashes_while_a_message_waits(bindir, program):
    pub = bbs_pub(bindir, program, useron=[bbs.useron_entry("ANN SMITH")])
    try:
        ann = pub.node(1, "Ann Smith")
        enter_pub(ann, "ANN SMITH")
        assert os.path.getsize(pub.db_path()) == 10 * 1085
        bbs.write(pub.nodefiles + "Node1.ra", bbs.node_message("Sysop: the BBS goes down at midnight."))
        ann.wait_for(lambda: NOTICE in ann.term.row(1), timeout=15, what="the notice in the status bar")
        ann.wait_for(lambda: pub.record(1)["status"] == NOTICE, what="the notice published")
        # It ends after two seconds and comes back at the next check.
        ann.wait_for(lambda: NOTICE not in ann.term.row(1), what="the flash ending")
        ann.wait_for(lambda: NOTICE in ann.term.row(1), timeout=15, what="the notice again")
        ann.send("\x0f")
        ann.wait_text("Sysop: the BBS goes down at midnight.")
        assert node_files(pub) == []
        ann.send(" ")
        ann.wait_for(lambda: "( ANN SMITH )" in ann.term.row(1), what="back in the chat")
        # Read, so no more notices.
        end = time.time() + 12
        while time.time() < end:
            ann.pump(0.1)
            assert NOTICE not in ann.term.row(1), ann.term.row(1)
        assert len(pub.record(1)["bytes"]) == 1085
        leave(ann)
    finally:
        pub.close()


@test(programs=["veldon-pcb"])
def pcboard_whos_online_from_usernet(bindir, program):
    pub = bbs_pub(bindir, program, usernet=[
        bbs.usernet_entry("A", "ANN SMITH"),
        bbs.usernet_entry("T", "BOB JONES-SYSOP"),
        bbs.usernet_entry("Z", "CY YOUNG"),
        bbs.usernet_entry("F", "DEE DEE"),
    ])
    try:
        ann = pub.node(1, "Ann Smith")
        enter_pub(ann, "ANN SMITH")
        ann.send("/WHO\r")
        ann.wait_text("Transferring a File")
        listed = [r for r in ann.term.rows() if r[15:21] == "Node: "]
        assert [r[15:22] for r in listed] == ["Node: 1", "Node: 2", "Node: 4"], listed
        assert listed[0][25:34] == "ANNSMITH " and listed[0][48:66] == "VeLDoN Pub Chat  1", listed[0]
        assert listed[1][25:33] == "BOBJONES" and listed[1][48:67] == "Transferring a File", listed[1]
        assert listed[2][25:32] == "DEEDEE " and listed[2][48:55] == "Unknown", listed[2]
        ann.send("x")
        ann.wait_for(lambda: "( ANN SMITH )" in ann.term.row(1), what="back in the chat")
        # No node messages in this build: the command is an ordinary line.
        ann.send("/O\r")
        ann.wait_for(lambda: ann.term.row(2) == "/O", what="/O as a line")
        leave(ann)
        assert node_files(pub) == []
    finally:
        pub.close()


@test(programs=["veldon"])
def plain_build_opens_no_bbs_screen(bindir, program):
    pub = bbs_pub(bindir, program, useron=[bbs.useron_entry("SOMEONE ELSE")],
                  usernet=[bbs.usernet_entry("A", "SOMEONE ELSE")])
    try:
        bbs.write(pub.nodefiles + "NODE1.RA", bbs.invitation("BOB"))
        ann = pub.node(1, "Ann Smith")
        enter_pub(ann, "ANN SMITH")  # the drop file's name
        before = ann.term.rows()
        ann.send("\x17")
        ann.send("\x0f")
        ann.settle(0.8)
        assert ann.term.rows() == before, ann.term.text()
        ann.send("/WHO\r")
        ann.wait_for(lambda: ann.term.row(2) == "/WHO", what="/WHO as a line")
        ann.send("/INVITE 2\r")
        ann.wait_for(lambda: ann.term.row(3) == "/INVITE 2", what="/INVITE as a line")
        assert "Node: " not in ann.term.text()
        assert pub.record(1)["status"] == "`Chatting in the Pub'"
        leave(ann)
        assert node_files(pub) == ["NODE1.RA"]
    finally:
        pub.close()
