"""What the sysop is told when a door ends without a chat: one line naming
the path and the fix, on standard error (never the caller's) and in the
log; the caller's texts and the exit codes stay as they are."""

import os
import select

from common import Pub, enter_pub, test  # noqa: F401

NOBODY = 65534


def open_to_nobody(pub):
    """The pub's directories and files readable by every user; nothing of it writable but by root."""
    for top, dirs, files in os.walk(pub.root):
        os.chmod(top, 0o755)
        for f in files:
            os.chmod(os.path.join(top, f), 0o644)


def as_nobody_with_stderr(fifo):
    """In the door's process: standard error becomes root's FIFO, then the ids nobody's."""
    def run():
        fd = os.open(fifo, os.O_WRONLY)
        os.dup2(fd, 2)
        os.close(fd)
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)
    return run


def read_all(fd):
    out = b""
    while select.select([fd], [], [], 0)[0]:
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        out += chunk
    return out


@test(programs=["veldon"])
def error_line_reaches_a_stderr_that_another_user_owns(bindir, program):
    """A node's door runs as another user than the one that made its
    standard error (a FIFO of root's, mode 600, which nobody may not reopen): the
    pub database it may not write is still told there."""
    if os.geteuid() != 0:
        print("skipped: needs root to run the door as nobody")
        return
    pub = Pub(bindir, program)
    fifo = os.path.join(pub.root, "stderr.fifo")
    os.mkfifo(fifo, 0o600)
    r = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        open_to_nobody(pub)
        os.chmod(fifo, 0o600)
        a = pub.node(3, "Ann Smith", preexec=as_nobody_with_stderr(fifo))
        a.wait_text("p   r   e   s   s")
        a.send(" ")
        assert a.wait_exit() == 2
        err = read_all(r).decode()
        assert err == "Pub database %s cannot be opened for writing: Permission denied\n" % pub.db_path(), repr(err)
        assert b"Pub database" not in a.term.raw
    finally:
        os.close(r)
        pub.close()


@test()
def help_and_version_read_no_file(bindir, program):
    """--help and --version answer with exit code 0 in a node directory whose
    control and drop files would start a door: none of the door's files is
    opened or even looked at (strace)."""
    import subprocess
    pub = Pub(bindir, program)
    try:
        node = os.path.join(pub.root, "node1")
        os.makedirs(node)
        for name, text in (("VELDON.CTL", "BBSTYPE DOORSYS\r\n"), ("DOOR.SYS", "COM1:\r\n")):
            with open(os.path.join(node, name), "w") as f:
                f.write(text)
        # The leak checker cannot run under ptrace.
        env = dict(os.environ, VELDON=pub.data, ASAN_OPTIONS="detect_leaks=0:abort_on_error=1")
        for switch, first in (("--help", "usage: %s [node]" % program),
                              ("--version", "%s (VeLDoN Pub Chat) 1.0.0" % program)):
            trace = os.path.join(pub.root, "trace" + switch)
            r = subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=%file",
                                os.path.join(pub.bindir, program), switch], cwd=node, env=env,
                               capture_output=True, text=True, timeout=30)
            assert r.returncode == 0, (switch, r.returncode, r.stderr)
            assert r.stdout.startswith(first), (switch, r.stdout)
            assert r.stderr == "", r.stderr
            with open(trace) as f:
                calls = f.read()
            for name in ("VELDON.CTL", "doorkit.ctl", "DOOR.SYS", "VELDON.CFG", "VELDONDB.ASE", pub.data):
                assert name not in calls, (switch, name, [c for c in calls.splitlines() if name in c])
        with_help = subprocess.run([os.path.join(pub.bindir, program), "--help"], capture_output=True, text=True)
        for word in ("/N<n>", "/P<dir>", "/S<port>", "BBSTYPE", "DOOR32", "CHARSET", "CONSOLE", "man %s" % program):
            assert word in with_help.stdout, word
        assert all(len(line) <= 79 for line in with_help.stdout.splitlines()), with_help.stdout
    finally:
        pub.close()
