"""Debian's etcd for the seat tests: one member or a three-member cluster of
the test's own on free loopback ports in a temporary directory, client URLs
over TLS (a certificate authority of broker.Certificates) and auth on with
root when asked. Members can be killed and started again on their ports;
close() stops whatever runs, pass or fail (spawn's processes also die with
the test program)."""

import os
import shutil
import signal
import subprocess
import tempfile
import time

from broker import Certificates, end, free_port, port_open, spawn

ETCD = shutil.which("etcd") or "/usr/bin/etcd"
ETCDCTL = shutil.which("etcdctl") or "/usr/bin/etcdctl"
ROOT_PASSWORD = "root-secret"


class Member:
    def __init__(self, cluster, name):
        self.cluster = cluster
        self.name = name
        self.client_port = free_port()
        self.peer_port = free_port()
        self.data = os.path.join(cluster.root, name + ".data")
        self.log_path = os.path.join(cluster.root, name + ".log")
        self.proc = None

    @property
    def url(self):
        return "%s://127.0.0.1:%d" % ("https" if self.cluster.certs else "http", self.client_port)

    @property
    def peer_url(self):
        return "http://127.0.0.1:%d" % self.peer_port

    def start(self):
        c = self.cluster
        argv = [ETCD, "--name", self.name, "--data-dir", self.data,
                "--listen-client-urls", self.url, "--advertise-client-urls", self.url,
                "--listen-peer-urls", self.peer_url, "--initial-advertise-peer-urls", self.peer_url,
                "--initial-cluster", ",".join("%s=%s" % (m.name, m.peer_url) for m in c.members),
                "--initial-cluster-state", "new", "--initial-cluster-token", c.token,
                "--heartbeat-interval", "50", "--election-timeout", "500", "--log-level", "warn"]
        if c.certs:
            argv += ["--cert-file", c.certs.cert, "--key-file", c.certs.key]
        argv += c.extra
        log = open(self.log_path, "ab")
        self.proc = spawn(argv, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        log.close()
        return self

    def wait_listening(self, timeout=20.0):
        end_at = time.time() + timeout
        while time.time() < end_at:
            if self.proc.poll() is not None:
                raise AssertionError("etcd %s ended with %s:\n%s" % (self.name, self.proc.returncode, self.log()))
            if port_open(self.client_port):
                return
            time.sleep(0.05)
        raise AssertionError("etcd %s never listened:\n%s" % (self.name, self.log()))

    def kill(self):
        if self.proc is not None:
            end(self.proc, signal.SIGKILL)
            self.proc = None

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""


class Etcd:
    """members: 1 or 3; tls: client URLs over https with a CA of its own;
    auth: a root user made and auth enabled once the cluster is up; extra:
    more arguments for every member."""

    def __init__(self, root=None, members=1, tls=False, auth=False, extra=()):
        self.extra = list(extra)
        self.root = tempfile.mkdtemp(prefix="veldon-etcd-", dir=root)
        self.token = os.path.basename(self.root)
        self.certs = Certificates(self.root, "etcd-ca") if tls else None
        self.auth = auth
        self.members = []
        for i in range(members):
            self.members.append(Member(self, "m%d" % (i + 1)))

    @property
    def endpoints(self):
        return ",".join(m.url for m in self.members)

    def start(self, timeout=30.0):
        for m in self.members:
            m.start()
        for m in self.members:
            m.wait_listening(timeout)
        self.wait_healthy(timeout)
        if self.auth:
            self.ctl("user", "add", "root:" + ROOT_PASSWORD, root=False)
            self.ctl("auth", "enable", root=False)
        return self

    def wait_healthy(self, timeout=30.0, root=False):
        """root: ask as root (once auth is on, etcd answers nobody else)."""
        end_at = time.time() + timeout
        last = ""
        while time.time() < end_at:
            r = self.ctl_run("endpoint", "health", root=root)
            if r.returncode == 0:
                return
            last = r.stdout + r.stderr
            time.sleep(0.1)
        raise AssertionError("etcd never healthy: %s\n%s" % (last, "\n".join(m.log() for m in self.members)))

    def ctl_env(self, root=True):
        env = dict(os.environ)
        env["ETCDCTL_API"] = "3"
        env["ETCDCTL_ENDPOINTS"] = ",".join(m.url for m in self.members if m.running()) or self.endpoints
        env["ETCDCTL_DIAL_TIMEOUT"] = "2s"
        if self.certs:
            env["ETCDCTL_CACERT"] = self.certs.ca
        if root and self.auth:
            env["ETCDCTL_USER"] = "root:" + ROOT_PASSWORD
        return env

    def ctl_run(self, *args, root=True, user=None, timeout=20):
        env = self.ctl_env(root and user is None)
        if user is not None:
            env["ETCDCTL_USER"] = user
        return subprocess.run([ETCDCTL] + list(args), capture_output=True, text=True, env=env, timeout=timeout)

    def ctl(self, *args, root=True, user=None):
        r = self.ctl_run(*args, root=root, user=user)
        if r.returncode != 0:
            raise AssertionError("etcdctl %s: %s%s" % (" ".join(args), r.stdout, r.stderr))
        return r.stdout

    def keys(self, prefix):
        """Every key under prefix, as root sees them."""
        out = self.ctl("get", "--prefix", "--keys-only", prefix)
        return sorted(line for line in out.splitlines() if line)

    def close(self):
        for m in self.members:
            m.kill()
        shutil.rmtree(self.root, ignore_errors=True)


def seat_request(path, line, timeout=5.0):
    """One door's request on the seat socket: the connection (left open) and
    the answer line, or None on no answer within timeout."""
    import socket
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect(path)
    s.sendall(line.encode() + b"\n")
    data = b""
    try:
        while not data.endswith(b"\n"):
            chunk = s.recv(512)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        return s, None
    return s, data.decode(errors="replace").strip()

