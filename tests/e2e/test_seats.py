"""Seats at entry (NODEOFFSET ANY): each door asks a fake relay on the seat
socket beside the pub database for its seat, and takes the seat it is given
as its pub node; the BBS's node stays the BBS's."""

import os
import time

from common import Pub, enter_pub, leave, test, window_row  # noqa: F401
from seats import FakeSeatRelay

FULL = "The pub is full: all its seats are taken. Returning to the BBS."
NO_SEAT = "No seat in the pub can be had now. Returning to the BBS."
LOST = "Your seat in the pub was lost while this board was cut off from the network. Returning to the BBS."
ANY = "NODEOFFSET ANY\r\n"


def read_lines(path):
    with open(path, "rb") as f:
        return f.read().decode().splitlines()


def caller_lines(node):
    """The caller's screen, each row, without the blanks at the ends."""
    return [r.strip() for r in node.term.rows()]


def shows(node, text):
    """The text on the caller's screen from the start of a row, wrapped at
    80 columns as the terminal wraps it (the seat-lost line is longer)."""
    rows = node.term.screen.display
    whole = "".join(rows)
    return any(whole.startswith(text, 80 * i) for i in range(len(rows)))


@test(programs=["veldon"])
def seat_given_3_and_7_to_two_doors_that_see_each_other(bindir, program):
    pub = Pub(bindir, program)
    relay = FakeSeatRelay(pub.db_path(), ["SEAT 3", "SEAT 7"])
    try:
        ann = pub.node(1, "Ann Smith", extra_ctl=ANY)
        enter_pub(ann, "ANN SMITH")
        # BBS node 12: any node number the drop file gives is taken.
        bob = pub.node(12, "Bob Jones", extra_ctl=ANY)
        enter_pub(bob, "BOB JONES")
        assert relay.wait_requests(2) == ["SEAT 1 caller\n", "SEAT 12 caller\n"]
        for n in range(10):
            r = pub.record(n)
            assert r["active"] == (1 if n in (3, 7) else 0), (n, r)
        assert pub.record(3)["name"] == "ANN SMITH" and pub.record(7)["name"] == "BOB JONES"
        # Each window's digit is its seat.
        bar = window_row(1, 2)
        ann.wait_for(lambda: "( BOB JONES )" in ann.term.row(bar), what="Bob's window")
        bob.wait_for(lambda: "( ANN SMITH )" in bob.term.row(bar), what="Ann's window")
        assert ann.term.row(1).endswith("3─"), ann.term.row(1)
        assert ann.term.row(bar).endswith("7─"), ann.term.row(bar)
        assert bob.term.row(1).endswith("7─"), bob.term.row(1)
        assert bob.term.row(bar).endswith("3─"), bob.term.row(bar)
        # A whisper by number reaches the seat.
        ann.send("-7 psst\r")
        bob.wait_for(lambda: bob.term.row(bar + 1) == "<Ssh> psst", what="the whisper to node 7")
        # Both leave: their records inactive, their seats let go.
        leave(ann, bob)
        assert pub.record(3)["active"] == 0 and pub.record(7)["active"] == 0
        assert relay.wait_closed(0) and relay.wait_closed(1)
    finally:
        relay.close()
        pub.close()


@test(programs=["veldon"])
def seat_none_free_refuses_the_caller_as_full(bindir, program):
    pub = Pub(bindir, program)
    relay = FakeSeatRelay(pub.db_path(), ["FULL"])
    try:
        with open(pub.db_path(), "rb") as f:
            before = f.read()
        err = os.path.join(pub.root, "stderr.txt")
        ann = pub.node(2, "Ann Smith", extra_ctl=ANY, stderr_path=err)
        ann.wait_text(FULL)
        assert ann.wait_exit() == 4
        assert FULL in caller_lines(ann) and shows(ann, FULL)
        assert read_lines(err)[0] == FULL
        with open(pub.db_path(), "rb") as f:
            assert f.read() == before
        assert relay.wait_closed(0)
    finally:
        relay.close()
        pub.close()


