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
  b-stalepost-4x60    brimvall: one session runs an account statement (periods 2301-2512,
                      "Konto" 1, "Summeringsnivå"; a 3 MB page), then 4 addresses x 60
                      clients post that search in full again with its now stale `wf_form`
                      (each answered with the whole result page) with a 4 KB receive buffer
                      and never read; held --hold seconds.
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
import sys
import threading
import time

from procstat import Watch, alive, rss_kib
from rawhttp import connect, field, get, post, read_answer

TRANS_PAGE = "/trans.dll?ftg=1&periodfr=190001&periodto=299913"
STATEMENT = "From=2301&Tom=2512&Combo1=0&Urval1=1&Summera=1&opt2=0&kdel2=-1&from2=&Tom2="
NORMAL = {"tessaro": "/entrum.dll", "brimvall": "/start?company=001&command=levreg"}
NORMAL_SOURCE = "127.0.9.9"


def addresses(count, third=1):
    return [f"127.0.{third + i // 250}.{1 + i % 250}" for i in range(count)]


def non_reading(port, request, sources, per_source, hold):
    """Clients that send the request (bytes) and never read, held for hold seconds."""
    sockets, refused = [], 0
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


def stale_statement_post(port, source):
    """One session's account statement as the form runs it (the timer that opens the form,
    then the search click): the search's full post again, whose `wf_form` is stale once
    the result page is on show, and the size of the answer to it (the result page drawn anew)."""
    s = connect(port, source, timeout=120.0)
    try:
        s.sendall(get("/start?company=001&command=konto"))
        page = read_answer(s)[2]
        session, form = field(page, "wf_session"), field(page, "wf_form")
        body = f"wf_session={session}&wf_form={form}&wf_event=IWTimer1&wf_kind=timer".encode()
        s.sendall(post("/exec", len(body)) + body)
        page = read_answer(s)[2]
        body = (f"wf_session={session}&wf_form={field(page, 'wf_form')}&wf_event=SearchButton&wf_kind=click&"
                f"{STATEMENT}").encode()
        stale = post("/exec", len(body)) + body
        s.sendall(stale)
        status, _, page = read_answer(s)
        if status != 200 or b"Kontoutdrag f" not in page:
            raise RuntimeError(f"no account statement ({status}): {page[:200]!r}")
        s.sendall(stale)
        status, _, again = read_answer(s)
    finally:
        s.close()
    if status != 200 or b"Kontoutdrag f" not in again:
        raise RuntimeError(f"the stale post did not redraw the statement ({status}): {again[:200]!r}")
    return stale, len(again)


def stale_posts(port, sources, per_source, hold):
    """The statement's search posted again from every source with its stale `wf_form`, never read."""
    request, size = stale_statement_post(port, sources[0])
    return f"stale_answer_kib={size // 1024} " + non_reading(port, request, sources, per_source, hold)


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


SLOW_HEADER = b"GET /index.htm HTTP/1.1\r\nHost: slow\r\nX-Wait: " + b"a" * 100000


def slow_headers(port, sources, per_source, hold, interval=0.3, header=SLOW_HEADER):
    """Connections that send a header byte every interval and connect again when closed;
    header: the bytes sent (a TLS ClientHello, say), never all of them."""
    end = time.monotonic() + hold
    conns, opened, refused = {}, 0, 0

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
                state[1] = min(state[1] + 1, len(header) - 2)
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
    trans = get(TRANS_PAGE)
    attacks = [
        ("t-nonreading-50x4", "tessaro", lambda p: non_reading(p, trans, addresses(50), 4, hold)),
        ("t-reading-50x4", "tessaro", lambda p: reading(p, TRANS_PAGE, addresses(50), 4, hold)),
        ("t-nonreading-60x1", "tessaro", lambda p: non_reading(p, trans, addresses(60), 1, hold)),
        ("t-slowheaders-20x64", "tessaro", lambda p: slow_headers(p, addresses(20), 64, hold)),
        ("b-slowheaders-4x64", "brimvall", lambda p: slow_headers(p, addresses(4), 64, hold)),
        ("b-stalepost-4x60", "brimvall", lambda p: stale_posts(p, addresses(4), 60, hold)),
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
        broken = False
        with Watch(port, pid, NORMAL[program], NORMAL_SOURCE) as watch:
            try:
                outcome = attack(port)
            except (OSError, ConnectionError, RuntimeError) as error:
                # The attack could not be set up (no statement): the run says so and fails.
                outcome, broken = f"setup_failed={type(error).__name__}", True
                print(f"attack={name}: {error}", file=sys.stderr, flush=True)
            later = after(pid)
        gone = not alive(pid)
        print(f"attack={name} {watch.figures()} peak_threads={watch.peak_threads} "
              f"rss_before_mib={before / 1024:.0f} peak_rss_mib={watch.peak / 1024:.0f} "
              f"after_15s_mib={later / 1024:.0f} {outcome} crashed={int(gone)}", flush=True)
        failed = failed or gone or broken or watch.failures > 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
