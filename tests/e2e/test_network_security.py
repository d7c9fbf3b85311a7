"""Who may join and write: TLS with a certificate authority the test makes,
passwords from a file, the shipped ACL (a board writes only under its own
topic), the seat map of the network's admin, and two boards claiming one
node."""

import json
import os
import stat
import subprocess
import time

from broker import Certificates
from common import enter_pub, leave, test
from harness import ROOT
from network import Net, info_topic, make_record, meet, node_payload, node_topic, shows

PASSWORDS = {"alpha": "alpha-secret", "beta": "beta-secret", "gamma": "gamma-secret", "admin": "admin-secret"}


def shipped_acl(network, admin="admin"):
    with open(os.path.join(ROOT, "network", "veldon.acl")) as f:
        return f.read().replace("NETWORK", network).replace("ADMIN", admin)


def secured_broker(net, certs, users=PASSWORDS):
    """A TLS listener, the boards' passwords and the shipped ACL."""
    return net.broker(users=users, acl=shipped_acl(net.network), tls=certs)


def board(net, name, nodes, offset=0, password=None, cafile=None, **kw):
    return net.board(name, nodes, offset=offset, user=name, password=password or PASSWORDS[name],
                     cafile=cafile, **kw)


def db_untouched(b):
    """A pub database as veldon-db made it: every record inactive and empty."""
    return b.db() == bytes(len(b.db()))


@test(programs=["veldon"])
def tls_passwords_and_the_shipped_acl(bindir, program):
    net = Net(bindir, program)
    try:
        certs = Certificates(net.root)
        broker = secured_broker(net, certs)
        broker.reader = ("admin", PASSWORDS["admin"])
        assert broker.url.startswith("mqtts://")
        alpha = board(net, "alpha", "1-4", cafile=certs.ca)
        beta = board(net, "beta", "5-8", offset=4, cafile=certs.ca)
        ann, bob = meet(alpha, beta)
        bob.send("over tls")
        ann.wait_for(lambda: "over tls" in ann.term.text(), what="Bob's keys over TLS")

        # A wrong password: a clear line, and nothing is written, here or on
        # the broker.
        gamma = board(net, "gamma", "9", password="not-the-password", cafile=certs.ca, start=False)
        gamma.start_relay(wait_connected=False)
        gamma.wait_log(r"(password|not authori[sz]ed|refused).*", timeout=20, what="the wrong password")
        time.sleep(2)
        assert gamma.proc.poll() is None, "a wrong password must not end the relay:\n" + gamma.log()
        assert db_untouched(gamma), "a relay refused by the broker wrote its pub database"
        assert net.info("gamma") is None
        assert "gamma-secret" not in gamma.log() and "not-the-password" not in gamma.log()
        gamma.kill_relay()
        # A broker whose certificate the relay's authority did not sign.
        other = certs.other()
        gamma.write_conf(CLIENTPASSWORDFILE=gamma.settings["CLIENTPASSWORDFILE"], CAFILE=other.ca)
        with open(gamma.settings["CLIENTPASSWORDFILE"], "w") as f:
            f.write(PASSWORDS["gamma"] + "\n")
        mark = gamma.log_mark()
        gamma.start_relay(wait_connected=False)
        gamma.wait_log(r"certificate|verif|tls|ssl", since=mark, timeout=20, what="the unknown certificate")
        time.sleep(1)
        assert db_untouched(gamma)
        assert net.info("gamma") is None
        gamma.kill_relay()

        # beta's password used to write under alpha's topic: the broker
        # refuses and logs it, and nobody's file changes.
        before = (alpha.raw(1), beta.raw(1))
        forged = node_payload(make_record("MALLORY", ["forged"]), int(time.time() * 1e6) + 10**9, 10**6)
        broker.publish(node_topic("alpha", 1), forged, user="beta", password=PASSWORDS["beta"])
        broker.publish(info_topic("alpha"), b'{"online":false}', user="beta", password=PASSWORDS["beta"])
        end_at = time.time() + 10
        while time.time() < end_at and "Denied PUBLISH" not in broker.log_text():
            time.sleep(0.1)
        denied = [line for line in broker.log_text().splitlines() if "Denied PUBLISH" in line]
        assert any("veldon/%s/alpha/node/1" % net.network in line for line in denied), denied
        ann.settle(2)
        assert (alpha.raw(1), beta.raw(1)) == before
        assert shows(ann, "BOB JONES") and shows(bob, "ANN SMITH")
        assert b"MALLORY" not in beta.db() and b"MALLORY" not in alpha.db()
        leave(ann, bob)
    finally:
        net.close()


