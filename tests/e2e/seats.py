"""A fake relay's seat socket beside a pub database, for the doors with
NODEOFFSET ANY: it reads each door's request and answers as the test says
(a seat, FULL, FAIL, nothing at all, or a close), keeps every connection,
and sends LOST or closes one when the test asks."""

import os
import socket
import threading
import time


class FakeSeatRelay:
    def __init__(self, db_path, answers):
        """answers: one per connection, in order: "SEAT 3", "FULL", "FAIL ...",
        None for no answer at all, "" for a close at once."""
        self.path = os.path.realpath(db_path) + ".seats"
        self.answers = list(answers)
        self.requests = []  # each door's request line, in order
        self.conns = []     # the connections kept, in order
        self.closed = []    # for each, whether the door has closed its end
        self.answered_in = []  # seconds from accept to the answer sent
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass
        self.sock.bind(self.path)
        self.sock.listen(16)
        self.stop = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        self.sock.settimeout(0.05)
        while not self.stop:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            start = time.monotonic()
            line = b""
            conn.settimeout(5)
            try:
                while not line.endswith(b"\n"):
                    b = conn.recv(1)
                    if not b:
                        break
                    line += b
            except OSError:
                pass
            with self.lock:
                k = len(self.conns)
                self.requests.append(line.decode("ascii", "replace"))
                self.conns.append(conn)
                self.closed.append(False)
                answer = self.answers[k] if k < len(self.answers) else "FULL"
            if answer == "":
                conn.close()
            elif answer is not None:
                conn.sendall(answer.encode("ascii") + b"\n")
            with self.lock:
                self.answered_in.append(time.monotonic() - start)
            if answer != "":
                threading.Thread(target=self.watch, args=(k, conn), daemon=True).start()

    def watch(self, k, conn):
        conn.settimeout(0.1)
        while not self.stop:
            try:
                if conn.recv(64) == b"":
                    break
            except socket.timeout:
                continue
            except OSError:
                break
        with self.lock:
            self.closed[k] = True

    def wait_requests(self, n, timeout=10.0):
        end = time.time() + timeout
        while time.time() < end:
            with self.lock:
                if len(self.requests) >= n:
                    return list(self.requests)
            time.sleep(0.02)
        raise AssertionError("the fake relay saw %d requests, not %d" % (len(self.requests), n))

    def wait_closed(self, k, timeout=15.0):
        end = time.time() + timeout
        while time.time() < end:
            with self.lock:
                if self.closed[k]:
                    return True
            time.sleep(0.02)
        return False

    def send(self, k, text):
        self.conns[k].sendall(text.encode("ascii"))

    def close_one(self, k):
        self.conns[k].close()

    def close(self):
        self.stop = True
        self.thread.join(2)
        self.sock.close()
        for c in self.conns:
            try:
                c.close()
            except OSError:
                pass
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass
