// Pages that no longer show the session's form: a second tab of the same session after the
// first one changed the list or closed the form (a click there redraws the current form,
// runs nothing and says so: no other supplier's invoices, no window, no download), and the browser's
// Back and Reload after a full-page event (a page of the application, never a repeated post).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { caption, newPage, openSupplierSearch, startWithBrowser, stopAll } from './support.mjs';

let programs, browser;
before(async () => ({ programs, browser } = await startWithBrowser({ tessaro: false })));
after(() => stopAll(programs, browser));

const STALE = 'Sidan har ändrats sedan den visades och visas nu på nytt. Gör om ditt val.';
const settled = (page) => page.waitForSelector('#wf_form[data-wf-pending="0"]', { state: 'attached' });

// A second tab of the same session: the page as it stands now, loaded anew from brimvall's
// origin (what the browser's "Duplicate tab" gives).
let copies = 0;
async function duplicate(page) {
  const html = await page.content();
  const copy = await newPage(browser);
  const address = `${programs.brimvall}/copy${++copies}`;
  await copy.route(address, (route) => route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html }));
  await copy.goto(address);
  await copy.waitForSelector('#wf_form[data-wf-pending="0"]', { state: 'attached' });
  return copy;
}

async function openInvoices(page, name) {
  await page.fill('#Supplier', name);
  await page.press('#Supplier', 'Enter');
  await page.waitForFunction((n) => Array.from(document.querySelectorAll('#IWDBGrid1 tbody td')).some((td) => td.textContent === n), name);
  await page.click(`#IWDBGrid1 td:text-is("${name}")`);
  await page.waitForSelector('#IWButton3');
}

test('a row click in a tab whose list another tab changed redraws the search and opens nothing', async () => {
  const page = await newPage(browser);
  await openSupplierSearch(page, programs.brimvall, '002');
  const letter = async (l) => {
    await page.click(`a[id^=IWLink]:text-is("${l}")`);
    await page.waitForFunction((x) => document.querySelector('#IWDBGrid1 .wf-caption')?.textContent.endsWith(x), l);
  };
  // The first tab changes the list by an asynchronous answer (a name search), and by a full
  // page (a letter), each after the second tab was drawn.
  const changes = [
    async () => { await page.fill('#Supplier', 'Fastighetsvärme'); await page.press('#Supplier', 'Enter'); await settled(page); },
    () => letter('W'),
  ];
  for (const [i, change] of changes.entries()) {
    if (i > 0) await letter('F');
    const second = await duplicate(page);
    const clicked = await second.textContent('#IWDBGrid1 tbody tr:nth-child(4) td');
    await change();
    const shown = await caption(page);
    const redrawn = second.waitForResponse((r) => r.url().endsWith('/exec'));
    await second.click('#IWDBGrid1 tbody tr:nth-child(4) td');
    assert.equal((await redrawn).status(), 200);
    await second.waitForFunction((c) => document.querySelector('#IWDBGrid1 .wf-caption')?.textContent === c, shown);
    assert.equal(await second.$('#IWButton3'), null, `no invoices of any supplier for a click on ${clicked}`);
    // The second tab now shows the current form: its own clicks run again.
    assert.equal(await second.$eval('[name=wf_form]', (e) => e.value), await page.$eval('[name=wf_form]', (e) => e.value));
    assert.deepEqual(second.alerts, [STALE]);
  }
  assert.deepEqual(page.alerts, []);
});

test('a row click or an export in a tab whose invoice list was closed opens no window and downloads nothing', async () => {
  const page = await newPage(browser);
  await openSupplierSearch(page, programs.brimvall, '001');
  await openInvoices(page, 'Bergström & Söner El AB');
  const second = await duplicate(page);
  let windows = 0, downloads = 0;
  second.on('popup', () => ++windows);
  second.on('download', () => ++downloads);
  await page.click('#IWButton1');  // "Tillbaka": the list is closed
  await page.waitForSelector('#Supplier');
  await second.click('#IWDBGrid1 td:text-is("0900001")');
  await second.waitForSelector('#Supplier');
  await openInvoices(page, 'Bergström & Söner El AB');
  const stale = await duplicate(page);
  await page.click('#IWButton4');
  await page.waitForSelector('#Supplier');
  stale.on('download', () => ++downloads);
  await stale.click('#IWButton3');  // "Exportera till Excel"
  await stale.waitForSelector('#Supplier');
  assert.deepEqual([windows, downloads], [0, 0]);
  assert.deepEqual([page.alerts, second.alerts, stale.alerts], [[], [STALE], [STALE]]);
});

test('Back and Reload after a full-page event show a page of the application, never a repeated post', async () => {
  const page = await newPage(browser);
  await openSupplierSearch(page, programs.brimvall, '001');
  // The invoice list is the answer to a post; in the history it stands for a new start.
  for (const move of [() => page.reload(), () => openInvoices(page, 'Bergström & Söner El AB').then(() => page.goBack())]) {
    const answer = await move();
    assert.equal(answer?.request().method(), 'GET');
    await page.waitForSelector('#Supplier');
    assert.ok(page.url().startsWith(`${programs.brimvall}/start?company=001&command=levreg`), page.url());
    assert.equal(await page.textContent('#IWLabel1'), 'Sök leverantörsfaktura');
  }
  assert.deepEqual(page.alerts, []);
});
