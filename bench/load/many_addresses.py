#!/usr/bin/env python3
"""Attacks from many loopback addresses at once, each address inside every bound of its
own, while a normal user from yet another address times its answers.

    many_addresses.py --tessaro PORT:PID [--brimvall PORT:PID] [--hold 20] [--only NAME]

Attacks, one after another (each bounded in count and time):
  t-nonreading-50x4   tessaro: 50 addresses x 4 clients ask for the 16 MB transaction page
                      with a 4 KB receive buffer and never read; held --hold seconds;
  t-reading-50x4      the same 200 clients read their answers, again and again, for --hold s;
  t-nonreading-60x1   60 addresses x 1 such non-reader; the memory 15 s after they leave;
  t-slowheaders-20x64 tessaro: 20 addresses x 64 connections send a header byte every 0.3 s
                      and connect again when closed, for --hold seconds;
  b-slowheaders-4x64  brimvall: 4 addresses x 64 the same way;
  b-nonreading-4x60   brimvall: 4 addresses x 60 clients ask for a large answer (the supplier
                      list of company 002) with a 4 KB receive buffer and never read.
The normal user (127.0.9.9) asks for /entrum.dll (tessaro) or /start?company=001&command=levreg
(brimvall) on a new connection four times a second. Prints per attack one line of
"name=value" figures: the normal user's median and slowest answer (ms) and failures, the
process's peak threads, peak and final resident memory (MiB; after_15s_mib is sampled 15 s
after the clients left), what the attackers got, and whether the process is gone.
Exit status 1 when a process is gone or the normal user failed.
"""
import argparse
import resource
import select
import socket
import statistics
import sys
import threading
import time

from procstat import alive, rss_kib, threads
from rawhttp import connect, read_answer

TRANS_PAGE = "/trans.dll?ftg=1&periodfr=190001&periodto=299913"
SUPPLIERS = "/start?company=002&command=levreg"
NORMAL = {"tessaro": "/entrum.dll", "brimvall": "/start?company=001&command=levreg"}
NORMAL_SOURCE = "127.0.9.9"


def addresses(count, third=1):
    return [f"127.0.{third + i // 250}.{1 + i % 250}" for i in range(count)]


class Watch:
    """Samples the process (memory, threads) and runs the normal user until stopped."""

    def __init__(self, port, pid, path):
        self.port, self.pid, self.path = port, pid, path
        self.peak = self.peak_threads = 0
        self.times, self.failures = [], 0
        self.done = threading.Event()
        self.threads = [threading.Thread(target=self.sample, daemon=True),
                        threading.Thread(target=self.normal, daemon=True)]

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        for t in self.threads:
            t.join(40)

    def sample(self):
        while not self.done.is_set():
            self.peak = max(self.peak, rss_kib(self.pid))
            self.peak_threads = max(self.peak_threads, threads(self.pid))
            time.sleep(0.02)

    def normal(self):
        request = f"GET {self.path} HTTP/1.1\r\nHost: normal\r\nConnection: close\r\n\r\n".encode()
        while not self.done.is_set():
            asked = time.monotonic()
            try:
                s = connect(self.port, NORMAL_SOURCE, timeout=30.0)
                s.sendall(request)
                status = read_answer(s, keep_body=False)[0]
                s.close()
                if status == 200:
                    self.times.append((time.monotonic() - asked) * 1000)
                else:
                    self.failures += 1
            except OSError:
                self.failures += 1
            time.sleep(0.25)

    def figures(self):
        if not self.times:
            return f"normal_median_ms=nan normal_slowest_ms=nan normal_answered=0 normal_failures={self.failures}"
        return (f"normal_median_ms={statistics.median(self.times):.0f} normal_slowest_ms={max(self.times):.0f} "
                f"normal_answered={len(self.times)} normal_failures={self.failures}")


def non_reading(port, path, sources, per_source, hold):
    """Clients that ask and never read, held for hold seconds."""
    sockets, refused = [], 0
    request = f"GET {path} HTTP/1.1\r\nHost: attack\r\n\r\n".encode()
    for source in sources:
        for _ in range(per_source):
            try:
                s = connect(port, source, timeout=5.0, receive_buffer=4096)
                s.sendall(request)
                sockets.append(s)
            except OSError:
                refused += 1
    time.sleep(hold)
    for s in sockets:
        s.close()
    return f"sent={len(sockets)} refused={refused}"


