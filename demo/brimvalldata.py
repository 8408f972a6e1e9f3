"""The demo host's data of the supplier-invoice application's account statement
and approval inbox, written by demo/generate.

- "R.SALDON": the period balances of every combination of account parts of
  "R.TRANS": per company (SFTG), year (SAR) and period 1-13 (SPER) the
  movement (REDPER), the year's movement up to and with the period (REDACK),
  the year's opening balance (IB: balance-sheet accounts, classes 1 and 2,
  carry the sum of the earlier years; result accounts start at 0), and a
  budget: result accounts have a twelfth of the year's movement per month
  (BUDPER, period 13 none) and the year's budget (BUDTOT).
- "R.REDPAR" records PTYP 'STÄ': a company's approval levels, six texts of 25
  characters from position 95 of DATA1 (company 001 names two levels, 003
  three).
- The approval inbox of the demo's signature (AttestSignatur, ANNA) in
  company 001: company 001's first unpaid invoices get one status case each,
  a credit note, and one that is approved and so never shown; its first
  paid invoice gets the signature too (paid: never shown).
"""

import datetime

ATTEST_SIGNATURE = "ANNA"

APPROVAL_LEVELS = {
    "001": ["Beställare", "Budgetansvarig"],
    "003": ["Beställare", "Budgetansvarig", "Ekonomichef"],
}

# The cases of the inbox, given to company 001's first unpaid invoices (by voucher
# number, before the demo invoices): (due, accounted (RKDAT), own status, from (RAVSA),
# stands in for (RSORG), final approval (RFDAT), credit note, what the inbox shows).
# Dates in 2031 lie ahead of the demo's today for years.
INBOX = [
    (20250115, 20250102, "Väntar på svar", "BERTIL", "", 0, False,
     "its own status, though overdue"),
    (20250201, 20250110, "", "BERTIL", "CECILIA", 0, False, "Förfallen"),
    (20310301, 20251110, "", "CECILIA", "", 0, False, "Ej attesterad"),
    (20310315, 0, "", "", "", 0, False, "Ej konterad"),
    (20310320, 20251112, "", "DAVID", "", 0, True,
     "Ej attesterad: a credit note, with its minus"),
    (20310401, 20251115, "", "", "", 20251120, False,
     "approved: not in the inbox"),
]

PARTS = ", ".join(f"TKTO{p}" for p in "ABCDEFGHIJ")
SPARTS = ", ".join(f"SKTO{p}" for p in "ABCDEFGHIJ")


def write_saldon(db, create_table):
    """"R.SALDON" from "R.TRANS" (see the module's text)."""
    columns = ([("SFTG", "INTEGER"), ("SAR", "INTEGER"), ("SPER", "SMALLINT")]
               + [(f"SKTO{p}", "CHAR(10)") for p in "ABCDEFGHIJ"]
               + [("REDPER", "REAL"), ("REDACK", "REAL"), ("IB", "REAL"),
                  ("BUDPER", "REAL"), ("BUDTOT", "REAL")])
    create_table(db, "R.SALDON", columns)
    db.execute(f'CREATE TEMP TABLE saldon_per AS SELECT TFTG, "TÅR" AS Y, TPER AS P, {PARTS}, '
               f'sum(TBEL) AS MOVED FROM "R.TRANS" GROUP BY TFTG, "TÅR", TPER, {PARTS}')
    db.execute(f'CREATE TEMP TABLE saldon_year AS SELECT TFTG, Y, {PARTS}, sum(MOVED) AS TOTAL '
               f'FROM saldon_per GROUP BY TFTG, Y, {PARTS}')
    keys = PARTS.split(", ")
    same = lambda a, b: " AND ".join(f"{a}.{c} = {b}.{c}" for c in keys)  # noqa: E731
    db.execute(f"CREATE INDEX saldon_per_key ON saldon_per (TFTG, Y, P, {PARTS})")
    db.execute(f"CREATE INDEX saldon_year_key ON saldon_year (TFTG, Y, {PARTS})")
    years = [y for (y,) in db.execute('SELECT DISTINCT Y FROM saldon_per ORDER BY Y')]
    db.execute("CREATE TEMP TABLE saldon_years (Y INTEGER)")
    db.executemany("INSERT INTO saldon_years VALUES (?)", [(y,) for y in years])
    db.execute("CREATE TEMP TABLE saldon_periods (P INTEGER)")
    db.executemany("INSERT INTO saldon_periods VALUES (?)", [(p,) for p in range(1, 14)])
    # Every combination in every year it moved; balance-sheet accounts also in every later
    # year (they carry a balance). With the year's movement (0 when none), the opening
    # balance (the earlier years' movement, balance-sheet accounts only) and the monthly budget.
    db.execute(f'''CREATE TEMP TABLE saldon_keys AS
        SELECT TFTG, Y, {PARTS}, TOTAL FROM saldon_year WHERE substr(TKTOA, 1, 1) NOT IN ('1', '2')
        UNION ALL
        SELECT c.TFTG, y.Y, {", ".join("c." + c for c in keys)}, coalesce(t.TOTAL, 0)
        FROM (SELECT TFTG, {PARTS}, min(Y) AS FIRST FROM saldon_year
              WHERE substr(TKTOA, 1, 1) IN ('1', '2') GROUP BY TFTG, {PARTS}) c
        JOIN saldon_years y ON y.Y >= c.FIRST
        LEFT JOIN saldon_year t ON t.TFTG = c.TFTG AND t.Y = y.Y AND {same("t", "c")}''')
    db.execute(f'''CREATE TEMP TABLE saldon_ib AS
        SELECT TFTG, Y, {PARTS},
          CASE WHEN substr(TKTOA, 1, 1) IN ('1', '2') THEN coalesce(sum(TOTAL) OVER (
            PARTITION BY TFTG, {PARTS} ORDER BY Y ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0)
            ELSE 0 END AS IB,
          CASE WHEN substr(TKTOA, 1, 1) IN ('1', '2') THEN 0 ELSE round(TOTAL / 12, 2) END AS BUDGET
        FROM saldon_keys''')
    db.execute(f'''INSERT INTO "R.SALDON"
        SELECT TFTG, Y, P, {PARTS}, REDPER,
          round(sum(REDPER) OVER (PARTITION BY TFTG, Y, {PARTS} ORDER BY P
                                  ROWS UNBOUNDED PRECEDING), 2),
          IB, BUDPER, BUDTOT FROM (
        SELECT k.TFTG, k.Y, p.P, {", ".join("k." + c for c in keys)},
          round(coalesce(x.MOVED, 0), 2) AS REDPER, round(k.IB, 2) AS IB,
          CASE WHEN p.P <= 12 THEN k.BUDGET ELSE 0 END AS BUDPER,
          round(k.BUDGET * 12, 2) AS BUDTOT
        FROM saldon_ib k CROSS JOIN saldon_periods p
        LEFT JOIN saldon_per x ON x.TFTG = k.TFTG AND x.Y = k.Y AND x.P = p.P AND {same("x", "k")})''')
    for table in ("saldon_per", "saldon_year", "saldon_years", "saldon_periods",
                  "saldon_keys", "saldon_ib"):
        db.execute(f"DROP TABLE {table}")
    db.execute('CREATE INDEX "R.SALDON_KEY" ON "R.SALDON" (SFTG, SAR, SPER)')


