#!/usr/bin/env python3
"""brimvall's sessions and the personnel login under attack: the real programs on the demo
host, over loopback, each attack bounded in count and time.

  1. session starts: 20,000 GET /start from one address, 32 at a time;
  2. large values: 100 sessions on the supplier search each post a 7 MB "Leverantör:" value
     (8 posts at a time);
  3. password guessing: 260 concurrent loops of wrong passwords for ANNA (the user table's
     argon2id hash; with --login pin, wrong PINs, whose refusal is a "FEL:" page with 200)
     while a normal client from another loopback address times /entrum.dll four times a
     second and ANNA's correct login once a second (ANNA logged in once before the attack,
     as a user at work does).

  4. from many addresses at once, each with a normal client from 127.0.0.2: 300 sessions
     from 10 addresses each with an account statement (2301-2512, "Konto" 1,
     "Summeringsnivå"; a 3 MB page); 4 addresses x 1000 session starts, then a start from
     a new address; 100 clients from 25 addresses on a report's chart (tessaro);
  5. wrong passwords for CECILIA from 4 addresses until her name is refused, then her
     right password from another address and from one that failed.

Prints per attack the answers by status, the peak (sampled) and final resident memory of
the program attacked and whether it crashed; for the third the normal client's slowest
answers and what ANNA's own logins got; before it, the time of a wrong password for known
users and for unknown names. Then the bars: peak resident memory under 1 GiB,
the normal client under 1 s, no crash; the statements' peak under 1 GiB with the normal
client under 1 s; a session for the new address; beside the charts the normal client's
median under 200 ms and slowest under 1 s; the right password from another address
passing. Exit status 1 when a bar is missed.

    bench/load/sessions_logins.py --build DIR --data DIR --driver SO [--seconds N]
        [--sessions N] [--posters N] [--value-mb N] [--guessers N]
        [--login table|pin] [--statements N] [--per-address N] [--chart-clients N]
        [--brimvall PATH] [--tessaro PATH]

--data is a demo host written by demo/generate; --seconds bounds the guessing (default 20)
and every other attack (6 x N at most); --brimvall and --tessaro name the programs to
measure (default: those of --build), for runs before and after a change side by side.
"""
import argparse
import base64
import multiprocessing
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter

from procstat import rss_kib
from rawhttp import field, get, post, read_answer

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MIB = 1024


def free_port():
    """A port below the kernel's ephemeral range that no test or other run is handed: the many
    connections of a load run (this one's or another's) leave none of their closed ports there."""
    script = os.path.join(ROOT, "tests", "support", "free-port")
    return int(subprocess.check_output(["/usr/bin/python3", script], text=True).strip())


class Sampler:
    """The peak resident memory of a process, sampled every 20 ms while it runs."""

    def __init__(self, pid):
        self.pid, self.peak, self.stop = pid, rss_kib(pid), threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.wait(0.02):
            self.peak = max(self.peak, rss_kib(self.pid))

    def finish(self):
        self.stop.set()
        self.thread.join()
        return self.peak


class Client:
    """A kept-open connection that opens again when the server closes it."""

    def __init__(self, port, source=None, timeout=30):
        self.port, self.source, self.timeout, self.sock = port, source, timeout, None

    def ask(self, head, *bodies):
        for attempt in (0, 1):
            try:
                if self.sock is None:
                    self.sock = socket.create_connection(
                        ("127.0.0.1", self.port), timeout=self.timeout,
                        source_address=(self.source, 0) if self.source else None)
                self.sock.sendall(head)
                for body in bodies:
                    self.sock.sendall(body)
                answer = read_answer(self.sock)
                if b"connection: close" in answer[1].lower().encode():
                    self.close()
                return answer
            except (OSError, ConnectionError):
                self.close()
                if attempt:
                    raise

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None