@test(programs=["veldon"])
def bad_settings_are_start_up_errors(bindir, program):
    net = Net(bindir, program)
    try:
        broker = net.broker()
        b = net.board("alpha", "1-4", start=False)
        password = os.path.join(b.pub.root, "pw")
        with open(password, "w") as f:
            f.write("secret\n")
        os.chmod(password, 0o640)
        cases = [
            ("a password file the group may read", {"USER": "alpha", "CLIENTPASSWORDFILE": password}, "pw"),
            ("a user that is not the board", {"USER": "beta"}, "USER"),
            ("a password over mqtt:// to another host",
             {"USER": "alpha", "CLIENTPASSWORDFILE": password + "0", "BROKER": "mqtt://192.0.2.1:1883"}, "mqtts"),
            ("a board name with a slash", {"BOARD": "al/pha"}, "BOARD"),
            ("a node out of the pub", {"NODES": "1-10"}, "NODES"),
            ("no broker", {"BROKER": None}, "BROKER"),
            ("a broker of another scheme", {"BROKER": "http://127.0.0.1:%d" % broker.port}, "BROKER"),
        ]
        fd = os.open(password + "0", os.O_WRONLY | os.O_CREAT, 0o600)
        os.write(fd, b"secret\n")
        os.close(fd)
        base = dict(b.settings)
        for what, changes, named in cases:
            b.settings = dict(base)
            b.write_conf(**changes)
            r = subprocess.run([b.relay_program(), b.conf], capture_output=True, text=True, timeout=20, env=b.env())
            assert r.returncode != 0, "%s: the relay started:\n%s" % (what, r.stderr)
            assert named in r.stderr, "%s: %r does not name %s" % (what, r.stderr, named)
            assert "secret" not in r.stderr, what
            assert len(r.stderr.strip().splitlines()) <= 3, "%s: %r" % (what, r.stderr)
            assert db_untouched(b), what
        assert not stat.S_IMODE(os.stat(password + "0").st_mode) & 0o077
        assert not any(t.startswith("veldon/") for t in broker.retained())
    finally:
        net.close()


@test(programs=["veldon"])
def a_board_claiming_every_node_changes_nothing_once_the_seat_map_holds(bindir, program):
    net = Net(bindir, program)
    try:
        broker = net.broker(users=PASSWORDS, acl=shipped_acl(net.network))
        broker.reader = ("admin", PASSWORDS["admin"])
        alpha = board(net, "alpha", "1-4")
        beta = board(net, "beta", "5-8", offset=4)
        # The admin's settings: no database, board or nodes of its own.
        admin = os.path.join(net.root, "admin.relay")
        fd = os.open(os.path.join(net.root, "admin.password"), os.O_WRONLY | os.O_CREAT, 0o600)
        os.write(fd, (PASSWORDS["admin"] + "\n").encode())
        os.close(fd)
        with open(admin, "w") as f:
            f.write("BROKER %s\nNETWORK %s\nUSER admin\nCLIENTPASSWORDFILE %s\n"
                    % (broker.url, net.network, os.path.join(net.root, "admin.password")))
        r = subprocess.run([alpha.relay_program(), "seats", admin, "1-4=alpha", "5-8=beta"], capture_output=True,
                           text=True, timeout=30, env=alpha.env())
        assert r.returncode == 0, r.stderr + r.stdout
        seats = broker.retained("veldon/%s/seats" % net.network, user="admin", password=PASSWORDS["admin"])
        assert seats, "no seat map on the broker"
        # A board may not write the seat map.
        broker.publish("veldon/%s/seats" % net.network, b'{"1":"gamma"}', user="gamma", password=PASSWORDS["gamma"])
        assert broker.retained("veldon/%s/seats" % net.network, user="admin", password=PASSWORDS["admin"]) == seats

        ann, bob = meet(alpha, beta)
        ann.send("before gamma")
        bob.wait_for(lambda: "before gamma" in bob.term.text(), what="Ann's line")
        marks = {b.name: b.log_mark() for b in (alpha, beta)}
        gamma = board(net, "gamma", "0-9")
        gamma_door = gamma.door(9, "Gus Greedy")
        enter_pub(gamma_door, "GUS GREEDY")
        gamma_door.send("i own the pub\r")
        for b in (alpha, beta):
            b.wait_log("gamma", since=marks[b.name], timeout=20, what="gamma's nodes against the seat map")
        gamma.wait_log("seat", timeout=20, what="gamma told of the seat map")
        ann.settle(3)
        assert shows(ann, "BOB JONES") and shows(bob, "ANN SMITH")
        assert not shows(ann, "GUS GREEDY") and not shows(bob, "GUS GREEDY")
        ann.send(" and after")
        bob.wait_for(lambda: "before gamma and after" in bob.term.text(), what="Ann's keys after gamma came")
        assert b"GUS GREEDY" not in alpha.db() and b"GUS GREEDY" not in beta.db()
        assert alpha.raw(1) == beta.raw(1) and alpha.raw(5) == beta.raw(5)
        leave(ann, bob, gamma_door)
    finally:
        net.close()