def write_approval_levels(db, char):
    """The 'STÄ' records of "R.REDPAR" (the table exists)."""
    for company, levels in APPROVAL_LEVELS.items():
        texts = "".join(char(text, 25) for text in levels)
        db.execute('INSERT INTO "R.REDPAR" (PTYP, PFTG, PNYCK, DATA1) VALUES (?, ?, ?, ?)',
                   ("STÄ", company, char("", 10), char(char("", 94) + texts, 250)))


def _add_days(date, days):
    d = datetime.date(date // 10000, date // 100 % 100, date % 100) + datetime.timedelta(days=days)
    return d.year * 10000 + d.month * 100 + d.day


def write_inbox(db, char):
    """The demo signature's invoices: company 001's first unpaid invoices get the cases
    of INBOX (the credit note's voucher turns its signs, so that it still balances and
    its supplier debt is the invoice's amount), and its first paid invoice the signature
    as well (paid: never in the inbox)."""
    unpaid = [v for (v,) in db.execute(
        'SELECT RVERNR FROM "R.LEVSKU" WHERE RFTG = 1 AND RSDAT = 0 AND RFDAT = 0 '
        "AND RVERNR < 900001 ORDER BY RVERNR LIMIT ?", (len(INBOX),))]
    signature = char(ATTEST_SIGNATURE, 10)
    for vernr, (due, accounted, status, sender, substitute, approved, credit,
                _) in zip(unpaid, INBOX):
        invoiced, arrived = db.execute('SELECT RFADAT, RANKDA FROM "R.LEVSKU" WHERE RFTG = 1 '
                                       "AND RVERNR = ?", (vernr,)).fetchone()
        first = min(d for d in (due, accounted, approved) if d)
        if arrived > first:
            # A case due, accounted or approved before the drawn invoice arrived: the
            # invoice was issued two weeks before that and arrived two days later.
            invoiced = _add_days(first, -14)
            arrived = _add_days(invoiced, 2)
        db.execute('UPDATE "R.LEVSKU" SET RSIGNA = ?, RFFDAG = ?, RKDAT = ?, RSTAT = ?, '
                   "RAVSA = ?, RSORG = ?, RFDAT = ?, RFADAT = ?, RANKDA = ? "
                   "WHERE RFTG = 1 AND RVERNR = ?",
                   (signature, due, accounted, char(status, 14), char(sender, 10),
                    char(substitute, 10), approved, invoiced, arrived, vernr))
        if credit:
            db.execute('UPDATE "R.LEVSKU" SET RBEL = -RBEL WHERE RFTG = 1 AND RVERNR = ?', (vernr,))
            db.execute('UPDATE "R.TRANS" SET TBEL = -TBEL WHERE TFTG = 1 AND TVER = ? AND TTYP = 816 '
                       'AND "TÅR" = (SELECT max("TÅR") FROM "R.TRANS" WHERE TFTG = 1 AND TVER = ? '
                       "AND TTYP = 816)", (vernr, vernr))
    db.execute('UPDATE "R.LEVSKU" SET RSIGNA = ? WHERE RFTG = 1 AND RVERNR = (SELECT min(RVERNR) '
               'FROM "R.LEVSKU" WHERE RFTG = 1 AND RSDAT > 0 AND RVERNR < 900001)', (signature,))
