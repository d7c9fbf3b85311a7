"""The pub across boards on one broker: two BBSes, each with its own data
directory, pub database, relay and two doors (the second numbering its
nodes from 1 with NODEOFFSET 4), meet in one pub through Debian's mosquitto
on a loopback port."""

import re
import time

from common import enter_pub, leave, test
from network import Net, bar_node, bar_row, shows, window_lines
from test_actions import write_actions

ANN, CY = "ANN SMITH", "CY YOUNG"      # alpha: pub nodes 1 and 2
BOB, DEE = "BOB JONES", "DEE WEST"     # beta: BBS nodes 1 and 2, pub nodes 5 and 6
EVERYONE = (ANN, CY, BOB, DEE)


def two_boards(net, broker=None, beta_broker=None, alpha_extra=None, beta_extra=None):
    """alpha claims pub nodes 1-4, beta 5-8 (its BBS nodes 1-4 with
    NODEOFFSET 4); Ann and Cy call alpha, Bob and Dee beta, and every caller
    sees all four windows. beta_broker: beta's broker when it is not alpha's."""
    alpha = net.board("alpha", "1-4", broker=broker, **(alpha_extra or {}))
    beta = net.board("beta", "5-8", offset=4, broker=beta_broker or broker, **(beta_extra or {}))
    for board in (alpha, beta):
        write_actions(board.pub)
    ann = alpha.door(1, "Ann Smith")
    enter_pub(ann, ANN)
    cy = alpha.door(2, "Cy Young")
    enter_pub(cy, CY)
    bob = beta.door(1, "Bob Jones")
    enter_pub(bob, BOB)
    dee = beta.door(2, "Dee West")
    enter_pub(dee, DEE)
    callers = (ann, cy, bob, dee)
    for node in callers:
        node.wait_for(lambda node=node: all(shows(node, name) for name in EVERYONE), timeout=30,
                      what="all four windows")
    return alpha, beta, callers


def typed_key_by_key(typer, name, text, watchers):
    """Every watcher sees name's line grow key by key."""
    typed = ""
    for ch in text:
        typer.send(ch)
        typed += ch
        for node in watchers:
            node.wait_for(lambda node=node, typed=typed: (window_lines(node, name) or [""])[0] == typed.rstrip(),
                          what="%r in %s's window" % (typed, name))
    typer.send("\r")


def last_line(node, name):
    lines = [x for x in (window_lines(node, name) or []) if x]
    return lines[-1] if lines else None


@test(programs=["veldon", "veldon-ra-notice"])
def two_boards_meet_through_one_broker(bindir, program):
    net = Net(bindir, program)
    try:
        net.broker()
        meet_and_part(*two_boards(net))
    finally:
        net.close()