def reading(port, path, sources, per_source, hold):
    """Clients that ask and read their answers, again and again, for hold seconds."""
    request = f"GET {path} HTTP/1.1\r\nHost: attack\r\n\r\n".encode()
    end = time.monotonic() + hold
    counts = {"answers": 0, "failures": 0}
    lock = threading.Lock()

    def client(source):
        while time.monotonic() < end:
            try:
                s = connect(port, source, timeout=60.0)
                while time.monotonic() < end:
                    s.sendall(request)
                    read_answer(s, keep_body=False)
                    with lock:
                        counts["answers"] += 1
                s.close()
            except (OSError, ConnectionError, ValueError):
                with lock:
                    counts["failures"] += 1
                time.sleep(0.1)

    workers = [threading.Thread(target=client, args=(source,), daemon=True)
               for source in sources for _ in range(per_source)]
    for t in workers:
        t.start()
    for t in workers:
        t.join(hold + 90)
    return f"answers={counts['answers']} failures={counts['failures']}"


def slow_headers(port, sources, per_source, hold, interval=0.3):
    """Connections that send a header byte every interval and connect again when closed."""
    end = time.monotonic() + hold
    conns, opened, refused = {}, 0, 0
    header = b"GET /index.htm HTTP/1.1\r\nHost: slow\r\nX-Wait: " + b"a" * 100000

    def open_one(source):
        nonlocal opened, refused
        try:
            s = connect(port, source, timeout=2.0)
            s.setblocking(False)
            conns[s] = [source, 0]
            opened += 1
        except OSError:
            refused += 1

    for source in sources:
        for _ in range(per_source):
            open_one(source)
    while time.monotonic() < end:
        round_end = time.monotonic() + interval
        for s, state in list(conns.items()):
            try:
                s.send(header[state[1]:state[1] + 1])
                state[1] += 1
            except OSError:
                conns.pop(s)
                s.close()
                open_one(state[0])
        # What the server closed (an answer, or the end) is read and connected again.
        while time.monotonic() < round_end:
            watch, by_fd = select.poll(), {}
            for s in conns:
                watch.register(s, select.POLLIN)
                by_fd[s.fileno()] = s
            ready = watch.poll(max(0, int((round_end - time.monotonic()) * 1000)))
            for fd, _ in ready:
                s = by_fd[fd]
                source = conns.pop(s)[0]
                s.close()
                open_one(source)
            if not ready:
                break
    for s in conns:
        s.close()
    return f"connections={opened} refused={refused}"


def after(pid, seconds=15.0):
    """The resident memory seconds after the clients left."""
    time.sleep(seconds)
    return rss_kib(pid)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tessaro", help="PORT:PID")
    parser.add_argument("--brimvall", help="PORT:PID")
    parser.add_argument("--hold", type=float, default=20)
    parser.add_argument("--only")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    programs = {}
    for name in ("tessaro", "brimvall"):
        if getattr(args, name):
            port, pid = getattr(args, name).split(":")
            programs[name] = (int(port), int(pid))
    hold = args.hold
    attacks = [
        ("t-nonreading-50x4", "tessaro", lambda p: non_reading(p, TRANS_PAGE, addresses(50), 4, hold)),
        ("t-reading-50x4", "tessaro", lambda p: reading(p, TRANS_PAGE, addresses(50), 4, hold)),
        ("t-nonreading-60x1", "tessaro", lambda p: non_reading(p, TRANS_PAGE, addresses(60), 1, hold)),
        ("t-slowheaders-20x64", "tessaro", lambda p: slow_headers(p, addresses(20), 64, hold)),
        ("b-slowheaders-4x64", "brimvall", lambda p: slow_headers(p, addresses(4), 64, hold)),
        ("b-nonreading-4x60", "brimvall", lambda p: non_reading(p, SUPPLIERS, addresses(4), 60, hold)),
    ]
    failed = False
    for name, program, attack in attacks:
        if (args.only and args.only != name) or program not in programs:
            continue
        port, pid = programs[program]
        if not alive(pid):
            print(f"attack={name} skipped: the process is gone", flush=True)
            failed = True
            continue
        before = rss_kib(pid)
        with Watch(port, pid, NORMAL[program]) as watch:
            outcome = attack(port)
            later = after(pid)
        gone = not alive(pid)
        print(f"attack={name} {watch.figures()} peak_threads={watch.peak_threads} "
              f"rss_before_mib={before / 1024:.0f} peak_rss_mib={watch.peak / 1024:.0f} "
              f"after_15s_mib={later / 1024:.0f} {outcome} crashed={int(gone)}", flush=True)
        failed = failed or gone or watch.failures > 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
