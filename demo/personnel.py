"""The personnel tables of the demo's PADB: payroll transactions (PAtrans) and
the monthly personnel records (PApers). demo/generate imports this module and
calls write_patrans and write_papers with its random generator factory.

The employees are a few fixed ones that show the personnel pages' special
cases, followed by `persons` drawn ones (--persons; default 40):

- 8203154821 Karin Sjöberg: a ten-digit employee number, employed throughout;
  her costs are split 60/40 between two responsibility units (FORDEL);
- 760912338100 Olof Häggström: a twelve-digit number ending in two zeros,
  shown as 760912-3381;
- 10234 Maja Ek: a five-digit number, shown as it stands;
- 9104225567 Lena Björk: left at the end of May 2025, so PApers has no row for
  a later month of 2025 and the pages fall back to May;
- 8807070011 Sven Ödman: payroll rows but no PApers row at all ("*FEL*").

Transactions run over 2023, 2024 (each with period 13, the year-end period)
and 2025 up to November, so periods 202412, 202413, 202501 and 202502 follow
each other across the year end. Pay types: 1010 Månadslön, 1210 Timlön,
1310 Övertid, 3110 Semesterlön (period 13) and "OB%50", a pay type holding
"%". The account parts follow the demo's chart: KTOA the personnel cost
account (7010 or 7210, inside the pay-type range 7000-7299 of the settings),
KTOB the responsibility unit (Ansvar), KTOC the activity (Verksamhet), KTOE
the project (Projekt: every employee's costs are charged to one, so that the
balance reports that leave out rows without a project still lead to rows).
"""

FIXED = [
    # (ANSTNR, PNR, name, account, units as (Ansvar, Verksamhet, FORDEL), rate,
    #  months employed as a predicate (year, month), in PApers)
    ("8203154821", "8203154821", ("Karin", "Sjöberg"), "7010",
     [("120", "10", 60.0), ("110", "10", 40.0)], 100.0, lambda y, m: True, True),
    ("760912338100", "7609123381", ("Olof", "Häggström"), "7010",
     [("200", "20", 100.0)], 100.0, lambda y, m: True, True),
    ("10234", "9911302345", ("Maja", "Ek"), "7210",
     [("210", "40", 100.0)], 75.0, lambda y, m: True, True),
    ("9104225567", "9104225567", ("Lena", "Björk"), "7010",
     [("120", "10", 100.0)], 100.0, lambda y, m: y < 2025 or m <= 5, True),
    ("8807070011", "8807070011", ("Sven", "Ödman"), "7210",
     [("300", "20", 100.0)], 50.0, lambda y, m: True, False),
]

FIRST = ["Anna", "Erik", "Karin", "Lars", "Maria", "Johan", "Eva", "Per",
         "Sara", "Nils", "Ingrid", "Björn", "Åsa", "Göran", "Elin", "Oskar",
         "Märta", "Jörgen", "Linnéa", "Ulf"]
LAST = ["Andersson", "Berg", "Lindqvist", "Öberg", "Åkesson", "Ström",
        "Holm", "Nyström", "Sandberg", "Engström", "Forsberg", "Dahl",
        "Håkansson", "Wikström", "Sjögren", "Lundgren"]
PROJECTS = ["10001", "10002", "10003", "10004"]
UNITS = [("100", "10"), ("110", "10"), ("120", "10"), ("200", "20"),
         ("210", "40"), ("300", "20"), ("310", "50"), ("400", "40")]

# (year, last period of the year in PAtrans)
PERIODS = [(y, m) for y, last in ((2023, 13), (2024, 13), (2025, 11))
           for m in range(1, last + 1)]


def employees(rng, persons):
    """The fixed employees and `persons` drawn ones, each a dict."""
    result = []
    for number, pnr, (first, last), account, units, rate, employed, in_pers in FIXED:
        result.append(dict(anstnr=number, pnr=pnr, first=first, last=last,
                           account=account, units=units, rate=rate,
                           employed=employed, in_pers=in_pers,
                           project=PROJECTS[len(result) % len(PROJECTS)],
                           salary=34000.0 + 500 * len(result)))
    r = rng("PAemployees")
    seen = {e["anstnr"] for e in result}
    while len(result) < len(FIXED) + persons:
        born = f"{r.randint(55, 99):02d}{r.randint(1, 12):02d}{r.randint(1, 28):02d}"
        number = born + f"{r.randint(0, 9999):04d}"
        if number in seen:
            continue
        seen.add(number)
        ansvar, verksamhet = r.choice(UNITS)
        result.append(dict(anstnr=number, pnr=number, first=r.choice(FIRST),
                           last=r.choice(LAST),
                           account=r.choice(["7010", "7010", "7210"]),
                           units=[(ansvar, verksamhet, 100.0)],
                           rate=r.choice([100.0, 100.0, 100.0, 75.0, 50.0]),
                           employed=lambda y, m: True, in_pers=True,
                           project=r.choice(PROJECTS),
                           salary=float(r.randrange(26000, 62000, 100))))
    return result


def pay_rows(e, year, month, r):
    """(LART, amount) of one employee's payroll in one period."""
    monthly = round(e["salary"] * e["rate"] / 100, 2)
    if month == 13:
        return [("3110", round(monthly * 0.12, 2))]
    if e["account"] == "7210":
        rows = [("1210", round(monthly * r.uniform(0.9, 1.1), 2))]
        if r.random() < 0.5:
            rows.append(("OB%50", round(r.uniform(400, 1800), 2)))
        return rows
    rows = [("1010", monthly)]
    if r.random() < 0.25:
        rows.append(("1310", round(r.uniform(800, 4000), 2)))
    return rows


