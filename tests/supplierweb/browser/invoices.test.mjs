// The invoice list in Chromium: a supplier row opens its invoices, an invoice row opens the
// window "Faktura" on tessaro's invoice page, the export reads back as a workbook, the
// 4000-row limit, and the way back.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { caption, gridRows, newPage, openSupplierSearch, startWithBrowser, stopAll, windowName } from './support.mjs';

let programs, browser;
before(async () => ({ programs, browser } = await startWithBrowser()));
after(() => stopAll(programs, browser));

async function openSupplier(page, name) {
  await page.fill('#Supplier', name);
  await page.press('#Supplier', 'Enter');
  await page.waitForFunction((n) => Array.from(document.querySelectorAll('#IWDBGrid1 tbody td')).some((td) => td.textContent === n), name);
  await page.click(`#IWDBGrid1 td:text-is("${name}")`);
  await page.waitForSelector('#IWButton3');
}

function readWorkbook(file) {
  return JSON.parse(execFileSync('/usr/bin/python3', ['read_workbook.py', file], { encoding: 'utf8', maxBuffer: 1 << 26 }));
}

test('an invoice row opens the window "Faktura" on tessaro\'s invoice page; the list exports as a workbook', async () => {
  const page = await newPage(browser);
  // Reached from tessaro's menu: the base address comes from the Referer.
  await openSupplierSearch(page, programs.brimvall, '001', { referer: `${programs.tessaro}/saldo.dll/menu?ftg=001` });
  await openSupplier(page, 'Bergström & Söner El AB');
  assert.equal(await page.textContent('#IWLabel1'), 'Fakturor från: Bergström & Söner El AB');
  assert.equal(await caption(page), 'Leverantörsfakturor (max 4000 visas)');
  const rows = await gridRows(page);
  const dueDates = rows.map((r) => r[0]);
  assert.deepEqual(dueDates, [...dueDates].sort().reverse());  // newest due date first
  const showcase = rows.find((r) => r[2] === '0900001');
  assert.ok(showcase, JSON.stringify(rows));
  assert.match(showcase[1], /^\d{1,3}( \d{3})*,\d\d$/);
  assert.match(showcase[4], /^Betald \d{8}$/);

  const invoiceAnswer = page.context().waitForEvent('response', (r) => r.url().includes('faktura.dll'));
  const popupOpened = page.waitForEvent('popup');
  await page.click('#IWDBGrid1 td:text-is("0900001")');
  const popup = await popupOpened;
  const answer = await invoiceAnswer;
  assert.equal(answer.url(), `${programs.tessaro}/faktura.dll?ftg=001&vernr=900001`);
  assert.equal(answer.status(), 200);
  assert.equal(answer.headers()['content-type'], 'application/pdf');
  assert.equal(await windowName(popup), 'Faktura');
  // The window is named: a second click loads into the same window (the answer to it arrives
  // in the first window; no time is waited for a window that should not open).
  const secondAnswer = page.context().waitForEvent('response', (r) => r.url().includes('vernr=900011'));
  await page.click('#IWDBGrid1 td:text-is("0900011")');
  assert.equal((await secondAnswer).frame().page(), popup);
  await popup.close();

  const downloaded = page.waitForEvent('download');
  await page.click('#IWButton3');
  const download = await downloaded;
  assert.equal(download.suggestedFilename(), 'Fakturor.xls');
  const book = readWorkbook(await download.path());
  assert.equal(book.sheets, 2);
  assert.deepEqual(book.header, ['Förfallodag', 'Fakturabelopp', 'Vernr', 'Betald', 'Fakturanr/OCR', 'Anmärkning', 'BETDAT']);
  for (const s of book.headerStyle) assert.deepEqual([s.bold, s.fill], [true, 22]);
  assert.equal(book.rows.length, rows.length);
  const exported = book.rows.find((r) => r[2] === 900001);
  assert.equal(typeof exported[1], 'number');
  assert.equal(exported[1].toFixed(2).replace('.', ','), showcase[1].replace(/ /g, ''));
  assert.deepEqual(book.types.find((t, i) => book.rows[i][2] === 900001).slice(0, 3), [2, 2, 2]);
  assert.equal(book.amountFormat, '### ### ### ### ###.00');

  await page.click('#IWButton4');  // "Tillbaka" below the grid
  await page.waitForSelector('#Supplier');
  assert.equal(await page.inputValue('#Supplier'), 'Bergström & Söner El AB');
  assert.deepEqual(page.alerts, []);
});

test('a supplier with more than 4000 invoices shows the 4000 latest; the export holds them all', async () => {
  const page = await newPage(browser);
  await openSupplierSearch(page, programs.brimvall, '002');
  await openSupplier(page, 'Fastighetsvärme Nord AB');
  const rows = await gridRows(page);
  assert.equal(rows.length, 4000);

  // A click far down the list answers in a few kilobytes: the window, not the grid again.
  await page.context().route(/faktura\.dll/, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<p>faktura</p>' }));
  const table = await page.$('#IWDBGrid1 table');
  const answered = page.waitForResponse((r) => r.url().endsWith('/exec/async'));
  const popupOpened = page.waitForEvent('popup');
  await page.click('#IWDBGrid1 tbody tr:nth-child(3210) td');
  const size = (await (await answered).body()).length;
  assert.ok(size < 4096, `the answer has ${size} bytes`);
  const popup = await popupOpened;
  await popup.waitForURL(/faktura\.dll/, { waitUntil: 'commit' });  // announced while still blank
  assert.ok(popup.url().endsWith(`faktura.dll?ftg=002&vernr=${Number(rows[3209][2])}`), popup.url());
  await popup.close();
  assert.equal(await table.evaluate((t) => t.isConnected), true);
  const backgrounds = await page.$$eval('#IWDBGrid1 tbody tr', (r) => [3208, 3209].map((i) => getComputedStyle(r[i]).backgroundColor));
  assert.notEqual(backgrounds[1], backgrounds[0]);
  assert.equal(backgrounds[1], 'rgb(168, 207, 240)');  // the clicked row
  // The titles stay in view while the rows scroll under them.
  assert.ok(await page.$eval('#IWDBGrid1 .wf-frame', (frame) =>
    Math.abs(frame.querySelector('th').getBoundingClientRect().top - frame.getBoundingClientRect().top) < 1 && frame.scrollTop > 1000));

  const downloaded = page.waitForEvent('download');
  await page.click('#IWButton3');
  const book = readWorkbook(await (await downloaded).path());
  assert.equal(book.rows.length, 4100);
  const latest = Math.max(...book.rows.map((r) => r[0]));
  assert.equal(rows[0][0], `${String(latest).slice(0, 4)}-${String(latest).slice(4, 6)}-${String(latest).slice(6)}`);
  assert.deepEqual(page.alerts, []);
});
