"""Debian's mosquitto for the network tests: a broker of the test's own on a
free loopback port, with a configuration made for it (anonymous or a password
file made with mosquitto_passwd, an ACL file, persistence on or off, TLS with
a certificate authority and a server certificate made here with openssl, a
bridge to another broker). It can be stopped, killed and started again on the
same port, and whatever a test started is stopped when the test ends, pass or
fail: each test closes what it made in its finally, and anything still
running when the test program ends is killed then (the processes also die
with the thread that started them)."""

import atexit
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
PR_SET_PDEATHSIG = 1

_running = set()
_running_lock = threading.Lock()


def _die_with_parent():
    # The broker must not outlive a test program that was itself killed.
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    except (OSError, AttributeError):
        pass


def spawn(argv, **kwargs):
    """Starts a helper process in a session of its own that is killed when
    the test program ends, even by an uncaught error."""
    proc = subprocess.Popen(argv, preexec_fn=_die_with_parent, start_new_session=True, **kwargs)
    with _running_lock:
        _running.add(proc)
    return proc


def end(proc, sig=signal.SIGTERM, timeout=10.0):
    """Ends a process started by spawn (its whole session), killing it when
    it does not go within timeout; its exit status."""
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    with _running_lock:
        _running.discard(proc)
    return proc.returncode


@atexit.register
def _kill_leftovers():
    with _running_lock:
        left = list(_running)
    for proc in left:
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


_HANDED_OUT = set()
_HANDED_OUT_LOCK = threading.Lock()


def free_port():
    """A loopback port free now and never handed out before in this run: a
    broker stopped for a while starts again on its port, which no other
    test's broker may have taken meanwhile."""
    while True:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        with _HANDED_OUT_LOCK:
            if port not in _HANDED_OUT:
                _HANDED_OUT.add(port)
                return port


