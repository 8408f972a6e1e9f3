"""What the load scripts read of a running program in /proc: its resident memory, its
threads, and whether it still runs; and Watch, which samples them during an attack while a
normal user times its answers."""
import statistics
import threading
import time

from rawhttp import connect, read_answer


def status_value(pid, key):
    """A number of /proc/PID/status (the first word after the key), 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def rss_kib(pid):
    """The process's resident memory in KiB, 0 once it is gone."""
    return status_value(pid, "VmRSS")


def threads(pid):
    """The process's threads, 0 once it is gone."""
    return status_value(pid, "Threads")


def alive(pid):
    """Whether the process runs (a child that ended stays a zombie until it is waited for)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


class Watch:
    """Samples the process (peak memory and threads every 20 ms) and runs the normal user
    until stopped: a GET of path on a new connection from source four times a second, each
    answered with 200 within timeout seconds or counted a failure."""

    def __init__(self, port, pid, path, source, timeout=30.0):
        self.port, self.pid, self.path, self.source, self.timeout = port, pid, path, source, timeout
        self.peak = self.peak_threads = 0
        self.times, self.failures = [], 0
        self.done = threading.Event()
        self.workers = [threading.Thread(target=self.sample, daemon=True),
                        threading.Thread(target=self.normal, daemon=True)]

    def __enter__(self):
        for t in self.workers:
            t.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        for t in self.workers:
            t.join(self.timeout + 10)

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
                s = connect(self.port, self.source, timeout=self.timeout)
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
        """The normal user's median and slowest answer (ms), answers and failures."""
        if not self.times:
            return f"normal_median_ms=nan normal_slowest_ms=nan normal_answered=0 normal_failures={self.failures}"
        return (f"normal_median_ms={statistics.median(self.times):.0f} normal_slowest_ms={max(self.times):.0f} "
                f"normal_answered={len(self.times)} normal_failures={self.failures}")
