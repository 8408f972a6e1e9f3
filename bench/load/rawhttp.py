"""The load scripts' raw HTTP client: a loopback connection from a chosen source address,
requests as a browser sends them, one answer with a Content-Length read off it, and a
hidden field of a page."""

import socket


def connect(port, source=None, timeout=5.0, receive_buffer=None):
    """A connection to 127.0.0.1:port, from the source address when one is given; a small
    receive_buffer makes a client that reads slowly."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    if source:
        s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def read_answer(s, keep_body=True):
    """One answer with a Content-Length: (status, header text, body). Without keep_body the
    body is read and dropped, and its place holds its length (a large page costs no memory)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the header ended")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    received = len(body)
    while received < length:
        chunk = s.recv(1 << 20)
        if not chunk:
            raise ConnectionError("closed before the body ended")
        received += len(chunk)
        if keep_body:
            body += chunk
    return int(head.split(b" ")[1]), head.decode("latin-1"), body if keep_body else length


UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Safari/537.36"


def get(path, extra=""):
    """A GET as a browser sends it; extra holds further header lines, each ending in CRLF."""
    return f"GET {path} HTTP/1.1\r\nHost: localhost\r\nUser-Agent: {UA}\r\n{extra}\r\n".encode()


def post(path, length, kind="application/x-www-form-urlencoded"):
    """The header of a POST whose body of length bytes follows."""
    return (f"POST {path} HTTP/1.1\r\nHost: localhost\r\nUser-Agent: {UA}\r\nContent-Type: {kind}\r\n"
            f"Content-Length: {length}\r\n\r\n").encode()


def field(page, name):
    """The value of a page's hidden field (bytes in, text out), None when the page has none."""
    marker = f'name="{name}" value="'.encode()
    at = page.find(marker)
    return None if at < 0 else page[at + len(marker):page.find(b'"', at + len(marker))].decode()
