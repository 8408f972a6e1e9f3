"""Answers one statement on the demo host's QS36F.sqlite, as JSON rows, for the browser
tests' independent sums: python3 host_sums.py FILE SQL [PARAM...] (integers stay numbers)."""
import json
import sqlite3
import sys

params = [int(p) if p.lstrip("-").isdigit() else p for p in sys.argv[3:]]
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
print(json.dumps(db.execute(sys.argv[2], params).fetchall(), ensure_ascii=False))
