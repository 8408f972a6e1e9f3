"""Load driver of bench/kontoutdrag/run: the search click of the account statement against
the same two statements through isql. Loopback only, a few rounds."""
import http.client
import re
import statistics
import subprocess
import sys
import time
import urllib.parse

UA = {"User-Agent": "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Safari/537.36"}
FORM = {"Content-Type": "application/x-www-form-urlencoded"}
PARTS = "TKTOA, TKTOB, TKTOC, TKTOD, TKTOE, TKTOF, TKTOG, TKTOH, TKTOI, TKTOJ"


def post(conn, fields):
    conn.request("POST", "/exec", urllib.parse.urlencode(fields, encoding="cp1252"), {**UA, **FORM})
    response = conn.getresponse()
    page = response.read().decode("cp1252")
    if response.status != 200:
        raise RuntimeError(f"{response.status}: {page[:200]}")
    return page


def hidden(page, name):
    return re.search(rf'name="{name}" value="([^"]*)"', page).group(1)


def account_form(conn):
    """A new session on the account statement form: its id and the form's number."""
    conn.request("GET", "/start?company=001&command=konto", headers=UA)
    page = conn.getresponse().read().decode("cp1252")
    session, form = hidden(page, "wf_session"), hidden(page, "wf_form")
    page = post(conn, {"wf_session": session, "wf_form": form, "wf_event": "IWTimer1", "wf_kind": "timer"})
    if 'id="Combo1"' not in page:
        raise RuntimeError("the account statement form did not open")
    return session, hidden(page, "wf_form")


def search(conn, session, form, prefix):
    fields = {"wf_session": session, "wf_form": form, "wf_event": "SearchButton", "wf_kind": "click",
              "From": "2501", "Tom": "2512", "Combo1": "0", "Urval1": prefix, "Summera": "1",
              "opt2": "0", "kdel2": "-1", "from2": "", "Tom2": ""}
    began = time.perf_counter()
    page = post(conn, fields)
    elapsed = time.perf_counter() - began
    if "Kontoutdrag för" not in page:
        raise RuntimeError("no result page: " + page[:300])
    return elapsed, page.count('class="wf-row')


def statements(prefix):
    """The two statements as the form builds them, with the values written in."""
    trans = (f'select "TÅR" as "År", TPER as "Period", TBOKDA as BOKFDAT, TVER as "Vernr", sum(TBEL) as "Belopp", '
             f'TTYP as "Transtyp", TTEXT as "Text", {PARTS} from "R.TRANS" where TFTG = \'001\' and "TÅR" = 2025 '
             f"and TPER between 1 and 12 and TKTOA like '{prefix}%' group by \"TÅR\", TPER, TBOKDA, TVER, TTYP, TTEXT, "
             f'{PARTS} order by "TÅR", TPER, TBOKDA, TVER, {PARTS}')
    saldon = ('select SAR, SPER, sum(REDPER) as "REDPER", sum(BUDPER) as "BUDPER", sum(IB) as "IB", '
              'sum(REDACK - REDPER) as "PERIB", sum(BUDTOT) as "BUDTOT" from "R.SALDON" where SFTG = \'001\' '
              f"and SAR = 2025 and SPER between 1 and 12 and SKTOA like '{prefix}%' group by SAR, SPER order by 1, 2")
    return saldon + "\n" + trans + "\n"


def isql(prefix):
    began = time.perf_counter()
    done = subprocess.run(["isql", "QS36FBENCH", "-b", "-d|"], input=statements(prefix).encode("utf-8"),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    elapsed = time.perf_counter() - began
    if b"[ISQL]ERROR" in done.stdout or b"[ISQL]ERROR" in done.stderr:
        raise RuntimeError(done.stdout[-300:] + done.stderr[-300:])
    return elapsed, done.stdout.count(b"\n")


def main():
    port, prefix, rounds = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    web, base, shown, lines = [], [], 0, 0
    for _ in range(rounds):
        session, form = account_form(conn)
        elapsed, shown = search(conn, session, form, prefix)
        web.append(elapsed)
        elapsed, lines = isql(prefix)
        base.append(elapsed)
    w, b = statistics.median(web), statistics.median(base)
    print(f"brimvall: search click to result page  median {w * 1000:8.1f} ms  ({shown} rows shown)")
    print(f"isql: the two statements               median {b * 1000:8.1f} ms  ({lines} lines printed)")
    print(f"ratio brimvall/isql: {w / b:.2f} (aim <= 1.5)")


if __name__ == "__main__":
    main()