def run_threads(count, work):
    threads = [threading.Thread(target=work, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


class Programs:
    """tessaro (personnel logins checked as --login says) and brimvall in a folder of their own."""

    def __init__(self, options):
        self.work = tempfile.mkdtemp(prefix="kalvora-attacks-")
        self.tessaro_port, self.brimvall_port = free_port(), free_port()
        shutil.copytree(options.data, os.path.join(self.work, "data"))
        shutil.copy(os.path.join(options.build, "demo", "kalvorahost.so"), self.work)
        subprocess.run([sys.executable, os.path.join(ROOT, "demo", "write-settings"), "--dir", self.work,
                        "--data", os.path.join(self.work, "data"),
                        "--extension", os.path.join(self.work, "kalvorahost.so"), "--driver", options.driver,
                        "--port", str(self.tessaro_port), "--login", options.login,
                        "--root", os.path.join(ROOT, "resources", "webroot")],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(self.work, "port.ini"), "w") as ini:
            ini.write(f"[PORTS]\r\nPort={self.brimvall_port}\r\n")
        os.symlink(os.path.join(ROOT, "resources", "webroot", "saldo"), os.path.join(self.work, "saldo"))
        self.env = dict(os.environ, ODBCSYSINI=self.work, ODBCINI=os.path.join(self.work, "odbc.ini"),
                        TESSARO_EVENTLOG_FILE=os.path.join(self.work, "tessaro-events.txt"),
                        BRIMVALL_EVENTLOG_FILE=os.path.join(self.work, "brimvall-events.txt"))
        self.paths = {}
        for name, source in (("tessaro", options.tessaro), ("brimvall", options.brimvall)):
            self.paths[name] = os.path.join(self.work, name)
            shutil.copy(source, self.paths[name])
        self.procs = {}

    def start(self, name):
        port = self.tessaro_port if name == "tessaro" else self.brimvall_port
        log = open(os.path.join(self.work, name + ".log"), "ab")
        self.procs[name] = subprocess.Popen([self.paths[name]], cwd=self.work, env=self.env, stdout=log,
                                            stderr=subprocess.STDOUT)
        path = "/index.htm" if name == "tessaro" else "/webforms.js"
        for _ in range(400):
            try:
                if Client(port, timeout=2).ask(get(path, "Connection: close\r\n"))[0] == 200:
                    return self.procs[name].pid
            except (OSError, ConnectionError):
                pass
            if self.procs[name].poll() is not None:
                break
            time.sleep(0.05)
        raise SystemExit(f"bench/load: {name} did not start (see {self.work}/{name}.log)")

    def crashed(self, name):
        return self.procs[name].poll() is not None

    def end(self, name):
        """Ends a program; its event log is written to its file as it ends."""
        proc = self.procs.get(name)
        if proc is not None and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def stop(self):
        for name in self.procs:
            self.end(name)
        shutil.rmtree(self.work, ignore_errors=True)


def session_starts(port, count, deadline):
    statuses, lock, next_one = Counter(), threading.Lock(), [0]

    def starter(_):
        client = Client(port)
        while time.monotonic() < deadline:
            with lock:
                if next_one[0] >= count:
                    break
                next_one[0] += 1
            try:
                status = client.ask(get("/start?company=001&command=levreg"))[0]
            except (OSError, ConnectionError):
                status = "error"
            with lock:
                statuses[status] += 1
        client.close()

    run_threads(32, starter)
    return statuses


def large_values(port, sessions, megabytes, parallel, deadline):
    """Each session reaches the supplier search, then posts the value in its field."""
    value = b"x" * (megabytes * 1024 * 1024)
    statuses, lock, next_one = Counter(), threading.Lock(), [0]

    def poster(_):
        client = Client(port, timeout=120)
        while time.monotonic() < deadline:
            with lock:
                if next_one[0] >= sessions:
                    break
                next_one[0] += 1
            try:
                page = client.ask(get("/start?company=001&command=levreg"))[2]
                session, form = field(page, "wf_session"), field(page, "wf_form")
                body = f"wf_session={session}&wf_form={form}&wf_event=IWTimer1&wf_kind=timer".encode()
                page = client.ask(post("/exec", len(body)), body)[2]
                prefix = f"wf_session={session}&wf_form={field(page, 'wf_form')}&Aktiva=1&Supplier=".encode()
                status = client.ask(post("/exec", len(prefix) + len(value)), prefix, value)[0]
            except (OSError, ConnectionError, TypeError):
                status = "error"
                client.close()
            with lock:
                statuses[status] += 1
        client.close()

    run_threads(parallel, poster)
    return statuses


def addresses(count, third):
    """count loopback source addresses 127.0.third.1 and on."""
    return [f"127.0.{third}.{i}" for i in range(1, count + 1)]


def spread(count, sources, work):
    """Runs work(index, source) on count threads, their sources taken in turn."""
    run_threads(count, lambda i: work(i, sources[i % len(sources)]))


def timer_process(port, paths, stop_at, results, pause=0.25, source="127.0.0.2"):
    """In a process of its own (the attackers' threads do not delay its clock): each path in
    turn on a new connection from source until stop_at; the times of each answer."""
    times, statuses, errors = [], Counter(), 0
    time.sleep(0.5)
    while time.monotonic() < stop_at:
        for path in paths:
            began = time.perf_counter()
            try:
                status = Client(port, source=source, timeout=30).ask(get(path, "Connection: close\r\n"))[0]
                times.append(time.perf_counter() - began)
                statuses[status] += 1
            except (OSError, ConnectionError):
                errors += 1
        time.sleep(pause)
    results.put({"times": times, "statuses": statuses, "errors": errors})


def timed_while(port, paths, seconds, attack, source="127.0.0.2"):
    """Runs attack() while a normal client times paths for at most seconds; answers
    (attack's result, the normal client's figures)."""
    results = multiprocessing.Queue()
    stop_at = time.monotonic() + seconds
    normal = multiprocessing.Process(target=timer_process, args=(port, paths, stop_at, results, 0.25, source))
    normal.start()
    try:
        result = attack(stop_at)
    finally:
        measured = results.get(timeout=seconds + 120)
        normal.join()
    return result, measured


def normal_text(measured):
    times = sorted(measured["times"])
    if not times:
        return "normal client: no answer", float("inf")
    median, slowest = times[len(times) // 2], times[-1]
    return (f"normal client (127.0.0.2): median {median * 1000:.0f} ms, slowest {slowest * 1000:.0f} ms of "
            f"{len(times)} ({statuses_text(measured['statuses'])}; errors {measured['errors']})"), slowest


def account_statements(port, sessions, stop_at):
    """Sessions from 10 addresses, each with an account statement: periods 2301-2512,
    "Konto" 1, "Summeringsnivå" (a 3 MB page), 20 at a time; never read again."""
    statuses, lock, next_one = Counter(), threading.Lock(), [0]

    def worker(_, source):
        client = Client(port, source=source, timeout=300)
        while time.monotonic() < stop_at:
            with lock:
                if next_one[0] >= sessions:
                    break
                next_one[0] += 1
            try:
                page = client.ask(get("/start?company=001&command=konto"))[2]
                session, form = field(page, "wf_session"), field(page, "wf_form")
                body = f"wf_session={session}&wf_form={form}&wf_event=IWTimer1&wf_kind=timer".encode()
                page = client.ask(post("/exec", len(body)), body)[2]
                body = (f"wf_session={session}&wf_form={field(page, 'wf_form')}&wf_event=SearchButton&wf_kind=click"
                        "&From=2301&Tom=2512&Combo1=0&Urval1=1&Summera=1&opt2=0&kdel2=-1&from2=&Tom2=").encode()
                status, _, page = client.ask(post("/exec", len(body)), body)
                status = status if b"Kontoutdrag f" in page else f"{status} without a result"
            except (OSError, ConnectionError, TypeError):
                status = "error"
                client.close()
            with lock:
                statuses[status] += 1
        client.close()

    spread(20, addresses(10, 4), worker)
    return statuses


def full_table(port, per_address, stop_at):
    """4 addresses start per_address sessions each (8 at a time per address); then one
    new address asks for a session: answers (the starts' statuses, the newcomer's)."""
    statuses, lock, counts = Counter(), threading.Lock(), Counter()

    def starter(_, source):
        client = Client(port, source=source)
        while time.monotonic() < stop_at:
            with lock:
                if counts[source] >= per_address:
                    break
                counts[source] += 1
            try:
                status = client.ask(get("/start?company=001&command=levreg"))[0]
            except (OSError, ConnectionError):
                status = "error"
                client.close()
            with lock:
                statuses[status] += 1
        client.close()

    spread(32, addresses(4, 6), starter)
    newcomer = Client(port, source="127.0.0.3").ask(get("/start?company=001&command=levreg", "Connection: close\r\n"))
    return statuses, newcomer[0]


def charts(port, clients, stop_at):
    """clients from 25 addresses ask for the chart of the 423-row report until stop_at."""
    statuses, lock = Counter(), threading.Lock()

    def asker(_, source):
        client = Client(port, source=source)
        while time.monotonic() < stop_at:
            try:
                status = client.ask(get(CHART))[0]
            except (OSError, ConnectionError):
                status = "error"
                client.close()
            with lock:
                statuses[status] += 1
        client.close()

    spread(clients, addresses(25, 7), asker)
    return statuses


CHART = "/saldo.dll/show?ftg=3&id=KUND01&del=2&k1=3010&graph=1"
BALANCE = "/saldo.dll/show?ftg=001&id=RR01&del=1"
RIGHT = {"table": "Cecilia-demo-3", "pin": "100000"}


def lockout(port, login, seconds):
    """Wrong passwords for CECILIA from 4 addresses (each waiting as told) until her name is
    refused; then her right
    password from another address (a 429 of the one check per name is tried again) and from
    one that failed: answers (the guesses' statuses, the other address's status and seconds
    it took, the failed address's status)."""
    guesses, lock = Counter(), threading.Lock()
    stop_at = time.monotonic() + seconds

    locked = threading.Event()

    def guesser(i, source):
        # Each waits as long as a 429 says, until the name is refused (a wait of minutes).
        client, n = Client(port, source=source), 0
        while time.monotonic() < stop_at and not locked.is_set() and n < 40:
            n += 1
            try:
                status, head, _ = client.ask(get("/person.dll", basic("CECILIA", wrong_password(login, i, n))))
            except (OSError, ConnectionError):
                status, head = "error", ""
                client.close()
            with lock:
                guesses[status] += 1
            if status == 429:
                wait = next((int(line.split(":")[1]) for line in head.split("\r\n")
                             if line.lower().startswith("retry-after:")), 1)
                if wait > 60:
                    locked.set()
                locked.wait(min(wait, max(0.0, stop_at - time.monotonic())))
        client.close()

    spread(4, addresses(4, 5), guesser)
    began, status = time.monotonic(), None
    while time.monotonic() - began < 30:
        status = timed(port, "/person.dll?kB=200", basic("CECILIA", RIGHT[login]), source="127.0.0.3")[0]
        if status != 429:
            break
        time.sleep(0.5)
    waited = time.monotonic() - began
    failed = timed(port, "/person.dll?kB=200", basic("CECILIA", RIGHT[login]), source="127.0.5.1")[0]
    return guesses, status, waited, failed


def basic(user, password):
    return "Authorization: Basic " + base64.b64encode(f"{user}:{password}".encode("latin-1")).decode() + "\r\n"


def timed(port, path, extra="", source="127.0.0.2"):
    began = time.perf_counter()
    status = Client(port, source=source, timeout=30).ask(get(path, extra + "Connection: close\r\n"))[0]
    return status, time.perf_counter() - began


PASSWORDS = {"table": "Anna-demo-1", "pin": "101234"}


def wrong_password(login, i, n):
    return f"gissning-{i}-{n}" if login == "table" else str(110000 + (i * 1000 + n) % 800000)


def normal_client(port, seconds, stop_at, results, login):
    """In a process of its own (the guessers' threads do not delay its clock): /entrum.dll
    four times a second, ANNA's correct login once a second, from 127.0.0.2."""
    normal = {"entrum": [], "login": [], "login statuses": Counter(), "errors": 0}
    time.sleep(min(2.0, seconds / 4))  # from the moment the attack runs
    tick = 0
    while time.monotonic() < stop_at:
        try:
            normal["entrum"].append(timed(port, "/entrum.dll")[1])
            if tick % 4 == 0:
                status, took = timed(port, "/person.dll?kB=120", basic("ANNA", PASSWORDS[login]))
                normal["login"].append(took)
                normal["login statuses"][status] += 1
        except (OSError, ConnectionError):
            normal["errors"] += 1
        tick += 1
        time.sleep(0.25)
    results.put(normal)


def guessing(port, guessers, seconds, login):
    """Wrong passwords for ANNA on every guesser at once; the normal client measures."""
    # ANNA is at work when the attack begins: her browser sends the password that passed.
    before = timed(port, "/person.dll?kB=120", basic("ANNA", PASSWORDS[login]))[0]
    stop_at = time.monotonic() + seconds
    guesses, lock = Counter(), threading.Lock()

    def guesser(i):
        client, n = Client(port), 0
        while time.monotonic() < stop_at:
            n += 1
            try:
                status = client.ask(get("/person.dll", basic("ANNA", wrong_password(login, i, n))))[0]
            except (OSError, ConnectionError):
                status = "error"
            with lock:
                guesses[status] += 1
        client.close()

    results = multiprocessing.Queue()
    normal = multiprocessing.Process(target=normal_client, args=(port, seconds, stop_at, results, login))
    normal.start()
    run_threads(guessers, guesser)
    measured = results.get(timeout=seconds + 120)
    normal.join()
    measured["before"] = before
    return guesses, measured


def name_timing(port):
    """The median time of a wrong password for known users and for unknown names (one try
    each, so that no delay is earned), from the normal client's address."""
    def median(users):
        times = sorted(timed(port, "/person.dll", basic(user, "fel-losen-1"))[1] for user in users)
        return times[len(times) // 2] * 1000
    return median(["CECILIA", "DAVID", "BERTIL"]), median(["OKAND1", "OKAND2", "OKAND3"])


def statuses_text(counter):
    return ", ".join(f"{k}: {v}" for k, v in sorted(counter.items(), key=lambda kv: str(kv[0]))) or "none"


def attack(programs, name, label, run):
    """Runs one attack on a program; prints its row; answers (peak KiB, crashed, result)."""
    pid = programs.procs[name].pid
    sampler = Sampler(pid)
    result = run()
    peak = sampler.finish()
    crashed = programs.crashed(name)
    final = 0 if crashed else rss_kib(pid)
    answers = result[0] if isinstance(result, tuple) else result
    print(f"{label:<44} {peak / MIB:9.0f} {final / MIB:9.0f} {int(crashed):7d}  {statuses_text(answers)}", flush=True)
    if crashed:
        programs.start(name)
    return peak, crashed, result


def many_addresses(programs, options, bound):
    """The attacks from many addresses at once, each with a normal client from another;
    prints their rows and answers their bars."""
    b, t = programs.brimvall_port, programs.tessaro_port
    bars = []
    for name in ("brimvall",):  # a fresh program: the earlier attacks' sessions are gone
        programs.end(name)
        programs.start(name)
    levreg = "/start?company=001&command=levreg"
    label = f"brimvall: {options.statements} account statements"
    peak, crashed, (_, measured) = attack(programs, "brimvall", label, lambda: timed_while(
        b, [levreg], bound, lambda stop_at: account_statements(b, options.statements, stop_at)))
    text, slowest = normal_text(measured)
    print("  " + text, flush=True)
    bars += [("statements: peak RSS under 1024 MiB", peak < 1024 * MIB and not crashed),
             ("statements: normal client under 1 s", slowest < 1.0 and measured["errors"] == 0)]
    programs.end("brimvall")
    programs.start("brimvall")
    label = f"brimvall: 4 addresses x {options.per_address} starts"
    _, crashed, (_, newcomer) = attack(programs, "brimvall", label,
                                       lambda: full_table(b, options.per_address, time.monotonic() + bound))
    print(f"  a start from a new address (127.0.0.3) afterwards: {newcomer}", flush=True)
    bars.append(("full session table: a new address gets a session", newcomer == 200 and not crashed))
    label = f"tessaro: {options.chart_clients} chart clients, 25 addresses"
    _, crashed, (_, measured) = attack(programs, "tessaro", label, lambda: timed_while(
        t, [BALANCE], options.seconds, lambda stop_at: charts(t, options.chart_clients, stop_at)))
    text, slowest = normal_text(measured)
    print("  " + text, flush=True)
    times = sorted(measured["times"]) or [float("inf")]
    bars.append(("charts: normal median under 200 ms and slowest under 1 s",
                 times[len(times) // 2] < 0.2 and slowest < 1.0 and not crashed))
    return bars


def lockout_row(programs, options):
    """Attack 8: prints its row; answers its bar."""
    guesses, status, waited, failed = lockout(programs.tessaro_port, options.login, 90)
    print(f"lockout: wrong {options.login} logins for CECILIA from 4 addresses ({statuses_text(guesses)}); "
          f"her right one from another address: {status} after {waited:.1f} s; from one that failed: {failed}",
          flush=True)
    return ("lockout: the right password from another address passes", status == 200)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--data", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--sessions", type=int, default=20000)
    parser.add_argument("--posters", type=int, default=100)
    parser.add_argument("--value-mb", type=int, default=7)
    parser.add_argument("--guessers", type=int, default=260)
    parser.add_argument("--login", choices=("table", "pin"), default="table")
    parser.add_argument("--statements", type=int, default=300)
    parser.add_argument("--per-address", type=int, default=1000)
    parser.add_argument("--chart-clients", type=int, default=100)
    parser.add_argument("--brimvall")
    parser.add_argument("--tessaro")
    options = parser.parse_args()
    options.brimvall = options.brimvall or os.path.join(options.build, "supplierweb", "brimvall")
    options.tessaro = options.tessaro or os.path.join(options.build, "reportservice", "tessaro")
    programs = Programs(options)
    try:
        programs.start("tessaro")
        programs.start("brimvall")
        bound = 6 * max(options.seconds, 20)
        print(f"brimvall and the personnel login under attack: {options.brimvall}, {options.tessaro}")
        print(f"{'attack':<44} {'peak MiB':>9} {'final MiB':>9} {'crashes':>7}  answers")
        b = programs.brimvall_port
        peaks, crashes = [], 0
        for label, run in (
                (f"brimvall: {options.sessions} session starts",
                 lambda: session_starts(b, options.sessions, time.monotonic() + bound)),
                (f"brimvall: {options.posters} sessions post {options.value_mb} MB",
                 lambda: large_values(b, options.posters, options.value_mb, 8, time.monotonic() + bound))):
            peak, crashed, _ = attack(programs, "brimvall", label, run)
            peaks.append(peak)
            crashes += crashed
        extra_bars = many_addresses(programs, options, bound)
        known, unknown = name_timing(programs.tessaro_port)
        print(f"a wrong password ({options.login} mode): known users {known:.0f} ms, unknown names {unknown:.0f} ms "
              "(medians of 3)")
        peak, crashed, (_, normal) = attack(
            programs, "tessaro", f"tessaro: {options.guessers} loops of wrong {options.login} logins, {options.seconds} s",
            lambda: guessing(programs.tessaro_port, options.guessers, options.seconds, options.login))
        peaks.append(peak)
        crashes += crashed
        slowest_entrum = max(normal["entrum"], default=float("nan"))
        slowest_login = max(normal["login"], default=float("nan"))
        print(f"normal client (127.0.0.2): /entrum.dll slowest {slowest_entrum * 1000:.0f} ms of "
              f"{len(normal['entrum'])}; ANNA's correct login (also once before the attack: {normal['before']}) "
              f"slowest {slowest_login * 1000:.0f} ms of "
              f"{len(normal['login'])} ({statuses_text(normal['login statuses'])}); errors {normal['errors']}")
        lockout_bar = lockout_row(programs, options)
        programs.end("tessaro")
        try:
            with open(os.path.join(programs.work, "tessaro-events.txt"), encoding="utf-8", errors="replace") as log:
                refusals = [line.strip() for line in log if "are refused for" in line]
        except OSError:
            refusals = []
        print(f"event log: {len(refusals)} refusal(s) of a user name" + (f"; first: {refusals[0]}" if refusals else ""))
        slowest = max(slowest_entrum, slowest_login)
        bars = [("peak RSS under 1024 MiB", max(peaks) < 1024 * MIB),
                ("normal client under 1 s", slowest < 1.0 and normal["errors"] == 0),
                ("no crash", crashes == 0)] + extra_bars + [lockout_bar]
        print("bars: " + "; ".join(f"{text}: {'ok' if ok else 'MISSED'}" for text, ok in bars))
        return 0 if all(ok for _, ok in bars) else 1
    finally:
        programs.stop()


if __name__ == "__main__":
    sys.exit(main())
