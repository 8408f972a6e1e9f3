// The approval inbox in Chromium: every status case, a credit note's sign, the attest form
// of two invoices (levels with PIN fields, sender and substitute names), Enter in "SendTo"
// with a known and an unknown id, and "Visa faktura".
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { gridRows, launchBrowser, newPage, start, startPrograms } from './support.mjs';

let programs, browser;
before(async () => {
  programs = await startPrograms();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await programs?.stop();
});

const settled = (page) => page.waitForSelector('#wf_form[data-wf-pending="0"]', { state: 'attached' });

async function openInbox(page, company = '001') {
  await start(page, programs.brimvall, `company=${company}&command=attest`, { referer: `${programs.tessaro}/saldo.dll/menu?ftg=${company}` });
  await page.waitForSelector('#IWDBGrid1');
}

async function openInvoice(page, vernr) {
  await page.click(`#IWDBGrid1 td:text-is("${vernr}")`);
  await page.waitForSelector('#SendTo');
}

test('the inbox lists the signature\'s unpaid invoices by due date with their status; a credit note keeps its minus', async () => {
  const page = await newPage(browser);
  await openInbox(page);
  assert.equal(await page.textContent('#IWLabel1'), 'Kontering/attest av fakturor : ANNA');
  assert.equal(await page.textContent('#IWDBGrid1 .wf-caption'), 'Leverantörsfakturor');
  assert.deepEqual(await page.$$eval('#IWDBGrid1 th', (t) => t.map((h) => h.textContent)),
    ['Förfallodag', 'Vernr', 'Leverantör', 'Belopp', 'Status', 'Ankom']);
  const rows = await gridRows(page);
  const byNumber = Object.fromEntries(rows.map((r) => [r[1], r]));
  const cases = [
    // vernr, due (yy-mm-dd), amount, status
    ['950001', '25-01-15', '4 375,00', 'Väntar på svar'],  // its own status, though overdue
    ['950002', '25-02-01', '12 500,00', 'Förfallen'],
    ['950003', '31-03-01', '980,40', 'Ej attesterad'],
    ['950004', '31-03-15', '2 310,00', 'Ej konterad'],
    ['950005', '31-03-20', '-1 250,50', 'Ej attesterad'],  // a credit note
  ];
  for (const [vernr, due, amount, status] of cases) {
    const row = byNumber[vernr];
    assert.ok(row, `${vernr} in ${JSON.stringify(rows)}`);
    assert.deepEqual([row[0], row[2], row[3], row[4], row[5]], [due, 'Bergström & Söner El AB', amount, status, '25-11-04'], vernr);
  }
  assert.equal(byNumber['950006'], undefined);  // paid
  assert.equal(byNumber['950007'], undefined);  // approved
  const dues = rows.map((r) => r[0]);
  assert.deepEqual(dues, [...dues].sort());
  assert.deepEqual(page.alerts, []);
});

test('the attest form shows the levels with their PIN fields and the names of the invoice that was clicked', async () => {
  const page = await newPage(browser);
  await openInbox(page);
  await openInvoice(page, '950002');
  assert.equal(await page.textContent('#IWLabel1'), 'Leverantörsfaktura');
  assert.equal(await page.textContent('#BandRBEL'), '12 500,00');
  assert.equal(await page.textContent('#BandLNAMN'), 'Bergström & Söner El AB');
  // Company 001 has two approval levels: two PIN fields.
  const pins = await page.$$eval('[id^=PIN]', (p) => p.map((e) => [e.id, getComputedStyle(e).display !== 'none' && e.tagName === 'INPUT']));
  assert.deepEqual(pins, [['PIN1', true], ['PIN2', true], ['PIN3', false], ['PIN4', false], ['PIN5', false], ['PIN6', false]]);
  assert.deepEqual([await page.textContent('#STXT1'), await page.textContent('#STXT2')], ['Beställare', 'Budgetansvarig']);
  assert.equal(await page.textContent('#NamnFrom'), 'Bertil Öberg');
  assert.equal(await page.textContent('#NamnErs'), 'Cecilia Åkesson');
  assert.equal(await page.isVisible('#IWLabel13'), true);  // "Du är ersättare för:"
  // The status is the invoice's own text.
  await page.click('#IWButton1');
  await openInvoice(page, '950001');
  assert.equal(await page.inputValue('#Status'), 'Väntar på svar');

  // The second invoice shows its own sender and no substitute.
  await page.click('#IWButton5');  // "Stäng"
  await openInvoice(page, '950003');
  assert.equal(await page.textContent('#NamnFrom'), 'Cecilia Åkesson');
  assert.equal(await page.textContent('#NamnErs').catch(() => ''), '');
  assert.equal(await page.isVisible('#IWLabel13'), false);

  // Enter in "SendTo": a known id shows its name, an unknown one clears it.
  for (const [id, name] of [['david', 'David Ek'], ['nobody', ''], ['Bertil', 'Bertil Öberg']]) {
    await page.fill('#SendTo', id);
    await page.press('#SendTo', 'Enter');
    await settled(page);
    assert.equal((await page.textContent('#NamnTo')) ?? '', name, id);
  }

  // "Visa faktura" opens the invoice of this form in the window "Faktura".
  const invoiceAnswer = page.context().waitForEvent('response', (r) => r.url().includes('faktura.dll'));
  const popupOpened = page.waitForEvent('popup');
  await page.click('#IWButton3');
  const popup = await popupOpened;
  assert.equal((await invoiceAnswer).url(), `${programs.tessaro}/faktura.dll?ftg=001&vernr=950003`);
  assert.equal(await popup.evaluate(() => window.name), 'Faktura');
  await popup.close();
  assert.deepEqual(page.alerts, []);
});

test('a company with three approval levels shows three PIN fields', async () => {
  const page = await newPage(browser);
  await openInbox(page, '003');
  const rows = await gridRows(page);
  assert.ok(rows.length > 0 && rows[0].length > 1, 'company 003 has invoices for ANNA in the demo');
  await openInvoice(page, rows[0][1]);
  const shown = await page.$$eval('[id^=PIN]', (p) => p.filter((e) => e.tagName === 'INPUT' && getComputedStyle(e).display !== 'none').map((e) => e.id));
  assert.deepEqual(shown, ['PIN1', 'PIN2', 'PIN3']);
});
