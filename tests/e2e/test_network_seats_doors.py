"""Seats at entry end to end: real doors with NODEOFFSET ANY on pseudo-
terminals, three boards with NODES ANY, each its own pub database and
relay, mosquitto with the shipped ACL and an etcd with auth on and the
guide's roles, all on free loopback ports of the test's own."""

import time

from common import enter_pub, leave, test
from network import bar_row, window_lines
from seatnet import FULL, LOST, NO_SEAT, SeatNet, screen_seats, seat_of, seated, seating, sysop_lines, wait_seating

NAMES = ["Ann Smith", "Bob Jones", "Cy Young", "Dee West", "Ed Stone", "Flo Reed", "Gus Hart", "Hal Moss",
         "Ivy Lane", "Jo Park", "Kim Lee", "Lou Ray"]


def enter(sn, board, bbs_node, name):
    node = sn.caller(board, bbs_node, name)
    enter_pub(node, name.upper())
    return node


def typed_across(typer, watchers, text):
    """The typer sends text key by key, no Enter; each watcher's screen shows
    every prefix in the typer's window before the next key goes."""
    name = typer.term.row(1)[2:typer.term.row(1).index(" )")]
    for k in range(1, len(text) + 1):
        typer.send(text[k - 1])
        for w in watchers:
            w.wait_for(lambda w=w, k=k: any(r.rstrip() == text[:k].rstrip() for r in (window_lines(w, name) or [])),
                       timeout=10, what="%r in %s's window on a caller of %s" % (text[:k], name, w.board.name))


def refused(node, line, code):
    node.wait_text(line)
    assert node.wait_exit() == code, "exit code"
    return sysop_lines(node)


