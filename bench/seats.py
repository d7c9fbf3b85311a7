"""The time a door waits for its seat: two boards with NODES ANY on one
mosquitto and one etcd member on loopback ports; a client speaking the seat
socket as a door does sends "SEAT 1 caller" and waits for "SEAT n". Each
round the seat is left again (the connection closed) and the next request
waits until its claim is gone. Prints the figures against the target (50 ms
on loopback); it never fails on speed."""

import argparse
import os
import socket
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from etcd import Etcd  # noqa: E402
from network import Net  # noqa: E402

TARGET_MS = 50


def one_request(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(5)
    s.connect(path)
    t0 = time.perf_counter()
    s.sendall(b"SEAT 1 caller\n")
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(64)
        if not chunk:
            break
        data += chunk
    return s, (time.perf_counter() - t0) * 1000, data.decode().strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--rounds", type=int, default=200)
    args = ap.parse_args()
    net = Net(args.bin)
    etcd = Etcd().start()
    try:
        net.broker()
        boards = [net.board(n, "ANY", SEATSERVER=etcd.endpoints) for n in ("alpha", "beta")]
        for b in boards:
            b.wait_log("granted lease")
        paths = [os.path.realpath(b.pub.db_path()) + ".seats" for b in boards]
        times, held = [], []
        # Half the rounds with four seats already taken by the other board.
        for i in range(args.rounds):
            if i == args.rounds // 2:
                for _ in range(4):
                    s, _, answer = one_request(paths[1])
                    assert answer.startswith("SEAT"), answer
                    held.append(s)
            s, ms, answer = one_request(paths[0])
            assert answer.startswith("SEAT"), answer
            times.append(ms)
            s.close()
            time.sleep(0.05)  # the seat is freed before the next round
        times.sort()
        p95 = times[int(len(times) * 0.95) - 1]
        print("seat request on loopback (request sent to SEAT received), %d rounds:" % len(times))
        print("  min %.2f ms, median %.2f ms, p95 %.2f ms, max %.2f ms (target: within %d ms)"
              % (times[0], statistics.median(times), p95, times[-1], TARGET_MS))
        print("  %s" % ("within the target" if p95 <= TARGET_MS else "ABOVE the target at p95"))
        for s in held:
            s.close()
    finally:
        net.close()
        etcd.close()


if __name__ == "__main__":
    main()
