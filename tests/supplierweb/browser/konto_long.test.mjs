// An account statement of more rows than its grid shows (4000): the caption says that the
// list is cut, as the invoice list's does. The demo host's statement library is copied for
// this file's programs and given copies of the company's 1xxx transactions under other
// voucher numbers, so that the other browser tests keep their figures.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { hostCopy, newPage, start, startWithBrowser, stopAll } from './support.mjs';

let programs, browser, copy;

// The statement's lines: one per year, period, date, voucher, type, text and parts.
const kLines = `SELECT count(*) FROM (SELECT 1 FROM "R.TRANS" WHERE TFTG = 1 AND TKTOA LIKE '1%'
  AND "TÅR" * 100 + TPER BETWEEN 202401 AND 202512
  GROUP BY "TÅR", TPER, TBOKDA, TVER, TTYP, TTEXT, TKTOA, TKTOB, TKTOC, TKTOD, TKTOE, TKTOF)`;

before(async () => {
  copy = hostCopy();
  // Copies k = 1, 2, ... of the lines under voucher numbers k * 1000000 higher, until more
  // than 4000 lines.
  const [[lines]] = copy.rows(kLines);
  const copies = Math.ceil(4100 / lines);
  copy.python(`
columns = [row[1] for row in db.execute('pragma table_info("R.TRANS")')]
for k in range(1, ${copies}):
    chosen = ', '.join('TVER + %d' % (k * 1000000) if c == 'TVER' else '"%s"' % c for c in columns)
    db.execute('INSERT INTO "R.TRANS" SELECT ' + chosen + ''' FROM "R.TRANS" WHERE TFTG = 1 AND TKTOA LIKE '1%'
      AND "TÅR" * 100 + TPER BETWEEN 202401 AND 202512 AND TVER < 1000000''')
`);
  ({ programs, browser } = await startWithBrowser({ host: copy.dir }));
});
after(async () => {
  await stopAll(programs, browser);
  copy?.remove();
});

const settled = (page) => page.waitForSelector('#wf_form[data-wf-pending="0"]', { state: 'attached' });

test('a statement of more rows than the grid shows says so in its caption', async () => {
  const [[lines]] = copy.rows(kLines);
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
