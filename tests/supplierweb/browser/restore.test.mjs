// The attest form after its session's rows were dropped (port.ini's CacheMegabytes=1, passed
// by another user's account statement of over a megabyte) and read again while the host
// changed: the form goes on with its own invoice, found by its number, and when that invoice
// has left the inbox, the user is told so and is shown no other. The programs run on a copy
// of the demo host, whose invoices the tests pay.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { gridRows, hostCopy, newPage, start, startWithBrowser, stopAll } from './support.mjs';

let programs, browser, copy;
before(async () => {
  copy = hostCopy();
  ({ programs, browser } = await startWithBrowser({ host: copy.dir, limits: ['CacheMegabytes=1'] }));
});
after(async () => {
  await stopAll(programs, browser);
  copy?.remove();
});

const settled = (page) => page.waitForSelector('#wf_form[data-wf-pending="0"]', { state: 'attached' });
const menu = (company) => ({ referer: `${programs.tessaro}/saldo.dll/menu?ftg=${company}` });

// The inbox of company 001 (signature ANNA) and the attest form of its row `index` (from 0):
// the form's invoice number and the inbox's rows as they were.
async function openAttestForm(page, index) {
  await start(page, programs.brimvall, 'company=001&command=attest', menu('001'));
  await page.waitForSelector('#IWDBGrid1');
  const rows = await gridRows(page);
  assert.ok(rows.length > index, JSON.stringify(rows));
  const vernr = rows[index][1];
  await page.click(`#IWDBGrid1 td:text-is("${vernr}")`);
  await page.waitForSelector('#SendTo');
  return { vernr, rows };
}

const pay = (vernr) => copy.run(`update "R.LEVSKU" set RFDAT = 20251201 where RFTG = 1 and RVERNR = ${Number(vernr)}`);

// Another user's account statement of over a megabyte (company 002, "Konto" 2, 1701-2212):
// the rows of the sessions idle longer are dropped for it.
async function largeStatement() {
  const page = await newPage(browser);
  await start(page, programs.brimvall, 'company=002&command=konto', menu('002'));
  await page.waitForSelector('#Combo1');
  await page.fill('#From', '1701');
  await page.fill('#Tom', '2212');
  await page.selectOption('#Combo1', { label: 'Konto' });
  await settled(page);
  await page.fill('#Urval1', '2');
  await page.check('#Summera_box');
  await page.click('#SearchButton');
  await page.waitForSelector('#IWButton3');
  assert.equal(await page.textContent('#IWDBGrid1 .wf-caption'), 'Kontoutdrag (max 4000 visas)');
  assert.deepEqual(page.alerts, []);
  await page.close();
}

// "Visa faktura": the vernr of the window it opens, or null when none opens.
async function shownInvoice(page) {
  const windows = [];
  const opened = (popup) => windows.push(popup);
  page.on('popup', opened);
  await page.click('#IWButton3');
  await settled(page);
  page.off('popup', opened);
  if (windows.length === 0) return null;
  const popup = windows[0];
  await popup.waitForURL(/faktura\.dll/, { waitUntil: 'commit' });
  const vernr = new URL(popup.url()).searchParams.get('vernr');
  await popup.close();
  return vernr;
}

test('"Visa faktura" opens the form\'s own invoice after the rows were read again, though an earlier one was paid', async () => {
  const page = await newPage(browser);
  const { vernr, rows } = await openAttestForm(page, 3);
  const sender = await page.textContent('#NamnFrom');
  pay(rows[0][1]);
  await largeStatement();
  assert.equal(await shownInvoice(page), vernr);
  // "Spara" looks the names of the form's invoice up again: its own sender.
  await page.click('#IWButton4');
  await settled(page);
  assert.equal(await page.textContent('#NamnFrom'), sender);
  assert.deepEqual(page.alerts, []);
  // Back in the inbox, the paid invoice has gone and the form's invoice is there.
  await page.click('#IWButton1');
  await page.waitForSelector('#IWDBGrid1');
  const numbers = (await gridRows(page)).map((row) => row[1]);
  assert.ok(!numbers.includes(rows[0][1]) && numbers.includes(vernr), JSON.stringify(numbers));
});

test('when the form\'s own invoice has left the inbox, "Visa faktura" and "Spara" say so and show no other', async () => {
  const page = await newPage(browser);
  const { vernr } = await openAttestForm(page, 1);
  const sender = await page.textContent('#NamnFrom');
  pay(vernr);
  await largeStatement();
  assert.equal(await shownInvoice(page), null);
  assert.deepEqual(page.alerts, ['Fakturan finns inte längre i listan.']);
  await page.click('#IWButton4');
  await settled(page);
  assert.deepEqual(page.alerts, ['Fakturan finns inte längre i listan.', 'Fakturan finns inte längre i listan.']);
  assert.equal(await page.textContent('#NamnFrom'), sender);
  // The inbox goes on without it, and its other invoices open their own forms.
  await page.click('#IWButton1');
  await page.waitForSelector('#IWDBGrid1');
  const rows = await gridRows(page);
  assert.ok(!rows.map((row) => row[1]).includes(vernr), JSON.stringify(rows));
  const other = rows[0][1];
  await page.click(`#IWDBGrid1 td:text-is("${other}")`);
  await page.waitForSelector('#SendTo');
  assert.equal(await shownInvoice(page), other);
  assert.equal(page.alerts.length, 2);
});
