"""Row clicks on the longest invoice list, for bench/supplierweb/run: a session opens the
supplier with over 4000 invoices (company 002's "Fastighetsvärme Nord AB") and clicks rows
of its 4000-row grid, each an asynchronous event whose answer opens the window "Faktura".
Prints the answer's size as sent (gzip, as a browser accepts it) and unpacked, and the
round trip of a click, beside the round trip of an Enter in the supplier search (a small form)
as the baseline. Loopback only, bounded in count."""
import gzip
import http.client
import json
import re
import statistics
import sys
import time
import urllib.parse

UA = {"User-Agent": "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Safari/537.36",
      "Accept-Encoding": "gzip"}
SUPPLIER = "Fastighetsvärme Nord AB"


def body_of(response):
    data = response.read()
    wire = len(data)
    if response.getheader("Content-Encoding") == "gzip":
        data = gzip.decompress(data)
    return data, wire


def page_fields(page):
    session = re.search(r'name="wf_session" value="([0-9a-f]{32})"', page).group(1)
    form = int(re.search(r'name="wf_form" value="(\d+)"', page).group(1))
    return session, form


def full_post(conn, fields):
    body = urllib.parse.urlencode(fields, encoding="cp1252")
    conn.request("POST", "/exec", body, {**UA, "Content-Type": "application/x-www-form-urlencoded"})
    response = conn.getresponse()
    data, _ = body_of(response)
    # A page answered by a redirect is fetched where it points.
    while response.status in (301, 302, 303):
        conn.request("GET", response.getheader("Location"), headers=UA)
        response = conn.getresponse()
        data, _ = body_of(response)
    return data.decode("cp1252")


def async_post(conn, session, form, control, kind, params, values):
    event = {"session": session, "form": form, "control": control, "kind": kind, "params": params, "values": values}
    began = time.perf_counter()
    conn.request("POST", "/exec/async", json.dumps(event).encode(), {**UA, "Content-Type": "application/json"})
    response = conn.getresponse()
    data, wire = body_of(response)
    elapsed = time.perf_counter() - began
    if response.status != 200:
        raise RuntimeError(f"{kind} answered {response.status}")
    answer = json.loads(data)
    return answer, wire, len(data), elapsed


def open_invoice_list(conn):
    conn.request("GET", "/start?company=002&command=levreg", headers=UA)
    response = conn.getresponse()
    session, form = page_fields(body_of(response)[0].decode("cp1252"))
    page = full_post(conn, {"wf_session": session, "wf_form": form, "wf_event": "IWTimer1", "wf_kind": "timer"})
    session, form = page_fields(page)
    values = {"Supplier": SUPPLIER, "Aktiva": "1"}
    answer, _, _, _ = async_post(conn, session, form, "Supplier", "keypress", {"which": "13"}, values)
    form = answer.get("form", form)
    grid = next(c["html"] for c in answer["controls"] if c["id"] == "IWDBGrid1")
    key = re.search(r'data-k="([^"]*)"', grid)
    fields = {"wf_session": session, "wf_form": form, "wf_event": "IWDBGrid1", "wf_kind": "rowclick",
              "wf_p_row": "0", "wf_p_col": "0", "Supplier": SUPPLIER, "Aktiva": "1"}
    if key:
        fields["wf_p_key"] = key.group(1).replace("&amp;", "&").replace("&quot;", '"')
    page = full_post(conn, fields)
    session, form = page_fields(page)
    rows = re.findall(r'<tr class="wf-row[^"]*"[^>]*data-r="(\d+)"([^>]*)>', page)
    if len(rows) != 4000:
        raise RuntimeError(f"the invoice list shows {len(rows)} rows")
    keys = [re.search(r'data-k="([^"]*)"', attrs) for _, attrs in rows]
    return session, form, [(r, k.group(1) if k else "") for (r, _), k in zip(rows, keys)]


def main():
    port, clicks = int(sys.argv[1]), int(sys.argv[2])
    conn = http.client.HTTPConnection("127.0.0.1", port)
    session, form, rows = open_invoice_list(conn)
    times, wires, sizes = [], [], []
    for i in range(clicks):
        row, key = rows[(i * 397) % len(rows)]
        answer, wire, size, elapsed = async_post(conn, session, form, "IWDBGrid1", "rowclick",
                                                 {"row": row, "col": "0", "key": key}, {})
        if "window" not in answer:
            raise RuntimeError(f"a click opened no window: {json.dumps(answer)[:200]}")
        form = answer.get("form", form)
        times.append(elapsed)
        wires.append(wire)
        sizes.append(size)
    search = []
    conn2 = http.client.HTTPConnection("127.0.0.1", port)
    conn2.request("GET", "/start?company=001&command=levreg", headers=UA)
    s2, f2 = page_fields(body_of(conn2.getresponse())[0].decode("cp1252"))
    s2, f2 = page_fields(full_post(conn2, {"wf_session": s2, "wf_form": f2, "wf_event": "IWTimer1", "wf_kind": "timer"}))
    for _ in range(clicks):
        answer, _, _, elapsed = async_post(conn2, s2, f2, "Supplier", "keypress", {"which": "13"},
                                           {"Supplier": "ström", "Aktiva": "1"})
        f2 = answer.get("form", f2)
        search.append(elapsed)
    median, base = statistics.median(times), statistics.median(search)
    print(f"row click on the 4000-row invoice list ({clicks} clicks): answer {statistics.median(wires) / 1024:.1f} KB "
          f"sent (gzip), {statistics.median(sizes) / 1024:.1f} KB unpacked; round trip median {median * 1000:.1f} ms, "
          f"max {max(times) * 1000:.1f} ms")
    print(f"supplier search Enter (a small form), the baseline: round trip median {base * 1000:.1f} ms; "
          f"ratio click/search {median / base:.2f}")


if __name__ == "__main__":
    main()
