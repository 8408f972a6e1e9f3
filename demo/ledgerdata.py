"""The demo host's customer ledger and fixed assets, written by demo/generate.

Customer ledger (library prefix "D.", the report service's default):
- "D.FAKRES": invoice heads, one per customer-invoice voucher (type 200) of
  "R.TRANS", numbered per company from 100001, and the demo's own invoices;
- "D.FAKTEX": invoice lines (RRTYP 'R'; 'T' lines are texts the pages skip);
- "D.QRYKON": the account postings of each invoice (the voucher's lines).
Invoices booked before October 2025 are paid (RSALDO 0, RSLUTD the day);
later ones are open. The demo's own invoices (company 001, numbers from
900001) show one case each; demo/README.md lists them.

Fixed assets (library "A."): "A.OBJEKT" with the assets that the
depreciation vouchers (type 850) of "R.TRANS" name in characters 11-20 of
their text, "A.OTYP" (asset types), "A.AVDEL" (departments) and "A.ÅRSF"
(yearly figures of each asset).
"""

import random

SEED = 20110630

# The demo's own customer invoices of company 001, booked in 2025:
# number, recipient, period, day, lines (text, count, unit price), account,
# paid (day of payment or 0), what the list shows.
SHOWCASE_FIRST_INVOICE = 900001
SHOWCASE_INVOICES = [
    dict(number=900001, name="Åsens Bygg AB", period=3, day=14, account="3010",
         lines=[("Konsulttjänst mars", 12, 950.0)], paid=20250410,
         case="betald: saldo 0 och betaldatum"),
    dict(number=900002, name="Björkby Handel AB", period=10, day=2,
         account="3041",
         lines=[("Kontorsstol Ergo", 4, 2450.0), ("Skrivbord 160 cm", 2, 4990.0),
                ("Frakt", 1, 690.0), ("Montering", 3, 450.0)], paid=0,
         case="öppen, fyra rader"),
    dict(number=900003, name="Hällby BRF", period=6, day=30, account="3010",
         lines=[("Fastighetsförvaltning kvartal 2", 1, 18500.0)], paid=0,
         case="öppen, förfallen"),
    dict(number=900004, name="Ängens förskola", period=5, day=9, account="3740",
         lines=[("Öresutjämning", 1, 0.75)], paid=20250520,
         case="bokförd bara på 3740: lämnas ut av inställningarnas undantag"),
]

ADDRESSES = [("Storgatan 1", "12345", "Kalvora"), ("Åsvägen 7", "83152", "Östersund"),
             ("Hamngatan 3", "41117", "Göteborg"), ("Bergsgatan 22", "75320", "Uppsala")]
HANDLERS = ["ANNA", "BERTIL", "CECILIA"]
CUSTOMER_NAMES = ["Åsens Bygg AB", "Björkby Handel AB", "Hällby BRF", "Ängens förskola",
                  "Kölens Lantbruk", "Sjöviks camping", "Norrby vårdcentral",
                  "Tallbackens golfklubb", "Lövsta Sågverk AB", "Ekeby bageri"]

FAKRES_COLUMNS = [("RFTG", "INTEGER"), ("RFAKNR", "INTEGER"), ("RTRD", "INTEGER"),
                  ("RNAMN", "CHAR(30)"), ("RNAMN2", "CHAR(30)"), ("RCONAM", "CHAR(30)"),
                  ("RGADR", "CHAR(30)"), ("RHANDL", "CHAR(10)"), ("RPOSTN", "INTEGER"),
                  ("RORT", "CHAR(20)"), ("RDEB", "REAL"), ("RFFD", "INTEGER"),
                  ("RSALDO", "REAL"), ("RSLUTD", "INTEGER"), ("RAVSER", "CHAR(40)")]
FAKTEX_COLUMNS = [("RFTG", "INTEGER"), ("RFAKNR", "INTEGER"), ("RRAD", "INTEGER"),
                  ("RRTYP", "CHAR(1)"), ("RTEXT", "CHAR(40)"), ("RANT", "REAL"),
                  ("RAPRIS", "REAL"), ("RBEL", "REAL")]
QRYKON_COLUMNS = ([("RFTGD", "INTEGER"), ("RFAKNR", "INTEGER"), ("RFTGR", "INTEGER"),
                   ("RÅR", "INTEGER"), ("RPER", "SMALLINT")]
                  + [(f"RKTO{p}", "CHAR(10)") for p in "ABCDEFGHIJ"]
                  + [("RBEL", "REAL")])


def _rng(name):
    return random.Random(f"{SEED}:{name}")


