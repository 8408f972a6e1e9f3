#!/usr/bin/env python3
"""Attacks on tessaro's memory, as an outsider without a login would make them, while a
normal client times /entrum.dll.

    tessaro_attacks.py PORT PID [--hold 20] [--client-address 127.0.0.2]
                       [--only NAME]

Attacks, one after another (each bounded in count and time):
  nonreading   60 clients ask for the 16 MB transaction page
               (/trans.dll?ftg=1&periodfr=190001&periodto=299913) and never read the answer;
               held for --hold seconds, then closed;
  workbooks    100 clients ask for a workbook (the 423-row report as .xls) and never read;
               held the same way;
  params       8 clients post a million parameters (4 MB) to a balance report,
               3 times each, and read what comes back.
The normal client (from another loopback address, as a user is another machine) asks for
/entrum.dll on a new connection four times a second from the start of an attack until its
memory has settled. The resident memory of PID is sampled every 20 ms.
Prints per attack one line of "name=value" figures: peak and final RSS (MiB), the normal
client's slowest answer (ms) and failures, what the attackers got, and whether the
process is gone. Exit status 1 when it is gone or the normal client failed.
"""
import argparse
import sys
import threading
import time

from procstat import Watch, alive, rss_kib
from rawhttp import connect, read_answer

TRANS_PAGE = "/trans.dll?ftg=1&periodfr=190001&periodto=299913"
WORKBOOK = "/saldo.dll/show?ftg=3&id=KUND01&del=2&k1=3010&excel=yes"
BALANCE = "/saldo.dll/show?ftg=001&id=RR01&del=1"


def settle(pid, limit=15.0):
    """Waits (at most limit seconds) until the memory stops falling; returns it."""
    end = time.monotonic() + limit
    last = rss_kib(pid)
    while time.monotonic() < end:
        time.sleep(0.5)
        now = rss_kib(pid)
        if now >= last - 1024:
            return now
        last = now
    return last


def non_reading(port, path, clients, hold):
    """Clients that ask and never read: held for hold seconds. Returns what they did."""
    sockets, refused = [], 0
    request = f"GET {path} HTTP/1.1\r\nHost: attack\r\n\r\n".encode()
    for _ in range(clients):
        try:
            s = connect(port, timeout=5.0, receive_buffer=4096)
            s.sendall(request)
            sockets.append(s)
        except OSError:
            refused += 1
    time.sleep(hold)
    for s in sockets:
        s.close()
    return f"sent={len(sockets)}/{clients} refused={refused}"


def many_params(port, clients=8, rounds=3):
    body = b"&".join([b"p=1"] * 1_000_000)  # 4 MB: within the HTTP layer's own 8 MB bound
    head = (f"POST {BALANCE} HTTP/1.1\r\nHost: attack\r\nConnection: close\r\n"
            f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(body)}\r\n\r\n").encode()
    statuses, largest, lock = {}, [0], threading.Lock()

    def post():
        for _ in range(rounds):
            try:
                s = connect(port, timeout=60.0)
                try:
                    s.sendall(head + body)
                except OSError:
                    pass  # refused before the body was all sent: the answer is still there
                status, _, length = read_answer(s, keep_body=False)
                s.close()
            except OSError:
                status, length = "closed", 0
            with lock:
                statuses[status] = statuses.get(status, 0) + 1
                largest[0] = max(largest[0], length)

    threads = [threading.Thread(target=post) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(300)
    answers = ",".join(f"{k}x{v}" for k, v in sorted(statuses.items(), key=str))
    return f"body_mib={len(body) / 1048576:.1f} answers={answers} largest_answer_kib={largest[0] // 1024}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("pid", type=int)
    parser.add_argument("--hold", type=float, default=20)
    parser.add_argument("--client-address", default="127.0.0.2")
    parser.add_argument("--only")
    args = parser.parse_args()
    attacks = [
        ("nonreading-60-trans", lambda: non_reading(args.port, TRANS_PAGE, 60, args.hold)),
        ("nonreading-100-workbooks", lambda: non_reading(args.port, WORKBOOK, 100, args.hold)),
        ("million-params-post", lambda: many_params(args.port)),
    ]
    failed = False
    for name, attack in attacks:
        if args.only and args.only != name:
            continue
        if not alive(args.pid):
            print(f"attack={name} skipped: the process is gone")
            failed = True
            continue
        before = rss_kib(args.pid)
        with Watch(args.port, args.pid, "/entrum.dll", args.client_address, timeout=10.0) as watch:
            outcome = attack()
            final = settle(args.pid)
        gone = not alive(args.pid)
        slowest = max(watch.times) if watch.times else float("nan")
        print(f"attack={name} rss_before_mib={before / 1024:.0f} peak_rss_mib={watch.peak / 1024:.0f} "
              f"final_rss_mib={final / 1024:.0f} normal_slowest_ms={slowest:.0f} "
              f"normal_answered={len(watch.times)} normal_failures={watch.failures} {outcome} crashed={int(gone)}",
              flush=True)
        failed = failed or gone or watch.failures > 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
