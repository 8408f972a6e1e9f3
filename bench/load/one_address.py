#!/usr/bin/env python3
"""Slow clients of one address and that address's other users, as a site behind one NAT or
proxy address has them: connections from --source each trickle a request header (or, with
--tls, a TLS ClientHello) one byte every 0.3 s and connect again when closed; --delay
seconds after they begin, the address's normal user asks for --path on a new connection every
--interval seconds (default 1), --requests times, each given 10 s.

    one_address.py --port PORT [--tls CERTFILE] [--connections 64] [--requests 10]
                   [--interval 1] [--source 127.0.0.1] [--path /]

Prints one line: answered=N/REQUESTS, the answers' slowest time (ms) and what the tricklers
got. Exit status 1 when fewer than 9 in 10 were answered.
"""
import argparse
import socket
import ssl
import sys
import threading
import time

from many_addresses import SLOW_HEADER, slow_headers
from rawhttp import connect, read_answer


def client_hello(context):
    """The bytes of a ClientHello of the context."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_hostname="localhost")
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def ask(port, source, path, context):
    """One GET on a connection of its own: the milliseconds it took, None when not answered 200."""
    asked = time.monotonic()
    try:
        s = connect(port, source, timeout=10.0)
        if context:
            s = context.wrap_socket(s, server_hostname="localhost")
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode())
        status = read_answer(s, keep_body=False)[0]
        s.close()
        return (time.monotonic() - asked) * 1000 if status == 200 else None
    except (OSError, ConnectionError, ssl.SSLError):
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--tls", help="the server's certificate (PEM): speak TLS")
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--requests", type=int, default=10)
    parser.add_argument("--delay", type=float, default=3.0)
    parser.add_argument("--interval", type=float, default=1.0)
    parser.add_argument("--source", default="127.0.0.1")
    parser.add_argument("--path", default="/")
    args = parser.parse_args()
    context = None
    if args.tls:
        context = ssl.create_default_context(cafile=args.tls)
    header = client_hello(context) if context else SLOW_HEADER
    hold = args.delay + args.requests * args.interval + 2
    outcome = {}
    trickle = threading.Thread(target=lambda: outcome.update(
        text=slow_headers(args.port, [args.source], args.connections, hold, header=header)))
    trickle.start()
    time.sleep(args.delay)
    times = []
    for _ in range(args.requests):
        began = time.monotonic()
        taken = ask(args.port, args.source, args.path, context)
        if taken is not None:
            times.append(taken)
        time.sleep(max(0.0, args.interval - (time.monotonic() - began)))
    trickle.join()
    slowest = f"{max(times):.0f}" if times else "nan"
    print(f"answered={len(times)}/{args.requests} slowest_ms={slowest} tricklers: {outcome.get('text', '')}",
          flush=True)
    return 0 if len(times) * 10 >= args.requests * 9 else 1


if __name__ == "__main__":
    sys.exit(main())
