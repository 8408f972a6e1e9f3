// The approval inbox in Chromium: every status case, a credit note's sign, the attest form
// of two invoices (levels with PIN fields, sender and substitute names), Enter in "SendTo"
// with a known and an unknown id, and "Visa faktura".
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { gridRows, host, newPage, start, startWithBrowser, stopAll, windowName } from './support.mjs';

let programs, browser;
before(async () => ({ programs, browser } = await startWithBrowser()));
after(() => stopAll(programs, browser));

// The demo's inbox invoices of company 001 by the case each one shows.
function inboxInvoice(condition) {
  const rows = host(`SELECT RVERNR, RBEL, trim(LNAMN) FROM "R.LEVSKU" JOIN "R.LEVREG" ON LFTG = RFTG AND LLEVNR = RLEVNR
    AND "LUSÄTT" = "RUSÄTT" WHERE RFTG = 1 AND RSIGNA = 'ANNA' AND ${condition}`);
  assert.equal(rows.length, 1, condition);
  const [vernr, amount, supplier] = rows[0];
  return { vernr: String(vernr), amount, supplier };
}

// 1234.5 -> "1 234,50", -1250.5 -> "-1 250,50"
function sek(amount) {
  const [whole, cents] = Math.abs(amount).toFixed(2).split('.');
  return (amount < 0 ? '-' : '') + whole.replace(/\B(?=(\d{3})+(?!\d))/g, ' ') + ',' + cents;
}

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
    // the invoice, due (yy-mm-dd), status
    [inboxInvoice(`RSTAT = 'Väntar på svar'`), '25-01-15', 'Väntar på svar'],  // its own status, though overdue
    [inboxInvoice(`RAVSA = 'BERTIL' AND RSORG = 'CECILIA'`), '25-02-01', 'Förfallen'],
    [inboxInvoice('RFFDAG = 20310301'), '31-03-01', 'Ej attesterad'],
    [inboxInvoice('RFFDAG = 20310315'), '31-03-15', 'Ej konterad'],
    [inboxInvoice('RBEL < 0'), '31-03-20', 'Ej attesterad'],  // a credit note
  ];
  for (const [invoice, due, status] of cases) {
    const row = byNumber[invoice.vernr];
    assert.ok(row, `${invoice.vernr} in ${JSON.stringify(rows)}`);
    assert.deepEqual([row[0], row[2], row[3], row[4]], [due, invoice.supplier, sek(invoice.amount), status], invoice.vernr);
  }
  assert.ok(cases[4][0].amount < 0 && byNumber[cases[4][0].vernr][3].startsWith('-'));
  assert.equal(byNumber[inboxInvoice('RSDAT > 0').vernr], undefined);  // paid
  assert.equal(byNumber[inboxInvoice('RFDAT > 0 AND RSDAT = 0').vernr], undefined);  // approved
  const dues = rows.map((r) => r[0]);
  assert.deepEqual(dues, [...dues].sort());
  assert.deepEqual(page.alerts, []);
});

test('the attest form shows the levels with their PIN fields and the names of the invoice that was clicked', async () => {
  const page = await newPage(browser);
  await openInbox(page);
  const overdue = inboxInvoice(`RAVSA = 'BERTIL' AND RSORG = 'CECILIA'`);
  await openInvoice(page, overdue.vernr);
  assert.equal(await page.textContent('#IWLabel1'), 'Leverantörsfaktura');
  assert.equal(await page.textContent('#BandRBEL'), sek(overdue.amount));
  assert.equal(await page.textContent('#BandLNAMN'), overdue.supplier);
  // Company 001 has two approval levels: two PIN fields.
  const pins = await page.$$eval('[id^=PIN]', (p) => p.map((e) => [e.id, getComputedStyle(e).display !== 'none' && e.tagName === 'INPUT']));
  assert.deepEqual(pins, [['PIN1', true], ['PIN2', true], ['PIN3', false], ['PIN4', false], ['PIN5', false], ['PIN6', false]]);
  assert.deepEqual([await page.textContent('#STXT1'), await page.textContent('#STXT2')], ['Beställare', 'Budgetansvarig']);
  assert.equal(await page.textContent('#NamnFrom'), 'Bertil Öberg');
  assert.equal(await page.textContent('#NamnErs'), 'Cecilia Åkesson');
  assert.equal(await page.isVisible('#IWLabel13'), true);  // "Du är ersättare för:"
  // The status is the invoice's own text.
  await page.click('#IWButton1');
  await openInvoice(page, inboxInvoice(`RSTAT = 'Väntar på svar'`).vernr);
  assert.equal(await page.inputValue('#Status'), 'Väntar på svar');

  // The second invoice shows its own sender and no substitute.
  await page.click('#IWButton5');  // "Stäng"
  const second = inboxInvoice('RFFDAG = 20310301');
  await openInvoice(page, second.vernr);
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
  assert.equal((await invoiceAnswer).url(), `${programs.tessaro}/faktura.dll?ftg=001&vernr=${second.vernr}`);
  assert.equal(await windowName(popup), 'Faktura');
  await popup.close();
  assert.deepEqual(page.alerts, []);
});

test('the chosen tab is highlighted and stays chosen when the form is drawn again', async () => {
  const page = await newPage(browser);
  await openInbox(page);
  await openInvoice(page, (await gridRows(page))[0][1]);
  const tabs = () => page.$$eval('#IWTabControl1 .wf-tab', (t) =>
    t.map((x) => [x.textContent, getComputedStyle(x).backgroundColor, getComputedStyle(x).color, getComputedStyle(x).fontWeight]));
  const plain = ['rgba(0, 0, 0, 0)', 'rgb(0, 0, 0)', '400'], chosen = ['rgb(192, 192, 192)', 'rgb(255, 255, 255)', '700'];
  assert.deepEqual(await tabs(), [['Attest', ...chosen], ['Kontering', ...plain], ['Fakturauppgifter', ...plain]]);
  await page.fill('#SendTo', 'david');
  await page.click('#IWTabControl1 .wf-tab:text-is("Kontering")');
  const kontering = [['Attest', ...plain], ['Kontering', ...chosen], ['Fakturauppgifter', ...plain]];
  assert.deepEqual(await tabs(), kontering);
  assert.equal(await page.isVisible('#SendTo'), false);
  // "Spara" looks up the typed recipient: the tab control comes again with the new name.
  await page.click('#IWButton4');
  await settled(page);
  assert.equal(await page.textContent('#NamnTo'), 'David Ek');
  assert.deepEqual(await tabs(), kontering);
  assert.equal(await page.isVisible('#SendTo'), false);
  await page.click('#IWTabControl1 .wf-tab:text-is("Attest")');
  assert.equal(await page.isVisible('#SendTo'), true);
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
