#!/usr/bin/env python3
"""scripts/demo names a port that is taken and starts nothing.

  demo_script_ports_test.py SCRIPTS_DEMO

Each case holds a port with a listening socket (on the loopback address, on all IPv4
addresses, on all IPv6 addresses) and runs the script with --port on it: it must end with
status 1 at once, name the port and the program in its message, and leave the demo folder
unwritten (nothing is built, generated or started)."""
import os
import socket
import subprocess
import sys
import tempfile

script = sys.argv[1]
failures = []
cases = [(socket.AF_INET, "127.0.0.1"), (socket.AF_INET, "0.0.0.0")]
if socket.has_ipv6:
    cases.append((socket.AF_INET6, "::"))
for family, address in cases:
    holder = socket.socket(family, socket.SOCK_STREAM)
    try:
        holder.bind((address, 0))
    except OSError:
        continue  # no such address family here
    holder.listen(1)
    port = holder.getsockname()[1]
    with tempfile.TemporaryDirectory() as parent:
        folder = os.path.join(parent, "demo")
        result = subprocess.run([script, "--port", str(port), "--dir", folder],
                                capture_output=True, text=True, timeout=60)
        label = f"{address}:{port}"
        if result.returncode != 1:
            failures.append(f"{label}: status {result.returncode}, expected 1")
        if f"port {port} (tessaro) is taken" not in result.stderr:
            failures.append(f"{label}: the message does not name the port: {result.stderr!r}")
        if os.path.exists(folder):
            failures.append(f"{label}: the demo folder was written")
    holder.close()

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