def no_seat(bindir, program, answer, sysop):
    """A door that gets no seat: the caller's line, the sysop's line saying
    which, exit code 1, the pub file untouched. answer: what the fake relay
    answers (False: there is no relay at all)."""
    pub = Pub(bindir, program)
    relay = FakeSeatRelay(pub.db_path(), [answer]) if answer is not False else None
    try:
        with open(pub.db_path(), "rb") as f:
            before = f.read()
        err = os.path.join(pub.root, "stderr.txt")
        start = time.monotonic()
        ann = pub.node(2, "Ann Smith", extra_ctl=ANY, stderr_path=err)
        ann.wait_text(NO_SEAT)
        waited = time.monotonic() - start
        assert ann.wait_exit() == 1
        assert NO_SEAT in caller_lines(ann) and shows(ann, NO_SEAT)
        lines = read_lines(err)
        socket_path = os.path.realpath(pub.db_path()) + ".seats"
        assert lines[:2] == [NO_SEAT, "No seat: " + sysop.replace("%s", socket_path)], lines
        assert b"No seat:" not in ann.term.raw
        with open(pub.db_path(), "rb") as f:
            assert f.read() == before
        return waited
    finally:
        if relay:
            relay.close()
        pub.close()


@test(programs=["veldon"])
def seat_no_relay_running(bindir, program):
    no_seat(bindir, program, False,
            "veldon-relay is not running for this pub (seat socket %s: No such file or directory)")


@test(programs=["veldon"])
def seat_relay_that_cannot_claim_one(bindir, program):
    no_seat(bindir, program, "FAIL the seat servers are unreachable",
            "veldon-relay cannot claim one now: the seat servers are unreachable")


@test(programs=["veldon"])
def seat_relay_that_never_answers(bindir, program):
    waited = no_seat(bindir, program, None, "veldon-relay did not answer on %s within 5 seconds")
    assert waited >= 5.0, waited


@test(programs=["veldon"])
def seat_relay_that_closes_at_once(bindir, program):
    no_seat(bindir, program, "", "veldon-relay closed %s without an answer")


@test(programs=["veldon"])
def seat_lost_mid_chat_ends_the_door(bindir, program):
    pub = Pub(bindir, program)
    relay = FakeSeatRelay(pub.db_path(), ["SEAT 4", "SEAT 5", "SEAT 6"])
    try:
        err = os.path.join(pub.root, "stderr.txt")
        ann = pub.node(1, "Ann Smith", extra_ctl=ANY, stderr_path=err)
        enter_pub(ann, "ANN SMITH")
        bob = pub.node(2, "Bob Jones", extra_ctl=ANY)
        enter_pub(bob, "BOB JONES")
        cy = pub.node(3, "Cy Young", extra_ctl=ANY)
        enter_pub(cy, "CY YOUNG")
        cy.wait_for(lambda: "( ANN SMITH )" in cy.term.text(), what="Ann's window on Cy's screen")
        ann.send("hello")
        cy.wait_for(lambda: "hello" in cy.term.text(), what="Ann's typing on Cy's screen")
        relay.send(0, "LOST\n")
        ann.wait_for(lambda: shows(ann, LOST), what="the seat-lost line")
        assert ann.wait_exit() == 0
        assert shows(ann, LOST), ann.term.text()
        assert LOST in read_lines(err)
        assert pub.record(4)["active"] == 0
        cy.wait_for(lambda: "ANN SMITH" not in cy.term.text(), what="Ann gone from Cy's screen")
        # A relay that goes away: its seat is no longer known to be held.
        relay.close_one(1)
        bob.wait_for(lambda: shows(bob, LOST), what="the seat-lost line")
        assert bob.wait_exit() == 0
        assert pub.record(5)["active"] == 0
        cy.wait_for(lambda: "BOB JONES" not in cy.term.text(), what="Bob gone from Cy's screen")
        assert pub.record(6)["active"] == 1
        leave(cy)
    finally:
        relay.close()
        pub.close()


@test(programs=["veldon-ra"])
def seat_keeps_the_bbs_node_for_the_bbs_files(bindir, program):
    """BBS node 2 on seat 6: RemoteAccess's exit semaphore of node 6 means
    nothing to it; that of node 2 ends it."""
    pub = Pub(bindir, program)
    relay = FakeSeatRelay(pub.db_path(), ["SEAT 6"])
    try:
        ann = pub.node(2, "Ann Smith", extra_ctl=ANY)
        enter_pub(ann, "ANN SMITH")
        assert ann.term.row(1).endswith("6─"), ann.term.row(1)
        assert pub.record(6)["active"] == 1
        open(os.path.join(ann.dir, "RAXIT6.SEM"), "w").close()
        # The ten-second look has come and gone: still in the pub.
        ann.settle(12)
        assert pub.record(6)["active"] == 1
        assert ann.term.row(1).endswith("6─"), ann.term.text()
        open(os.path.join(ann.dir, "RAXIT2.SEM"), "w").close()
        assert ann.wait_exit(20) == 0
        assert pub.record(6)["active"] == 0
    finally:
        relay.close()
        pub.close()
