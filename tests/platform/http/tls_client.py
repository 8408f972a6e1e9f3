#!/usr/bin/env python3
"""A TLS client of the HTTP server's tests (Python's ssl module): it checks the server's
certificate against the one the test made, runs one scenario and prints what it got, one
line per answer, for the test to compare.

  tls_client.py <scenario> <port> <certificate file> [target of "fetch"]
"""
import hashlib
import http.client
import socket
import ssl
import sys
import threading
import time
import warnings


def context(cafile, tls12=False):
    ctx = ssl.create_default_context(cafile=cafile)  # verifies the chain and the name "localhost"
    if tls12:
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    return ctx


def connect(port, cafile, tls12=False):
    return http.client.HTTPSConnection("localhost", port, context=context(cafile, tls12), timeout=30)


def digest(data):
    return hashlib.sha256(data).hexdigest()


def read_answer(sock, pending):
    """One answer from a raw TLS socket: (status line, body, rest of the bytes)."""
    while b"\r\n\r\n" not in pending:
        more = sock.recv(65536)
        if not more:
            raise RuntimeError("closed before the header ended")
        pending += more
    head, _, pending = pending.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.lower() == "content-length":
            length = int(value)
    while len(pending) < length:
        more = sock.recv(65536)
        if not more:
            raise RuntimeError("closed before the body ended")
        pending += more
    return lines[0], pending[:length], pending[length:]


def hello(port, cafile):
    """One request on a connection of its own."""
    conn = connect(port, cafile)
    conn.request("GET", "/hello")
    r = conn.getresponse()
    print(r.status, r.read().decode())
    conn.close()


def session(port, cafile):
    """GET, POST and a large file on one keep-alive connection; then TLS 1.2, and 1.1 refused."""
    conn = connect(port, cafile)
    for _ in range(3):
        conn.request("GET", "/hello")
        r = conn.getresponse()
        print(r.status, r.read().decode())
    body = bytes(range(256)) * 1000
    conn.request("POST", "/echo", body=body, headers={"Content-Type": "application/octet-stream"})
    r = conn.getresponse()
    data = r.read()
    print(r.status, "echo", len(data), data == body)
    conn.request("GET", "/big")
    r = conn.getresponse()
    data = r.read()
    print(r.status, "big", len(data), digest(data))
    print(conn.sock.version())
    conn.close()
    conn = connect(port, cafile, tls12=True)
    conn.request("HEAD", "/hello")
    r = conn.getresponse()
    r.read()
    print(r.status, conn.sock.version())
    conn.close()
    # A client that offers TLS 1.1 at most (allowed on this side) gets the server's refusal.
    old = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    old.check_hostname = False
    old.verify_mode = ssl.CERT_NONE
    old.set_ciphers("DEFAULT:@SECLEVEL=0")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        old.minimum_version = ssl.TLSVersion.TLSv1
        old.maximum_version = ssl.TLSVersion.TLSv1_1
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as raw:
            with old.wrap_socket(raw) as sock:
                print("accepted", sock.version())
    except ssl.SSLError as error:
        print("refused", error.reason)