def port_open(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(0.2)
    try:
        s.connect(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


class Certificates:
    """A certificate authority and a server certificate for 127.0.0.1 and
    localhost signed by it, made with openssl; other() makes a second
    authority that signed nothing the broker shows."""

    def __init__(self, root, name="ca"):
        self.dir = os.path.join(root, name)
        os.makedirs(self.dir, exist_ok=True)
        self.ca = os.path.join(self.dir, "ca.crt")
        self.ca_key = os.path.join(self.dir, "ca.key")
        self.cert = os.path.join(self.dir, "server.crt")
        self.key = os.path.join(self.dir, "server.key")
        self._openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                      "/CN=VeLDoN test CA %s" % name, "-keyout", self.ca_key, "-out", self.ca)
        csr = os.path.join(self.dir, "server.csr")
        self._openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                      "-keyout", self.key, "-out", csr)
        ext = os.path.join(self.dir, "server.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                    "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
        self._openssl("x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", self.ca_key, "-CAcreateserial",
                      "-days", "2", "-extfile", ext, "-out", self.cert)

    def _openssl(self, *args):
        r = subprocess.run(["openssl"] + list(args), capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError("openssl %s: %s" % (args[0], r.stderr))

    def other(self):
        return Certificates(os.path.dirname(self.dir), os.path.basename(self.dir) + "-other")


class Bridge:
    """A bridge from one broker to another: every veldon topic both ways."""

    def __init__(self, to, name="bridge", topic="veldon/#", username=None, password=None, tls=False,
                 address_port=None, lines=None):
        self.to = to                    # the Broker at the other end
        self.fixed = lines              # a whole connection block, as a sysop wrote it
        self.name = name
        self.topic = topic
        self.username = username
        self.password = password
        self.tls = tls                  # through the other broker's TLS listener
        self.address_port = address_port  # another port to reach it by (a link the test can cut)

    def lines(self):
        if self.fixed is not None:
            return list(self.fixed)
        port = self.address_port or self.to.port
        out = ["connection %s" % self.name,
               "address 127.0.0.1:%d" % port,
               "topic %s both 1" % self.topic,
               "cleansession true",
               "keepalive_interval 5",
               # Reconnect at once, then back off up to 10 s, as a hub would.
               "restart_timeout 1 10",
               "try_private true",
               "notifications false",
               "bridge_protocol_version mqttv311"]
        if self.username:
            out += ["remote_username %s" % self.username, "remote_password %s" % self.password]
        if self.tls:
            out += ["bridge_cafile %s" % self.to.tls.ca]
            port = self.address_port or self.to.tls_port or self.to.port
            out[1] = "address 127.0.0.1:%d" % port
        return out


class Broker:
    """One mosquitto. users: {name: password} (a password file, no anonymous
    logins); acl: the ACL file's text; tls: Certificates for a TLS listener;
    bridges: Bridge list; persistence: a snapshot kept across restarts;
    plain_too: with tls, a plain listener on port beside the TLS one on
    tls_port (relays of the machine on loopback, bridges over TLS)."""

    def __init__(self, root=None, name="broker", users=None, acl=None, tls=None, bridges=(), persistence=False,
                 anonymous=None, extra=(), plain_too=False, autosave=1, verbose=True):
        self.own_root = root is None
        self.root = root or tempfile.mkdtemp(prefix="veldon-broker-")
        self.dir = os.path.join(self.root, name)
        os.makedirs(self.dir, exist_ok=True)
        self.name = name
        self.users = dict(users or {})
        self.acl = acl
        self.tls = tls
        self.bridges = list(bridges)
        self.persistence = persistence
        self.autosave = autosave        # seconds between snapshots
        self.verbose = verbose          # log every message (a benchmark does not)
        self.anonymous = (not self.users) if anonymous is None else anonymous
        self.extra = list(extra)
        self.plain_too = plain_too and tls is not None
        self.port = None
        self.tls_port = None
        self.proc = None
        self.log = os.path.join(self.dir, "mosquitto.log")
        self.conf = os.path.join(self.dir, "mosquitto.conf")
        self.started = 0

    @property
    def url(self):
        return "%s://127.0.0.1:%d" % ("mqtts" if self.tls and not self.plain_too else "mqtt", self.port)

    def write_config(self):
        lines = ["# made by the network tests",
                 "user root" if os.getuid() == 0 else "# not root: runs as the test's user",
                 "per_listener_settings false",
                 "listener %d 127.0.0.1" % self.port,
                 "allow_anonymous %s" % ("true" if self.anonymous else "false"),
                 "persistence %s" % ("true" if self.persistence else "false"),
                 "log_dest file %s" % self.log,
                 "log_type all" if self.verbose else "log_type error\nlog_type warning\nlog_type notice",
                 "log_timestamp_format %Y-%m-%dT%H:%M:%S",
                 "connection_messages true",
                 "max_keepalive 120"]
        if self.persistence:
            lines += ["persistence_location %s/" % self.dir, "autosave_interval %d" % self.autosave]
        if self.tls:
            if self.plain_too:
                lines.append("listener %d 127.0.0.1" % self.tls_port)
            lines += ["cafile %s" % self.tls.ca, "certfile %s" % self.tls.cert, "keyfile %s" % self.tls.key,
                      "tls_version tlsv1.2"]
        if self.users:
            pwfile = os.path.join(self.dir, "passwd")
            open(pwfile, "w").close()
            for user, password in self.users.items():
                r = subprocess.run(["mosquitto_passwd", "-b", pwfile, user, password], capture_output=True, text=True)
                if r.returncode != 0:
                    raise AssertionError("mosquitto_passwd: %s" % r.stderr)
            lines.append("password_file %s" % pwfile)
        if self.acl is not None:
            aclfile = os.path.join(self.dir, "acl")
            with open(aclfile, "w") as f:
                f.write(self.acl)
            lines.append("acl_file %s" % aclfile)
        lines += self.extra
        for bridge in self.bridges:
            lines.append("")
            lines += bridge.lines()
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")

    def start(self, timeout=10.0):
        """Starts the broker (again on the same port once it has one)."""
        assert self.proc is None or self.proc.poll() is not None, "broker %s already runs" % self.name
        fixed = self.port is not None
        for attempt in range(20):
            if not fixed:
                self.port = free_port()
                if self.plain_too:
                    self.tls_port = free_port()
            self.write_config()
            out = open(os.path.join(self.dir, "stderr"), "ab")
            self.proc = spawn([MOSQUITTO, "-c", self.conf], stdout=out, stderr=out, stdin=subprocess.DEVNULL)
            out.close()
            end_at = time.time() + timeout
            ports = [self.port] + ([self.tls_port] if self.plain_too else [])
            while time.time() < end_at and self.proc.poll() is None and not all(map(port_open, ports)):
                time.sleep(0.02)
            if self.proc.poll() is None and all(map(port_open, ports)):
                self.started += 1
                return self
            end(self.proc, signal.SIGKILL)
            # The port was taken meanwhile (by another test's broker or a
            # connection's old socket): a new one, or the same one a little later.
            time.sleep(0.2 if fixed else 0)
        raise AssertionError("mosquitto %s did not start on port %s:\n%s" % (self.name, self.port, self.log_text()))

    def stop(self):
        """A clean stop (SIGTERM): the broker saves its snapshot when it has one."""
        if self.proc is not None:
            end(self.proc, signal.SIGTERM)

    def kill(self):
        """A crash: nothing saved beyond the last autosave."""
        if self.proc is not None:
            end(self.proc, signal.SIGKILL)

    def restart(self):
        self.stop()
        return self.start()

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def log_text(self):
        text = ""
        for path in (self.log, os.path.join(self.dir, "stderr")):
            try:
                with open(path, errors="replace") as f:
                    text += f.read()
            except OSError:
                pass
        return text

    def client_args(self, user=None, password=None):
        """mosquitto_pub/mosquitto_sub arguments that reach this broker."""
        args = ["-h", "127.0.0.1", "-p", str(self.port)]
        if user is not None:
            args += ["-u", user]
        if password is not None:
            args += ["-P", password]
        if self.tls and not self.plain_too:
            args += ["--cafile", self.tls.ca]
        return args

    def publish(self, topic, payload, retain=True, qos=1, user=None, password=None, check=True):
        """Sends one message with mosquitto_pub; payload is bytes, taken from a file."""
        path = os.path.join(self.dir, "payload-%d" % threading.get_ident())
        with open(path, "wb") as f:
            f.write(payload)
        args = ["mosquitto_pub"] + self.client_args(user, password) + ["-t", topic, "-q", str(qos), "-f", path]
        if retain:
            args.append("-r")
        if not payload:
            args = [a for a in args if a not in ("-f", path)] + ["-n"]
        r = subprocess.run(args, capture_output=True, timeout=20)
        os.unlink(path)
        if check and r.returncode != 0:
            raise AssertionError("mosquitto_pub %s: %s" % (topic, r.stderr.decode(errors="replace")))
        return r

    def retained(self, topic="veldon/#", user=None, password=None, wait=1.0):
        """The retained messages under topic as {topic: payload bytes}."""
        args = ["mosquitto_sub"] + self.client_args(user, password) + [
            "-t", topic, "--retained-only", "-v", "-W", "%d" % max(1, int(wait + 0.999)), "-F", "%t %x"]
        r = subprocess.run(args, capture_output=True, text=True, timeout=30)
        out = {}
        for line in r.stdout.splitlines():
            t, _, hexed = line.partition(" ")
            out[t] = bytes.fromhex(hexed)
        return out

    def close(self):
        self.kill()
        if self.own_root:
            shutil.rmtree(self.root, ignore_errors=True)


class Link:
    """A TCP link the test can cut: socat on a free loopback port passing
    every connection to a broker's port (a bridge through it splits when the
    link is cut and heals when it is made again)."""

    def __init__(self, to):
        self.to_port = to if isinstance(to, int) else to.port
        self.port = free_port()
        self.proc = None

    def make(self, timeout=10.0):
        end_at = time.time() + timeout
        while True:
            self.proc = spawn(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % self.port,
                               "TCP:127.0.0.1:%d" % self.to_port],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            while time.time() < end_at and self.proc.poll() is None:
                if self._listening():
                    return self
                time.sleep(0.02)
            if time.time() >= end_at:
                raise AssertionError("socat did not listen on %d" % self.port)
            time.sleep(0.2)

    def _listening(self):
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                local, state = line.split()[1], line.split()[3]
                if state == "0A" and int(local.split(":")[1], 16) == self.port:
                    return True
        return False

    def cut(self):
        """Ends socat and every connection it forwards."""
        if self.proc is not None:
            end(self.proc, signal.SIGKILL)
            self.proc = None

    def close(self):
        self.cut()
