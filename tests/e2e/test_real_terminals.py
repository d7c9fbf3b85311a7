"""What real terminals show, held against the emulator the other tests read:
the door runs in a tmux pane (a UTF-8 caller, after a few lines of the BBS),
and every byte the pane received, fed to the emulator, must give what
tmux's capture-pane -e shows, for the title, the chat and a help page."""

import os
import subprocess
import time

from common import Pub, Terminal, enter_pub, test, window_row  # noqa: F401
from harness import Waiting

BBS_LINES = "".join("BBS line %d\r\n" % k for k in range(1, 6))


class TmuxNode(Waiting):
    """A caller's terminal that is a tmux pane on a private server socket."""

    def __init__(self, pub, n, name):
        self.pub = pub
        self.n = n
        self.dir = os.path.join(pub.root, "node%d" % n)
        os.makedirs(self.dir, exist_ok=True)
        with open(os.path.join(self.dir, "VELDON.CTL"), "w") as f:
            f.write("BBSTYPE DOORSYS\r\nSTATUS ON\r\nCHARSET UTF8\r\n")
        door_sys = [""] * 52
        door_sys[0], door_sys[1], door_sys[3], door_sys[9] = "COM1:", "38400", str(n), name
        door_sys[17], door_sys[18], door_sys[19] = "3600", "60", "GR"
        with open(os.path.join(self.dir, "DOOR.SYS"), "w") as f:
            f.write("\r\n".join(door_sys) + "\r\n")
        self.socket = os.path.join(pub.root, "tmux-%d" % n)
        self.raw = os.path.join(pub.root, "pane-%d.raw" % n)
        self.go = os.path.join(pub.root, "go-%d" % n)
        self.rc = os.path.join(pub.root, "rc-%d" % n)
        program = os.path.join(pub.bindir, pub.program)
        # The pane waits until its output is piped, as a BBS would show its
        # own lines, then becomes the door; its exit code is kept.
        script = ('while [ ! -e "$1" ]; do sleep 0.02; done; printf "%s" "$2"; '
                  'cd "$3" && VELDON="$4" "$5"; echo $? > "$6"; sleep 60')
        self.tmux(["new-session", "-d", "-x", "80", "-y", "24", "sh", "-c", script, "sh", self.go, BBS_LINES,
                   self.dir, pub.data, program, self.rc])
        self.tmux(["set-option", "-g", "status", "off"])
        self.tmux(["pipe-pane", "-O", "cat > %s" % self.raw])
        for _ in range(100):
            if os.path.exists(self.raw):
                break
            time.sleep(0.02)
        open(self.go, "w").close()
        self.emulator = Terminal(24, "utf-8")
        self.fed = 0
        pub.nodes.append(self)

    def tmux(self, args, check=True):
        r = subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null"] + args, capture_output=True, text=True)
        if check and r.returncode != 0:
            raise AssertionError("tmux %s: %s" % (args, r.stderr))
        return r.stdout

    def pump(self, timeout=0.05):
        time.sleep(timeout)
        with open(self.raw, "rb") as f:
            f.seek(self.fed)
            data = f.read()
        self.fed += len(data)
        self.emulator.feed(data)

    def capture(self):
        """tmux's own screen: the capture with colours, read back into cells."""
        shown = Terminal(24, "utf-8")
        text = self.tmux(["capture-pane", "-p", "-e", "-N"])
        lines = text.split("\n")[:24]
        shown.feed(("\r\n".join(lines)).encode("utf-8"))
        cursor = self.tmux(["display-message", "-p", "#{cursor_x} #{cursor_y}"]).split()
        return shown, (int(cursor[0]), int(cursor[1]))

    def send(self, keys):
        """Typed as the caller types: text literally, Enter, Escape and
        Ctrl-Q as the keys they are."""
        special = {"\r": "Enter", "\x1b": "Escape", "\x11": "C-q"}
        text = ""
        for ch in keys + "\0":
            if ch in special or ch == "\0":
                if text:
                    self.tmux(["send-keys", "-l", text])
                    text = ""
                if ch != "\0":
                    self.tmux(["send-keys", special[ch]])
            else:
                text += ch

    def timed_out(self, what):
        return "tmux node %d: timed out waiting for %s; tmux shows:\n%s\nthe emulator:\n%s" % (
            self.n, what, "\n".join(self.capture()[0].rows()), self.emulator.text())

    def settle(self, seconds=0.6):
        Waiting.settle(self, seconds)

    def kill(self):
        self.tmux(["kill-server"], check=False)