@test(programs=["veldon"])
def network_seats_doors_nine_callers_of_three_boards(bindir, program):
    sn = SeatNet(bindir, program=program)
    try:
        boards = ["alpha", "beta", "gamma"]
        callers = []
        for i in range(9):
            # BBS nodes of each board from 1 up: any BBS node is taken.
            callers.append(enter(sn, boards[i % 3], 1 + i // 3, NAMES[i]))
        seats = {seat_of(c): c for c in callers}
        assert sorted(seats) == list(range(1, 10)), [seat_of(c) for c in callers]
        want = {n: c.term.row(1)[2:c.term.row(1).index(" )")] for n, c in seats.items()}
        wait_seating(sn, want)
        assert sn.claims() == {n: c.board.name for n, c in seats.items()}
        # Every caller sees all nine, each on its own seat.
        for c in callers:
            c.wait_for(lambda c=c: len(screen_seats(c)) == 9, what="nine windows")
            assert screen_seats(c) == {name: str(n) for n, name in want.items()}, c.term.text()
        # Each caller of another board has his board in his bar; one's own
        # board's callers keep their "Time Left".
        board_of = {want[n]: seats[n].board.name for n in seats}
        for c in callers[:3]:
            mine = c.board.name
            for name, board in board_of.items():
                if name == want[seat_of(c)]:
                    continue
                tag = "(Time Left:" if board == mine else "\u2500%s T:" % board
                c.wait_for(lambda c=c, name=name, tag=tag: tag in (c.term.row(bar_row(c, name) or 1)),
                           timeout=15, what="%s's board in his bar on a caller of %s" % (name, mine))
        # The tenth: full on his screen and the sysop's line, exit 4, nothing written.
        # (Whole bytes would differ when a minute of a door's time left ticks.)
        before = {b: seating(sn[b]) for b in boards}
        tenth = sn.caller("beta", 7, NAMES[9])
        lines = refused(tenth, FULL, 4)
        assert lines[:1] == [FULL], lines
        assert FULL in [r.strip() for r in tenth.term.rows()]
        assert {b: seating(sn[b]) for b in boards} == before
        # Typed on alpha, shown on beta's and gamma's screens key by key.
        typed_across(callers[0], [callers[1], callers[2]], "hello")
        # One leaves; a caller of another board takes his seat.
        leaver = callers[4]  # beta's
        freed = seat_of(leaver)
        leave(leaver)
        callers.remove(leaver)
        del want[freed]
        wait_seating(sn, want)
        end_at = time.time() + 10
        while freed in sn.claims():
            assert time.time() < end_at, "seat %d still claimed: %s" % (freed, sn.claims())
            sn.net.pump(0.1)
        newcomer = enter(sn, "gamma", 8, NAMES[10])
        assert seat_of(newcomer) == freed, newcomer.term.text()
        want[freed] = NAMES[10].upper()
        wait_seating(sn, want)
        assert sn.claims()[freed] == "gamma"
        callers[0].wait_for(lambda: screen_seats(callers[0]).get(NAMES[10].upper()) == str(freed),
                            what="the newcomer on alpha's screen")
        typed_across(newcomer, [callers[0], callers[3]], "hi")
        leave(*callers, newcomer)
        wait_seating(sn, {})
    finally:
        sn.close()


@test(programs=["veldon"])
def network_seats_doors_a_relay_killed(bindir, program):
    sn = SeatNet(bindir, program=program)
    try:
        ann = enter(sn, "alpha", 1, "Ann Smith")
        bob = enter(sn, "alpha", 2, "Bob Jones")
        cy = enter(sn, "beta", 1, "Cy Young")
        dee = enter(sn, "gamma", 1, "Dee West")
        assert [seat_of(x) for x in (ann, bob, cy, dee)] == [1, 2, 3, 4]
        wait_seating(sn, {1: "ANN SMITH", 2: "BOB JONES", 3: "CY YOUNG", 4: "DEE WEST"})
        sn["alpha"].kill_relay()
        killed = time.time()
        # Its doors no longer know their seats held: they end.
        for x in (ann, bob):
            x.wait_for(lambda x=x: LOST in x.term.text().replace("\n", ""), what="the seat-lost line")
            assert x.wait_exit() == 0
            assert LOST in sysop_lines(x), sysop_lines(x)
        # Free on the other boards within SILENT.
        others = [sn["beta"], sn["gamma"]]
        end_at = killed + sn.silent + 2
        while not all(1 not in sn.claims() and 2 not in sn.claims() and 1 not in seating(b) and 2 not in seating(b)
                      for b in others):
            assert time.time() < end_at, "alpha's seats not free %.1f s after its relay was killed: %s %s" % (
                time.time() - killed, sn.claims(), [seating(b) for b in others])
            sn.net.pump(0.1)
        for x in (cy, dee):
            x.wait_for(lambda x=x: sorted(screen_seats(x)) == sorted(["CY YOUNG", "DEE WEST"]),
                       what="alpha's callers gone")
        # Taken again by callers of the other boards.
        ed = enter(sn, "beta", 2, "Ed Stone")
        flo = enter(sn, "gamma", 2, "Flo Reed")
        assert (seat_of(ed), seat_of(flo)) == (1, 2)
        want = {1: "ED STONE", 2: "FLO REED", 3: "CY YOUNG", 4: "DEE WEST"}
        wait_seating(sn, want, boards=others)
        # Back: alpha's pub shows each seat's one caller; its next caller sits on 5.
        mark = sn["alpha"].log_mark()
        sn["alpha"].start_relay()
        sn["alpha"].wait_log("granted lease", since=mark)
        wait_seating(sn, want)
        gus = enter(sn, "alpha", 3, "Gus Hart")
        assert seat_of(gus) == 5
        want[5] = "GUS HART"
        wait_seating(sn, want)
        assert sn.claims() == {1: "beta", 2: "gamma", 3: "beta", 4: "gamma", 5: "alpha"}
        for x in (cy, dee, ed, flo, gus):
            x.wait_for(lambda x=x: len(screen_seats(x)) == 5, what="five windows")
            assert screen_seats(x) == {name: str(n) for n, name in want.items()}, x.term.text()
        typed_across(gus, [ed, dee], "back")
        leave(cy, dee, ed, flo, gus)
    finally:
        sn.close()


@test(programs=["veldon"])
def network_seats_doors_a_board_cut_off_loses_a_seat(bindir, program):
    sn = SeatNet(bindir, program=program, links=("alpha",))
    try:
        ann = enter(sn, "alpha", 1, "Ann Smith")
        dee = enter(sn, "alpha", 2, "Dee West")
        bob = enter(sn, "beta", 1, "Bob Jones")
        assert [seat_of(x) for x in (ann, dee, bob)] == [1, 2, 3]
        wait_seating(sn, {1: "ANN SMITH", 2: "DEE WEST", 3: "BOB JONES"})
        # alpha's way to etcd cut: its lease expires, the others see its seats go.
        mark = sn["alpha"].log_mark()
        for link in sn.links["alpha"]:
            link.cut()
        end_at = time.time() + sn.silent + 5
        while 1 in sn.claims() or 2 in sn.claims():
            assert time.time() < end_at, sn.claims()
            sn.net.pump(0.1)
        cy = enter(sn, "gamma", 1, "Cy Young")
        assert seat_of(cy) == 1
        # No screen of beta's or gamma's shows two callers on seat 1.
        for x in (bob, cy):
            x.wait_for(lambda x=x: screen_seats(x) == {"CY YOUNG": "1", "BOB JONES": "3"}, what="seat 1 Cy's")
        wait_seating(sn, {1: "CY YOUNG", 3: "BOB JONES"}, boards=[sn["beta"], sn["gamma"]])
        sn["alpha"].wait_log(r"no keep-alive of the seats' lease confirmed", since=mark)
        for link in sn.links["alpha"]:
            link.make()
        # Back: Ann's seat was taken meanwhile, Dee's was free and is hers again.
        ann.wait_for(lambda: LOST in ann.term.text().replace("\n", ""), timeout=30, what="the seat-lost line")
        assert ann.wait_exit() == 0
        assert LOST in sysop_lines(ann), sysop_lines(ann)
        want = {1: "CY YOUNG", 2: "DEE WEST", 3: "BOB JONES"}
        wait_seating(sn, want)
        end_at = time.time() + 10
        while sn.claims() != {1: "gamma", 2: "alpha", 3: "beta"}:
            assert time.time() < end_at, sn.claims()
            sn.net.pump(0.1)
        assert dee.child.isalive() and seat_of(dee) == 2
        for x in (dee, bob, cy):
            x.wait_for(lambda x=x: screen_seats(x) == {"CY YOUNG": "1", "DEE WEST": "2", "BOB JONES": "3"},
                       what="three callers, one a seat")
        typed_across(dee, [bob, cy], "still here")
        leave(dee, bob, cy)
    finally:
        sn.close()


@test(programs=["veldon"])
def network_seats_doors_a_three_member_cluster_loses_members(bindir, program):
    sn = SeatNet(bindir, program=program, members=3)
    try:
        m1, m2, _ = sn.etcd.members
        ann = enter(sn, "alpha", 1, "Ann Smith")
        bob = enter(sn, "beta", 1, "Bob Jones")
        # One member gone while callers come and go: seats still given, none doubled.
        m1.kill()
        cy = enter(sn, "gamma", 1, "Cy Young")
        assert [seat_of(x) for x in (ann, bob, cy)] == [1, 2, 3]
        leave(ann)
        end_at = time.time() + 10
        while 1 in sn.claims():
            assert time.time() < end_at, sn.claims()
            sn.net.pump(0.1)
        dee = enter(sn, "beta", 2, "Dee West")
        assert seat_of(dee) == 1
        ed = enter(sn, "alpha", 2, "Ed Stone")
        assert seat_of(ed) == 4
        want = {1: "DEE WEST", 2: "BOB JONES", 3: "CY YOUNG", 4: "ED STONE"}
        wait_seating(sn, want)
        assert sn.claims() == {1: "beta", 2: "beta", 3: "gamma", 4: "alpha"}
        # Two gone: a new caller is given no seat, and told why.
        m2.kill()
        before = {b.name: seating(b) for b in sn.boards.values()}
        flo = sn.caller("gamma", 2, "Flo Reed")
        lines = refused(flo, NO_SEAT, 1)
        assert NO_SEAT in [r.strip() for r in flo.term.rows()]
        assert lines[0] == NO_SEAT, lines
        assert lines[1].startswith("No seat: veldon-relay cannot claim one now: the seat servers "), lines
        assert "No seat:" not in flo.term.text()
        after = {b.name: seating(b) for b in sn.boards.values()}
        assert after == before, (after, before)
        # Those seated chat on, past SILENT without a quorum.
        typed_across(bob, [cy, ed], "abc")
        bob.settle(sn.silent + 1)
        typed_across(cy, [bob, dee, ed], "still on")
        for x in (bob, cy, dee, ed):
            assert x.child.isalive() and seated(x), x.term.text()
        # Members back: seats given again, none doubled, nobody moved.
        m1.start()
        m2.start()
        sn.etcd.wait_healthy(root=True)
        end_at = time.time() + 30
        k = 3
        while True:
            gus = sn.caller("gamma", k, "Gus Hart")
            gus.wait_for(lambda: seated(gus) or "p   r   e   s   s" in gus.term.text() or NO_SEAT in gus.term.text(),
                         what="a seat or none")
            if NO_SEAT not in gus.term.text():
                break
            assert gus.wait_exit() == 1
            assert time.time() < end_at, "no seat given once the members were back"
            k += 1
            sn.net.pump(0.5)
        enter_pub(gus, "GUS HART")
        # 5, or a later one while a claim that the servers carried out after
        # its answer was lost (its door given up) is being let go.
        g = seat_of(gus)
        assert 5 <= g <= 9, (gus.term.text(), sn.claims(), "\n".join(b.log() for b in sn.boards.values()))
        want[g] = "GUS HART"
        wait_seating(sn, want)
        end_at = time.time() + 15
        while sn.claims() != {1: "beta", 2: "beta", 3: "gamma", 4: "alpha", g: "gamma"}:
            assert time.time() < end_at, sn.claims()
            sn.net.pump(0.2)
        typed_across(gus, [ed, dee], "hey")
        leave(bob, cy, dee, ed, gus)
    finally:
        sn.close()
