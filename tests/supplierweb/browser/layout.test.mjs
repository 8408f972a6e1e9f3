// Every form of brimvall reads cleanly in Chromium at its default font (16 px): no caption
// cut or printed over by a field, no text wrapping onto another line, nothing outside its
// band or page (layout.mjs measures the boxes), each form in its fullest state: all filter
// rows of the account statement, the balances with the transaction-type note, a
// verification with its invoice button, the attest form with the sender, substitute and
// recipient names. The grids keep amounts and dates on one line, under padded titles.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { layoutFaults } from './layout.mjs';
import { newPage, start, startWithBrowser, stopAll } from './support.mjs';

let programs, browser;
before(async () => ({ programs, browser } = await startWithBrowser()));
after(() => stopAll(programs, browser));

const settled = (page) => page.waitForSelector('#wf_form[data-wf-pending="0"]', { state: 'attached' });

async function open(page, command) {
  await start(page, programs.brimvall, `company=001&command=${command}`, { referer: `${programs.tessaro}/saldo.dll/menu?ftg=001` });
}

// Every cell of a grid on one line and whole: not cut at the right edge of the grid's frame
// (where "4000" would read as "400"); and its titles padded.
async function gridFaults(page) {
  return page.$$eval('#IWDBGrid1 td, #IWDBGrid1 th', (cells) => cells.flatMap((cell) => {
    const range = document.createRange();
    range.selectNodeContents(cell);
    const lines = new Set(Array.from(range.getClientRects()).filter((r) => r.width > 0).map((r) => Math.round(r.bottom)));
    const faults = lines.size > 1 ? [`"${cell.textContent}" wraps`] : [];
    const frame = cell.closest('.wf-frame');
    const edge = frame.getBoundingClientRect().left + frame.clientLeft + frame.clientWidth;
    const right = cell.getBoundingClientRect().right;
    if (right > edge + 0.5) faults.push(`"${cell.textContent.trim()}" cut at the grid's edge (${right} past ${edge})`);
    if (cell.tagName === 'TH' && parseFloat(getComputedStyle(cell).paddingLeft) < 4) faults.push(`"${cell.textContent}" unpadded`);
    return faults;
  }));
}

test('the start page, the supplier search and the invoice list read cleanly', async () => {
  const page = await newPage(browser);
  const posted = page.waitForResponse((r) => r.url().endsWith('/exec'));
  await open(page, 'none');
  await posted;
  await page.waitForSelector('#IWLabel1');
  assert.deepEqual(await layoutFaults(page), [], 'start');
  await open(page, 'levreg');
  await page.waitForSelector('#Supplier');
  assert.deepEqual(await layoutFaults(page), [], 'supplier search');
  await page.fill('#Supplier', 'Bergström');
  await page.press('#Supplier', 'Enter');
  await page.waitForFunction(() => document.querySelectorAll('#IWDBGrid1 tbody tr').length === 1);
  await page.click('#IWDBGrid1 tbody td');
  await page.waitForSelector('#IWButton3');
  assert.deepEqual(await layoutFaults(page), [], 'invoice list');
  assert.deepEqual(await gridFaults(page), [], 'invoice list grid');
  assert.deepEqual(page.alerts, []);
});

test('the account statement with all its filter rows, its result and a verification read cleanly', async () => {
  const page = await newPage(browser);
  await page.setViewportSize({ width: 1280, height: 800 });
  await open(page, 'konto');
  await page.waitForSelector('#Combo1');
  for (let n = 2; n <= 11; ++n) {
    await page.selectOption(`#kdel${n}`, { label: 'Ansvar' });
    await settled(page);
  }
  assert.equal(await page.isVisible('#Remove11'), true);
  assert.deepEqual(await layoutFaults(page), [], 'account statement');
  for (let n = 3; n <= 11; ++n) {
    await page.click(`#Remove${n}`);
    await settled(page);
  }
  await page.fill('#From', '2401');
  await page.fill('#Tom', '2612');
  await page.selectOption('#Combo1', { label: 'Konto' });
  await settled(page);
  await page.fill('#Urval1', '2440');
  // Supplier invoices only: the result shows the note on the balances, and a row's
  // verification shows its invoice button.
  await page.selectOption('#kdel2', { label: 'Transtyp' });
  await settled(page);
  await page.fill('#from2', '816');
  await page.fill('#Tom2', '816');
  await page.click('#SearchButton');
  await page.waitForSelector('#IWButton3');
  assert.equal(await page.isVisible('#TranstypNote'), true);
  assert.ok(await page.$$eval('#IWDBGrid1 tbody tr', (r) => r.length) > 0, 'the demo has supplier invoices on 2440');
  assert.deepEqual(await layoutFaults(page), [], 'statement result');
  assert.deepEqual(await gridFaults(page), [], 'statement grid');
  // Every column in view at 1280 pixels; a narrower window scrolls, and still cuts no cell.
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 1280, 'statement at 1280');
  await page.setViewportSize({ width: 800, height: 800 });
  assert.deepEqual(await gridFaults(page), [], 'statement grid at 800 pixels');
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.click('#IWDBGrid1 tbody td');
  await page.waitForSelector('#VerButton');
  assert.deepEqual(await layoutFaults(page), [], 'verification');
  assert.deepEqual(await gridFaults(page), [], 'verification grid');
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 1280, 'verification at 1280');
  assert.deepEqual(page.alerts, []);
});

test('the approval inbox and the attest form with every name read cleanly', async () => {
  const page = await newPage(browser);
  await open(page, 'attest');
  await page.waitForSelector('#IWDBGrid1');
  assert.deepEqual(await layoutFaults(page), [], 'inbox');
  assert.deepEqual(await gridFaults(page), [], 'inbox grid');
  // The invoice with a sender and a substitute, and a recipient typed in.
  const numbers = await page.$$eval('#IWDBGrid1 tbody tr', (rows) => rows.map((r) => r.cells[1].textContent));
  for (const number of numbers) {
    await page.click(`#IWDBGrid1 td:text-is("${number}")`);
    await page.waitForSelector('#SendTo');
    if (await page.isVisible('#IWLabel13')) break;
    await page.click('#IWButton1');
    await page.waitForSelector('#IWDBGrid1');
  }
  await page.fill('#SendTo', 'cecilia');
  await page.press('#SendTo', 'Enter');
  await settled(page);
  assert.deepEqual([await page.textContent('#NamnFrom'), await page.textContent('#NamnErs'), await page.textContent('#NamnTo')],
    ['Bertil Öberg', 'Cecilia Åkesson', 'Cecilia Åkesson']);
  assert.deepEqual(await layoutFaults(page), [], 'attest form');
  assert.deepEqual(page.alerts, []);
});
