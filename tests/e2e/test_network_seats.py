"""Seats at entry: boards with NODES ANY whose relays keep the seats in an
etcd of the test's own, asked for seats over the seat socket by a small
client that speaks it as a door does (one request, the connection kept
open while it sits)."""

import json
import os
import re
import socket
import threading
import time

from common import test
from etcd import Etcd, seat_request
from harness import RECORD_SIZE
from network import Net, info_topic, make_record, node_payload, node_topic
from test_network_security import shipped_acl

BROKER_PASSWORDS = {"alpha": "alpha-secret", "beta": "beta-secret", "gamma": "gamma-secret",
                    "delta": "delta-secret", "admin": "admin-secret"}

HERE = os.path.dirname(os.path.abspath(__file__))
GUIDE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "docs", "network-guide.md")
SHIPPED_ROLE_SCRIPT = os.path.join(os.path.dirname(os.path.dirname(HERE)), "network", "seats-board-role.sh")


def socket_path(board):
    return os.path.realpath(board.pub.db_path()) + ".seats"


def ask(board, kind="caller", bbs_node=1):
    return seat_request(socket_path(board), "SEAT %d %s" % (bbs_node, kind))


def seat_boards(net, etcd, names, **settings):
    settings.setdefault("HEARTBEAT", 1)
    settings.setdefault("SILENT", 3)
    settings.setdefault("SEATSERVER", etcd.endpoints)
    boards = [net.board(n, "ANY", **settings) for n in names]
    for b in boards:
        b.wait_log(r"granted lease", what="a lease for " + b.name)
    return boards


def claims(etcd, network):
    """Seat to board, from the keys etcd holds."""
    out = {}
    for key in etcd.keys("veldon/%s/seats/" % network):
        m = re.match(r"veldon/[^/]+/seats/(\d)/(.+)$", key)
        assert m, key
        assert int(m.group(1)) not in out, "seat %s held twice: %s" % (m.group(1), etcd.keys("veldon/"))
        out[int(m.group(1))] = m.group(2)
    return out


def status_seats(board):
    r = board.run("status")
    assert r.returncode == 0, r.stdout + r.stderr
    m = re.search(r"^seats \(claims on the SEATSERVER\):(.*)$", r.stdout, re.M)
    assert m, r.stdout
    return m.group(1).strip()


def wait_until(cond, timeout, what):
    end_at = time.time() + timeout
    while time.time() < end_at:
        if cond():
            return
        time.sleep(0.05)
    raise AssertionError("never: " + what)


@test(programs=["veldon"])
def network_seats_nine_callers_of_three_boards(bindir, program):
    net = Net(bindir, program)
    etcd = Etcd().start()
    conns = []
    try:
        net.broker()
        boards = seat_boards(net, etcd, ["alpha", "beta", "gamma"])
        # beta names itself with a CP437 character and a control byte.
        boards[1].stop_relay()
        boards[1].write_conf(NAME="Beta \u2591 BBS\x1b")
        boards[1].start_relay()
        boards[1].wait_log("granted lease", since=boards[1].log().rfind("---- start"))
        # The socket is the pub's group's and nobody else's.
        st = os.stat(socket_path(boards[0]))
        assert st.st_mode & 0o007 == 0, oct(st.st_mode)
        seats = {}
        for i in range(9):
            b = boards[i % 3]
            c, answer = ask(b)
            conns.append((b, c))
            m = re.match(r"SEAT (\d)$", answer or "")
            assert m, "request %d of %s: %r\n%s" % (i, b.name, answer, b.log())
            n = int(m.group(1))
            assert n not in seats and 1 <= n <= 9, (n, seats)
            seats[n] = b.name
        assert claims(etcd, net.network) == seats
        # Every board's status shows the same holders.
        texts = {b.name: status_seats(b) for b in boards}
        want = "0=- " + " ".join("%d=%s" % (n, seats[n]) for n in range(1, 10))
        assert all(t == want for t in texts.values()), texts
        c, answer = ask(boards[1])
        assert answer == "FULL", answer
        # Each board's boards file names the board of every seat another holds.
        names = {"alpha": b"alpha", "beta": b"Beta \xb0 BBS.", "gamma": b"gamma"}
        for b in boards:
            want_lines = [b""] + [names[seats[n]] if seats[n] != b.name else b"" for n in range(1, 10)]
            path = os.path.realpath(b.pub.db_path()) + ".boards"
            wait_until(lambda: os.path.exists(path) and open(path, "rb").read() == b"\r\n".join(want_lines) + b"\r\n",
                       5, "the boards file of %s: %r" % (b.name, open(path, "rb").read() if os.path.exists(path) else None))
        # A seat left is taken by a caller of another board.
        b, c = conns.pop(0)
        c.close()
        freed = [n for n, name in seats.items() if name == b.name][0]
        wait_until(lambda: freed not in claims(etcd, net.network), 5, "seat %d freed" % freed)
        other = boards[1] if b is boards[0] else boards[0]
        c, answer = ask(other)
        conns.append((other, c))
        assert answer == "SEAT %d" % freed, answer
        # Seat 0 only for a sysop.
        c, answer = ask(boards[2], "sysop", 0)
        conns.append((boards[2], c))
        assert answer == "SEAT 0", answer
        for b in boards:
            assert b.stop_relay() == 0, b.log()
        assert not os.path.exists(socket_path(boards[0]))
        assert not os.path.exists(os.path.realpath(boards[0].pub.db_path()) + ".boards")
        # The lease revoked at the end: no claim left behind.
        assert claims(etcd, net.network) == {}, etcd.keys("veldon/")
    finally:
        for _, c in conns:
            c.close()
        net.close()
        etcd.close()


