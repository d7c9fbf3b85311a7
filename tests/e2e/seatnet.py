"""Seats at entry with the real programs: mosquitto with the boards'
passwords and the shipped ACL, an etcd of the test's own with auth on and
each board's user and role made by the network guide's own lines, and
boards with NODES ANY whose doors (NODEOFFSET ANY) ask their relay for a
seat. close() stops every door, relay, link, broker and etcd member, pass
or fail."""

import os
import re
import subprocess
import time

from etcd import Etcd
from network import Net, bar_node

ANY = "NODEOFFSET ANY\r\n"
FULL = "The pub is full: all its seats are taken. Returning to the BBS."
NO_SEAT = "No seat in the pub can be had now. Returning to the BBS."
LOST = "Your seat in the pub was lost while this board was cut off from the network. Returning to the BBS."

HERE = os.path.dirname(os.path.abspath(__file__))
GUIDE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "docs", "network-guide.md")
ACL = os.path.join(os.path.dirname(os.path.dirname(HERE)), "network", "veldon.acl")


def guide_role_lines():
    """The guide's shell block that makes a board's etcd user and role."""
    with open(GUIDE) as f:
        section = f.read().split("## Seats at entry", 1)[1].split("\n## ", 1)[0]
    m = re.search(r"```sh\n# a board's etcd user and role\n(.*?)```", section, re.S)
    assert m, "no role block in the network guide"
    return m.group(1)


def private_file(path, text):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.write(fd, (text + "\n").encode())
    os.close(fd)
    return path


class SeatNet:
    """names: the boards, each with NODES ANY; members: etcd's; links: the
    boards that reach etcd through a link the test can cut."""

    def __init__(self, bindir, names=("alpha", "beta", "gamma"), members=1, program="veldon", heartbeat=1,
                 silent=3, links=(), auth=True, broker_verbose=True):
        self.silent = silent
        self.net = Net(bindir, program)
        self.etcd = Etcd(members=members, auth=auth)
        self.links = {}
        try:
            self.etcd.start()
            passwords = {n: n + "-mqtt-secret" for n in names}
            passwords["admin"] = "admin-mqtt-secret"
            with open(ACL) as f:
                acl = f.read().replace("NETWORK", self.net.network).replace("ADMIN", "admin")
            broker = self.net.broker(users=passwords, acl=acl, verbose=broker_verbose)
            broker.reader = ("admin", passwords["admin"])
            self.boards = {}
            for name in names:
                settings = {"HEARTBEAT": heartbeat, "SILENT": silent}
                endpoints = self.etcd.endpoints
                if name in links:
                    self.links[name] = [self.net.link_to_port(m.client_port) for m in self.etcd.members]
                    endpoints = ",".join("http://127.0.0.1:%d" % k.port for k in self.links[name])
                settings["SEATSERVER"] = endpoints
                if auth:
                    seat_password = name + "-seat-secret"
                    self.make_role(name, seat_password)
                    settings["SEATPASSWORDFILE"] = private_file(os.path.join(self.net.root, name + ".seatpw"),
                                                                seat_password)
                b = self.net.board(name, "ANY", user=name, password=passwords[name], **settings)
                b.wait_log(r"granted lease", what="a lease for " + name)
                self.boards[name] = b
        except BaseException:
            self.close()
            raise

    def make_role(self, board, password):
        """Runs the guide's lines as the network admin (root) would."""
        with open(os.path.join(self.etcd.root, board + ".seats.password"), "w") as f:
            f.write(password + "\n")
        env = self.etcd.ctl_env(root=True)
        env.update({"NET": self.net.network, "BOARD": board})
        r = subprocess.run(["bash", "-e", "-c", guide_role_lines()], cwd=self.etcd.root, env=env,
                           capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stdout + r.stderr

    def __getitem__(self, name):
        return self.boards[name]

    def caller(self, board, bbs_node, name, **kw):
        """A caller's door with NODEOFFSET ANY on the board's BBS node; its
        standard error (the sysop's lines) goes to node.stderr_path."""
        b = self.boards[board]
        err = os.path.join(b.pub.root, "stderr-%d-%d.txt" % (bbs_node, len(self.net.nodes)))
        node = b.pub.node(bbs_node, name, extra_ctl=ANY, stderr_path=err, **kw)
        node.stderr_path = err
        node.board = b
        return node

    def claims(self):
        """Seat to board from etcd's keys, as root reads them; a seat held
        twice fails the test."""
        out = {}
        for key in self.etcd.keys("veldon/%s/seats/" % self.net.network):
            m = re.match(r"veldon/[^/]+/seats/(\d)/(.+)$", key)
            assert m, key
            n = int(m.group(1))
            assert n not in out, "seat %d claimed twice: %s" % (n, key)
            out[n] = m.group(2)
        return out

    def close(self):
        self.net.close()
        self.etcd.close()


def sysop_lines(node):
    try:
        with open(node.stderr_path, "rb") as f:
            return f.read().decode("ascii", "replace").splitlines()
    except OSError:
        return []


def seat_of(node):
    """The pub node a door sits on: the digit of its own window's bar."""
    digit = bar_node(node.term.row(1))
    assert digit.isdigit(), node.term.text()
    return int(digit)


def seated(node):
    """A door in the pub: its own window's bar on row 1."""
    return node.term.row(1).startswith("( ") and bar_node(node.term.row(1)).isdigit()


def screen_seats(node):
    """Name to seat of every window on the door's screen; a seat shown in
    two windows fails the test."""
    out = {}
    for row in node.term.rows():
        if row.startswith("( ") and " )" in row:
            name = row[2:row.index(" )")]
            digit = bar_node(row)
            assert digit not in out.values(), "seat %s shown twice:\n%s" % (digit, node.term.text())
            out[name] = digit
    return out


def seating(board):
    """Seat to name of every active record in the board's pub database."""
    out = {}
    for n in range(10):
        r = board.record(n)
        if r["active"]:
            out[n] = r["name"]
    return out


def wait_seating(sn, want, timeout=20.0, boards=None):
    """Waits until every board's pub database holds exactly want (seat to
    name) as its active records."""
    boards = boards or list(sn.boards.values())
    end_at = time.time() + timeout
    while True:
        got = {b.name: seating(b) for b in boards}
        if all(g == want for g in got.values()):
            return
        if time.time() > end_at:
            raise AssertionError("the pub databases never agreed on %s: %s" % (want, got))
        sn.net.pump(0.1)