def write_patrans(db, rng, persons):
    """PAtrans: payroll transactions (also reached as PADMIN.PAtrans). Text
    columns compare without regard to trailing blanks, as on SQL Server."""
    parts = ",\n".join(f"  KTO{p} VARCHAR(10) COLLATE RTRIM" for p in "ABCDEFGHIJ")
    db.execute(f"""CREATE TABLE PAtrans (
  AR INTEGER NOT NULL,
  MAN SMALLINT NOT NULL,
  LART VARCHAR(10) COLLATE RTRIM,
  BELOPP REAL,
  ANSTNR VARCHAR(12) COLLATE RTRIM,
  NAMN VARCHAR(60) COLLATE RTRIM,
  SYSGRAD REAL,
  FORDEL REAL,
{parts}
)""")
    r = rng("PAtrans")
    rows = []
    for e in employees(rng, persons):
        name = f"{e['last']} {e['first']}"
        for year, month in PERIODS:
            if not e["employed"](year, month):
                continue
            for lart, amount in pay_rows(e, year, month, r):
                for ansvar, verksamhet, share in e["units"]:
                    rows.append((year, month, lart, round(amount * share / 100, 2),
                                 e["anstnr"], name, e["rate"], share,
                                 e["account"], ansvar, verksamhet,
                                 "", e["project"], "", "", "", "", ""))
    marks = ", ".join("?" for _ in range(18))
    db.executemany(
        "INSERT INTO PAtrans (AR, MAN, LART, BELOPP, ANSTNR, NAMN, SYSGRAD, FORDEL, "
        "KTOA, KTOB, KTOC, KTOD, KTOE, KTOF, KTOG, KTOH, KTOI, KTOJ) "
        f"VALUES ({marks})", rows)
    # The period index also holds the employee, for the pages that look up their
    # employees of a period range.
    db.execute("CREATE INDEX PAtrans_period ON PAtrans (AR, MAN, ANSTNR)")
    db.execute("CREATE INDEX PAtrans_person ON PAtrans (ANSTNR)")


# The record's columns after ANSTNR, AR and MAN: (name, declared type).
PERS_COLUMNS = [
    ("PNR", "VARCHAR(10)"), ("NAMN", "VARCHAR(60)"), ("ANSTYP", "VARCHAR(20)"),
    ("SYSGRD", "REAL"), ("FGRUPP", "VARCHAR(10)"), ("ATIDVILL", "VARCHAR(20)"),
    ("ANSTOM", "VARCHAR(10)"), ("TJLFAKT", "REAL"), ("SEMFAKT", "REAL"),
    ("BILAVT", "VARCHAR(10)"), ("LONMAN", "SMALLINT"), ("TOTSEM", "REAL"),
    ("SPARSEM", "REAL"), ("BETSEM", "REAL"), ("UBETSEM", "REAL"),
    ("OBETSEM", "REAL"), ("UOBESEM", "REAL"), ("KBETSEM", "REAL"),
    ("KOBESEM", "REAL"), ("TIMSEM", "REAL"), ("TIMKVAR", "REAL"),
    ("OKTID", "REAL"), ("BELOPP", "REAL"), ("BELFROM", "VARCHAR(10)"),
    ("LONTILB", "REAL"), ("LTBTOM", "VARCHAR(10)"), ("LONTILT", "REAL"),
    ("LTTTOM", "VARCHAR(10)"), ("HELBEL", "REAL"), ("HELTIM", "REAL"),
    ("KONSEM1", "REAL"), ("KONSEM2", "REAL"),
]


def pers_row(e, year, month, r):
    monthly = round(e["salary"] * e["rate"] / 100, 2)
    taken = min(25.0, round(month * 25 / 12, 1))
    hourly = e["account"] == "7210"
    return (e["pnr"], f"{e['first']} {e['last']}",
            "Visstid" if e["anstnr"] == "9104225567" else "Tillsvidare",
            e["rate"], "KOLL" if hourly else "TJM",
            "Deltid" if e["rate"] < 100 else "Heltid",
            "2025-05-31" if e["anstnr"] == "9104225567" else "",
            round(1 - e["rate"] / 100, 2), 0.0043, "Ja" if r.random() < 0.2 else "Nej",
            12, 25.0, float(r.randint(0, 15)), 25.0, taken, 0.0, 0.0,
            round(25 - taken, 1), 0.0, 200.0, round((25 - taken) * 8, 1),
            float(r.randint(0, 30)), monthly, f"{year}-01-01",
            0.0, "", 0.0, "",
            e["salary"], round(e["salary"] / 165, 2) if hourly else 0.0,
            0.0, 0.0)


def write_papers(db, rng, persons):
    """PApers: one record per employee and month (periods 1-12) while the
    employee is employed; Sven Ödman has none."""
    columns = ",\n".join(f"  {name} {sqltype}" for name, sqltype in PERS_COLUMNS)
    db.execute(f"""CREATE TABLE PApers (
  ANSTNR VARCHAR(12) COLLATE RTRIM NOT NULL,
  AR INTEGER NOT NULL,
  MAN SMALLINT NOT NULL,
{columns}
)""")
    r = rng("PApers")
    rows = []
    for e in employees(rng, persons):
        if not e["in_pers"]:
            continue
        for year, month in PERIODS:
            if month <= 12 and e["employed"](year, month):
                rows.append((e["anstnr"], year, month) + pers_row(e, year, month, r))
    names = ", ".join(["ANSTNR", "AR", "MAN"] + [n for n, _ in PERS_COLUMNS])
    marks = ", ".join("?" for _ in range(3 + len(PERS_COLUMNS)))
    db.executemany(f"INSERT INTO PApers ({names}) VALUES ({marks})", rows)
    db.execute("CREATE INDEX PApers_person ON PApers (ANSTNR, AR, MAN)")
