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
