"""Load driver of bench/supplierweb/run: idle sessions' memory, and the supplier-search
round trip against tessaro's menu page. Loopback only, bounded in count and time."""
import http.client
import json
import re
import sys
import threading
import time

UA = {"User-Agent": "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Safari/537.36"}


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def start_session(conn, company, search):
    conn.request("GET", f"/start?company={company}&command=levreg", headers=UA)
    page = conn.getresponse().read().decode("cp1252")
    session = re.search(r'name="wf_session" value="([0-9a-f]{32})"', page).group(1)
    form = re.search(r'name="wf_form" value="(\d+)"', page).group(1)
    if search:
        body = f"wf_session={session}&wf_form={form}&wf_event=IWTimer1&wf_kind=timer"
        conn.request("POST", "/exec", body, {**UA, "Content-Type": "application/x-www-form-urlencoded"})
        page = conn.getresponse().read().decode("cp1252")
        form = re.search(r'name="wf_form" value="(\d+)"', page).group(1)
    return session, int(form)


def sessions_memory(port, pid, count):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    before = rss_kib(pid)
    for _ in range(count):
        start_session(conn, "001", True)
    after = rss_kib(pid)
    return before, after


def measure(port, threads, seconds, make_client):
    latencies, errors = [], [0]
    lock = threading.Lock()
    stop_at = time.monotonic() + seconds

    def worker():
        conn = http.client.HTTPConnection("127.0.0.1", port)
        request = make_client(conn)
        mine = []
        while time.monotonic() < stop_at:
            began = time.perf_counter()
            try:
                request(conn)
            except Exception:
                errors[0] += 1
                conn = http.client.HTTPConnection("127.0.0.1", port)
                continue
            mine.append(time.perf_counter() - began)
        with lock:
            latencies.extend(mine)

    workers = [threading.Thread(target=worker) for _ in range(threads)]
    began = time.monotonic()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    elapsed = time.monotonic() - began
    latencies.sort()
    p99 = latencies[int(len(latencies) * 0.99) - 1] if latencies else float("nan")
    return len(latencies) / elapsed, p99 * 1000, errors[0]


def search_client(conn):
    session, form = start_session(conn, "001", True)
    page = [form]  # the page's number: a new one after each answer that changed the form

    def request(c):
        body = json.dumps({"session": session, "form": page[0], "control": "Supplier", "kind": "keypress",
                           "params": {"which": "13"}, "values": {"Supplier": "ström", "Aktiva": "1"}}).encode()
        c.request("POST", "/exec/async", body, {**UA, "Content-Type": "application/json"})
        response = c.getresponse()
        data = response.read()
        answer = json.loads(data) if response.status == 200 else {}
        if response.status != 200 or "controls" not in answer or answer.get("reload"):
            raise RuntimeError(response.status)
        page[0] = answer.get("form", page[0])
    return request


def menu_client(conn):
    def request(c):
        c.request("GET", "/entrum.dll?ftg=001", headers=UA)
        response = c.getresponse()
        response.read()
        if response.status != 200:
            raise RuntimeError(response.status)
    return request


def main():
    brimvall_port, brimvall_pid, tessaro_port, sessions, seconds = map(int, sys.argv[1:6])
    before, after = sessions_memory(brimvall_port, brimvall_pid, sessions)
    print(f"idle sessions: {sessions} on the supplier search: resident {before / 1024:.1f} MB before, "
          f"{after / 1024:.1f} MB after ({(after - before) / sessions:.1f} KB a session); aim < 200 MB")
    rows = []
    for name, port, client in (("brimvall supplier search (async Enter)", brimvall_port, search_client),
                               ("tessaro menu page (entrum.dll)", tessaro_port, menu_client)):
        best = max((measure(port, 64, seconds, client) for _ in range(2)), key=lambda r: r[0])
        rows.append((name, *best))
    for name, rate, p99, errors in rows:
        print(f"{name:42s} {rate:8.0f} requests/s   p99 {p99:7.1f} ms   errors {errors}")
    print(f"ratio brimvall/tessaro: requests/s {rows[0][1] / rows[1][1]:.2f}, p99 {rows[0][2] / rows[1][2]:.2f}")


if __name__ == "__main__":
    main()