@test(programs=["veldon"])
def a_node_two_boards_claim_is_taken_from_neither(bindir, program):
    net = Net(bindir, program)
    try:
        net.broker()
        alpha = net.board("alpha", "1-4")
        marks = alpha.log_mark()
        beta = net.board("beta", "4-8", offset=3)
        for b, since in ((alpha, marks), (beta, 0)):
            b.wait_log(r"\b4\b.*(alpha|beta)|(alpha|beta).*\b4\b", since=since, timeout=20,
                       what="the conflict over node 4")
        ann = alpha.door(4, "Ann Smith")
        enter_pub(ann, "ANN SMITH")
        ann.send("on four")
        bob = beta.door(2, "Bob Jones")          # pub node 5: beta's alone
        enter_pub(bob, "BOB JONES")
        ann.wait_for(lambda: shows(ann, "BOB JONES"), timeout=30, what="Bob on node 5")
        bob.settle(3)
        assert not shows(bob, "ANN SMITH"), bob.term.text()
        assert b"ANN SMITH" not in beta.db()
        leave(ann, bob)
    finally:
        net.close()


@test(programs=["veldon"])
def a_relay_whose_broker_drops_its_publishes_says_so(bindir, program):
    """A broker acknowledges a publish its ACL refuses as if it had kept it:
    the relay notices that its own info never comes back."""
    net = Net(bindir, program)
    try:
        acl = "user delta\ntopic read veldon/%s/#\n" % net.network
        broker = net.broker(users={"delta": "delta-secret"}, acl=acl)
        broker.reader = ("delta", "delta-secret")
        delta = net.board("delta", "7", user="delta", password="delta-secret", start=False)
        delta.start_relay(wait_connected=False)
        line = delta.wait_log("own info did not come back", timeout=30, what="the missing echo")
        assert "delta" in line, line
        assert delta.proc.poll() is None
        assert net.info("delta") is None
        assert db_untouched(delta)
    finally:
        net.close()


@test(programs=["veldon"])
def a_hostile_boards_texts_steer_no_terminal(bindir, program):
    """A board with its valid credentials under the shipped ACL names itself,
    its version and its callers with escape sequences and an EMSI request:
    no caller's terminal gets the request, and status prints no control
    byte to the sysop's terminal."""
    net = Net(bindir, program)
    try:
        broker = net.broker(users=PASSWORDS, acl=shipped_acl(net.network))
        broker.reader = ("admin", PASSWORDS["admin"])
        alpha = board(net, "alpha", "1-4")
        ann = alpha.door(1, "Ann Smith")
        enter_pub(ann, "ANN SMITH")
        # beta's real relay shows what its info looks like; then beta's
        # password speaks for it.
        beta_real = board(net, "beta", "5-8", offset=4)
        template = json.loads(net.info("beta"))
        beta_real.kill_relay()
        info = dict(template, online=True, nodes=[5, 6], beat=int(template.get("beat", 0)) + 100,
                    instance=int(template["instance"]) + 1000,
                    name="\x1b[2J\x1b]0;owned\x07Evil\u009b31m BBS", version="1.0\x1b[5m\x7f")
        broker.publish(info_topic("beta"), json.dumps(info).encode(), user="beta", password=PASSWORDS["beta"])
        instance = int(time.time() * 1e6)
        for n, (name, line) in enumerate((("**EMSI_REQA7", "hello"), ("\x1b[2JMAL\x1b[31m", "hi")), start=1):
            broker.publish(node_topic("beta", 4 + n), node_payload(make_record(name, [line]), instance, n),
                           user="beta", password=PASSWORDS["beta"])
        ann.wait_for(lambda: "( Messing arou )" in ann.term.text() and "( .[2JMAL.[31m )" in ann.term.text(),
                     timeout=20, what="beta's callers in Ann's window bars")
        ann.settle(1)
        assert b"**EMSI" not in bytes(ann.term.raw), ann.term.text()

        r = alpha.run("status")
        assert r.returncode == 0, r.stderr
        out = r.stdout
        steering = [c for c in out if (ord(c) < 32 and c != "\n") or 0x7f <= ord(c) <= 0x9f]
        assert not steering, repr(out)
        # Shown, as veldon-db shows a record: each control byte as its PC glyph.
        assert "board beta (\u2190[2J\u2190]0;owned\u2022Evil\ufffd31m BBS): online" in out, out
        assert "version 1.0\u2190[5m\u2302," in out, out
        assert "  node 5: caller **EMSI_REQA7\n" in out, out
        assert "  node 6: caller \u2190[2JMAL\u2190[31m\n" in out, out
        leave(ann)
    finally:
        net.close()
