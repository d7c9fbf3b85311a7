"""The relay's broker link under faults: a CAFILE TLS cannot use (at the
start and at a reconnect), a broker that never answers, a link that stalls
without closing, a refused login of the commands, a stalled broker at
SIGTERM, a name server that never answers, and a board sending a message of
many megabytes."""

import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time

from broker import Certificates, end, free_port, spawn
from common import enter_pub, test
from harness import ROOT
from network import Net, info_topic, node_topic

PASSWORDS = {"alpha": "alpha-secret", "beta": "beta-secret", "gamma": "gamma-secret", "admin": "admin-secret"}


def shipped_acl(network, admin="admin"):
    with open(os.path.join(ROOT, "network", "veldon.acl")) as f:
        return f.read().replace("NETWORK", network).replace("ADMIN", admin)


class Listener:
    """A TCP listener on a loopback port that takes connections, keeps every
    byte they send and never answers: a broker that hangs, or a plain
    listener where a TLS broker was."""

    def __init__(self, port=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.port = port or free_port()
        end_at = time.time() + 10
        while True:
            try:
                self.sock.bind(("127.0.0.1", self.port))
                break
            except OSError:
                if time.time() > end_at:
                    raise
                time.sleep(0.1)
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.data = b""
        self.connections = 0
        self.conns = []
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop:
            try:
                conn, _ = self.sock.accept()
                conn.setblocking(False)
                self.conns.append(conn)
                self.connections += 1
            except OSError:
                pass
            for c in list(self.conns):
                try:
                    chunk = c.recv(65536)
                    if chunk:
                        self.data += chunk
                except BlockingIOError:
                    pass
                except OSError:
                    self.conns.remove(c)

    def close(self):
        self.stop = True
        self.thread.join()
        for c in self.conns:
            c.close()
        self.sock.close()


def run(b, *args, timeout=20):
    return subprocess.run([b.relay_program()] + list(args), capture_output=True, text=True, env=b.env(),
                          timeout=timeout)


def admin_conf(net, broker_url, cafile=None, password="admin-secret"):
    path = os.path.join(net.root, "admin.relay")
    pw = os.path.join(net.root, "admin.password")
    fd = os.open(pw, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.write(fd, (password + "\n").encode())
    os.close(fd)
    with open(path, "w") as f:
        f.write("BROKER %s\nNETWORK %s\nUSER admin\nCLIENTPASSWORDFILE %s\n" % (broker_url, net.network, pw))
        if cafile:
            f.write("CAFILE %s\n" % cafile)
    return path


@test(programs=["veldon"])
def relay_with_a_cafile_tls_cannot_use_never_starts(bindir, program):
    """Every command refuses to start, naming CAFILE and the file, and no
    byte reaches the broker's address: not the password, not a CONNECT."""
    net = Net(bindir, program)
    listener = Listener()
    try:
        good = Certificates(net.root)
        b = net.board("alpha", "1-4", user="alpha", password=PASSWORDS["alpha"], start=False,
                      BROKER="mqtts://127.0.0.1:%d" % listener.port)
        garbage = os.path.join(net.root, "garbage.crt")
        with open(garbage, "w") as f:
            f.write("this is the key, not the certificate\n")
        cases = [("a file that is not there", os.path.join(net.root, "no-such-ca.crt")),
                 ("a directory", net.root),
                 ("a file with no PEM certificate", garbage)]
        for what, cafile in cases:
            b.write_conf(CAFILE=cafile)
            admin = admin_conf(net, "mqtts://127.0.0.1:%d" % listener.port, cafile)
            for argv in ([b.conf], ["status", b.conf], ["retire", b.conf], ["seats", admin, "1-4=alpha"]):
                started = time.time()
                r = run(b, *argv)
                label = "%s, %s" % (what, " ".join(argv[:1]))
                assert r.returncode == 1, "%s: exit %s:\n%s%s" % (label, r.returncode, r.stdout, r.stderr)
                assert "CAFILE" in r.stderr and cafile in r.stderr, "%s: %r" % (label, r.stderr)
                assert len(r.stderr.strip().splitlines()) <= 2, "%s: %r" % (label, r.stderr)
                assert time.time() - started < 10, label
            assert b.db() == bytes(len(b.db())), what
        time.sleep(0.5)
        assert listener.connections == 0 and listener.data == b"", \
            "bytes went to the broker's address: %r" % listener.data[:200]
        # The good authority's file is taken (the fixture can tell a refusal
        # from a start): the relay then speaks TLS to the listener.
        b.write_conf(CAFILE=good.ca)
        b.start_relay(wait_connected=False)
        end_at = time.time() + 10
        while time.time() < end_at and not listener.data:
            time.sleep(0.1)
        assert listener.data[:1] == b"\x16", "no TLS handshake: %r" % listener.data[:40]
        assert b"alpha-secret" not in listener.data
    finally:
        listener.close()
        net.close()


@test(programs=["veldon"])
def relay_whose_cafile_goes_away_retries_and_never_goes_plain(bindir, program):
    net = Net(bindir, program)
    listener = None
    try:
        certs = Certificates(net.root)
        broker = net.broker(users=PASSWORDS, acl=shipped_acl(net.network), tls=certs)
        broker.reader = ("admin", PASSWORDS["admin"])
        cafile = os.path.join(net.root, "copy-of-ca.crt")
        shutil.copy(certs.ca, cafile)
        alpha = net.board("alpha", "1-4", user="alpha", password=PASSWORDS["alpha"], cafile=cafile)
        # The file goes (a sysop's typo in a deployment), and a plain
        # listener takes the broker's address.
        os.rename(cafile, cafile + ".moved")
        mark = alpha.log_mark()
        broker.stop()
        listener = Listener(broker.port)
        line = alpha.wait_log(r"CAFILE .*copy-of-ca\.crt.*(trying again|retry)", since=mark, timeout=30,
                              what="the missing CAFILE at the reconnect")
        assert "without TLS" in line or "cannot be read" in line, line
        alpha.wait_log(r"CAFILE .*copy-of-ca\.crt", since=mark + alpha.log()[mark:].find(line) + len(line),
                       timeout=30, what="a second attempt")
        assert alpha.proc.poll() is None, "the relay ended:\n" + alpha.log()
        assert listener.data == b"", "sent without TLS: %r" % listener.data[:200]
        listener.close()
        listener = None
        # The file is back: the next attempt is TLS to the broker again.
        os.rename(cafile + ".moved", cafile)
        mark = alpha.log_mark()
        broker.start()
        alpha.wait_log(r"connected to the broker", since=mark, timeout=60, what="the reconnect over TLS")
        alpha.wait_own_info()
    finally:
        if listener:
            listener.close()
        net.close()


@test(programs=["veldon"])
def relay_and_status_name_a_broker_that_never_answers(bindir, program):
    net = Net(bindir, program)
    listener = Listener()
    try:
        b = net.board("alpha", "1-4", start=False, BROKER="mqtt://127.0.0.1:%d" % listener.port)
        b.start_relay(wait_connected=False)
        line = b.wait_log(r"no answer from the broker", timeout=30, what="the unanswered CONNECT")
        assert "for " in line and " s" in line, line
        r = run(b, "status", b.conf)
        assert r.returncode == 4, r.stderr
        assert r.stderr.startswith("veldon-relay: the broker could not be reached"), r.stderr
        assert "no answer from the broker for" in r.stderr, r.stderr
        assert "Unknown error" not in b.log() + r.stderr, b.log() + r.stderr
    finally:
        listener.close()
        net.close()


def stall(link):
    os.killpg(link.proc.pid, signal.SIGSTOP)


def resume(link):
    os.killpg(link.proc.pid, signal.SIGCONT)


@test(programs=["veldon"])
def relay_over_a_stalled_link_names_it_and_raises_no_acl_alarm(bindir, program):
    """A link that stops forwarding without closing (a half-open link) is
    "no answer from the broker", and when it comes back (forwarding again,
    or a new connection) the ACL's alarm stays quiet: the info did come
    back once the link let it."""
    net = Net(bindir, program)
    try:
        broker = net.broker(users=PASSWORDS, acl=shipped_acl(net.network))
        broker.reader = ("admin", PASSWORDS["admin"])
        link = net.link(broker)
        alpha = net.board("alpha", "1-4", user="alpha", password=PASSWORDS["alpha"],
                          BROKER="mqtt://127.0.0.1:%d" % link.port)
        lost = None
        for pause in (4, 25):
            # A short stall the keep-alive does not end, then a long one that
            # it does, and the relay reconnects while it lasts.
            mark = alpha.log_mark()
            stall(link)
            time.sleep(pause)
            resume(link)
            if pause > 10:
                lost = alpha.wait_log(r"lost the broker", since=mark, timeout=5, what="the stalled link")
            time.sleep(25)
            assert alpha.proc.poll() is None
        log = alpha.log()
        assert "own info did not come back" not in log, log
        assert "no answer from the broker for" in lost, lost
        assert "Unknown error" not in log, log
        assert "connected to the broker" in log[mark:], log[mark:]
    finally:
        net.close()


@test(programs=["veldon"])
def relay_with_a_long_keepalive_blames_no_acl_for_a_stalled_link(bindir, program):
    """With KEEPALIVE 30 a stall goes unnoticed for a while: the heartbeats
    sent into it neither are acknowledged nor come back, which is no ACL
    fault; once the link forwards again all is well, and nothing blamed
    the ACL."""
    net = Net(bindir, program)
    try:
        broker = net.broker(users=PASSWORDS, acl=shipped_acl(net.network))
        broker.reader = ("admin", PASSWORDS["admin"])
        link = net.link(broker)
        alpha = net.board("alpha", "1-4", user="alpha", password=PASSWORDS["alpha"], KEEPALIVE="30",
                          BROKER="mqtt://127.0.0.1:%d" % link.port)
        time.sleep(2)
        stall(link)
        time.sleep(25)
        resume(link)
        time.sleep(12)
        assert alpha.proc.poll() is None
        log = alpha.log()
        assert "own info did not come back" not in log, log
        assert "own info comes back" not in log, log
        alpha.wait_own_info()
    finally:
        net.close()


@test(programs=["veldon"])
def relay_commands_with_a_wrong_password_say_refused(bindir, program):
    net = Net(bindir, program)
    try:
        net.broker(users=PASSWORDS, acl=shipped_acl(net.network))
        b = net.board("alpha", "1-4", user="alpha", password="not-the-password", start=False)
        admin = admin_conf(net, b.broker.url, password="not-the-password")
        for argv in (["status", b.conf], ["retire", b.conf], ["seats", admin, "1-4=alpha"]):
            r = run(b, *argv)
            assert r.returncode == 4, "%s: exit %s %r" % (argv[0], r.returncode, r.stderr)
            first = r.stderr.splitlines()[0]
            assert first.startswith("veldon-relay: the broker refused"), "%s: %r" % (argv[0], r.stderr)
            assert "could not be reached" not in r.stderr, r.stderr
            assert "CLIENTPASSWORDFILE" in r.stderr, r.stderr
            assert "not-the-password" not in r.stderr
    finally:
        net.close()


@test(programs=["veldon"])
def relay_with_a_stalled_broker_ends_soon_after_sigterm(bindir, program):
    """The goodbye's acknowledgements are waited for a few seconds, not for
    as long as a stalled broker takes: systemd's stop timeout is 15 s."""
    net = Net(bindir, program)
    try:
        broker = net.broker()
        link = net.link(broker)
        # A keep-alive longer than the wait: the stall is not noticed first.
        alpha = net.board("alpha", "1-4", KEEPALIVE="30", BROKER="mqtt://127.0.0.1:%d" % link.port)
        time.sleep(1)
        stall(link)
        started = time.time()
        alpha.proc.send_signal(signal.SIGTERM)
        try:
            status = alpha.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise AssertionError("the relay did not end within 20 s of SIGTERM:\n" + alpha.log())
        took = time.time() - started
        assert took < 6, "the relay ended %.1f s after SIGTERM" % took
        resume(link)
        assert status == 0, alpha.log()
        assert "ending on signal 15" in alpha.log()
        print("relay ended %.1f s after SIGTERM with a stalled broker" % took)
    finally:
        net.close()


def in_namespace(board, hosts, resolv):
    """Starts the board's relay in a mount namespace of its own whose
    /etc/hosts and /etc/resolv.conf are the test's files."""
    with open(board.log_path, "a") as f:
        f.write("---- start\n")
    log = open(board.log_path, "ab")
    script = ("mount --bind %s /etc/hosts && mount --bind %s /etc/resolv.conf && exec %s %s"
              % (hosts, resolv, board.relay_program(), board.conf))
    board.proc = spawn(["unshare", "-m", "sh", "-c", script], stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                       env=board.env())
    log.close()


@test(programs=["veldon"])
def relay_answers_sigterm_while_the_name_server_never_answers(bindir, program):
    if os.getuid() != 0 or not shutil.which("unshare"):
        print("SKIP relay_answers_sigterm_while_the_name_server_never_answers: needs root and unshare")
        return
    net = Net(bindir, program)
    dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        # A name server that reads every question and answers none.
        for last in range(50, 250):
            try:
                dns.bind(("127.0.%d.%d" % (os.getpid() % 200 + 1, last), 53))
                break
            except OSError:
                continue
        resolv = os.path.join(net.root, "resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver %s\n" % dns.getsockname()[0])
        hosts = os.path.join(net.root, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost\n127.0.0.1 broker.veldon.test\n")
        broker = net.broker()
        link = net.link(broker)
        alpha = net.board("alpha", "1-4", start=False, BROKER="mqtt://broker.veldon.test:%d" % link.port)
        beta = net.board("beta", "5-8", offset=4)
        in_namespace(alpha, hosts, resolv)
        alpha.wait_own_info()
        bob = beta.door(1, "Bob Jones")
        enter_pub(bob, "BOB JONES")
        end_at = time.time() + 20
        while time.time() < end_at and not alpha.record(5)["active"]:
            net.pump(0.1)
        assert alpha.record(5)["active"], "Bob never reached alpha's file"
        # The name leaves the hosts file (the same file, rewritten) and the
        # link breaks: the reconnect asks the silent name server.
        with open(hosts, "r+") as f:
            f.truncate(0)
            f.write("127.0.0.1 localhost\n")
        mark = alpha.log_mark()
        link.cut()
        line = alpha.wait_log(r"lost the broker.*trying again in \d+ s", since=mark, timeout=20, what="the cut link")
        # Into the reconnect's look-up.
        time.sleep(int(re.search(r"trying again in (\d+) s", line).group(1)) + 2)
        assert alpha.proc.poll() is None
        started = time.time()
        alpha.proc.send_signal(signal.SIGTERM)
        try:
            status = alpha.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            raise AssertionError("no answer to SIGTERM within 5 s:\n" + alpha.log()[mark:])
        took = time.time() - started
        assert status == 0, alpha.log()[mark:]
        assert took < 1.5, "SIGTERM took %.1f s" % took
        assert "ending on signal 15" in alpha.log()[mark:]
        # The relay's goodbye on its own file: other boards' callers go.
        assert not alpha.record(5)["active"], "Bob's slot was left active"
        print("relay answered SIGTERM in %.2f s while its name server never answered" % took)
    finally:
        dns.close()
        net.close()


def vm_hwm_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def shipped_size_limit():
    with open(os.path.join(ROOT, "network", "mosquitto-veldon.conf")) as f:
        for line in f:
            words = line.split()
            if words[:1] == ["message_size_limit"]:
                return int(words[1])
    return None


@test(programs=["veldon"])
def relay_memory_stays_near_its_size_when_a_board_sends_megabytes(bindir, program):
    """A hostile board (its own valid password, the shipped ACL) keeps a
    64 MB retained message on its own topics; the relay of another board
    takes none of it, live or at a reconnect, and its peak memory stays
    within a few MB. Prints the figures."""
    net = Net(bindir, program)
    try:
        broker = net.broker(users=PASSWORDS, acl=shipped_acl(net.network), verbose=False)
        broker.reader = ("admin", PASSWORDS["admin"])
        link = net.link(broker)
        alpha = net.board("alpha", "1-4", user="alpha", password=PASSWORDS["alpha"],
                          BROKER="mqtt://127.0.0.1:%d" % link.port)
        time.sleep(3)
        before = vm_hwm_kb(alpha.relay_pid())
        huge = b"{" + b" " * (64 * 1024 * 1024) + b"}"
        for topic in (info_topic("gamma"), node_topic("gamma", 9)):
            broker.publish(topic, huge, user="gamma", password=PASSWORDS["gamma"])
        time.sleep(5)
        live = vm_hwm_kb(alpha.relay_pid())
        # A new connection: the broker offers the retained copies again.
        mark = alpha.log_mark()
        link.cut()
        link.make()
        alpha.wait_log(r"connected to the broker", since=mark, timeout=30, what="the reconnect")
        time.sleep(5)
        again = vm_hwm_kb(alpha.relay_pid())
        print("relay peak memory (VmHWM): %d kB before, %d kB after a board's 64 MB message, "
              "%d kB after a reconnect" % (before, live, again))
        assert alpha.proc.poll() is None, alpha.log()
        assert again - before < 8 * 1024, "the relay's peak grew from %d kB to %d kB" % (before, again)
        assert "connected to the broker 127.0.0.1:%d (MQTT 5)" % link.port in alpha.log()
    finally:
        net.close()


@test(programs=["veldon"])
def relay_network_shipped_broker_conf_refuses_a_message_of_megabytes(bindir, program):
    """The MQTT 3.1.1 fall-back relies on the broker: the shipped
    configuration's message_size_limit keeps every real message (an info
    of 4096 bytes) and refuses a larger one from a board with its valid
    password."""
    limit = shipped_size_limit()
    assert limit is not None, "network/mosquitto-veldon.conf sets no message_size_limit"
    assert 4096 <= limit <= 65536, limit
    net = Net(bindir, program)
    try:
        broker = net.broker(users=PASSWORDS, acl=shipped_acl(net.network), extra=["message_size_limit %d" % limit])
        reader = {"user": "admin", "password": PASSWORDS["admin"]}
        head, tail = b'{"online":true,"name":"', b'"}'
        info = head + b"x" * (4096 - len(head) - len(tail)) + tail
        assert len(info) == 4096
        for version in ("mqttv311", "mqttv5"):
            topic = "veldon/%s/gamma/%s" % (net.network, version)
            path = os.path.join(net.root, "payload")
            for payload, kept in ((info, True), (b"y" * (1024 * 1024), False)):
                with open(path, "wb") as f:
                    f.write(payload)
                broker.publish(topic, b"", user="gamma", password=PASSWORDS["gamma"])
                r = subprocess.run(["mosquitto_pub"] + broker.client_args("gamma", PASSWORDS["gamma"]) +
                                   ["-V", version, "-t", topic, "-q", "1", "-r", "-f", path],
                                   capture_output=True, timeout=30)
                got = broker.retained(topic, **reader).get(topic)
                assert (got == payload) == kept, "%s, %d bytes: kept %s (%s)" % (
                    version, len(payload), got is not None, r.stderr)
    finally:
        net.close()


@test(programs=["veldon"])
def relay_checks_the_broker_certificate_against_the_broker_name(bindir, program):
    """The connect runs off the loop but TLS still checks the certificate
    against BROKER's host name: a name the certificate does not carry is
    refused even though it leads to the right address."""
    if os.getuid() != 0 or not shutil.which("unshare"):
        print("SKIP relay_checks_the_broker_certificate_against_the_broker_name: needs root and unshare")
        return
    net = Net(bindir, program)
    try:
        certs = Certificates(net.root)     # for 127.0.0.1 and localhost only
        broker = net.broker(users=PASSWORDS, acl=shipped_acl(net.network), tls=certs)
        broker.reader = ("admin", PASSWORDS["admin"])
        hosts = os.path.join(net.root, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost\n127.0.0.1 broker.veldon.test\n")
        alpha = net.board("alpha", "1-4", user="alpha", password=PASSWORDS["alpha"], cafile=certs.ca, start=False,
                          BROKER="mqtts://broker.veldon.test:%d" % broker.port)
        in_namespace(alpha, hosts, "/etc/resolv.conf")
        alpha.wait_log(r"certificate|verif|host ?name", timeout=20, what="the name the certificate lacks")
        time.sleep(2)
        assert net.info("alpha") is None, "connected to a broker whose certificate names another host"
        assert "connected to the broker" not in alpha.log(), alpha.log()
        alpha.kill_relay()
        alpha.write_conf(BROKER="mqtts://localhost:%d" % broker.port)
        in_namespace(alpha, hosts, "/etc/resolv.conf")
        alpha.wait_own_info()
    finally:
        net.close()