@test(programs=["veldon"])
def network_seats_two_boards_race_for_the_last_seat(bindir, program):
    net = Net(bindir, program)
    etcd = Etcd().start()
    held = []
    try:
        net.broker()
        alpha, beta = seat_boards(net, etcd, ["alpha", "beta"])
        for i in range(8):
            c, answer = ask(alpha if i % 2 else beta)
            assert answer and answer.startswith("SEAT "), answer
            held.append(c)
        for round_no in range(25):
            answers = {}
            gate = threading.Barrier(2)

            def one(board):
                gate.wait()
                answers[board.name] = ask(board)

            threads = [threading.Thread(target=one, args=(b,)) for b in (alpha, beta)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            lines = sorted(a[1] for a in answers.values())
            assert lines[0] == "FULL" and re.match(r"SEAT [1-9]$", lines[1]), (round_no, lines)
            for c, _ in answers.values():
                c.close()
            wait_until(lambda: len(claims(etcd, net.network)) == 8, 5, "the last seat freed")
    finally:
        for c in held:
            c.close()
        net.close()
        etcd.close()


@test(programs=["veldon"])
def network_seats_a_relay_killed_or_cut_off(bindir, program):
    net = Net(bindir, program)
    etcd = Etcd().start()
    conns = []
    try:
        net.broker()
        # alpha reaches etcd through a link the test can cut.
        link = net.link_to_port(etcd.members[0].client_port)
        alpha = net.board("alpha", "ANY", SEATSERVER="http://127.0.0.1:%d" % link.port, HEARTBEAT=1, SILENT=3)
        beta = net.board("beta", "ANY", SEATSERVER=etcd.endpoints, HEARTBEAT=1, SILENT=3)
        for b in (alpha, beta):
            b.wait_log("granted lease")
        for _ in range(3):
            c, answer = ask(alpha)
            assert answer and answer.startswith("SEAT"), answer
            conns.append(c)
        assert sorted(claims(etcd, net.network)) == [1, 2, 3]
        # Killed: its seats come free on the others within SILENT.
        alpha.kill_relay()
        killed_at = time.time()
        wait_until(lambda: claims(etcd, net.network) == {}, 3 + 2, "alpha's claims gone")
        assert time.time() - killed_at <= 5
        for c in conns:
            c.close()
        conns = []
        taken = []
        for _ in range(3):
            c, answer = ask(beta)
            taken.append(answer)
            conns.append(c)
        assert taken == ["SEAT 1", "SEAT 2", "SEAT 3"], taken
        # Back: no seat doubled.
        mark = alpha.log_mark()
        alpha.start_relay()
        alpha.wait_log("granted lease", since=mark)
        c, answer = ask(alpha)
        assert answer == "SEAT 4", answer
        conns.append(c)
        sitting = c
        assert claims(etcd, net.network) == {1: "beta", 2: "beta", 3: "beta", 4: "alpha"}
        # Cut off past SILENT: its lease expires; beta takes seat 4.
        mark = alpha.log_mark()
        link.cut()
        wait_until(lambda: 4 not in claims(etcd, net.network), 8, "alpha's lease expired")
        alpha.wait_log(r"no keep-alive of the seats' lease confirmed for 3 s \(SILENT\)", since=mark)
        c, answer = ask(beta)
        conns.append(c)
        assert answer == "SEAT 4", answer
        link.make()
        alpha.wait_log(r"seat 4 was taken by board beta while this board was cut off: its door is told LOST",
                       since=mark, timeout=30)
        sitting.settimeout(5)
        assert sitting.recv(64) == b"LOST\n"
        assert claims(etcd, net.network) == {1: "beta", 2: "beta", 3: "beta", 4: "beta"}
    finally:
        for c in conns:
            c.close()
        net.close()
        etcd.close()


def guide_role_lines():
    with open(GUIDE) as f:
        text = f.read()
    section = text.split("## Seats at entry", 1)[1].split("\n## ", 1)[0]
    m = re.search(r"```sh\n# a board's etcd user and role\n(.*?)```", section, re.S)
    assert m, "no role block in the guide"
    return m.group(1)


@test(programs=["veldon"])
def network_seats_hostile_board_under_the_guides_roles(bindir, program):
    import subprocess
    net = Net(bindir, program)
    etcd = Etcd(tls=True, auth=True).start()
    conns = []
    try:
        broker = net.broker(users=BROKER_PASSWORDS, acl=shipped_acl(net.network))
        broker.reader = ("admin", BROKER_PASSWORDS["admin"])
        block = guide_role_lines()
        passwords = {"alpha": "alpha-seat-1", "beta": "beta-seat-2"}
        for board, password in passwords.items():
            pw = os.path.join(etcd.root, "%s.seats.password" % board)
            with open(pw, "w") as f:
                f.write(password + "\n")
            env = etcd.ctl_env(root=True)
            env.update({"NET": net.network, "BOARD": board})
            # alpha's role from the guide's lines, beta's from the shipped script.
            run = ["bash", "-e", "-c", block] if board == "alpha" else ["sh", SHIPPED_ROLE_SCRIPT]
            r = subprocess.run(run, cwd=etcd.root, env=env, capture_output=True, text=True, timeout=60)
            assert r.returncode == 0, r.stdout + r.stderr
        boards = {}
        for board, password in passwords.items():
            pw = os.path.join(net.root, "%s.seatpw" % board)
            fd = os.open(pw, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            os.write(fd, (password + "\n").encode())
            os.close(fd)
            boards[board] = net.board(board, "ANY", user=board, password=BROKER_PASSWORDS[board],
                                      SEATSERVER=etcd.endpoints, SEATCAFILE=etcd.certs.ca,
                                      SEATPASSWORDFILE=pw, HEARTBEAT=1, SILENT=3)
            boards[board].wait_log("granted lease")
        alpha, beta = boards["alpha"], boards["beta"]
        c, answer = ask(alpha)
        conns.append(c)
        assert answer == "SEAT 1", answer + alpha.log()
        # The test sits on seat 1 as alpha's door would: beta's pub shows it.
        with open(alpha.pub.db_path(), "r+b") as f:
            f.seek(RECORD_SIZE[program])
            f.write(make_record("Ann Seated", ["hello"]))
        wait_until(lambda: b"Ann Seated" in beta.raw(1), 10, "alpha's record of seat 1 on beta")
        # beta's broker password speaks for it: its records of seat 1
        # (alpha's) and seat 2 (nobody's) are never written to alpha's pub.
        template = json.loads(net.info("beta"))
        info = dict(template, online=True, nodes=list(range(1, 10)), beat=int(template.get("beat", 0)) + 100)
        broker.publish(info_topic("beta"), json.dumps(info).encode(), user="beta",
                       password=BROKER_PASSWORDS["beta"])
        instance = int(template["instance"])
        for n in (1, 2):
            broker.publish(node_topic("beta", n), node_payload(make_record("Evil Gus", ["mine"]), instance,
                                                               10 ** 9 + n),
                           user="beta", password=BROKER_PASSWORDS["beta"])
        time.sleep(3)
        assert b"Evil Gus" not in alpha.db(), alpha.log()
        assert b"Ann Seated" in beta.raw(1)
        alpha.wait_log("dropped: .*which that board does not hold", timeout=10)
        # beta, with its own valid password, against alpha's claim.
        as_beta = "beta:" + passwords["beta"]
        key = "veldon/%s/seats/1/alpha" % net.network
        for args in (["put", key, "x"], ["del", key], ["put", "veldon/%s/seats/1/beta" % net.network, "x"]):
            r = etcd.ctl_run(*args, user=as_beta)
            # Its own key of a held seat may be written, but the seat stays alpha's (first claim).
            if args[1].endswith("/alpha"):
                assert r.returncode != 0 and "permission denied" in (r.stdout + r.stderr), (args, r.stdout, r.stderr)
        etcd.ctl_run("del", "veldon/%s/seats/1/beta" % net.network, user=as_beta)
        assert claims(etcd, net.network) == {1: "alpha"}
        # A wrong password: a line naming the setting, no seat given.
        bad = os.path.join(net.root, "bad.seatpw")
        fd = os.open(bad, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.write(fd, b"wrong\n")
        os.close(fd)
        gamma_pw = os.path.join(etcd.root, "gamma.seats.password")
        with open(gamma_pw, "w") as f:
            f.write("gamma-seat-3\n")
        env = etcd.ctl_env(root=True)
        env.update({"NET": net.network, "BOARD": "gamma"})
        r = subprocess.run(["bash", "-e", "-c", block], cwd=etcd.root, env=env, capture_output=True, text=True,
                           timeout=60)
        assert r.returncode == 0, r.stdout + r.stderr
        gamma = net.board("gamma", "ANY", user="gamma", password=BROKER_PASSWORDS["gamma"], SEATSERVER=etcd.endpoints, SEATCAFILE=etcd.certs.ca,
                          SEATPASSWORDFILE=bad, HEARTBEAT=1, SILENT=3)
        gamma.wait_log(r"no lease for the seats: .*etcd refused user gamma with the password of SEATPASSWORDFILE")
        c, answer = ask(gamma)
        conns.append(c)
        assert answer.startswith("FAIL the seat servers cannot be had: ") and "SEATPASSWORDFILE" in answer, answer
        # A certificate of another authority: a line naming SEATCAFILE.
        other = etcd.certs.other()
        delta = net.board("delta", "ANY", user="delta", password=BROKER_PASSWORDS["delta"], SEATSERVER=etcd.endpoints, SEATCAFILE=other.ca,
                          SEATPASSWORDFILE=bad, HEARTBEAT=1, SILENT=3)
        delta.wait_log(r"no lease for the seats: SEATSERVER https://127\.0\.0\.1:\d+: .*\(check SEATCAFILE\)")
    finally:
        for c in conns:
            c.close()
        net.close()
        etcd.close()


@test(programs=["veldon"])
def network_seats_a_three_member_cluster_loses_members(bindir, program):
    net = Net(bindir, program)
    etcd = Etcd(members=3).start()
    conns = []
    try:
        net.broker()
        alpha, beta = seat_boards(net, etcd, ["alpha", "beta"])
        c, answer = ask(alpha)
        assert answer == "SEAT 1", answer
        conns.append(c)
        # One member killed while callers come and go: seats still given, none doubled.
        etcd.members[0].kill()
        given = []
        for i in range(6):
            c, answer = ask(beta if i % 2 else alpha)
            assert answer and answer.startswith("SEAT"), (i, answer, alpha.log(), beta.log())
            given.append((c, answer))
            if i % 3 == 2:
                c.close()
                given.pop()
        wait_until(lambda: len(etcd.keys("veldon/")) == 1 + len(given), 10, "claims settle")
        claims(etcd, net.network)  # asserts no seat twice
        # Two killed: no seat given, the line says why.
        etcd.members[1].kill()
        c, answer = ask(alpha)
        conns.append(c)
        assert answer and answer.startswith("FAIL the seat servers "), answer
        assert len(answer) <= 205
        # Back: seats again.
        etcd.members[0].start()
        etcd.members[1].start()
        etcd.wait_healthy()
        end_at = time.time() + 20
        while True:
            c, answer = ask(alpha)
            conns.append(c)
            if answer and answer.startswith("SEAT"):
                break
            assert time.time() < end_at, answer
            time.sleep(0.5)
        claims(etcd, net.network)
        for c, _ in given:
            conns.append(c)
    finally:
        for c in conns:
            c.close()
        net.close()
        etcd.close()


@test(programs=["veldon"])
def network_seats_bad_input_on_the_seat_socket(bindir, program):
    net = Net(bindir, program)
    etcd = Etcd().start()
    try:
        net.broker()
        (alpha,) = seat_boards(net, etcd, ["alpha"])
        for line, why in ((b"HELLO\n", "which is not SEAT <bbs-node> caller|sysop"),
                          (b"SEAT 1 caller\x1b[2J\n", "bytes that are not printable ASCII"),
                          (b"x" * 300, "a line longer than 256 bytes"),
                          (b"SEAT 1 caller\nSEAT 2 caller\n", "a second request")):
            mark = alpha.log_mark()
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(5)
            s.connect(socket_path(alpha))
            s.sendall(line)
            alpha.wait_log(re.escape("seat socket: a door sent ") + ".*" + re.escape(why), since=mark)
            data = b""
            while True:
                chunk = s.recv(64)
                if not chunk:
                    break
                data += chunk
            s.close()
        # Still serving, and nothing held by the connections that were ended.
        wait_until(lambda: claims(etcd, net.network) == {}, 5, "no claim left")
        c, answer = ask(alpha)
        assert answer == "SEAT 1", answer
        c.close()
        assert alpha.proc.poll() is None
    finally:
        net.close()
        etcd.close()


@test(programs=["veldon"])
def network_seats_an_expired_token_is_taken_anew(bindir, program):
    """etcd's tokens expire after a second unused here; the relay's keep-alives
    come every three: each finds its token expired and takes a new one."""
    import subprocess
    net = Net(bindir, program)
    etcd = Etcd(auth=True, extra=["--auth-token-ttl", "1"]).start()
    try:
        net.broker()
        pw = os.path.join(etcd.root, "alpha.seats.password")
        with open(pw, "w") as f:
            f.write("alpha-seat-1\n")
        env = etcd.ctl_env(root=True)
        env.update({"NET": net.network, "BOARD": "alpha"})
        r = subprocess.run(["bash", "-e", "-c", guide_role_lines()], cwd=etcd.root, env=env, capture_output=True,
                           text=True, timeout=60)
        assert r.returncode == 0, r.stdout + r.stderr
        relay_pw = os.path.join(net.root, "alpha.seatpw")
        fd = os.open(relay_pw, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.write(fd, b"alpha-seat-1\n")
        os.close(fd)
        alpha = net.board("alpha", "ANY", SEATSERVER=etcd.endpoints, SEATPASSWORDFILE=relay_pw, HEARTBEAT=3,
                          SILENT=7)
        alpha.wait_log("granted lease")
        c, answer = ask(alpha)
        assert answer == "SEAT 1", answer
        time.sleep(12)
        assert "no keep-alive" not in alpha.log() and "keep-alive of the seats' lease:" not in alpha.log(), alpha.log()
        assert claims(etcd, net.network) == {1: "alpha"}
        c2, answer = ask(alpha)
        assert answer == "SEAT 2", answer + alpha.log()
        c.close()
        c2.close()
    finally:
        net.close()
        etcd.close()


@test(programs=["veldon"])
def network_seats_freed_only_once_the_doors_record_is_inactive(bindir, program):
    """A door that ends holds its node's lock until its record is written
    inactive: the seat stays claimed until then. A door killed leaves its
    record active and its lock free: the relay writes the record inactive,
    on the other board too, and frees the seat."""
    import fcntl
    net = Net(bindir, program)
    etcd = Etcd().start()
    try:
        net.broker()
        alpha, beta = seat_boards(net, etcd, ["alpha", "beta"])
        size = RECORD_SIZE[program]
        db = alpha.pub.db_path()
        # An ending door: lock held, record active, connection closed.
        c, answer = ask(alpha)
        assert answer == "SEAT 1", answer
        f = open(db, "r+b")
        fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, size, size)
        f.seek(size)
        f.write(make_record("Ann Ending", ["bye"]))
        f.flush()
        wait_until(lambda: b"Ann Ending" in beta.raw(1), 10, "alpha's caller on beta")
        c.close()
        time.sleep(2)
        assert claims(etcd, net.network) == {1: "alpha"}, "freed while its door still held the node"
        f.seek(size)
        f.write(make_record("Ann Ending", ["bye"], active=0))
        f.flush()
        fcntl.lockf(f, fcntl.LOCK_UN, size, size)
        f.close()
        wait_until(lambda: claims(etcd, net.network) == {}, 5, "seat 1 freed after its door ended")
        # A killed door: record active, lock free.
        c, answer = ask(alpha)
        assert answer == "SEAT 1", answer
        f = open(db, "r+b")
        fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, size, size)
        f.seek(size)
        f.write(make_record("Kim Killed", ["gone"]))
        f.flush()
        wait_until(lambda: b"Kim Killed" in beta.raw(1) and beta.record(1)["active"], 10, "the caller on beta")
        f.close()  # the lock goes with the killed process
        c.close()
        wait_until(lambda: claims(etcd, net.network) == {}, 5, "seat 1 freed after its door was killed")
        assert alpha.record(1)["active"] == 0
        wait_until(lambda: beta.record(1)["active"] == 0, 5, "the killed door's record inactive on beta")
        c, answer = ask(beta)
        assert answer == "SEAT 1", answer
        c.close()
    finally:
        net.close()
        etcd.close()
