"""Ten boards on one broker, one node and one typing caller each, for a
minute (VELDON_NETSOAK_SECONDS): random lines, whispers, backstabs, status
and colour changes across boards. Every record read on every board is a
whole record of its own node, no relay's memory grows, and at the end every
board's pub database holds the same ten records, byte for byte, each one
what its own board wrote."""

import os
import random
import time

from common import enter_pub, test
from network import Net, rss_kb
from test_soak import NAMES, random_action


def check_records(board):
    """Every active record whole, as the local soak checks it."""
    notice = board.program == "veldon-ra-notice"
    for n in range(10):
        r = board.record(n)
        assert r["name"] in (NAMES[n], ""), (board.name, n, r["name"])
        if not r["active"]:
            continue
        assert 1 <= r["current_line"] <= 10, (board.name, n, r["current_line"])
        assert 1 <= r["sequence"] <= 30000, (board.name, n, r["sequence"])
        assert r["status_fg"] <= 31 and r["status_bg"] <= 7 and r["text_colour"] <= 31, (board.name, n)
        if notice:
            assert r["repaint"] in (0, 1), (board.name, n, r["repaint"])


@test(programs=["veldon"])
def ten_boards_one_broker_soak(bindir, program):
    rng = random.Random(int(os.environ.get("VELDON_SOAK_SEED", "2512")))
    seconds = float(os.environ.get("VELDON_NETSOAK_SECONDS", "60"))
    net = Net(bindir, program)
    # The sanitizer keeps freed memory aside (256 MB by default) to catch a
    # use after free; a small quarantine lets a relay's memory show a leak.
    net.asan_extra = ":quarantine_size_mb=2:thread_local_quarantine_size_kb=64"
    try:
        net.broker()
        boards, callers = [], []
        for n in range(10):
            # Board n holds pub node n: its BBS node 1 with NODEOFFSET n-1, or BBS node 0.
            boards.append(net.board("board%d" % n, str(n), offset=max(0, n - 1)))
        for n, board in enumerate(boards):
            node = board.door(1 if n else 0, NAMES[n], minutes=120, console=True,
                              extra_ctl="OUTPUT LEAN\r\n" if n % 2 else "")
            enter_pub(node, NAMES[n])
            callers.append(node)

        def everyone_on(node):
            return sum(1 for row in node.term.rows() if row.startswith("( CALLER ")) == 10

        for node in callers:
            node.wait_for(lambda node=node: everyone_on(node), timeout=60, what="all ten callers")
        rss = {b.name: [] for b in boards}
        t0 = time.time()
        end_at = t0 + seconds
        next_check = next_sample = 0
        sent = 0
        while time.time() < end_at:
            n = rng.randrange(10)
            callers[n].send(random_action(rng, n))
            sent += 1
            for node in callers:
                node.pump(0)
            time.sleep(rng.choice([0.01, 0.05, 0.1]))
            now = time.time()
            if now > next_check:
                for b in boards:
                    check_records(b)
                next_check = now + 1.0
            if now > next_sample and now - t0 > seconds / 4:
                for b in boards:
                    assert b.proc.poll() is None, "the relay of %s ended:\n%s" % (b.name, b.log())
                    rss[b.name].append(rss_kb(b.relay_pid()))
                next_sample = now + seconds / 12
        # The last word of every caller, in view of all.
        for n, node in enumerate(callers):
            node.send("\r/V\r")
        for n, node in enumerate(callers):
            node.send("end%d" % n)

        def shows_everyone(node):
            rows = node.term.rows()
            for m in range(10):
                if m == callers.index(node):
                    continue
                bar = [i for i, row in enumerate(rows) if row.startswith("( %s )" % NAMES[m])]
                if len(bar) != 1 or bar[0] + 1 >= len(rows) or rows[bar[0] + 1] != "end%d" % m:
                    return False
            return True

        for node in callers:
            node.wait_for(lambda node=node: shows_everyone(node), timeout=60, what="every caller's last word")
        # Every board's file converges on the owners' records.
        owners = b"".join(boards[n].raw(n) for n in range(10))
        end_wait = time.time() + 20
        while time.time() < end_wait and any(b.db() != owners for b in boards):
            net.pump(0.2)
            owners = b"".join(boards[n].raw(n) for n in range(10))
        for b in boards:
            check_records(b)
            differ = [n for n in range(10) if b.raw(n) != boards[n].raw(n)]
            assert not differ, "%s differs from the owners on nodes %s" % (b.name, differ)
        for n in range(10):
            r = boards[n].record(n)
            assert r["active"] and r["lines"][r["current_line"] - 1] == "end%d" % n, (n, r["lines"])
        # No relay grows: the last samples are no higher than the first ones
        # after the warm-up, but for the allocator's slack.
        growth = {name: (v[-1] - min(v[:2])) for name, v in rss.items() if len(v) >= 3}
        print("network soak: %.0f s, %d actions sent; relay VmRSS kB first/last: %s" % (
            seconds, sent, ", ".join("%s %d/%d" % (k, v[0], v[-1]) for k, v in rss.items() if v)))
        assert len(growth) == 10, rss
        grown = {k: g for k, g in growth.items() if g > 512}
        assert not grown, "relay memory grew (kB): %s; samples %s" % (grown, rss)
        for node in callers:
            node.send("\x11")
        for n, node in enumerate(callers):
            assert node.wait_exit() == 0, "node %d" % n
        for b in boards:
            assert b.stop_relay() == 0, "%s: %s" % (b.name, b.log()[-2000:])
    finally:
        net.close()