def tmux_shows_what_the_emulator_shows(node, what):
    """Row for row and cell for cell: character, foreground, brightness,
    blink, and the background of every cell that holds a character (tmux's
    capture leaves out the colour of erased cells; the browser test looks
    at those), and the cursor in the same place."""
    node.settle()
    shown, cursor = node.capture()
    emulated = node.emulator
    diff = ["row %d\n  tmux:     %r\n  emulator: %r" % (n, a, b)
            for n, (a, b) in enumerate(zip(shown.rows(), emulated.rows()), 1) if a != b]
    assert not diff, "%s: tmux and the emulator differ:\n%s" % (what, "\n".join(diff))
    for n in range(1, 25):
        for x, (a, b) in enumerate(zip(shown.cells(n), emulated.cells(n))):
            if a[0] == " " and b[0] == " ":
                continue
            assert a == b, "%s: row %d column %d: tmux %r, emulator %r\n%s" % (what, n, x + 1, a, b, emulated.text())
    ecursor = (emulated.screen.cursor.x, emulated.screen.cursor.y)
    assert cursor == ecursor, "%s: tmux's cursor at %r, the emulator's at %r" % (what, cursor, ecursor)


@test(programs=["veldon", "veldon-ra-notice"])
def tmux_shows_the_title_the_chat_and_a_help_page_as_the_emulator(bindir, program):
    pub = Pub(bindir, program)
    try:
        ann = TmuxNode(pub, 1, "Ann Smith")
        ann.wait_for(lambda: "p   r   e   s   s" in ann.emulator.text(), what="the title")
        tmux_shows_what_the_emulator_shows(ann, "the title")
        if program == "veldon":
            # The title stands at the top, not under the BBS's lines.
            assert "BBS line" not in ann.emulator.text()
            assert ann.emulator.row(2).strip().startswith("\u2588"), ann.emulator.text()
        ann.send(" ")
        ann.wait_for(lambda: "( ANN SMITH )" in ann.emulator.row(1), what="the chat")
        bob = pub.node(2, "Bob Jones")
        enter_pub(bob, "BOB JONES")
        ann.wait_for(lambda: "( BOB JONES )" in ann.emulator.row(window_row(1, 2)), what="Bob's window")
        bob.send("`Eyellow `9light blue `4red and caf\u00e9\r")
        ann.wait_for(lambda: "caf\u00e9" in ann.emulator.text(), what="Bob's line")
        ann.send("half typed")
        ann.wait_for(lambda: "half typed" in ann.emulator.row(2), what="Ann typing")
        tmux_shows_what_the_emulator_shows(ann, "the chat")
        ann.send("\r/help\r")
        ann.wait_for(lambda: "Any key: next page" in ann.emulator.text(), what="the help page")
        tmux_shows_what_the_emulator_shows(ann, "help page 1")
        ann.send("\x1b")
        ann.wait_for(lambda: "( ANN SMITH )" in ann.emulator.row(1), what="the chat again")
        ann.send("\x11")
        bob.send("\x11")
        end = time.time() + 20
        while not os.path.exists(ann.rc) and time.time() < end:
            ann.settle(0.2)
        with open(ann.rc) as f:
            assert f.read().strip() == "0"
        assert bob.wait_exit() == 0
    finally:
        pub.close()
