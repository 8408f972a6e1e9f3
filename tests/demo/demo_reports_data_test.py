"""The generator's report data: the fixed-position specification records read
back field by field, the placing helper's refusals, the folder tree, and the
promise of demo/README.md that the demo reports together show every feature of
the balance report and the menu.

    /usr/bin/python3 demo_reports_data_test.py GENERATOR QS36F.sqlite
"""

import importlib.machinery
import importlib.util
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

GENERATOR = GENERATOR_PATH = QS36F = None


def load_generator(path):
    loader = importlib.machinery.SourceFileLoader("demo_generate", path)
    spec = importlib.util.spec_from_loader("demo_generate", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


class SpecificationRecords(unittest.TestCase):
    def setUp(self):
        self.db = sqlite3.connect(QS36F)

    def tearDown(self):
        self.db.close()

    def test_every_field_reads_back_at_its_position(self):
        g = GENERATOR
        for report in g.REPORTS:
            fields = g.report_fields(report)
            for name, position, length in g.SPEC_LAYOUT:
                with self.subTest(report=(report["company"], report["sid"]), field=name):
                    (value,) = self.db.execute(
                        'select substr(DATA, ?, ?) from "R.RAPSPE" '
                        "where SFTG = ? and SID = ?",
                        (position, length, int(report["company"]), report["sid"])).fetchone()
                    self.assertEqual(value, fields.get(name, "").ljust(length))

    def test_record_is_blank_outside_its_fields(self):
        g = GENERATOR
        used = set()
        for _, position, length in g.SPEC_LAYOUT:
            used.update(range(position, position + length))
        for (data,) in self.db.execute('select DATA from "R.RAPSPE"'):
            self.assertEqual(len(data), g.SPEC_WIDTH)
            stray = [i for i, c in enumerate(data, 1) if i not in used and c != " "]
            self.assertEqual(stray, [])

    def test_layout_fields_do_not_overlap(self):
        taken = {}
        for name, position, length in GENERATOR.SPEC_LAYOUT:
            for i in range(position, position + length):
                self.assertNotIn(i, taken, f"{name} overlaps {taken.get(i)}")
                taken[i] = name

    def test_place_refuses_what_the_layout_cannot_hold(self):
        record = GENERATOR.FixedRecord(10)
        place = record.place
        place(1, 3, "ab")
        place(9, 2, "yz")
        self.assertEqual(record.text(), "ab      yz")
        for position, length, value in [(3, 2, "x"),      # overlaps the blank end of "ab"
                                        (5, 2, "xyz"),    # longer than its field
                                        (10, 2, "x"),     # beyond the record
                                        (0, 1, "x")]:     # positions start at 1
            with self.subTest(position=position, length=length, value=value):
                with self.assertRaises(ValueError):
                    place(position, length, value)
        self.assertEqual(record.text(), "ab      yz")


class PeriodCodes(unittest.TestCase):
    def test_codes_resolve_as_on_the_host(self):
        resolve = GENERATOR.resolve_period_code
        cases = [("A 03", "20090415", "200903"), ("B A ", "20090415", "200804"),
                 ("A B ", "20090415", "200903"), ("0812", "20090415", "200812"),
                 ("9912", "20090415", "199912"), ("5001", "20090415", "205001"),
                 ("A B ", "20090115", "200901"), ("A C ", "20090215", "200902"),
                 ("D 12", "20251130", "202612"), ("", "20251130", "")]
        for code, sdat, expected in cases:
            with self.subTest(code=code, sdat=sdat):
                self.assertEqual(resolve(code, sdat), expected)

    def test_period_end_months(self):
        g = GENERATOR
        self.assertEqual(g.report_months({"SRK1F": "2401", "SRK1T": "2413"}), 12)
        self.assertEqual(g.report_months({"SRK1F": "A 01", "SRK1T": "A A "}), 11)
        self.assertEqual(g.report_months({"SDAT": "20250210", "SRK1F": "A 01",
                                          "SRK1T": "A C "}), 2)
        self.assertEqual(g.report_months({"STRKOL": "2", "SRK1F": "A 01", "SRK1T": "A 03",
                                          "SRK2F": "B 01", "SRK2T": "B 07"}), 7)


class Folders(unittest.TestCase):
    def generate(self, *options):
        with tempfile.TemporaryDirectory(prefix="demo-folders-") as folder:
            subprocess.run([sys.executable, GENERATOR_PATH, "--dir", folder,
                            "--transactions", "0", *options], check=True)
            db = sqlite3.connect(os.path.join(folder, "QS36F.sqlite"))
            rows = db.execute('select AFTG, trim(AID), trim(AUNDER) '
                              'from "R.RAPAVD"').fetchall()
            db.close()
        return rows

    @staticmethod
    def cyclic(rows):
        """Folders from which walking down the tree reaches a folder again."""
        children = {}
        for company, aid, under in rows:
            children.setdefault((company, under), []).append(aid)
        found = set()
        for company, aid, _ in rows:
            path, stack = [], [(aid, 0)]
            while stack:
                node, depth = stack.pop()
                del path[depth:]
                if node in path:
                    found.add((company, node))
                    continue
                path.append(node)
                stack.extend((c, depth + 1) for c in children.get((company, node), []))
        return found

    def test_main_data_has_no_cycle_and_the_option_adds_them(self):
        self.assertEqual(self.cyclic(self.generate()), set())
        self.assertEqual(self.cyclic(self.generate("--with-cycle")),
                         {(1, "900"), (1, "910"), (1, "990")})

    def test_folders_reach_three_levels_and_one_company_has_no_top_folder(self):
        rows = self.generate()
        parent = {(c, a): u for c, a, u in rows}

        def depth(company, folder):
            levels = 1
            while parent.get((company, folder), "") and levels < 10:
                folder = parent[(company, folder)]
                levels += 1
            return levels

        self.assertEqual(max(depth(c, a) for c, a, _ in rows), 3)
        tops = {c for c, _, u in rows if u == ""}
        self.assertEqual({c for c, _, _ in rows} - tops, {10})


class EveryFeatureHasAReport(unittest.TestCase):
    """What the guided tour of demo/README.md promises."""

    def values(self, name):
        return {GENERATOR.report_fields(r).get(name, "") for r in GENERATOR.REPORTS}

    def test_columns_scales_and_formulas(self):
        self.assertLessEqual({"", "%", "1", "2", "+", "-"}, self.values("BER"))
        self.assertLessEqual({"", "0", "1", "9"}, self.values("TKR"))
        operators = "".join(self.values("FORMEL4"))
        for operator in "+-*/%":
            self.assertIn(operator, operators)
        self.assertLessEqual({"", "X"}, self.values("RP"))
        self.assertLessEqual({"", "F", "E"}, self.values("RUBPER"))
        self.assertIn("X", self.values("STKNV1"))
        self.assertIn("", self.values("BRUB2"))  # a hidden column 2

    def test_levels_and_widths(self):
        self.assertLessEqual({1, 2, 3, 4}, {len(k.strip()) for k in self.values("KDELAR")})
        masks = set()
        for name in ("FR1", "FR2", "FR3", "FR4"):
            masks |= self.values(name)
        self.assertTrue(any(m.startswith("X") for m in masks))
        self.assertTrue(any(m[:1].isdigit() and "X" in m for m in masks))

    def test_period_codes(self):
        codes = set()
        for report in GENERATOR.REPORTS:
            fields = GENERATOR.report_fields(report)
            codes |= {fields.get(f"SRK{n}{e}", "") for n in "123" for e in "FT"}
        firsts = {c[:1] for c in codes if c}
        self.assertTrue(any(f.isdigit() for f in firsts))
        self.assertLessEqual(set("ABCD"), firsts)
        self.assertLessEqual(set("ABC"), {c[2:3] for c in codes if c[:1] in "ABCD"})
        self.assertTrue(any(c.isdigit() and c[2:4] == "13" for c in codes))

    def test_filters_targets_and_menu(self):
        self.assertNotEqual(self.values("EJDEL1") - {""}, set())
        self.assertNotEqual(self.values("EJDEL2") - {""}, set())
        self.assertNotEqual(self.values("KOSYN") - {""}, set())
        templates = {(c, n) for c, n, _ in GENERATOR.TEMPLATES}
        numbers = {(r["company"], int(GENERATOR.report_fields(r)["SRPMA"]))
                   for r in GENERATOR.REPORTS
                   if GENERATOR.report_fields(r).get("SRPMA", "").strip() > "000"}
        self.assertTrue(numbers & templates, "a report with a template")
        self.assertTrue(numbers - templates, "a report whose template is missing")
        self.assertIn("000", self.values("SRPMA"))
        self.assertTrue(any(r["common"] and not r["folder"] for r in GENERATOR.REPORTS))
        self.assertTrue(any(r["common"] and r["folder"] for r in GENERATOR.REPORTS))


if __name__ == "__main__":
    GENERATOR_PATH = sys.argv[1]
    GENERATOR = load_generator(GENERATOR_PATH)
    QS36F = sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=1)
