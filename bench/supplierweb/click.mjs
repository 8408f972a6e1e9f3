// Row clicks on the 4000-row invoice list in headless Chromium, for bench/supplierweb/run:
// the time from a click on a row to the window "Faktura" opening, beside the time from a
// click on the letter link "W" of the supplier search to its new grid (a small answer).
//   node bench/supplierweb/click.mjs <brimvall port> <clicks>
// Chromium is Debian's chromium-headless-shell, driven by the tests' pinned playwright-core.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../tests/supplierweb/browser/package.json'));
const { chromium } = require('playwright-core');

const [port, clicks] = process.argv.slice(2).map(Number);
const base = `http://127.0.0.1:${port}`;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium-headless-shell' });
try {
  const context = await browser.newContext();
  context.setDefaultTimeout(60000);
  // Nothing answers the invoice addresses here; the window opening is what counts.
  await context.route(/faktura\.dll/, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<p>f</p>' }));
  const page = await context.newPage();
  await page.goto(`${base}/start?company=002&command=levreg`);
  await page.waitForSelector('#Supplier');
  const letters = [];
  for (let i = 0; i < clicks; ++i) {
    const letter = i % 2 ? 'W' : 'V';
    const began = performance.now();
    await page.click(`a[id^=IWLink]:text-is("${letter}")`);
    await page.waitForFunction((l) => document.querySelector('#IWDBGrid1 .wf-caption')?.textContent.endsWith(l), letter);
    letters.push(performance.now() - began);
  }
  await page.fill('#Supplier', 'Fastighetsvärme Nord AB');
  await page.press('#Supplier', 'Enter');
  await page.waitForFunction(() => document.querySelectorAll('#IWDBGrid1 tbody tr').length === 1);
  await page.click('#IWDBGrid1 tbody td');
  await page.waitForFunction(() => document.querySelectorAll('#IWDBGrid1 tbody tr').length === 4000);
  // The time from the click to the page's call of window.open, measured in the page; then
  // the window's page is let load before the next click.
  await page.evaluate(() => {
    const open = window.open.bind(window);
    window.open = (...args) => {
      window.benchOpened = performance.now();
      window.benchWindow = open(...args);
      window.benchAddress = args[0];
      return window.benchWindow;
    };
  });
  const times = [];
  for (let i = 0; i < clicks; ++i) {
    const row = (i * 397) % 4000;
    times.push(await page.evaluate(async (r) => {
      window.benchOpened = 0;
      const cell = document.querySelectorAll('#IWDBGrid1 tbody tr')[r].cells[0];
      const began = performance.now();
      cell.click();
      while (!window.benchOpened) await new Promise((resolve) => setTimeout(resolve, 1));
      const took = window.benchOpened - began;
      const loaded = () => {
        try {
          const w = window.benchWindow;
          return w.location.href.endsWith(window.benchAddress) && w.document.readyState === 'complete';
        } catch { return false; }
      };
      for (let wait = 0; wait < 10000 && !loaded(); ++wait) await new Promise((resolve) => setTimeout(resolve, 2));
      return took;
    }, row));
  }
  console.log(`Chromium: row click to window "Faktura" on the 4000-row list (${clicks} clicks): median ` +
    `${median(times).toFixed(0)} ms, max ${Math.max(...times).toFixed(0)} ms; letter link to new grid (baseline): ` +
    `median ${median(letters).toFixed(0)} ms; ratio ${(median(times) / median(letters)).toFixed(2)}`);
} finally {
  await browser.close();
}