def _add_days(date, days):
    import datetime
    d = datetime.date(date // 10000, date // 100 % 100, date % 100)
    d += datetime.timedelta(days=days)
    return d.year * 10000 + d.month * 100 + d.day


def _head(char, company, number, booked, name, gross, paid, subject, r):
    street, postal, town = r.choice(ADDRESSES)
    return (company, number, booked, char(name, 30),
            char("Att. Ekonomi" if r.random() < 0.3 else "", 30),
            char("c/o Förvaltaren" if r.random() < 0.1 else "", 30),
            char(street, 30), char(r.choice(HANDLERS), 10), int(postal),
            char(town, 20), -gross, _add_days(booked, 30),
            0.0 if paid else gross, paid, char(subject, 40))


def write_customer_ledger(db, create_table, insert_rows, char):
    """The customer ledger under the prefix "D.", from the customer-invoice
    vouchers of "R.TRANS" and the demo's own invoices."""
    for name, columns in (("D.FAKRES", FAKRES_COLUMNS), ("D.FAKTEX", FAKTEX_COLUMNS),
                          ("D.QRYKON", QRYKON_COLUMNS)):
        create_table(db, name, columns)
    r = _rng("D.FAKRES")
    heads, lines, postings = [], [], []
    numbers = {}
    vouchers = db.execute(
        'SELECT TFTG, "TÅR", TVER, min(TPER), min(TBOKDA) FROM "R.TRANS" WHERE TTYP = 200 '
        'GROUP BY TFTG, "TÅR", TVER ORDER BY TFTG, "TÅR", TVER').fetchall()
    voucher_lines = {}
    for row in db.execute(
            'SELECT TFTG, "TÅR", TVER, TPER, TKTOA, TKTOB, TKTOC, TKTOD, TKTOE, TKTOF, '
            'TKTOG, TKTOH, TKTOI, TKTOJ, TBEL, TTEXT FROM "R.TRANS" WHERE TTYP = 200'):
        voucher_lines.setdefault(row[:3], []).append(row[3:])
    for company, year, voucher, period, booked in vouchers:
        number = numbers[company] = numbers.get(company, 100000) + 1
        rows = voucher_lines[(company, year, voucher)]
        gross = round(sum(v[-2] for v in rows if v[1].strip() == "1510"), 2)
        net = -round(sum(v[-2] for v in rows if v[1].strip().startswith("3")), 2)
        paid = _add_days(booked, r.randint(10, 40)) if booked < 20251001 else 0
        name = r.choice(CUSTOMER_NAMES)
        heads.append(_head(char, company, number, booked, name, gross, paid,
                           rows[0][-1].strip(), r))
        count = r.randint(1, 3)
        for i in range(count):
            part = round(net / count, 2) if i < count - 1 else round(net - round(net / count, 2) * (count - 1), 2)
            lines.append((company, number, i + 1, "R", char(f"Tjänst {i + 1}", 40), 1.0, part, part))
        lines.append((company, number, count + 1, "T", char("Tack för beställningen", 40), 0.0, 0.0, 0.0))
        for period_, *parts, amount, _ in rows:
            postings.append((company, number, company, year, period_, *parts, amount))
    blank = char("", 10)
    for inv in SHOWCASE_INVOICES:
        booked = 20250000 + inv["period"] * 100 + inv["day"]
        net = round(sum(count * price for _, count, price in inv["lines"]), 2)
        vat = 0.0 if inv["account"] == "3740" else round(net * 0.25, 2)
        heads.append(_head(char, 1, inv["number"], booked, inv["name"], net + vat,
                           inv["paid"], inv["case"], r))
        for i, (text, count, price) in enumerate(inv["lines"]):
            lines.append((1, inv["number"], i + 1, "R", char(text, 40), float(count), price,
                          round(count * price, 2)))
        dims = [char("300", 10), char("20", 10)] + [blank] * 7
        posted = [(char(inv["account"], 10), dims, -net), (char("1510", 10), [blank] * 9, net + vat)]
        if vat:
            posted.append((char("2610", 10), [blank] * 9, -vat))
        for account, parts, amount in posted:
            postings.append((1, inv["number"], 1, 2025, inv["period"], account, *parts, amount))
    insert_rows(db, "D.FAKRES", FAKRES_COLUMNS, heads)
    insert_rows(db, "D.FAKTEX", FAKTEX_COLUMNS, lines)
    insert_rows(db, "D.QRYKON", QRYKON_COLUMNS, postings)
    db.execute('CREATE UNIQUE INDEX "D.FAKRES_KEY" ON "D.FAKRES" (RFTG, RFAKNR)')
    db.execute('CREATE INDEX "D.FAKTEX_KEY" ON "D.FAKTEX" (RFTG, RFAKNR)')
    db.execute('CREATE INDEX "D.QRYKON_PERIOD" ON "D.QRYKON" (RFTGR, "RÅR", RPER)')


# Asset types and departments per company, and the assets: number (as the
# depreciation vouchers name it), name, type, department, years of
# depreciation, activation date, property designation, assessed value,
# address, acquisition value.
ASSET_TYPES = [("BYG", "Byggnader"), ("MAS", "Maskiner"), ("INV", "Inventarier"),
               ("FOR", "Fordon")]
ASSET_DEPARTMENTS = [("200", "Fastighetsförvaltning"), ("210", "Drift och underhåll"),
                     ("110", "Ekonomi")]
ASSETS = [
    ("0000001234", "Kontorsfastighet Ängen", "BYG", "200", 50, 20150101,
     "Kalvora Ängen 1:12", 8400000.0, "Ängsvägen 5, Kalvora", 12500000.0),
    ("0000001235", "Lagerlokal Hällby", "BYG", "210", 33, 20180601,
     "Hällby 3:4", 2100000.0, "Hällbyvägen 31, Eskilstuna", 4200000.0),
    ("0000001236", "Servicebil Volvo", "FOR", "210", 5, 20230315, "", 0.0,
     "", 385000.0),
    ("0000001237", "Värmepump Tallbacken", "MAS", "200", 15, 20210901, "", 0.0,
     "Tallbacken, Kalvora", 640000.0),
]
OBJEKT_COLUMNS = [("OBFTG", "INTEGER"), ("OBOBJ", "CHAR(10)"), ("OBNAMN", "CHAR(30)"),
                  ("OBOBJT", "CHAR(3)"), ("OBAVD", "CHAR(3)"), ("OBAVST", "INTEGER"),
                  ("OBAKTD", "INTEGER"), ("OBFAST", "CHAR(30)"), ("OBTAXV", "REAL"),
                  ("OBADR", "CHAR(40)"), ("OBBOKF", "REAL")]
OTYP_COLUMNS = [("TYFTG", "INTEGER"), ("TYTYP", "CHAR(3)"), ("TYNAMN", "CHAR(30)")]
AVDEL_COLUMNS = [("AVFTG", "INTEGER"), ("AVAVD", "CHAR(3)"), ("AVNAMN", "CHAR(30)")]
ARSF_COLUMNS = [("ÅRFTG", "INTEGER"), ("ÅROBJ", "CHAR(10)"), ("ÅRÅR", "SMALLINT"),
                ("ÅRUTG", "REAL"), ("ÅRINK", "REAL"), ("ÅRJUST", "REAL"),
                ("ÅRAVSK", "REAL"), ("ÅRKKST", "REAL"), ("ÅRKRED", "REAL"), ("ÅRUB", "REAL")]
ASSET_COMPANIES = (1, 2, 3, 10)
ASSET_YEARS = (2023, 2024, 2025)


def write_assets(db, create_table, insert_rows, char):
    """"A.OBJEKT", "A.OTYP", "A.AVDEL" and "A.ÅRSF" for every company whose
    depreciation vouchers name the demo's assets."""
    for name, columns in (("A.OBJEKT", OBJEKT_COLUMNS), ("A.OTYP", OTYP_COLUMNS),
                          ("A.AVDEL", AVDEL_COLUMNS), ("A.ÅRSF", ARSF_COLUMNS)):
        create_table(db, name, columns)
    r = _rng("A.OBJEKT")
    objects, types, departments, years = [], [], [], []
    for company in ASSET_COMPANIES:
        types += [(company, char(t, 3), char(n, 30)) for t, n in ASSET_TYPES]
        departments += [(company, char(a, 3), char(n, 30)) for a, n in ASSET_DEPARTMENTS]
        for number, name, kind, dept, life, active, estate, tax, address, cost in ASSETS:
            depreciation = round(cost / life, 2)
            start_year = max(active // 10000, ASSET_YEARS[0])
            booked = cost - depreciation * (start_year - active // 10000)
            for year in ASSET_YEARS:
                if year < active // 10000:
                    continue
                spent = cost if year == active // 10000 else round(r.uniform(0, 0.02) * cost, 2)
                income = round(r.uniform(0, 0.01) * cost, 2) if r.random() < 0.3 else 0.0
                adjust = round(r.uniform(-0.005, 0.005) * cost, 2) if r.random() < 0.2 else 0.0
                interest = round(booked * 0.04, 2)
                credit = round(r.uniform(0, 0.01) * booked, 2)
                closing = round(booked + (spent if year != active // 10000 else 0) - income + adjust - depreciation, 2)
                years.append((company, char(number, 10), year, spent, income, adjust, depreciation,
                              interest, credit, closing))
                booked = closing
            objects.append((company, char(number, 10), char(name, 30), char(kind, 3), char(dept, 3), life,
                            active, char(estate, 30), tax, char(address, 40), round(booked, 2)))
    insert_rows(db, "A.OBJEKT", OBJEKT_COLUMNS, objects)
    insert_rows(db, "A.OTYP", OTYP_COLUMNS, types)
    insert_rows(db, "A.AVDEL", AVDEL_COLUMNS, departments)
    insert_rows(db, "A.ÅRSF", ARSF_COLUMNS, years)
    db.execute('CREATE UNIQUE INDEX "A.OBJEKT_KEY" ON "A.OBJEKT" (OBFTG, OBOBJ)')
    db.execute('CREATE INDEX "A.ÅRSF_KEY" ON "A.ÅRSF" (ÅRFTG, ÅROBJ)')
