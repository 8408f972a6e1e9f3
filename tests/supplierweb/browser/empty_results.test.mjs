// Results without rows in Chromium: an account statement over a period without
// transactions shows its balances, an empty grid and exports the header row; an approval
// inbox without invoices shows its heading and an empty list. Then the same forms with
// rows, in the same session, show what a fresh session shows.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { gridRows, host, launchBrowser, newPage, start, startPrograms, stopAll } from './support.mjs';

let programs, browser;
before(async () => {
  // A signature that no invoice carries: the inbox is empty.
  programs = await startPrograms({ settings: ['AttestSignatur=INGEN'] });
  browser = await launchBrowser();
});
after(() => stopAll(programs, browser));

const settled = (page) => page.waitForSelector('#wf_form[data-wf-pending="0"]', { state: 'attached' });
const amount = (text) => Number(text.replace(/[\s\u00a0]/g, '').replace(',', '.'));

function readWorkbook(file) {
  return JSON.parse(execFileSync('/usr/bin/python3', ['read_workbook.py', file], { encoding: 'utf8', maxBuffer: 1 << 26 }));
}

// Runs an account statement for account 1930 over the periods from-to on the brimvall at
// base; answers the five balance texts and the grid's rows.
async function statement(page, from, to, base = programs.brimvall) {
  await start(page, base, 'company=001&command=konto', { referer: `${programs.tessaro}/saldo.dll/menu?ftg=001` });
  await page.waitForSelector('#Combo1');
  await page.fill('#From', from);
  await page.fill('#Tom', to);
  await page.selectOption('#Combo1', { label: 'Konto' });
  await settled(page);
  await page.fill('#Urval1', '1930');
  await page.click('#SearchButton');
  await page.waitForSelector('#IWButton3');
  const balances = {};
  for (const id of ['IB', 'REDPER', 'UB', 'BUDTOT', 'BUDPER']) balances[id] = (await page.textContent(`#${id}`)).trim();
  return { balances, rows: await gridRows(page) };
}

test('an account statement without transactions shows its balances, no rows, and exports the header row', async () => {
  const page = await newPage(browser);
  const empty = await statement(page, '2601', '2612');
  assert.deepEqual(page.alerts, []);
  assert.deepEqual(empty.rows, []);
  assert.notEqual(empty.balances.IB, '', JSON.stringify(empty.balances));
  assert.ok(Number.isFinite(amount(empty.balances.IB)), empty.balances.IB);
  assert.equal(empty.balances.REDPER, '0');
  assert.equal(empty.balances.UB, empty.balances.IB);

  const downloaded = page.waitForEvent('download');
  await page.click('#IWButton3');
  const download = await downloaded;
  assert.equal(download.suggestedFilename(), 'Kontoutdrag.xls');
  const book = readWorkbook(await download.path());
  assert.deepEqual(book.header.slice(0, 7), ['År', 'Period', 'Bokf.dat', 'Vernr', 'Belopp', 'Transtyp', 'Text']);
  assert.deepEqual(book.rows, []);
  assert.deepEqual(page.alerts, []);

  // The same session then asks a period with transactions: what a fresh process shows.
  const filled = await statement(page, '2501', '2512');
  assert.deepEqual(page.alerts, []);
  const other = await startPrograms({ tessaro: false });
  try {
    const fresh = await statement(await newPage(browser), '2501', '2512', other.brimvall);
    assert.ok(filled.rows.length > 0);
    assert.deepEqual(filled, fresh);
  } finally {
    await other.stop();
  }
  assert.ok(filled.rows.every((r) => /^-?[\d\s\u00a0]+,\d\d$/.test(r[4])), JSON.stringify(filled.rows.slice(0, 3)));
});

test('an inbox without invoices shows its heading and an empty list', async () => {
  const page = await newPage(browser);
  await start(page, programs.brimvall, 'company=001&command=attest', { referer: `${programs.tessaro}/saldo.dll/menu?ftg=001` });
  await page.waitForSelector('#IWDBGrid1');
  assert.deepEqual(page.alerts, []);
  assert.equal(await page.textContent('#IWLabel1'), 'Kontering/attest av fakturor : INGEN');
  assert.deepEqual(await page.$$eval('#IWDBGrid1 th', (t) => t.map((h) => h.textContent)),
    ['Förfallodag', 'Vernr', 'Leverantör', 'Belopp', 'Status', 'Ankom']);
  assert.deepEqual(await gridRows(page), []);
});

test('an empty approver signature lists the invoices without a signature under a heading that ends in ": "', async () => {
  const own = await startPrograms({ tessaro: false, settings: ['AttestSignatur='] });
  try {
    const page = await newPage(browser);
    await start(page, own.brimvall, 'company=001&command=attest');
    await page.waitForSelector('#IWDBGrid1');
    assert.deepEqual(page.alerts, []);
    assert.equal(await page.textContent('#IWLabel1'), 'Kontering/attest av fakturor : ');
    const blank = host(`SELECT count(*) FROM "R.LEVSKU" JOIN "R.LEVREG" ON LFTG = RFTG AND LLEVNR = RLEVNR
      AND "LUSÄTT" = "RUSÄTT" WHERE RFTG = 1 AND RFDAT = 0 AND RSDAT = 0 AND trim(RSIGNA) = ''`)[0][0];
    assert.equal((await gridRows(page)).length, blank);
  } finally {
    await own.stop();
  }
});
