"""Ten nodes at once: random lines, commands, whispers, backstabs, colour
codes and callers coming and going. No door crashes or reports a sanitizer
fault, every record read is a whole record of its own node, and at the end
every caller's screen equals its local screen and shows what each other node
last published. VELDON_SOAK_SECONDS sets how long the random part runs
(default 8; longer runs for a real soak)."""

import os
import random
import time

from common import Pub, assert_same_rows, enter_pub, test

NAMES = ["CALLER %s" % chr(ord("A") + n) for n in range(10)]


def check_records(pub):
    """Every active record is whole: lengths within their fields, a line index
    of 1 to 10, colours in range, and the name of the node's own caller."""
    notice = pub.program == "veldon-ra-notice"
    for n in range(10):
        r = pub.record(n)  # the decoder refuses a length above its field
        assert r["name"] in (NAMES[n], ""), (n, r["name"])  # "" before its first caller
        if not r["active"]:
            continue
        assert 1 <= r["current_line"] <= 10, (n, r["current_line"])
        assert 1 <= r["sequence"] <= 30000, (n, r["sequence"])
        assert r["status_fg"] <= 31 and r["status_bg"] <= 7 and r["text_colour"] <= 31, n
        if notice:
            assert r["repaint"] in (0, 1), (n, r["repaint"])


def random_action(rng, n):
    other = rng.choice([m for m in range(10) if m != n])
    word = lambda: rng.choice(["ale", "pub", "hi", "cheers", "`4red", "`Eyellow", "`1blue`G", "x" * 30])
    choice = rng.randrange(12)
    if choice == 0:
        return "-%d %s\r" % (other, word())  # whisper
    if choice == 1:
        return "#%d %s\r" % (other, word())  # backstab
    if choice == 2:
        return "/STATUS %s\r" % word()
    if choice == 3:
        return "/COLOUR %d\r" % rng.randrange(1, 16)
    if choice == 4:
        return "/R\r"
    if choice == 5:
        return "\n"  # a status flash
    if choice == 6:
        return "typo\b\b\b\bfixed "
    if choice == 7:
        return " ".join(word() for _ in range(rng.randrange(3, 20))) + "\r"  # wraps
    return " ".join(word() for _ in range(rng.randrange(1, 5))) + rng.choice(["", "\r"])


@test(programs=["veldon", "veldon-ra-notice"])
def ten_nodes_soak(bindir, program):
    rng = random.Random(int(os.environ.get("VELDON_SOAK_SEED", "1106")))
    seconds = float(os.environ.get("VELDON_SOAK_SECONDS", "8"))
    pub = Pub(bindir, program, key_step_limit=3)
    outputs = ["OUTPUT LEAN\r\n" if n % 2 else "OUTPUT FULL\r\n" for n in range(10)]
    nodes = {}

    def start(n):
        node = pub.node(n, NAMES[n], minutes=120, console=True, extra_ctl=outputs[n])
        enter_pub(node, NAMES[n])
        nodes[n] = node

    def pump_all():
        for node in nodes.values():
            node.pump(0)

    try:
        for n in range(10):
            start(n)
        end = time.time() + seconds
        gone = {}  # callers who left, by node: their doors end meanwhile
        comings = goings = 0
        next_check = 0

        def come_back(n):
            assert gone.pop(n).wait_exit() == 0, "node %d" % n
            start(n)

        while time.time() < end:
            n = rng.choice(sorted(nodes))
            if rng.randrange(30) == 0 and len(nodes) > 6:
                node = nodes.pop(n)
                node.send(rng.choice(["\r/Q\r", "\x11", "\r\x1b"]))
                gone[n] = node
                goings += 1
            elif gone and rng.randrange(15) == 0:
                come_back(min(gone))
                comings += 1
            else:
                nodes[n].send(random_action(rng, n))
            pump_all()
            for left in gone.values():
                left.pump(0)
            time.sleep(rng.choice([0, 0.01, 0.05]))
            if time.time() > next_check:
                check_records(pub)
                next_check = time.time() + 0.2
        for n in sorted(gone):
            come_back(n)
        print("soak [%s]: %.0f s, %d callers left, %d came back" % (program, seconds, goings, comings))
        # The last word of every caller: a line being typed, in view of all.
        for n, node in nodes.items():
            node.send("\r/V\r")
        for n, node in nodes.items():
            node.send("end%d" % n)

        def shows_everyone(node):
            rows = node.term.rows()
            for m in range(10):
                if m == node.n:
                    continue
                bar = [i for i, row in enumerate(rows) if row.startswith("( %s )" % NAMES[m])]
                if len(bar) != 1 or bar[0] + 1 >= len(rows) or rows[bar[0] + 1] != "end%d" % m:
                    return False
            return rows[1] == "end%d" % node.n

        for node in nodes.values():
            node.wait_for(lambda node=node: shows_everyone(node), timeout=30, what="every caller's last word")
        for node in nodes.values():
            assert_same_rows(node)
        check_records(pub)
        for n in range(10):
            r = pub.record(n)
            assert r["active"] and r["lines"][r["current_line"] - 1] == "end%d" % n, (n, r["lines"])
        for node in nodes.values():
            node.send("\x11")
        for n, node in nodes.items():
            assert node.wait_exit() == 0, "node %d" % n
        for n in range(10):
            assert pub.record(n)["active"] == 0, n
        check_records(pub)  # each left its own record behind
    finally:
        pub.close()
