#!/usr/bin/env python3
"""Holds idle keep-alive and slow-header connections against a server while a normal
client times its answers.

    flood.py PORT [--idle 200] [--slow 250] [--seconds 15] [--path /index.htm]
             [--client-address 127.0.0.2]

The idle connections each get one answer and then stay open without a word; the
slow-header ones send the start of a request and then one header byte now and then, so
the header never ends. A connection the server closes is opened again at once, as an
attacker would. Meanwhile the normal client (from another loopback address, as a user
is another machine) asks for the path four times a second on a new connection each time,
from the moment half of the flood is open (or after 5 s) until the end.
Prints one line of "name=value" figures: answered/asked, failures, median and slowest
answer in ms, how many of the flood's connections were open at the end and how long it
took to open them all.
"""
import argparse
import select
import statistics
import sys
import threading
import time

from rawhttp import connect, read_answer


class Flood:
    def __init__(self, port, path, idle, slow):
        self.port, self.path = port, path
        self.want_idle, self.want_slow = idle, slow
        self.idle, self.slow = set(), set()
        self.reopened = 0

    def open_idle(self):
        try:
            s = connect(self.port)
            s.sendall(f"GET {self.path} HTTP/1.1\r\nHost: flood\r\n\r\n".encode())
            read_answer(s)
            s.setblocking(False)
            self.idle.add(s)
        except OSError:
            pass

    def open_slow(self):
        try:
            s = connect(self.port)
            s.sendall(f"GET {self.path} HTTP/1.1\r\nHost: flood\r\nX-Slow: ".encode())
            s.setblocking(False)
            self.slow.add(s)
        except OSError:
            pass

    def fill(self):
        while len(self.idle) < self.want_idle:
            self.open_idle()
        while len(self.slow) < self.want_slow:
            self.open_slow()

    def tend(self, trickle):
        """Drops what the server closed (and opens it again); trickles a header byte."""
        sockets = list(self.idle | self.slow)
        readable = select.select(sockets, [], [], 0)[0] if sockets else []
        for s in readable:
            try:
                gone = s.recv(65536) == b"" or s in self.slow  # a slow header only hears a 408
            except OSError:
                gone = True
            if gone:
                self.idle.discard(s)
                self.slow.discard(s)
                s.close()
                self.reopened += 1
        if trickle:
            for s in list(self.slow):
                try:
                    s.send(b"a")
                except OSError:
                    self.slow.discard(s)
                    s.close()
                    self.reopened += 1
        self.fill()

    def open_counts(self):
        return len(self.idle), len(self.slow)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--idle", type=int, default=200)
    parser.add_argument("--slow", type=int, default=250)
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--path", default="/index.htm")
    parser.add_argument("--client-address", default="127.0.0.2")
    args = parser.parse_args()

    flood = Flood(args.port, args.path, args.idle, args.slow)
    started = time.monotonic()
    filled = [None]
    done = threading.Event()

    def attack():
        flood.fill()
        filled[0] = time.monotonic() - started
        next_trickle = time.monotonic()
        while not done.is_set():
            trickle = time.monotonic() >= next_trickle
            if trickle:
                next_trickle += 2.0
            flood.tend(trickle)
            time.sleep(0.05)

    attacker = threading.Thread(target=attack, daemon=True)
    attacker.start()
    half = (args.idle + args.slow) / 2
    while len(flood.idle) + len(flood.slow) < half and time.monotonic() - started < 5:
        time.sleep(0.05)
    times, failures = [], 0
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        asked = time.monotonic()
        try:
            s = connect(args.port, args.client_address, timeout=10.0)
            s.sendall(f"GET {args.path} HTTP/1.1\r\nHost: normal\r\nConnection: close\r\n\r\n".encode())
            status = read_answer(s)[0]
            s.close()
            if status == 200:
                times.append((time.monotonic() - asked) * 1000)
            else:
                failures += 1
        except OSError:
            failures += 1
        time.sleep(0.25)
    done.set()
    attacker.join(30)
    idle_open, slow_open = flood.open_counts()
    asked = len(times) + failures
    median = statistics.median(times) if times else float("nan")
    slowest = max(times) if times else float("nan")
    print(f"answered={len(times)}/{asked} failures={failures} median_ms={median:.1f} slowest_ms={slowest:.1f} "
          f"idle_open={idle_open}/{args.idle} slow_open={slow_open}/{args.slow} reopened={flood.reopened} "
          f"fill_s={'%.1f' % filled[0] if filled[0] is not None else 'never'}")
    return 0 if failures == 0 and times else 1


if __name__ == "__main__":
    sys.exit(main())