def pipeline(port, cafile):
    """Three requests in one write, then a body sent only after "100 Continue"."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as raw:
        with context(cafile).wrap_socket(raw, server_hostname="localhost") as sock:
            get = b"GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n"
            sock.sendall(get + b"POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nabcde" + get)
            pending = b""
            for _ in range(3):
                status, body, pending = read_answer(sock, pending)
                print(status, body.decode())
            sock.sendall(b"POST /echo HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n")
            status, _, pending = read_answer(sock, pending)
            print(status)
            sock.sendall(b"wxyz")
            status, body, pending = read_answer(sock, pending)
            print(status, body.decode())


def many(port, cafile):
    """64 clients at once, each with five requests on its keep-alive connection."""
    results = []
    lock = threading.Lock()

    def client(number):
        got = 0
        try:
            conn = connect(port, cafile)
            for i in range(5):
                conn.request("POST", "/echo", body=f"{number}-{i}".encode())
                r = conn.getresponse()
                if r.status == 200 and r.read() == f"{number}-{i}".encode():
                    got += 1
            conn.close()
        except Exception as error:  # reported as a short count
            print("error", number, error, file=sys.stderr)
        with lock:
            results.append(got)

    threads = [threading.Thread(target=client, args=(n,)) for n in range(64)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(len(results), sum(results))


def fetch(port, cafile, target):
    """One GET of a target (with a browser's User-Agent): the status, then the body."""
    conn = connect(port, cafile)
    conn.request("GET", target, headers={"User-Agent": "Mozilla/5.0 Gecko"})
    r = conn.getresponse()
    print(r.status)
    print(r.read().decode("cp1252"))
    conn.close()


def handshake_through_memory(sock, ctx, delay=0.0):
    """A TLS handshake over the socket through memory buffers, each flight of the client
    leaving delay seconds after the server's last bytes came (a slow link's round trip).
    The TLS object and its outgoing buffer."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ctx.wrap_bio(incoming, outgoing, server_hostname="localhost")
    while True:
        try:
            tls.do_handshake()
            return tls, incoming, outgoing
        except ssl.SSLWantReadError:
            flight = outgoing.read()
            if flight:
                time.sleep(delay)
                sock.sendall(flight)
            data = sock.recv(65536)
            if not data:
                raise RuntimeError("closed during the handshake")
            incoming.write(data)


def read_to_end(sock, tls, incoming, pause=0.0):
    """What the TLS connection brings until its end, read pause seconds apart a piece at a
    time: (the bytes, "clean" when the server closed with close_notify, else what ended it)."""
    data = b""
    while True:
        try:
            while True:
                piece = tls.read(65536)
                if not piece:  # the server's close_notify
                    return data, "clean"
                data += piece
        except ssl.SSLWantReadError:
            pass
        except ssl.SSLZeroReturnError:
            return data, "clean"
        try:
            piece = sock.recv(16384)
        except OSError as error:
            return data, type(error).__name__
        if not piece:
            return data, "eof without close_notify"
        incoming.write(piece)
        time.sleep(pause)


def slow_link(port, cafile, clients=10, stagger=0.1, delay=0.3):
    """Clients on a slow link, one after another stagger seconds apart from one address:
    each flight of a TLS 1.2 handshake and the request leave delay seconds after the
    server's bytes came. Prints the clients and how many were answered."""
    ctx = context(cafile, tls12=True)
    answered = []
    lock = threading.Lock()

    def client(number):
        ok = False
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=30)
            tls, incoming, outgoing = handshake_through_memory(sock, ctx, delay)
            tls.write(b"GET /hello HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            time.sleep(delay)
            sock.sendall(outgoing.read())
            answer, end = read_to_end(sock, tls, incoming)
            ok = answer.startswith(b"HTTP/1.1 200 OK")
            sock.close()
        except Exception as error:  # reported as a short count
            print("error", number, error, file=sys.stderr)
        with lock:
            answered.append(ok)

    threads = []
    for n in range(clients):
        threads.append(threading.Thread(target=client, args=(n,)))
        threads[-1].start()
        time.sleep(stagger)
    for t in threads:
        t.join()
    print(clients, sum(answered))


def trickle(port, cafile, tricklers=4, users=3, interval=0.1):
    """tricklers connections from one address send a ClientHello a byte every interval and
    never finish it (the address's cap of the test); a second later, users further clients
    of the same address come one after another, each with one request on a connection of
    its own. Prints the users and how many were answered."""
    ctx = context(cafile)
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ctx.wrap_bio(incoming, outgoing, server_hostname="localhost")
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    hello_bytes = outgoing.read()
    socks = [socket.create_connection(("127.0.0.1", port), timeout=30) for _ in range(tricklers)]
    stop = threading.Event()

    def send_bytes():
        for i in range(len(hello_bytes) - 1):  # never the last byte
            for sock in socks:
                try:
                    sock.send(hello_bytes[i:i + 1])
                except OSError:
                    pass  # given way to a newcomer
            if stop.wait(interval):
                return

    sender = threading.Thread(target=send_bytes)
    sender.start()
    time.sleep(1.0)
    answered = 0
    for number in range(users):
        try:
            conn = connect(port, cafile)
            conn.request("GET", "/hello", headers={"Connection": "close"})
            r = conn.getresponse()
            answered += r.status == 200 and r.read().startswith(b"hello")
            conn.close()
        except Exception as error:  # reported as a short count
            print("error", number, error, file=sys.stderr)
    stop.set()
    sender.join()
    for sock in socks:
        sock.close()
    print(users, answered)


def close_pipelined(port, cafile):
    """GET /big with Connection: close and, pipelined behind it, a POST with a 600 KB
    body; the answer read slowly. Prints the status line, the body's length and how the
    connection ended."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    tls, incoming, outgoing = handshake_through_memory(sock, context(cafile))
    body = b"b" * 614400
    tls.write(b"GET /big HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"
              b"POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 614400\r\n\r\n" + body)
    records = outgoing.read()  # sent beside the reading, never touching the TLS object

    def send():
        try:
            sock.sendall(records)
        except OSError:
            pass

    sender = threading.Thread(target=send)
    sender.start()
    answer, end = read_to_end(sock, tls, incoming, pause=0.0005)
    sender.join()
    head, _, rest = answer.partition(b"\r\n\r\n")
    print(head.split(b"\r\n")[0].decode(), len(rest), end)


if __name__ == "__main__":
    scenario, port, cafile = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if scenario == "fetch":
        fetch(port, cafile, sys.argv[4])
        sys.exit(0)
    scenarios = {"hello": hello, "session": session, "pipeline": pipeline, "many": many, "slowlink": slow_link,
                 "closepipelined": close_pipelined, "trickle": trickle}
    scenarios[scenario](port, cafile)
