// An account statement of more rows than its grid shows (4000): the caption says that the
// list is cut, as the invoice list's does. The demo host's statement library is copied for
// this file's programs and given copies of the company's 1xxx transactions under other
// voucher numbers, so that the other browser tests keep their figures.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { newPage, start, startWithBrowser, stopAll } from './support.mjs';

const hostDir = process.env.KALVORA_HOST_DIR;
let programs, browser, folder;

// The statement's lines: one per year, period, date, voucher, type, text and parts.
const kLines = `SELECT count(*) FROM (SELECT 1 FROM "R.TRANS" WHERE TFTG = 1 AND TKTOA LIKE '1%'
  AND "TÅR" * 100 + TPER BETWEEN 202401 AND 202512
  GROUP BY "TÅR", TPER, TBOKDA, TVER, TTYP, TTEXT, TKTOA, TKTOB, TKTOC, TKTOD, TKTOE, TKTOF)`;

function sqlite(file, script) {
  return execFileSync('/usr/bin/python3', ['-c', `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
${script}
db.commit()
`, file], { encoding: 'utf8' });
}

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvall-long-'));
  fs.mkdirSync(path.join(folder, 'data'));
  for (const file of ['odbcinst.ini', 'odbc.ini']) fs.copyFileSync(path.join(hostDir, file), path.join(folder, file));
  const library = path.join(hostDir, 'data', 'QS36F.sqlite');
  const copy = path.join(folder, 'data', 'QS36F.sqlite');
  fs.copyFileSync(library, copy);
  // Copies k = 1, 2, ... of the lines under voucher numbers k * 1000000 higher, until more
  // than 4000 lines.
  const lines = Number(sqlite(copy, `print(db.execute('''${kLines}''').fetchone()[0])`));
  const copies = Math.ceil(4100 / lines);
  sqlite(copy, `
columns = [row[1] for row in db.execute('pragma table_info("R.TRANS")')]
for k in range(1, ${copies}):
    chosen = ', '.join('TVER + %d' % (k * 1000000) if c == 'TVER' else '"%s"' % c for c in columns)
    db.execute('INSERT INTO "R.TRANS" SELECT ' + chosen + ''' FROM "R.TRANS" WHERE TFTG = 1 AND TKTOA LIKE '1%'
      AND "TÅR" * 100 + TPER BETWEEN 202401 AND 202512 AND TVER < 1000000''')
`);
  // The settings file is windows-1252: read and written byte for byte.
  const ini = fs.readFileSync(path.join(hostDir, 'Tessaro.ini'), 'latin1').split(library).join(copy);
  fs.writeFileSync(path.join(folder, 'Tessaro.ini'), ini, 'latin1');
  process.env.KALVORA_HOST_DIR = folder;
  ({ programs, browser } = await startWithBrowser());
});
after(async () => {
  await stopAll(programs, browser);
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

const settled = (page) => page.waitForSelector('#wf_form[data-wf-pending="0"]', { state: 'attached' });

test('a statement of more rows than the grid shows says so in its caption', async () => {
  const [[lines]] = JSON.parse(execFileSync('/usr/bin/python3',
    [path.join(path.dirname(new URL(import.meta.url).pathname), 'host_sums.py'), path.join(folder, 'data', 'QS36F.sqlite'), kLines],
    { encoding: 'utf8' }));
  assert.ok(lines > 4000, `the copy holds more than 4000 lines (${lines})`);
  const page = await newPage(browser);
  await start(page, programs.brimvall, 'company=001&command=konto', { referer: `${programs.tessaro}/saldo.dll/menu?ftg=001` });
  await page.waitForSelector('#Combo1');
  await page.fill('#From', '2401');
  await page.fill('#Tom', '2512');
  await page.selectOption('#Combo1', { label: 'Konto' });
  await settled(page);
  await page.fill('#Urval1', '1');
  await page.check('#Summera_box');
  await page.click('#SearchButton');
  await page.waitForSelector('#IWButton3');
  assert.equal(await page.$$eval('#IWDBGrid1 tbody tr', (r) => r.length), 4000);
  assert.equal(await page.textContent('#IWDBGrid1 .wf-caption'), 'Kontoutdrag (max 4000 visas)');
  assert.deepEqual(page.alerts, []);
});
