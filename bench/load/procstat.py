"""What the load scripts read of a running program in /proc: its resident memory, its
threads, and whether it still runs."""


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
