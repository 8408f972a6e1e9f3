#!/usr/bin/env python3
"""The terminal login dialog in a pseudo-terminal: OK with edited values, Cancel (by answer
or by Escape at any prompt), clearing the password, and a process without a controlling
terminal. The password must never be echoed."""
import os
import pty
import select
import subprocess
import sys
import termios
import time

DRIVER = sys.argv[1]


def read_until(fd, deadline):
    """The next bytes the terminal shows, or b"" when the driver ended; never waits past
    the deadline."""
    remaining = deadline - time.time()
    if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
        raise AssertionError("the driver showed nothing more within the time limit")
    try:
        return os.read(fd, 1024)
    except OSError:
        return b""


def wait_echo_off(fd, deadline):
    """Waits until the driver has turned echo off (the master reads the terminal's modes).
    The driver flushes typed-ahead input as it does so, as password prompts do, so the
    password may only be typed after that."""
    while termios.tcgetattr(fd)[3] & termios.ECHO:
        if time.time() > deadline:
            raise AssertionError("echo was never turned off for the password")
        time.sleep(0.005)


def run_in_pty(args, answers):
    """Runs the driver on a new pseudo-terminal, sends each answer after the prompt that
    precedes it, and answers everything the terminal showed."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(DRIVER, [DRIVER] + args)
    shown = b""
    deadline = time.time() + 20
    try:
        for prompt, answer in answers:
            while prompt.encode() not in shown:
                chunk = read_until(fd, deadline)
                if not chunk:
                    raise AssertionError("driver ended before %r; terminal showed %r" % (prompt, shown))
                shown += chunk
            shown = shown[shown.index(prompt.encode()) + len(prompt):]
            if prompt.startswith("Password"):
                wait_echo_off(fd, deadline)
            os.write(fd, answer.encode() + b"\n")
        out = b""
        while True:
            chunk = read_until(fd, deadline)
            if not chunk:
                break
            out += chunk
    except AssertionError:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        raise
    os.waitpid(pid, 0)
    return (shown + out).decode("utf-8", "replace")


failures = []


def check(name, condition, detail):
    if not condition:
        failures.append("%s: %s" % (name, detail))


start = ["Server=host", "DBQ=QS36F;SORTTYPE=2", "UID=olle", "PWD=old", "System=x"]

# OK with edited values: server kept, database emptied, user and password changed.
text = run_in_pty(start, [("Server name [host]: ", ""), ("Database name [QS36F;SORTTYPE=2]: ", "-"),
                          ("User id [olle]: ", "anna"), ("Password [unchanged, - clears]: ", "hemligt1"),
                          ("Log in? [Y/n]: ", "")])
check("ok", "RESULT OK" in text, text)
params = [l[6:].strip() for l in text.splitlines() if l.startswith("PARAM ")]
check("ok params", params == ["Server=host", "UID=anna", "PWD=hemligt1", "System=x"], params)
check("no echo", "hemligt1" not in text.split("RESULT")[0], text)

# Empty Params: OK after typing all four adds them in the order Server, DBQ, UID, PWD.
text = run_in_pty([], [("Server name: ", "s1"), ("Database name: ", "d1"), ("User id: ", "u1"),
                       ("Password: ", "p1"), ("Log in? [Y/n]: ", "y")])
params = [l[6:].strip() for l in text.splitlines() if l.startswith("PARAM ")]
check("fill", params == ["Server=s1", "DBQ=d1", "UID=u1", "PWD=p1"], params)

# Cancel after editing leaves Params as they were.
text = run_in_pty(start, [("Server name [host]: ", "other"), ("Database name [QS36F;SORTTYPE=2]: ", ""),
                          ("User id [olle]: ", ""), ("Password [unchanged, - clears]: ", ""),
                          ("Log in? [Y/n]: ", "n")])
check("cancel", "RESULT CANCEL" in text, text)
params = [l[6:].strip() for l in text.splitlines() if l.startswith("PARAM ")]
check("cancel params", params == start, params)

# Escape, then Enter, at any prompt cancels: nothing of what was typed is stored.
for at in range(5):
    prompts = [("Server name [host]: ", "other"), ("Database name [QS36F;SORTTYPE=2]: ", ""),
               ("User id [olle]: ", "anna"), ("Password [unchanged, - clears]: ", "nytt"),
               ("Log in? [Y/n]: ", "")]
    answers = prompts[:at] + [(prompts[at][0], "\x1b")]
    text = run_in_pty(start, answers)
    check("escape at %d" % at, "RESULT CANCEL" in text, text)
    params = [l[6:].strip() for l in text.splitlines() if l.startswith("PARAM ")]
    check("escape at %d params" % at, params == start, params)

# A single "-" clears the password as it clears the other values.
text = run_in_pty(start, [("Server name [host]: ", ""), ("Database name [QS36F;SORTTYPE=2]: ", ""),
                          ("User id [olle]: ", ""), ("Password [unchanged, - clears]: ", "-"),
                          ("Log in? [Y/n]: ", "")])
params = [l[6:].strip() for l in text.splitlines() if l.startswith("PARAM ")]
check("clear password", params == ["Server=host", "DBQ=QS36F;SORTTYPE=2", "UID=olle", "System=x"], params)

# No controlling terminal: the connect is abandoned at once, Params unchanged.
proc = subprocess.run([DRIVER] + start, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                      start_new_session=True, timeout=20)
check("no terminal", "RESULT CANCEL" in proc.stdout, proc.stdout + proc.stderr)
params = [l[6:].strip() for l in proc.stdout.splitlines() if l.startswith("PARAM ")]
check("no terminal params", params == start, params)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("login prompt: all cases passed")