def meet_and_part(alpha, beta, callers):
    """The callers of two boards type, whisper, backstab and act across; a
    door on the other board's node is refused; the other board's relay dies
    and comes back."""
    ann, cy, bob, dee = callers
    # The window's node digit is the pub node: Bob's BBS node 1 is node 5.
    assert bar_row(ann, BOB) and bar_node(ann.term.row(bar_row(ann, BOB))) == "5", ann.term.text()
    assert bar_node(bob.term.row(1)) == "5", bob.term.text()
    # Another board's caller has his board where a local caller's bar says
    # "Time Left"; a caller of one's own board keeps it.
    def bar(node, name):
        at = bar_row(node, name)
        return node.term.row(at) if at else ""
    for node, other, board in ((ann, BOB, "beta"), (ann, DEE, "beta"), (bob, ANN, "alpha"), (dee, CY, "alpha")):
        node.wait_for(lambda node=node, other=other, board=board: "\u2500%s T:" % board in bar(node, other),
                      timeout=15, what="%s's board on node %d" % (other, node.n))
        assert len(bar(node, other).rstrip()) == 78, bar(node, other)
    assert "(Time Left:" in bar(ann, CY) and "(Time Left:" in bar(bob, DEE), ann.term.text() + bob.term.text()
    # Keys pass across both ways, one at a time.
    typed_key_by_key(ann, ANN, "hello beta", (bob, dee, cy))
    typed_key_by_key(bob, BOB, "hi alpha", (ann, cy, dee))
    # A whisper by pub node number reaches Bob on beta only: -1 would
    # have been Ann.
    ann.send("-5 psst bob\r")
    bob.wait_for(lambda: last_line(bob, ANN) == "<Ssh> psst bob", what="the whisper on Bob's screen")
    for node in (cy, dee):
        node.settle(0.5)
        assert last_line(node, ANN) == "hello beta", node.term.text()
    # A backstab from beta about Ann: everybody but Ann reads it.
    bob.send("#1 is late\r")
    for node in (cy, dee):
        node.wait_for(lambda node=node: last_line(node, BOB) == "<BackStab 1> is late",
                      what="the backstab on node %d" % node.n)
    ann.settle(0.5)
    assert last_line(ann, BOB) == "hi alpha", ann.term.text()
    # An action naming a remote node by number.
    cy.send("/HUG 6\r")
    for node in (ann, bob, dee):
        node.wait_for(lambda node=node: last_line(node, CY) == "CY YOUNG hugs DEE WEST",
                      what="Cy's hug on node %d" % node.n)
    dee.send("/WAVE 2\r")
    for node in (ann, cy):
        node.wait_for(lambda node=node: last_line(node, DEE) == "DEE WEST waves at CY YOUNG",
                      what="Dee's wave on node %d" % node.n)
    # What beta's callers wrote stands in alpha's file as beta wrote it.
    for n in (5, 6):
        assert alpha.raw(n) == beta.raw(n), n
    for n in (1, 2):
        assert beta.raw(n) == alpha.raw(n), n

    # The sysop's view of the network: both boards, their callers, the map.
    r = alpha.run("status")
    assert r.returncode == 0, r.stderr
    out = r.stdout
    assert re.search(r"^board alpha \(alpha\): online, .*nodes 1-4", out, re.M), out
    assert re.search(r"^board beta \(beta\): online, .*nodes 5-8", out, re.M), out
    for n, name in ((1, ANN), (2, CY), (5, BOB), (6, DEE)):
        assert "  node %d: caller %s\n" % (n, name) in out, out
    assert "  node 7: empty\n" in out, out
    assert "1=alpha 2=alpha 3=alpha 4=alpha 5=beta 6=beta 7=beta 8=beta 9=-" in out, out

    # A door of alpha's on a node beta claims is refused: alpha's relay
    # holds that node.
    intruder = alpha.door(5, "Eve Intruder")
    intruder.wait_for(lambda: not intruder.child.isalive() or "p   r   e   s   s" in intruder.term.text(),
                      what="the refusal or the title")
    if intruder.child.isalive():
        intruder.send(" ")
    assert intruder.wait_exit() == 4
    # The caller reads why on the screen the door leaves.
    assert "Refused: node 5 of the pub belongs to another board. Returning to the BBS." in intruder.term.text(), \
        intruder.term.text()
    assert b"EVE INTRUDER" not in alpha.db(), "the refused door wrote alpha's file"
    assert alpha.record(5)["name"] == BOB and alpha.record(5)["active"]

    # beta's relay dies: its callers leave alpha's screens within ten
    # seconds (its locks go; alpha's doors look every ten seconds).
    beta.kill_relay()
    t0 = time.time()
    for node in (ann, cy):
        node.wait_for(lambda node=node: not shows(node, BOB) and not shows(node, DEE), timeout=20,
                      what="beta's callers gone")
    took = time.time() - t0
    assert took <= 10 + 3, "beta's callers took %.1f s to go" % took
    # beta's own callers still see each other, and alpha's callers
    # still see each other.
    assert shows(bob, DEE) and shows(ann, CY)
    # Back with a new relay.
    beta.start_relay()
    for node in (ann, cy):
        node.wait_for(lambda node=node: shows(node, BOB) and shows(node, DEE), timeout=20,
                      what="beta's callers back")
    bob.send("back again")
    ann.wait_for(lambda: "back again" in (window_lines(ann, BOB) or []), what="Bob typing again")
    leave(ann, cy, bob, dee)
    # Everyone left: both files show four inactive records of each board.
    end_at = time.time() + 10
    while time.time() < end_at and any(b.record(n)["active"] for b in (alpha, beta) for n in (1, 2, 5, 6)):
        time.sleep(0.2)
    assert not any(b.record(n)["active"] for b in (alpha, beta) for n in (1, 2, 5, 6))
    for board in (alpha, beta):
        assert board.stop_relay() == 0, board.log()


@test(programs=["veldon"])
def a_local_door_outside_the_boards_nodes_is_left_alone_and_logged(bindir, program):
    """A door already running on a node outside NODES when the relay starts
    keeps its node: the relay logs it and leaves its slot alone, and takes
    the node once the door has ended."""
    net = Net(bindir, program)
    try:
        net.broker()
        alpha = net.board("alpha", "1-4", start=False)
        beta = net.board("beta", "5-8", offset=4)
        stray = alpha.door(9, "Sam Stray")
        enter_pub(stray, "SAM STRAY")
        stray.send("on nine")
        alpha.start_relay()
        line = alpha.wait_log("local door runs on node 9", timeout=20, what="the stray door")
        assert "outside NODES 1-4" in line, line
        bob = beta.door(1, "Bob Jones")
        enter_pub(bob, "BOB JONES")
        stray.wait_for(lambda: shows(stray, BOB), timeout=30, what="Bob on the stray door's screen")
        # The slot stays the stray door's own while it runs.
        stray.settle(2)
        r = alpha.record(9)
        assert r["active"] and r["name"] == "SAM STRAY" and r["lines"][0] == "on nine", r
        mark = alpha.log_mark()
        leave(stray)
        alpha.wait_log("local door on node 9 has ended", since=mark, timeout=25, what="the node held again")
        # Held again: a second door on node 9 is refused as another board's.
        again = alpha.door(9, "Sam Again")
        again.wait_for(lambda: not again.child.isalive() or "p   r   e   s   s" in again.term.text(),
                       what="the refusal or the title")
        if again.child.isalive():
            again.send(" ")
        assert again.wait_exit() == 4
        assert "node 9 of the pub belongs to another board" in again.term.text(), again.term.text()
        leave(bob)
    finally:
        net.close()
